// Editor events into the queue (topic "editor"): saves, the active editor,
// problem counts, terminal and task ends. Off until asked for; the choice is
// kept in the window's state so it survives a reload.
import type { JsonRoute, Params, Result } from '../server/routeTypes';

export const EVENTS_TOPIC = 'editor';
export const EVENT_KINDS = ['save', 'active', 'problems', 'terminal-exit', 'task-end'] as const;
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
}

export interface EventsDeps {
  listen<K extends EventKind>(kind: K, emit: (payload: EventPayloads[K]) => void): Subscription;
  /** The kinds switched on, as last saved; undefined when never saved. */
  loadChoice(): unknown;
  saveChoice(kinds: EventKind[]): Promise<void>;
}

export function isEventKind(v: unknown): v is EventKind {
  return typeof v === 'string' && (EVENT_KINDS as readonly string[]).includes(v);
}

type Push = (p: Params) => Promise<Result>;

export class EditorEvents {
  private readonly live = new Map<EventKind, Subscription>();
  /** Last counts pushed per path, so unchanged problem reports stay out of the queue. */
  private readonly problemCounts = new Map<string, string>();

  constructor(
    private readonly deps: EventsDeps,
    private readonly push: Push,
    private readonly onPushFailure: (err: unknown) => void = () => undefined,
  ) {}

  /** Switches on what the saved choice names. */
  restore(): void {
    const saved = this.deps.loadChoice();
    if (Array.isArray(saved)) this.apply(saved.filter(isEventKind));
  }

  get enabled(): EventKind[] {
    return EVENT_KINDS.filter((k) => this.live.has(k));
  }

  async set(kinds: EventKind[], on: boolean): Promise<void> {
    const chosen = new Set(this.enabled);
    for (const k of kinds) {
      if (on) chosen.add(k);
      else chosen.delete(k);
    }
    const next = EVENT_KINDS.filter((k) => chosen.has(k));
    await this.deps.saveChoice(next);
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
        if (action !== 'status') await events.set(given.length === 0 ? [...EVENT_KINDS] : (given as EventKind[]), action === 'on');
        return { ok: true, topic: EVENTS_TOPIC, enabled: events.enabled, kinds: [...EVENT_KINDS] };
      },
    },
  ];
}
