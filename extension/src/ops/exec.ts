// POST /exec (run to the end, answer once) and POST /exec/stream (answer with
// a server-sent event stream while the command runs). Pure Node; no editor.
import type * as http from 'node:http';
import {
  MISSING_COMMAND,
  buildExecResult,
  commandParam,
  cwdParam,
  execTimeoutSec,
  exitEventData,
  OutputText,
  parseStreamRequest,
  type OutputPiece,
  sseEvent,
  startEventData,
} from './execFormat';
import { ANSWER_GRACE_SEC, BUFFERED_LIMITS, DRAIN_GRACE_MS, FALLBACK_HOME, KILL_GRACE_MS, OUTPUT_CAP_BYTES, STREAM_BUFFER_BYTES } from './execLimits';
import { startShell, type ShellEnd, type ShellRun, type ShellStarter } from './execShell';
import { RequestError } from '../server/router';
import type { JsonRoute, Params, RawRoute, Result, Route } from '../server/routeTypes';

export interface ExecDeps {
  /** The extension host's environment, which commands inherit. */
  env: NodeJS.ProcessEnv;
  /** Wait for pipes still held by background processes after the shell exits. */
  drainGraceMs?: number;
  /** Time between SIGTERM and SIGKILL for a buffered command that is being stopped. */
  killGraceMs?: number;
  /** How shells are started; Node's spawn when not given. */
  starter?: ShellStarter;
}

export function nodeExecDeps(): ExecDeps {
  return { env: process.env };
}

/** The command's environment: the host's own, with HOME always set. */
export function commandEnv(env: NodeJS.ProcessEnv): NodeJS.ProcessEnv {
  return { ...env, HOME: env.HOME ? env.HOME : FALLBACK_HOME };
}

// Runs still going, so the extension can stop them all when it stops.
const liveRuns = new Set<ShellRun>();

/** Kills every command still running (extension shutdown). */
export function stopAllExecRuns(): void {
  for (const run of liveRuns) run.signalGroup('SIGKILL');
}

function track(run: ShellRun): void {
  liveRuns.add(run);
  void run.done.then(() => liveRuns.delete(run));
}

export function execRoutes(deps: ExecDeps = nodeExecDeps()): Route[] {
  return [bufferedRoute(deps), streamRoute(deps)];
}

function bufferedRoute(deps: ExecDeps): JsonRoute {
  return {
    kind: 'json',
    methods: ['POST'],
    path: '/exec',
    verb: 'exec',
    timeoutMs: (p) => (execTimeoutSec(p, BUFFERED_LIMITS) + ANSWER_GRACE_SEC) * 1000,
    handle: (p, request) => runBuffered(p, deps, request?.clientGone),
  };
}

class Collector {
  private chunks: Buffer[] = [];
  private size = 0;

  /** Adds a chunk; returns false when it went over the cap (the excess is dropped). */
  add(b: Buffer): boolean {
    const room = OUTPUT_CAP_BYTES - this.size;
    if (b.length > room) {
      if (room > 0) this.chunks.push(b.subarray(0, room));
      this.size = OUTPUT_CAP_BYTES;
      return false;
    }
    this.chunks.push(b);
    this.size += b.length;
    return true;
  }

  text(): string {
    return Buffer.concat(this.chunks).toString('utf8');
  }
}

async function runBuffered(p: Params, deps: ExecDeps, clientGone?: AbortSignal): Promise<Result> {
  const command = commandParam(p);
  if (command === undefined) return { ok: false, error: MISSING_COMMAND };
  const timeoutSec = execTimeoutSec(p, BUFFERED_LIMITS);
  const killGraceMs = deps.killGraceMs ?? KILL_GRACE_MS;

  const out = new Collector();
  const err = new Collector();
  let timedOut = false;
  let capped = false;
  let stopping = false;

  // SIGTERM to the group, then SIGKILL for whatever ignores it, so no
  // process of the command outlives its stop.
  const stop = (): void => {
    if (stopping) return;
    stopping = true;
    run.signalGroup('SIGTERM');
    setTimeout(() => run.signalGroup('SIGKILL'), killGraceMs).unref();
  };
  const onCap = (): void => {
    if (capped) return;
    capped = true;
    run.closeOutput();
    stop();
  };

  let timer: NodeJS.Timeout | undefined;
  const run: ShellRun = startShell({
    command,
    cwd: cwdParam(p),
    env: commandEnv(deps.env),
    starter: deps.starter,
    drainGraceMs: deps.drainGraceMs ?? DRAIN_GRACE_MS,
    onStdout: (b) => {
      if (!capped && !out.add(b)) onCap();
    },
    onStderr: (b) => {
      if (!capped && !err.add(b)) onCap();
    },
    onExit: () => clearTimeout(timer),
  });
  track(run);
  if (!run.exited) {
    timer = setTimeout(() => {
      if (run.exited || capped) return;
      timedOut = true;
      stop();
    }, timeoutSec * 1000);
  }
  // Nobody waits for the answer any more (the client was interrupted): end
  // the command's whole group now, as the stream does, not at its time limit.
  const onClientGone = (): void => {
    if (!run.exited) run.signalGroup('SIGKILL');
  };
  if (clientGone?.aborted) onClientGone();
  else clientGone?.addEventListener('abort', onClientGone, { once: true });

  const end = await run.done;
  clearTimeout(timer);
  clientGone?.removeEventListener('abort', onClientGone);
  return buildExecResult({ end, timedOut, capped, stdout: out.text(), stderr: err.text() });
}

function streamRoute(deps: ExecDeps): RawRoute {
  return {
    kind: 'raw',
    methods: ['POST'],
    path: '/exec/stream',
    verb: 'exec.stream',
    handle: (_req, res, body) => runStream(res, body, deps),
  };
}

async function runStream(res: http.ServerResponse, body: Buffer, deps: ExecDeps): Promise<void> {
  const request = parseStreamRequest(body);
  // The router answers refusals like every other JSON answer.
  if (!request.ok) throw new RequestError(request.status, request.error);
  // The client hung up while the body was read: nothing to run for.
  if (res.destroyed) return;
  // A write to a connection the client closed must never reach the host as an error.
  res.on('error', () => {});

  const { command, cwd, timeoutSec } = request;
  res.writeHead(200, {
    'Content-Type': 'text/event-stream',
    'Cache-Control': 'no-cache',
    // No Connection header of ours: Node writes "keep-alive", or "close" when the
    // client asked for it, and then ends the socket with the stream.
    'X-Accel-Buffering': 'no',
  });

  let clientGone = false;
  let timedOut = false;
  let paused = false;

  // Output callbacks only fire after startShell has returned, so `run` is set by then.
  function send(event: string, payload: unknown, ascii = false): void {
    if (clientGone || res.destroyed || res.writableEnded) return;
    // An ASCII event's latin1 bytes are its UTF-8 bytes, without the encoder's work.
    res.write(sseEvent(event, payload), ascii ? 'latin1' : 'utf8');
    // Slow reader: hold the command's pipes instead of buffering without bound.
    if (res.writableLength > STREAM_BUFFER_BYTES && !paused) {
      paused = true;
      run.pauseOutput();
      res.once('drain', () => {
        paused = false;
        run.resumeOutput();
      });
    }
  }
  const outText = new OutputText();
  const errText = new OutputText();
  function forward(event: string, piece: OutputPiece): void {
    if (piece.text !== '') send(event, piece.text, piece.ascii);
  }

  res.write(sseEvent('start', startEventData(command, cwd, timeoutSec)));

  let timer: NodeJS.Timeout | undefined;
  const run = startShell({
    command,
    cwd,
    env: commandEnv(deps.env),
    starter: deps.starter,
    drainGraceMs: deps.drainGraceMs ?? DRAIN_GRACE_MS,
    onStdout: (b) => forward('stdout', outText.write(b)),
    onStderr: (b) => forward('stderr', errText.write(b)),
  });
  track(run);

  res.on('close', () => {
    if (res.writableFinished) return;
    clientGone = true;
    if (!run.exited) run.signalGroup('SIGKILL');
    // Nobody reads any more: let the pipes drain into nothing.
    run.resumeOutput();
  });

  if (!run.exited) {
    timer = setTimeout(() => {
      // The shell is done but a reader too slow to drain its pipes holds the
      // run open: the time limit still ends the wait, but kills nothing.
      if (run.exited) return run.closeOutput();
      timedOut = true;
      run.signalGroup('SIGKILL');
    }, timeoutSec * 1000);
  }

  const end: ShellEnd = await run.done;
  clearTimeout(timer);
  forward('stdout', outText.end());
  forward('stderr', errText.end());
  send('exit', exitEventData(end, timedOut));
  if (!res.destroyed && !res.writableEnded) res.end();
}
