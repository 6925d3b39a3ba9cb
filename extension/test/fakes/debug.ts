// A fake debugger: launch configurations and breakpoints in memory, and a
// debuggee that runs through scripted stops. Starting makes a launcher
// session and a child for the process (as js-debug does); each stop sends
// the adapter's `stopped` event; a step past the last stop ends the program
// with `exited` and `terminated`.
import type { CallLog } from './callLog';
import type { DebugDeps, DebugSink, LaunchConfig, NewBreakpoint, RawBreakpoint } from '../../src/ops/debug';

export interface FakeVariable {
  name: string;
  value: string;
  type?: string;
  children?: FakeVariable[];
}

export interface FakeStop {
  reason: string;
  frames: { name: string; path: string; line: number; column?: number }[];
  locals: FakeVariable[];
}

export interface FakeDebugOptions {
  configs?: LaunchConfig[];
  stops?: FakeStop[];
  /** The program's exit code once it runs past the last stop. */
  exitCode?: number;
  /** Results of `evaluate` by expression; any other expression fails as JavaScript would. */
  evaluate?: Record<string, { result: string; type?: string }>;
  /** Milliseconds between a start or step and the next event. */
  delayMs?: number;
  /** The program never stops or ends (for time-outs). */
  hangs?: boolean;
}

export function createFakeDebugDeps(log: CallLog, opts: FakeDebugOptions = {}): DebugDeps {
  const sinks = new Set<DebugSink>();
  const breakpoints: RawBreakpoint[] = [];
  let nextBp = 1;
  let nextSession = 1;
  let live: { root: string; child: string; at: number } | undefined;
  const refs = new Map<number, FakeVariable[]>();
  let nextRef = 1000;
  const delay = opts.delayMs ?? 30;
  const each = (f: (s: DebugSink) => void): void => {
    for (const s of sinks) f(s);
  };
  const event = (id: string, name: string, body: Record<string, unknown> = {}): void => each((s) => s.message(id, { seq: 1, type: 'event', event: name, body }));
  const stopAt = (at: number, reason?: string): void => {
    if (live === undefined) return;
    live.at = at;
    const stop = opts.stops?.[at];
    if (stop === undefined) {
      const { root, child } = live;
      live = undefined;
      event(child, 'exited', { exitCode: opts.exitCode ?? 0 });
      event(child, 'terminated');
      each((s) => s.ended(child));
      each((s) => s.ended(root));
      return;
    }
    event(live.child, 'stopped', { reason: reason ?? stop.reason, threadId: 1, allThreadsStopped: true });
  };
  const refOf = (vars: FakeVariable[] | undefined): number => {
    if (vars === undefined) return 0;
    const r = nextRef++;
    refs.set(r, vars);
    return r;
  };
  const current = (): FakeStop => {
    const stop = live === undefined ? undefined : opts.stops?.[live.at];
    if (stop === undefined) throw new Error('not stopped');
    return stop;
  };
  return {
    watch: (sink) => {
      sinks.add(sink);
      return { dispose: () => sinks.delete(sink) };
    },
    configs: () => opts.configs ?? [],
    breakpoints: async () => breakpoints.map((b) => ({ ...b, verified: live === undefined ? null : true })),
    addBreakpoint: (bp: NewBreakpoint) => {
      log.record('addBreakpoint', bp);
      breakpoints.push({ ...bp, id: `bp${nextBp++}`, enabled: true, verified: null });
    },
    removeBreakpoints: (ids) => {
      log.record('removeBreakpoints', ids);
      for (const id of ids) {
        const at = breakpoints.findIndex((b) => b.id === id);
        if (at >= 0) breakpoints.splice(at, 1);
      }
    },
    start: async (what) => {
      log.record('startDebugging', what);
      if ('name' in what && !(opts.configs ?? []).some((c) => c.name === what.name)) return false;
      const root = `session-${nextSession++}`;
      const child = `session-${nextSession++}`;
      const name = 'name' in what ? what.name : String(what.config.name);
      live = { root, child, at: 0 };
      each((s) => s.started(root, name, 'pwa-node', null));
      each((s) => s.started(child, name, 'pwa-node', root));
      if (!opts.hangs) setTimeout(() => stopAt(0), delay);
      return true;
    },
    activeSessionId: () => live?.child,
    request: async (id, command, args) => {
      log.record('customRequest', id, command, args);
      if (live === undefined || (id !== live.child && id !== live.root)) throw new Error('the debug session has ended');
      switch (command) {
        case 'threads':
          return { threads: [{ id: 1, name: 'Main Thread' }] };
        case 'stackTrace':
          return { stackFrames: current().frames.map((f, i) => ({ id: i + 1, name: f.name, source: { path: f.path }, line: f.line, column: f.column ?? 1 })), totalFrames: current().frames.length };
        case 'scopes':
          return { scopes: [{ name: 'Local', variablesReference: refOf(current().locals), expensive: false }, { name: 'Global', variablesReference: refOf([]), expensive: true }] };
        case 'variables':
          return { variables: (refs.get(Number(args.variablesReference)) ?? []).map((v) => ({ name: v.name, value: v.value, type: v.type, variablesReference: refOf(v.children) })) };
        case 'evaluate': {
          current();
          const found = opts.evaluate?.[String(args.expression)];
          if (found === undefined) throw new Error(`ReferenceError: ${String(args.expression)} is not defined`);
          return { result: found.result, type: found.type, variablesReference: 0 };
        }
        case 'continue':
        case 'next':
        case 'stepIn':
        case 'stepOut': {
          const at = live.at + 1;
          setTimeout(() => stopAt(at, command === 'continue' ? undefined : 'step'), delay);
          return {};
        }
        case 'pause':
          setTimeout(() => event(live?.child ?? '', 'stopped', { reason: 'pause', threadId: 1 }), delay);
          return {};
        default:
          throw new Error(`unknown request ${command}`);
      }
    },
    stop: async (id) => {
      log.record('stopDebugging', id);
      if (live === undefined) throw new Error('the debug session has ended');
      const { root, child } = live;
      live = undefined;
      event(child, 'terminated');
      each((s) => s.ended(child));
      each((s) => s.ended(root));
    },
  };
}
