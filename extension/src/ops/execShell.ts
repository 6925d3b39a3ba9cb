// One shell run: `/bin/bash -lc -- <command>` in a process group of its own, so
// every signal reaches the whole pipeline and whatever it started, not just
// bash. Pure Node; no editor.
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import type { Readable } from 'node:stream';

export const SHELL = '/bin/bash';

/** How a run ended. `exitCode` is null when it ended by a signal. */
export type ShellEnd =
  | { kind: 'exited'; exitCode: number | null; signal: NodeJS.Signals | null }
  | { kind: 'failed'; error: string };

/** What a shell is started with. */
export interface StartRequest {
  command: string;
  cwd?: string;
  env: NodeJS.ProcessEnv;
}

/** A started shell: its pid (also its process group) and output pipes. */
export interface StartedShell {
  pid: number;
  stdout: Readable;
  stderr: Readable;
  /** The run is over: close our end of its stdin. */
  release(): void;
}

/** What a starter reports, each at most once, `started` before `exited`. */
export interface StartEvents {
  started(shell: StartedShell): void;
  exited(exitCode: number | null, signal: NodeJS.Signals | null): void;
  /** Before `started`: nothing runs. After it: the run's end cannot be known. */
  failed(err: unknown): void;
}

/** Starts shells; Node's own spawn, or the spawner process beside the host. */
export interface ShellStarter {
  start(request: StartRequest, events: StartEvents): void;
}

export interface ShellOptions extends StartRequest {
  onStdout(chunk: Buffer): void;
  onStderr(chunk: Buffer): void;
  /** Called when the shell itself exits, before its pipes are drained. */
  onExit?(): void;
  /** How long to wait for the pipes after the shell exits (a background process may hold them). */
  drainGraceMs: number;
  /** Defaults to Node's spawn. */
  starter?: ShellStarter;
}

export interface ShellRun {
  /** Settles once: after the shell exits and its pipes close or the grace period passes. */
  readonly done: Promise<ShellEnd>;
  /** True once the shell itself has exited (its group may live on). */
  readonly exited: boolean;
  /** Signals the whole process group; harmless when it is gone. */
  signalGroup(signal: NodeJS.Signals): void;
  /** Stops reading output: our pipe ends close, writers get EPIPE. */
  closeOutput(): void;
  pauseOutput(): void;
  resumeOutput(): void;
}

/** Turns a start failure into a message that names the real cause. */
export function describeStartError(err: unknown, cwd: string | undefined): string {
  const e = err as NodeJS.ErrnoException;
  const message = e instanceof Error ? e.message : String(err);
  // Node reports a missing working directory as "spawn /bin/bash ENOENT".
  if (cwd !== undefined && (e.code === 'ENOENT' || e.code === 'ENOTDIR' || e.code === 'EACCES')) {
    let st: fs.Stats | undefined;
    try {
      st = fs.statSync(cwd);
    } catch {
      return `working directory not found: ${cwd} (${e.code})`;
    }
    if (!st.isDirectory()) return `working directory is not a directory: ${cwd} (${e.code})`;
    if (e.code === 'EACCES') return `working directory not accessible: ${cwd} (EACCES)`;
  }
  return message;
}

/** Signals a whole process group; harmless when it is gone. */
export function signalProcessGroup(pid: number, signal: NodeJS.Signals): void {
  if (pid <= 1) return;
  try {
    process.kill(-pid, signal);
  } catch {
    // ESRCH: the group is already gone.
  }
}

/** Node's spawn: forks the host, so its cost grows with the host's memory. */
export const nodeStarter: ShellStarter = {
  start(request, events) {
    let child;
    try {
      // "--": a command that begins with "-" is a command, not an option of bash's.
      child = spawn(SHELL, ['-lc', '--', request.command], {
        cwd: request.cwd,
        env: request.env,
        // A new session and process group led by bash: pid == pgid.
        detached: true,
        // stdin is a pipe nobody writes to and that stays open, as in a terminal left alone.
        stdio: ['pipe', 'pipe', 'pipe'],
      });
    } catch (err) {
      // Bad arguments (NUL bytes) and some errno failures (ENOTDIR) throw at once.
      events.failed(err);
      return;
    }
    const c = child;
    c.stdin.on('error', () => {});
    c.on('error', (err) => {
      // After a successful start, errors concern kill/IPC only; we use neither.
      if (c.pid === undefined) events.failed(err);
    });
    if (c.pid === undefined) return; // the 'error' event follows
    c.on('exit', (code, signal) => events.exited(signal ? null : code, signal));
    events.started({ pid: c.pid, stdout: c.stdout, stderr: c.stderr, release: () => c.stdin.destroy() });
  },
};

export function startShell(opts: ShellOptions): ShellRun {
  let settle!: (end: ShellEnd) => void;
  const done = new Promise<ShellEnd>((resolve) => {
    settle = resolve;
  });
  let settled = false;
  let shell: StartedShell | undefined;
  let drainTimer: NodeJS.Timeout | undefined;
  let paused = false;
  let outputClosed = false;
  // Signals asked for before the shell's pid is known.
  const pendingSignals: NodeJS.Signals[] = [];
  let exitEnd: ShellEnd | undefined;
  let openStreams = 0;

  const finish = (end: ShellEnd): void => {
    if (settled) return;
    settled = true;
    if (drainTimer) clearTimeout(drainTimer);
    if (shell) {
      shell.release();
      shell.stdout.destroy();
      shell.stderr.destroy();
    }
    settle(end);
  };

  const signalGroup = (signal: NodeJS.Signals): void => {
    if (shell) signalProcessGroup(shell.pid, signal);
    else if (!settled) pendingSignals.push(signal);
  };

  const onExited = (exitCode: number | null, signal: NodeJS.Signals | null): void => {
    if (exitEnd || settled) return;
    const end: ShellEnd = { kind: 'exited', exitCode, signal };
    exitEnd = end;
    opts.onExit?.();
    if (openStreams === 0) return finish(end);
    // Node resumes a child's pipes once it exits; a reader that asked for a
    // pause (slow client) keeps it, or a background writer floods memory.
    setImmediate(() => {
      if (paused && !settled && shell) {
        shell.stdout.pause();
        shell.stderr.pause();
      }
    });
    // Output we have not read yet because our reader is slow is not lost:
    // the grace period only runs while we are reading.
    const arm = (): void => {
      drainTimer = setTimeout(() => (paused ? arm() : finish(end)), opts.drainGraceMs);
    };
    arm();
  };

  const onStarted = (s: StartedShell): void => {
    shell = s;
    openStreams = 2;
    const streamClosed = (): void => {
      if (--openStreams === 0 && exitEnd) finish(exitEnd);
    };
    for (const [stream, forward] of [
      [s.stdout, opts.onStdout],
      [s.stderr, opts.onStderr],
    ] as const) {
      stream.on('error', () => {});
      stream.on('data', (b: Buffer) => {
        if (!settled) forward(b);
      });
      stream.once('close', streamClosed);
    }
    for (const signal of pendingSignals.splice(0)) signalGroup(signal);
    if (outputClosed) {
      s.stdout.destroy();
      s.stderr.destroy();
    } else if (paused) {
      s.stdout.pause();
      s.stderr.pause();
    }
  };

  (opts.starter ?? nodeStarter).start(
    { command: opts.command, cwd: opts.cwd, env: opts.env },
    {
      started: onStarted,
      exited: onExited,
      failed: (err) => finish({ kind: 'failed', error: describeStartError(err, opts.cwd) }),
    },
  );

  return {
    done,
    get exited() {
      return exitEnd !== undefined;
    },
    signalGroup,
    closeOutput() {
      outputClosed = true;
      shell?.stdout.destroy();
      shell?.stderr.destroy();
    },
    pauseOutput() {
      paused = true;
      shell?.stdout.pause();
      shell?.stderr.pause();
    },
    resumeOutput() {
      paused = false;
      shell?.stdout.resume();
      shell?.stderr.resume();
    },
  };
}
