// Editor events into the queue (topic "editor"): saves, the active editor,
// problem counts, terminal and task ends, commands finished in terminals. Off until asked for; the choice is
// kept in the window's state so it survives a reload.
import type { JsonRoute, Params, Result } from '../server/routeTypes';
import type { DebugEvent } from './debug';

export const EVENTS_TOPIC = 'editor';
export const EVENT_KINDS = ['save', 'active', 'problems', 'terminal-exit', 'task-end', 'debug', 'terminal-command'] as const;
export type EventKind = (typeof EVENT_KINDS)[number];

export interface ProblemCounts {
  error: number;
  warning: number;
  information: number;
  hint: number;
}

export interface Subscription {
  dispose(): void;
}

/** What each kind's listener hands on. */
export interface EventPayloads {
  save: { path: string };
  active: { path: string | null };
  problems: { path: string; counts: ProblemCounts };
  'terminal-exit': { name: string; exitCode: number | null };
  'task-end': { name: string; exitCode: number | null };
  debug: DebugEvent;
  /** A command that finished in a terminal with shell integration. */
  'terminal-command': { terminal: string; command: string; cwd: string | null; exitCode: number | null };
}

export interface EventsDeps {
  listen<K extends EventKind>(kind: K, emit: (payload: EventPayloads[K]) => void): Subscription;
  /** The choice as last saved (an EventsChoice, or a list of kinds from before); undefined when never saved. */
  loadChoice(): unknown;
  saveChoice(choice: EventsChoice): Promise<void>;
  /** The window's workspace folders, as paths. */
  workspaceFolders(): string[];
}

/** What is switched on; `allFiles`: saves of files outside the workspace folders too. */
export interface EventsChoice {
  kinds: EventKind[];
  allFiles: boolean;
}

/** Whether `file` is one of `folders` or under one. */
export function insideFolders(file: string, folders: string[]): boolean {
  return folders.some((f) => {
    const folder = f.endsWith('/') ? f.slice(0, -1) : f;
    return file === folder || file.startsWith(folder + '/');
  });
}

export function isEventKind(v: unknown): v is EventKind {
  return typeof v === 'string' && (EVENT_KINDS as readonly string[]).includes(v);
}

type Push = (p: Params) => Promise<Result>;

export class EditorEvents {
  private readonly live = new Map<EventKind, Subscription>();
  /** Last counts pushed per path, so unchanged problem reports stay out of the queue. */
  private readonly problemCounts = new Map<string, string>();
  private allFiles = false;

  constructor(
    private readonly deps: EventsDeps,
    private readonly push: Push,
    private readonly onPushFailure: (err: unknown) => void = () => undefined,
  ) {}

  /** Switches on what the saved choice names. */
  restore(): void {
    const saved = this.deps.loadChoice();
    if (Array.isArray(saved)) {
      this.apply(saved.filter(isEventKind));
    } else if (saved !== null && typeof saved === 'object') {
      const { kinds, allFiles } = saved as { kinds?: unknown; allFiles?: unknown };
      this.allFiles = allFiles === true;
      if (Array.isArray(kinds)) this.apply(kinds.filter(isEventKind));
    }
  }

  get enabled(): EventKind[] {
    return EVENT_KINDS.filter((k) => this.live.has(k));
  }

  /** Saves of files outside the workspace folders are reported too. */
  get allFilesSaved(): boolean {
    return this.allFiles;
  }

  /** `allFiles` is taken when `save` is among the kinds switched on, else kept. */
  async set(kinds: EventKind[], on: boolean, allFiles = false): Promise<void> {
    const chosen = new Set(this.enabled);
    for (const k of kinds) {
      if (on) chosen.add(k);
      else chosen.delete(k);
    }
    const next = EVENT_KINDS.filter((k) => chosen.has(k));
    if (on && kinds.includes('save')) this.allFiles = allFiles;
    await this.deps.saveChoice({ kinds: next, allFiles: this.allFiles });
    this.apply(next);
  }

  dispose(): void {
    for (const s of this.live.values()) s.dispose();
    this.live.clear();
  }

  private apply(kinds: EventKind[]): void {
    for (const [k, s] of this.live) {
      if (!kinds.includes(k)) {
        s.dispose();
        this.live.delete(k);
        if (k === 'problems') this.problemCounts.clear();
      }
    }
    for (const k of kinds) {
      if (!this.live.has(k)) this.live.set(k, this.listen(k));
    }
  }

  private listen(kind: EventKind): Subscription {
    if (kind === 'problems') {
      return this.deps.listen('problems', (payload) => {
        const key = JSON.stringify(payload.counts);
        if ((this.problemCounts.get(payload.path) ?? JSON.stringify(NO_PROBLEMS)) === key) return;
        this.problemCounts.set(payload.path, key);
        this.send(kind, payload);
      });
    }
    if (kind === 'save') {
      // The editor saves files of its own too (settings.json when `theme set` writes it).
      return this.deps.listen('save', (payload) => {
        if (this.allFiles || insideFolders(payload.path, this.deps.workspaceFolders())) this.send(kind, payload);
      });
    }
    return this.deps.listen(kind, (payload) => this.send(kind, payload));
  }

  private send(kind: EventKind, payload: unknown): void {
    // The queue's own limits apply; a refused event is only logged.
    this.push({ topic: EVENTS_TOPIC, type: kind, payload }).catch(this.onPushFailure);
  }
}

const NO_PROBLEMS: ProblemCounts = { error: 0, warning: 0, information: 0, hint: 0 };

export function eventsRoutes(events: EditorEvents): JsonRoute[] {
  return [
    {
      kind: 'json',
      methods: ['POST'],
      path: '/events',
      verb: 'events',
      handle: async (p) => {
        const action = p.action === undefined ? 'status' : p.action;
        if (action !== 'on' && action !== 'off' && action !== 'status') {
          return { error: `unknown action ${JSON.stringify(action)} (on, off or status)` };
        }
        const given = p.kinds === undefined ? [] : p.kinds;
        if (!Array.isArray(given)) return { error: '"kinds" must be an array' };
        const unknown = given.filter((k) => !isEventKind(k));
        if (unknown.length > 0) {
          return { error: `unknown event kind ${unknown.map((k) => JSON.stringify(k)).join(', ')} (known: ${EVENT_KINDS.join(', ')})` };
        }
        const allFiles = p.allFiles === true;
        if (allFiles && action !== 'on') return { error: '"allFiles" goes with action on' };
        if (action !== 'status') await events.set(given.length === 0 ? [...EVENT_KINDS] : (given as EventKind[]), action === 'on', allFiles);
        return { ok: true, topic: EVENTS_TOPIC, enabled: events.enabled, allFiles: events.allFilesSaved, kinds: [...EVENT_KINDS] };
      },
    },
  ];
}
