// The Debug Adapter Protocol as the editor's debuggers speak it: what their
// events say about each session (stopped, continued, exited), and their
// answers to stackTrace, scopes and variables read into our shapes. No
// editor here: the adapter hands every message it sees to DebugSessions.

/** A stop as the adapter's `stopped` event told it. */
export interface StopInfo {
  /** breakpoint, step, exception, pause, entry, … as the adapter names it. */
  reason: string;
  threadId: number | null;
  description: string | null;
  text: string | null;
}

export type SessionState = 'running' | 'stopped' | 'ended';

export interface SessionRecord {
  id: string;
  name: string;
  type: string;
  /** The session that started this one (js-debug runs each process as a child). */
  parentId: string | null;
  state: SessionState;
  stop: StopInfo | null;
  /** Stops seen so far: a wait after a step waits for this to grow. */
  stops: number;
  exitCode: number | null;
}

export interface Disposable {
  dispose(): void;
}

function objectOf(v: unknown): Record<string, unknown> | undefined {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : undefined;
}

function textOf(v: unknown): string | null {
  return typeof v === 'string' ? v : null;
}

function intOf(v: unknown): number | null {
  return typeof v === 'number' && Number.isInteger(v) ? v : null;
}

/** An adapter event's name and body; undefined for requests, responses and anything malformed. */
export function eventOf(message: unknown): { event: string; body: Record<string, unknown> } | undefined {
  const m = objectOf(message);
  if (m === undefined || m.type !== 'event' || typeof m.event !== 'string') return undefined;
  return { event: m.event, body: objectOf(m.body) ?? {} };
}

export function stopOf(body: Record<string, unknown>): StopInfo {
  return {
    reason: textOf(body.reason) ?? 'unknown',
    threadId: intOf(body.threadId),
    description: textOf(body.description),
    text: textOf(body.text),
  };
}

/** How many ended sessions are remembered, so a late `debug wait` still learns how one ended. */
const ENDED_KEPT = 20;

/** Every debug session of the window and its state, from the adapters' own messages. */
export class DebugSessions {
  private readonly sessions = new Map<string, SessionRecord>();
  private readonly listeners = new Set<(s: SessionRecord, change: 'started' | 'stopped' | 'continued' | 'ended') => void>();

  started(id: string, name: string, type: string, parentId: string | null): void {
    if (this.sessions.has(id)) return;
    const s: SessionRecord = { id, name, type, parentId, state: 'running', stop: null, stops: 0, exitCode: null };
    this.sessions.set(id, s);
    this.emit(s, 'started');
  }

  /** A message the session's adapter sent to the editor. */
  message(id: string, message: unknown): void {
    const s = this.sessions.get(id);
    const e = eventOf(message);
    if (s === undefined || e === undefined || s.state === 'ended') return;
    if (e.event === 'stopped') {
      s.state = 'stopped';
      s.stop = stopOf(e.body);
      s.stops += 1;
      this.emit(s, 'stopped');
    } else if (e.event === 'continued') {
      this.continued(id);
    } else if (e.event === 'exited') {
      const code = intOf(e.body.exitCode);
      // The process's code is the session's, and its parents'.
      for (let p: SessionRecord | undefined = s; p !== undefined; p = p.parentId === null ? undefined : this.sessions.get(p.parentId)) {
        p.exitCode = code;
      }
    } else if (e.event === 'terminated') {
      this.ended(id);
    }
  }

  /** A step or continue was sent: running until the next stop. */
  continued(id: string): void {
    const s = this.sessions.get(id);
    if (s === undefined || s.state !== 'stopped') return;
    s.state = 'running';
    s.stop = null;
    this.emit(s, 'continued');
  }

  ended(id: string): void {
    const s = this.sessions.get(id);
    if (s === undefined || s.state === 'ended') return;
    s.state = 'ended';
    s.stop = null;
    // Ended sessions move to the end of the order; the oldest go.
    this.sessions.delete(id);
    this.sessions.set(id, s);
    const ended = [...this.sessions.values()].filter((x) => x.state === 'ended');
    for (const old of ended.slice(0, Math.max(0, ended.length - ENDED_KEPT))) this.sessions.delete(old.id);
    this.emit(s, 'ended');
  }

  get(id: string): SessionRecord | undefined {
    return this.sessions.get(id);
  }

  /** In the order they started, ended ones last. */
  all(): SessionRecord[] {
    return [...this.sessions.values()];
  }

  /** The session that started `id`'s chain. */
  root(id: string): SessionRecord | undefined {
    let s = this.sessions.get(id);
    while (s?.parentId != null && this.sessions.has(s.parentId)) s = this.sessions.get(s.parentId);
    return s;
  }

  /** `id` and every session it started, directly or not. */
  family(id: string): SessionRecord[] {
    const out: SessionRecord[] = [];
    const add = (parent: string): void => {
      const s = this.sessions.get(parent);
      if (s === undefined) return;
      out.push(s);
      for (const c of this.sessions.values()) if (c.parentId === parent) add(c.id);
    };
    add(id);
    return out;
  }

  /** The stopped session of `rootId`'s family, `prefer` first. */
  stoppedIn(rootId: string, prefer?: string): SessionRecord | undefined {
    const family = this.family(rootId).filter((s) => s.state === 'stopped');
    return family.find((s) => s.id === prefer) ?? family[0];
  }

  onChange(listener: (s: SessionRecord, change: 'started' | 'stopped' | 'continued' | 'ended') => void): Disposable {
    this.listeners.add(listener);
    return { dispose: () => this.listeners.delete(listener) };
  }

  /**
   * Until a session of `rootId`'s family stops (with more stops than `after`
   * counted for it, when given), the root ends, `limitMs` passes or `signal`
   * aborts. A stop already there counts at once.
   */
  wait(rootId: string, limitMs: number, signal?: AbortSignal, after?: Map<string, number>): Promise<WaitOutcome> {
    return new Promise((resolve) => {
      let done = false;
      const finish = (o: WaitOutcome): void => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        sub.dispose();
        signal?.removeEventListener('abort', gone);
        resolve(o);
      };
      const check = (): void => {
        const stopped = this.family(rootId).find((s) => s.state === 'stopped' && (after === undefined || s.stops > (after.get(s.id) ?? 0)));
        if (stopped !== undefined) return finish({ outcome: 'stopped', session: stopped });
        const root = this.sessions.get(rootId);
        if (root === undefined || root.state === 'ended') finish({ outcome: 'ended', session: root, exitCode: root?.exitCode ?? null });
      };
      const gone = (): void => finish({ outcome: 'gone' });
      const timer = setTimeout(() => finish({ outcome: 'timeout' }), limitMs);
      signal?.addEventListener('abort', gone);
      const sub = this.onChange(() => check());
      if (signal?.aborted === true) gone();
      check();
    });
  }

  /** Stops counted so far per session of the family, for a wait after a step. */
  stopCounts(rootId: string): Map<string, number> {
    return new Map(this.family(rootId).map((s) => [s.id, s.stops]));
  }

  private emit(s: SessionRecord, change: 'started' | 'stopped' | 'continued' | 'ended'): void {
    for (const l of [...this.listeners]) l(s, change);
  }
}

export type WaitOutcome =
  | { outcome: 'stopped'; session: SessionRecord }
  | { outcome: 'ended'; session: SessionRecord | undefined; exitCode: number | null }
  | { outcome: 'timeout' }
  | { outcome: 'gone' };

// ---- answers to requests

export interface Frame {
  id: number;
  name: string;
  /** The source file; null for code without one (internals, eval'd code). */
  path: string | null;
  /** 1-based, as the editor asks adapters for them. */
  line: number;
  column: number;
}

/**
 * A source's file path. The editor hands frames of a remote window (as
 * code-server's) with their paths as URIs: `vscode-remote://host/path` or
 * `file:///path` are the file at that path; other schemes stay as they are.
 */
export function sourcePath(text: string): string {
  const m = /^(file|vscode-remote):\/\/[^/]*(\/.*)$/i.exec(text);
  if (m === null) return text;
  try {
    return decodeURIComponent(m[2]);
  } catch {
    return m[2];
  }
}

/** A stackTrace response's frames. */
export function framesOf(body: unknown): Frame[] {
  const list = objectOf(body)?.stackFrames;
  if (!Array.isArray(list)) return [];
  const out: Frame[] = [];
  for (const f of list) {
    const o = objectOf(f);
    const id = intOf(o?.id);
    if (o === undefined || id === null) continue;
    const source = objectOf(o.source);
    const file = textOf(source?.path);
    out.push({ id, name: textOf(o.name) ?? '', path: file === null ? null : sourcePath(file), line: intOf(o.line) ?? 0, column: intOf(o.column) ?? 0 });
  }
  return out;
}

export interface Scope {
  name: string;
  ref: number;
  expensive: boolean;
}

export function scopesOf(body: unknown): Scope[] {
  const list = objectOf(body)?.scopes;
  if (!Array.isArray(list)) return [];
  const out: Scope[] = [];
  for (const s of list) {
    const o = objectOf(s);
    const ref = intOf(o?.variablesReference);
    if (o === undefined || ref === null) continue;
    out.push({ name: textOf(o.name) ?? '', ref, expensive: o.expensive === true });
  }
  return out;
}

export function threadsOf(body: unknown): { id: number; name: string }[] {
  const list = objectOf(body)?.threads;
  if (!Array.isArray(list)) return [];
  return list.flatMap((t) => {
    const o = objectOf(t);
    const id = intOf(o?.id);
    return id === null ? [] : [{ id, name: textOf(o?.name) ?? '' }];
  });
}

export interface Variable {
  name: string;
  /** The debugger's own text of the value. */
  value: string;
  type: string | null;
  /** Present when expanded: the members, at most `maxItems`. */
  children?: Variable[];
  /** Members left out of `children` by the count limit. */
  more?: number;
  /** Members not expanded because the depth ran out. */
  expandable?: boolean;
}

export interface VariableLimits {
  /** Levels of members shown below the variables themselves. */
  depth: number;
  /** Members shown per level. */
  maxItems: number;
  /** Requests at most, for one answer: a wide object at depth 3 could ask for thousands. */
  maxRequests: number;
}

export const DEFAULT_DEPTH = 1;
export const MAX_DEPTH = 5;
export const MAX_ITEMS = 50;
export const MAX_REQUESTS = 200;

// The prototype chain is the same in every object: listed, never opened.
const NOT_OPENED = new Set(['__proto__', '[[Prototype]]']);

type Ask = (command: string, args: Record<string, unknown>) => Promise<unknown>;

/** The variables behind `ref`, members opened to `limits.depth` levels. */
export async function variablesOf(ask: Ask, ref: number, limits: VariableLimits): Promise<{ variables: Variable[]; more: number }> {
  let budget = limits.maxRequests;
  const read = async (r: number, depth: number): Promise<{ variables: Variable[]; more: number }> => {
    budget -= 1;
    const list = objectOf(await ask('variables', { variablesReference: r }))?.variables;
    const all = Array.isArray(list) ? list.map(objectOf).filter((o): o is Record<string, unknown> => o !== undefined) : [];
    const shown = all.slice(0, limits.maxItems);
    const out: Variable[] = [];
    for (const o of shown) {
      const v: Variable = { name: textOf(o.name) ?? '', value: textOf(o.value) ?? '', type: textOf(o.type) };
      const child = intOf(o.variablesReference) ?? 0;
      if (child > 0 && !NOT_OPENED.has(v.name)) {
        if (depth > 0 && budget > 0) {
          const got = await read(child, depth - 1);
          v.children = got.variables;
          if (got.more > 0) v.more = got.more;
        } else {
          v.expandable = true;
        }
      }
      out.push(v);
    }
    return { variables: out, more: all.length - shown.length };
  };
  return read(ref, limits.depth);
}
