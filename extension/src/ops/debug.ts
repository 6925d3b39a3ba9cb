// Debugging through the person's editor: launch configurations,
// breakpoints, starting a session, waiting for it to stop, its stack,
// variables and expressions, and stepping. The sessions' states come from
// the adapters' own messages (ops/dap.ts); requests go to the adapter
// through the editor. Lines are 1-based in every answer; the editor's
// breakpoints are 0-based, converted here and nowhere else.
import * as path from 'node:path';
import type { JsonRoute, Params, RequestContext, Result } from '../server/routeTypes';
import { flagParam, missing, numberParam, optionalText, requiredText } from '../server/params';
import { inLine } from '../server/outsideText';
import {
  DEFAULT_DEPTH,
  DebugSessions,
  MAX_DEPTH,
  MAX_ITEMS,
  MAX_REQUESTS,
  framesOf,
  scopesOf,
  threadsOf,
  variablesOf,
  type Disposable,
  type Frame,
  type SessionRecord,
  type Variable,
  type WaitOutcome,
} from './dap';

export interface LaunchConfig {
  name: string;
  type: string;
  request: string;
  /** The workspace folder whose launch.json holds it; null for the user's settings. */
  folder: string | null;
}

export interface RawBreakpoint {
  id: string;
  path: string;
  /** 0-based, as the editor keeps it. */
  line: number;
  column: number;
  enabled: boolean;
  condition?: string;
  hitCondition?: string;
  logMessage?: string;
  /** Whether a running session bound it; null when no session runs. */
  verified: boolean | null;
}

export interface NewBreakpoint {
  path: string;
  /** 0-based. */
  line: number;
  column: number;
  condition?: string;
  hitCondition?: string;
  logMessage?: string;
}

/** What the editor's debugging offers, as a sink for its sessions' messages and calls. */
export interface DebugSink {
  started(id: string, name: string, type: string, parentId: string | null): void;
  message(id: string, message: unknown): void;
  ended(id: string): void;
}

export interface DebugDeps {
  /** Hands every session start, adapter message and end to `sink` from now on. */
  watch(sink: DebugSink): Disposable;
  configs(): LaunchConfig[];
  breakpoints(): Promise<RawBreakpoint[]>;
  addBreakpoint(bp: NewBreakpoint): void;
  removeBreakpoints(ids: string[]): void;
  /** Starts a configuration: by name (in `folder`), or given whole; false when the editor refused. */
  start(what: { name: string; folder: string | null } | { config: Record<string, unknown> }): Promise<boolean>;
  activeSessionId(): string | undefined;
  /** A request to the session's adapter; rejects with the adapter's message. */
  request(sessionId: string, command: string, args: Record<string, unknown>): Promise<unknown>;
  stop(sessionId: string): Promise<void>;
}

/** What `events on debug` queues: a session started, stopped or ended. */
export interface DebugEvent {
  session: string;
  name: string;
  change: 'started' | 'stopped' | 'ended';
  reason?: string;
  path?: string | null;
  line?: number | null;
  exitCode?: number | null;
}

export const DEFAULT_WAIT_SEC = 60;
export const MAX_WAIT_SEC = 86400;
/** Room for the answer after the wait. */
export const WAIT_MARGIN_MS = 10000;
/** Adapter requests may take a while on a busy debuggee. */
const REQUEST_TIMEOUT_MS = 15000;
/** What a start may take before any wait: a launch configuration's preLaunchTask (a build) runs first. */
export const START_ALLOWANCE_MS = 120000;
/** Frames in `debug wait`'s answer, and at most in `debug stack`'s. */
const WAIT_FRAMES = 5;
const STACK_FRAMES = 200;
/** How long `pause` looks for the process's session: 20 tries 250 ms apart. */
const PAUSE_TRIES = 20;
const PAUSE_RETRY_MS = 250;

/** The debugger for a program, by its file name's ending. */
export function debuggerFor(program: string): string | undefined {
  return /\.(c|m)?(j|t)sx?$/.test(program) ? 'node' : undefined;
}

/** Scopes that are not the frame's own: closures, the script's and the global one. */
const OUTER_SCOPE = /^(closure|global|script|module|with)\b/i;

/** Where the frame's own scopes end (debuggers list the innermost first). */
export function firstOuter(scopes: { name: string }[]): number {
  const at = scopes.findIndex((x) => OUTER_SCOPE.test(x.name));
  return at < 0 ? scopes.length : at;
}

function sessionView(s: SessionRecord, active: string | undefined): Result {
  return { id: s.id, name: s.name, type: s.type, parent: s.parentId, state: s.state, active: s.id === active, reason: s.stop?.reason ?? null, exitCode: s.exitCode };
}

function failure(err: unknown): Result {
  return { error: err instanceof Error ? err.message : String(err) };
}

export class DebugService implements Disposable {
  readonly sessions = new DebugSessions();
  private readonly watching: Disposable;

  constructor(readonly deps: DebugDeps) {
    this.watching = deps.watch({
      started: (id, name, type, parentId) => this.sessions.started(id, name, type, parentId),
      message: (id, m) => this.sessions.message(id, m),
      ended: (id) => this.sessions.ended(id),
    });
  }

  dispose(): void {
    this.watching.dispose();
  }

  /**
   * Hands on each session's start and end (a launcher's children are part of
   * it) and every stop, with where it stopped when the debugger says.
   */
  onEvent(emit: (e: DebugEvent) => void): Disposable {
    return this.sessions.onChange((s, change) => {
      if (change === 'continued') return;
      if (change === 'stopped') {
        void this.frames(s, 1).then(
          (frames) => emit({ session: s.id, name: s.name, change, reason: s.stop?.reason ?? 'unknown', path: frames[0]?.path ?? null, line: frames[0]?.line ?? null }),
          () => emit({ session: s.id, name: s.name, change, reason: s.stop?.reason ?? 'unknown', path: null, line: null }),
        );
      } else if (s.parentId === null) {
        emit(change === 'ended' ? { session: s.id, name: s.name, change, exitCode: s.exitCode } : { session: s.id, name: s.name, change });
      }
    });
  }

  /** The session a command means: `--session`, else the active one while it runs, else the newest running, else the newest ended. */
  target(p: Params): SessionRecord | { error: string } {
    const asked = optionalText(p, 'session');
    if (asked !== undefined) return this.sessions.get(asked) ?? { error: `no debug session ${JSON.stringify(asked)} (debug status lists them)` };
    const activeId = this.deps.activeSessionId();
    const active = activeId === undefined ? undefined : this.sessions.get(activeId);
    const all = this.sessions.all();
    const live = (x: SessionRecord): boolean => (this.sessions.root(x.id) ?? x).state !== 'ended';
    // The editor's active session can lag behind a session that just ended
    // and one that just started: a running session comes before an ended one.
    const found =
      (active !== undefined && live(active) ? active : undefined) ??
      [...all].reverse().find(live) ??
      active ??
      [...all].reverse().find((s) => s.state === 'ended');
    return found ?? { error: 'no debug session (debug start starts one)' };
  }

  /** The stopped session a state question or a step goes to. */
  stopped(p: Params): SessionRecord | { error: string } {
    const t = this.target(p);
    if ('error' in t) return t;
    const root = this.sessions.root(t.id) ?? t;
    if (root.state === 'ended') return { error: `debug session ${inLine(root.name)} has ended` };
    return this.sessions.stoppedIn(root.id, t.id) ?? { error: `debug session ${inLine(root.name)} is running, not stopped (debug pause stops it, debug wait waits for a stop)` };
  }

  async ask(s: SessionRecord, command: string, args: Record<string, unknown>): Promise<unknown> {
    let timer: NodeJS.Timeout | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error(`the debugger did not answer ${command} within ${REQUEST_TIMEOUT_MS / 1000} s`)), REQUEST_TIMEOUT_MS);
    });
    try {
      return await Promise.race([this.deps.request(s.id, command, args), limit]);
    } finally {
      clearTimeout(timer);
    }
  }

  /** The stopped thread, else the adapter's first. */
  async thread(s: SessionRecord, asked?: number): Promise<number> {
    if (asked !== undefined) return asked;
    if (s.stop?.threadId != null) return s.stop.threadId;
    const threads = threadsOf(await this.ask(s, 'threads', {}));
    if (threads.length === 0) throw new Error('the debugger reports no threads');
    return threads[0].id;
  }

  async frames(s: SessionRecord, levels: number, thread?: number): Promise<Frame[]> {
    const threadId = await this.thread(s, thread);
    return framesOf(await this.ask(s, 'stackTrace', { threadId, startFrame: 0, levels })).slice(0, levels);
  }

  /**
   * The variables of frame `frame`'s cheap scopes: every one, or only the
   * frame's own (`localOnly`: its blocks and function, merged, the inner
   * name winning), which is what a wait shows.
   */
  async scopes(s: SessionRecord, frame: Frame, depth: number, localOnly: boolean): Promise<Result[]> {
    const all = scopesOf(await this.ask(s, 'scopes', { frameId: frame.id }));
    const cheap = all.filter((x) => !x.expensive);
    const limits = { depth, maxItems: MAX_ITEMS, maxRequests: MAX_REQUESTS };
    if (!localOnly) {
      const out: Result[] = [];
      for (const scope of cheap) {
        const got = await variablesOf((c, a) => this.ask(s, c, a), scope.ref, limits);
        out.push({ name: scope.name, variables: got.variables, more: got.more });
      }
      return out;
    }
    const own = cheap.slice(0, Math.max(1, firstOuter(cheap)));
    const seen = new Set<string>();
    const variables: Variable[] = [];
    let more = 0;
    for (const scope of own) {
      const got = await variablesOf((c, a) => this.ask(s, c, a), scope.ref, limits);
      for (const v of got.variables) {
        if (seen.has(v.name)) continue;
        seen.add(v.name);
        variables.push(v);
      }
      more += got.more;
    }
    return [{ name: 'Locals', variables: variables.slice(0, MAX_ITEMS), more: more + Math.max(0, variables.length - MAX_ITEMS) }];
  }

  /** What a wait ends with, as `debug wait` prints it. */
  async outcome(o: WaitOutcome, waitedSec: number): Promise<Result> {
    if (o.outcome === 'timeout') return { ok: true, outcome: 'timeout', waited: waitedSec };
    if (o.outcome === 'gone') return { ok: true, outcome: 'gone' };
    if (o.outcome === 'ended') {
      return { ok: true, outcome: 'ended', session: o.session === undefined ? null : sessionView(o.session, undefined), exitCode: o.exitCode };
    }
    const s = o.session;
    const stop = s.stop;
    const result: Result = { ok: true, outcome: 'stopped', session: sessionView(s, this.deps.activeSessionId()), reason: stop?.reason ?? 'unknown', description: stop?.description ?? null, text: stop?.text ?? null };
    try {
      result.thread = await this.thread(s);
      const frames = await this.frames(s, WAIT_FRAMES);
      result.frames = frames;
      if (frames.length > 0) {
        const scopes = await this.scopes(s, frames[0], DEFAULT_DEPTH, true);
        result.locals = scopes[0]?.variables ?? [];
      }
    } catch (err) {
      // The session may have moved on meanwhile: the stop itself is still the answer.
      result.note = `could not read the stopped state: ${failure(err).error as string}`;
    }
    return result;
  }

  async waitFor(root: SessionRecord, waitSec: number, request?: RequestContext, after?: Map<string, number>): Promise<Result> {
    const o = await this.sessions.wait(root.id, waitSec * 1000, request?.clientGone, after);
    return this.outcome(o, waitSec);
  }
}

function waitSecOf(p: Params, key: string): number {
  return numberParam(p, key, DEFAULT_WAIT_SEC, 1, MAX_WAIT_SEC);
}

const waitLimit =
  (key: string) =>
  (p: Params): number =>
    (p[key] === undefined ? REQUEST_TIMEOUT_MS * 2 : waitSecOf(p, key) * 1000) + WAIT_MARGIN_MS;

function breakpointView(b: RawBreakpoint): Result {
  return {
    path: b.path,
    line: b.line + 1,
    column: b.column + 1,
    enabled: b.enabled,
    condition: b.condition ?? null,
    hitCondition: b.hitCondition ?? null,
    logMessage: b.logMessage ?? null,
    verified: b.verified,
  };
}

/** A positive whole number parameter, or undefined when absent; null when malformed. */
function positiveInt(p: Params, key: string): number | undefined | null {
  const v = p[key];
  if (v === undefined || v === null) return undefined;
  return typeof v === 'number' && Number.isInteger(v) && v >= 1 ? v : null;
}

async function start(svc: DebugService, p: Params, request?: RequestContext): Promise<Result> {
  const program = optionalText(p, 'program');
  const name = optionalText(p, 'name');
  if ((program === undefined) === (name === undefined)) return { error: 'give a configuration name or "program", not both' };
  const args = p.args === undefined ? [] : p.args;
  if (!Array.isArray(args) || !args.every((a) => typeof a === 'string')) return { error: '"args" must be a list of texts' };
  const stopOnEntry = flagParam(p, 'stopOnEntry');
  let what: { name: string; folder: string | null } | { config: Record<string, unknown> };
  if (program !== undefined) {
    if (!path.isAbsolute(program)) return { error: `"program" must be an absolute path: ${program}` };
    const type = debuggerFor(program);
    if (type === undefined) {
      return { error: `no debugger known here for ${path.basename(program)}; start a launch configuration by name (debug configs lists them)` };
    }
    const cwd = optionalText(p, 'cwd') ?? path.dirname(program);
    what = { config: { type, request: 'launch', name: `tovi: ${path.basename(program)}`, program, args, cwd, stopOnEntry } };
  } else {
    if (args.length > 0) return { error: '"args" go with "program"; a configuration names its own' };
    const found = svc.deps.configs().find((c) => c.name === name);
    if (found === undefined) {
      const names = svc.deps.configs().map((c) => c.name);
      return { error: `no launch configuration ${JSON.stringify(name)}${names.length > 0 ? ` (known: ${names.map(inLine).join(', ')})` : ' (the workspace has none)'}` };
    }
    what = { name: found.name, folder: found.folder };
  }
  // The session the start makes is the first without a parent that starts meanwhile.
  let made: SessionRecord | undefined;
  const sub = svc.sessions.onChange((s, change) => {
    if (change === 'started' && s.parentId === null && made === undefined) made = s;
  });
  let started: boolean;
  try {
    started = await svc.deps.start(what);
  } catch (err) {
    return failure(err);
  } finally {
    sub.dispose();
  }
  const activeId = svc.deps.activeSessionId();
  made ??= activeId === undefined ? undefined : svc.sessions.root(activeId);
  if (!started || made === undefined) return { error: 'the editor did not start the debug session (its Debug Console or notifications may say why)' };
  const result: Result = { ok: true, session: sessionView(made, activeId) };
  if (p.waitStopped !== undefined) result.wait = await svc.waitFor(made, waitSecOf(p, 'waitStopped'), request);
  return result;
}

async function breakAdd(svc: DebugService, p: Params): Promise<Result> {
  const file = requiredText(p, 'path');
  if (file === undefined) return missing('path');
  const line = positiveInt(p, 'line');
  if (line == null) return { error: '"line" must be a line number from 1' };
  const column = positiveInt(p, 'column');
  if (column === null) return { error: '"column" must be a column number from 1' };
  const bp: NewBreakpoint = {
    path: file,
    line: line - 1,
    column: (column ?? 1) - 1,
    condition: optionalText(p, 'condition'),
    hitCondition: optionalText(p, 'hit'),
    logMessage: optionalText(p, 'log'),
  };
  // One breakpoint a line: a new condition replaces the old one.
  const same = (await svc.deps.breakpoints()).filter((b) => b.path === file && b.line === bp.line);
  if (same.length > 0) svc.deps.removeBreakpoints(same.map((b) => b.id));
  svc.deps.addBreakpoint(bp);
  return { ok: true, breakpoint: { path: file, line, column: column ?? 1, condition: bp.condition ?? null, hitCondition: bp.hitCondition ?? null, logMessage: bp.logMessage ?? null }, replaced: same.length > 0 };
}

async function breakRemove(svc: DebugService, p: Params): Promise<Result> {
  const all = await svc.deps.breakpoints();
  let gone: RawBreakpoint[];
  if (flagParam(p, 'all')) {
    gone = all;
  } else {
    const file = requiredText(p, 'path');
    if (file === undefined) return missing('path');
    const line = positiveInt(p, 'line');
    if (line == null) return { error: '"line" must be a line number from 1' };
    gone = all.filter((b) => b.path === file && b.line === line - 1);
    if (gone.length === 0) return { error: `no breakpoint at ${file}:${line}` };
  }
  svc.deps.removeBreakpoints(gone.map((b) => b.id));
  return { ok: true, removed: gone.map(breakpointView) };
}

type Control = 'continue' | 'next' | 'stepIn' | 'stepOut' | 'pause' | 'stop';

async function control(svc: DebugService, action: Control, p: Params, request?: RequestContext): Promise<Result> {
  if (action === 'stop') {
    const t = svc.target(p);
    if ('error' in t) return t;
    const root = svc.sessions.root(t.id) ?? t;
    if (root.state === 'ended') return { error: `debug session ${inLine(root.name)} has already ended` };
    await svc.deps.stop(root.id);
    return { ok: true, session: sessionView(root, undefined) };
  }
  if (action === 'pause') {
    const t = svc.target(p);
    if ('error' in t) return t;
    const root = svc.sessions.root(t.id) ?? t;
    if (root.state === 'ended') return { error: `debug session ${inLine(root.name)} has ended` };
    if (svc.sessions.stoppedIn(root.id) !== undefined) return { ok: true, session: sessionView(root, undefined), already: true };
    // The process's own session has the threads, a launcher's none; the
    // process's session may attach a moment after the start.
    for (let tries = 0; tries < PAUSE_TRIES; tries++) {
      const family = svc.sessions.family(root.id).filter((x) => x.state !== 'ended');
      for (const member of family.reverse()) {
        const threads = threadsOf(await svc.ask(member, 'threads', {}).catch(() => undefined));
        if (threads.length === 0) continue;
        try {
          await svc.ask(member, 'pause', { threadId: threads[0].id });
        } catch (err) {
          return failure(err);
        }
        return { ok: true, session: sessionView(member, undefined) };
      }
      await new Promise((resolve) => setTimeout(resolve, PAUSE_RETRY_MS));
    }
    return { error: `debug session ${inLine(root.name)} has no threads to pause` };
  }
  const s = svc.stopped(p);
  if ('error' in s) return s;
  const root = svc.sessions.root(s.id) ?? s;
  const before = svc.sessions.stopCounts(root.id);
  try {
    await svc.ask(s, action, { threadId: await svc.thread(s) });
  } catch (err) {
    return failure(err);
  }
  // A quick program may stop again before the answer to our request arrives.
  if (s.stops === before.get(s.id)) svc.sessions.continued(s.id);
  const result: Result = { ok: true, session: sessionView(s, undefined) };
  if (p.wait !== undefined) result.wait = await svc.waitFor(root, waitSecOf(p, 'wait'), request, before);
  return result;
}

async function stack(svc: DebugService, p: Params): Promise<Result> {
  const s = svc.stopped(p);
  if ('error' in s) return s;
  const thread = positiveInt(p, 'thread');
  if (thread === null) return { error: '"thread" must be a thread id' };
  try {
    const threadId = await svc.thread(s, thread);
    return { ok: true, session: sessionView(s, undefined), thread: threadId, frames: await svc.frames(s, STACK_FRAMES, threadId) };
  } catch (err) {
    return failure(err);
  }
}

/** Frame N of the stopped thread (0 is the top), or an error. */
async function frameAt(svc: DebugService, s: SessionRecord, p: Params): Promise<Frame | Result> {
  const n = Math.trunc(numberParam(p, 'frame', 0, 0, Number.MAX_SAFE_INTEGER));
  // A frame past those read is refused, never taken as the last one read.
  if (n >= STACK_FRAMES) return { error: `no frame ${n}: frames are read to ${STACK_FRAMES - 1}` };
  const frames = await svc.frames(s, n + 1);
  return frames[n] ?? { error: `no frame ${n}: the stack has ${frames.length}` };
}

async function vars(svc: DebugService, p: Params): Promise<Result> {
  const s = svc.stopped(p);
  if ('error' in s) return s;
  const depth = p.depth === undefined ? DEFAULT_DEPTH : Math.trunc(numberParam(p, 'depth', 0, 0, MAX_DEPTH));
  try {
    const frame = await frameAt(svc, s, p);
    if ('error' in frame) return frame;
    return { ok: true, session: sessionView(s, undefined), frame: frame as Frame, scopes: await svc.scopes(s, frame as Frame, depth, false) };
  } catch (err) {
    return failure(err);
  }
}

async function evaluate(svc: DebugService, p: Params): Promise<Result> {
  const expression = requiredText(p, 'expression');
  if (expression === undefined) return missing('expression');
  const s = svc.stopped(p);
  if ('error' in s) return s;
  try {
    const frame = await frameAt(svc, s, p);
    if ('error' in frame) return frame;
    const body = (await svc.ask(s, 'evaluate', { expression, frameId: (frame as Frame).id, context: 'repl' })) as Record<string, unknown> | undefined;
    const result = typeof body?.result === 'string' ? body.result : '';
    const type = typeof body?.type === 'string' ? body.type : null;
    let members: Variable[] | undefined;
    const ref = typeof body?.variablesReference === 'number' ? body.variablesReference : 0;
    if (ref > 0) members = (await variablesOf((c, a) => svc.ask(s, c, a), ref, { depth: 0, maxItems: MAX_ITEMS, maxRequests: 1 })).variables;
    return { ok: true, session: sessionView(s, undefined), result, type, ...(members === undefined ? {} : { members }) };
  } catch (err) {
    return failure(err);
  }
}

export function debugRoutes(svc: DebugService): JsonRoute[] {
  const controls: [string, Control][] = [
    ['continue', 'continue'],
    ['next', 'next'],
    ['step-in', 'stepIn'],
    ['step-out', 'stepOut'],
    ['pause', 'pause'],
    ['stop', 'stop'],
  ];
  const adapterLimit = (): number => REQUEST_TIMEOUT_MS * 3;
  return [
    {
      kind: 'json',
      methods: ['GET'],
      path: '/debug/configs',
      verb: 'debug.configs',
      handle: async () => ({ ok: true, configs: svc.deps.configs() }),
    },
    {
      kind: 'json',
      methods: ['GET'],
      path: '/debug/break/list',
      verb: 'debug.break.list',
      handle: async () => ({ ok: true, breakpoints: (await svc.deps.breakpoints()).map(breakpointView) }),
    },
    { kind: 'json', methods: ['POST'], path: '/debug/break/add', verb: 'debug.break.add', handle: (p) => breakAdd(svc, p) },
    { kind: 'json', methods: ['POST'], path: '/debug/break/remove', verb: 'debug.break.remove', handle: (p) => breakRemove(svc, p) },
    { kind: 'json', methods: ['POST'], path: '/debug/start', verb: 'debug.start', timeoutMs: (p) => waitLimit('waitStopped')(p) + START_ALLOWANCE_MS, handle: (p, r) => start(svc, p, r) },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/debug/wait',
      verb: 'debug.wait',
      timeoutMs: (p) => waitSecOf(p, 'timeout') * 1000 + WAIT_MARGIN_MS,
      handle: async (p, r) => {
        const t = svc.target(p);
        if ('error' in t) return t;
        return svc.waitFor(svc.sessions.root(t.id) ?? t, waitSecOf(p, 'timeout'), r);
      },
    },
    { kind: 'json', methods: ['POST'], path: '/debug/stack', verb: 'debug.stack', timeoutMs: adapterLimit, handle: (p) => stack(svc, p) },
    { kind: 'json', methods: ['POST'], path: '/debug/vars', verb: 'debug.vars', timeoutMs: adapterLimit, handle: (p) => vars(svc, p) },
    { kind: 'json', methods: ['POST'], path: '/debug/eval', verb: 'debug.eval', timeoutMs: adapterLimit, handle: (p) => evaluate(svc, p) },
    ...controls.map(
      ([name, action]): JsonRoute => ({
        kind: 'json',
        methods: ['POST'],
        path: `/debug/${name}`,
        verb: `debug.${name}`,
        timeoutMs: waitLimit('wait'),
        handle: (p, r) => control(svc, action, p, r),
      }),
    ),
    {
      kind: 'json',
      methods: ['GET'],
      path: '/debug/status',
      verb: 'debug.status',
      handle: async () => {
        const active = svc.deps.activeSessionId();
        return { ok: true, sessions: svc.sessions.all().map((s) => sessionView(s, active)) };
      },
    },
  ];
}
