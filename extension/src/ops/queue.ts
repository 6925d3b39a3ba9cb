// The event queue: typed events under topics with optional lifetimes, kept in
// memory and saved whole after every change so it outlives a restart.
import * as fs from 'node:fs';
import { flagParam, numberParam, optionalText } from '../server/params';
import type { JsonRoute, Params, Result } from '../server/routeTypes';
import { setOwn } from '../server/router';
import { writeWholeFileSync } from '../server/files';

export const QUEUE_CAP = 1000;
export const PULL_DEFAULT = 50;

export interface QueueItem {
  id: string;
  ts: number;
  topic: string;
  type: string;
  payload: unknown;
  ttlSec: number | null;
}

/** Items that are not objects cannot be served; they are dropped rather than break every operation. */
export function parseQueueFile(text: string): QueueItem[] {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((item): item is QueueItem => item !== null && typeof item === 'object' && !Array.isArray(item));
}

/** A finite lifetime above 0 from a JSON number or numeric string, else null. */
export function ttlParam(v: unknown): number | null {
  let n = NaN;
  if (typeof v === 'number') n = v;
  else if (typeof v === 'string' && v.trim() !== '') n = Number(v);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export class EventQueue {
  items: QueueItem[] = [];
  private counter = 0;

  constructor(
    private readonly file: string,
    private readonly now: () => number = Date.now,
  ) {}

  /** Reads the file once; anything unusable gives an empty queue. */
  load(): void {
    let text: string;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch {
      this.items = [];
      return;
    }
    this.items = parseQueueFile(text);
  }

  /** Best effort: the queue in memory stays authoritative, and the old file stays whole. */
  save(): void {
    try {
      writeWholeFileSync(this.file, JSON.stringify(this.items));
    } catch {
      // ignored by design
    }
  }

  private expired(item: QueueItem, now: number): boolean {
    return item.ttlSec != null && now - item.ts >= item.ttlSec * 1000;
  }

  pruneExpired(): void {
    const now = this.now();
    const kept = this.items.filter((item) => !this.expired(item, now));
    if (kept.length !== this.items.length) {
      this.items = kept;
      this.save();
    }
  }

  push(p: Params): Result {
    const topic = optionalText(p, 'topic') ?? 'default';
    const type = optionalText(p, 'type') ?? 'event';
    const ttlSec = ttlParam(p.ttlSec);
    this.pruneExpired();
    this.counter += 1;
    const item: QueueItem = {
      id: `q${this.now()}-${this.counter}`,
      ts: this.now(),
      topic,
      type,
      payload: p.payload === undefined ? null : p.payload,
      ttlSec,
    };
    this.items.push(item);
    if (this.items.length > QUEUE_CAP) this.items.splice(0, this.items.length - QUEUE_CAP);
    this.save();
    return { ok: true, id: item.id, depth: this.items.length };
  }

  pull(p: Params): Result {
    this.pruneExpired();
    const topic = optionalText(p, 'topic');
    const max = Math.trunc(numberParam(p, 'max', PULL_DEFAULT, 1, QUEUE_CAP));
    const peek = flagParam(p, 'peek');
    const selected: QueueItem[] = [];
    for (const item of this.items) {
      if (selected.length >= max) break;
      if (topic === undefined || item.topic === topic) selected.push(item);
    }
    if (!peek && selected.length > 0) {
      // By identity, so items that share an id (a hand-edited file) are not taken twice.
      const taken = new Set(selected);
      this.items = this.items.filter((item) => !taken.has(item));
      this.save();
    }
    return { ok: true, items: selected, count: selected.length, remaining: this.items.length, peeked: peek };
  }

  status(): Result {
    this.pruneExpired();
    const topics: Record<string, number> = {};
    for (const item of this.items) {
      const key = String(item.topic);
      setOwn(topics, key, (Object.prototype.hasOwnProperty.call(topics, key) ? topics[key] : 0) + 1);
    }
    const first = this.items[0];
    const last = this.items[this.items.length - 1];
    return {
      ok: true,
      depth: this.items.length,
      topics,
      oldestTs: first ? first.ts : null,
      newestTs: last ? last.ts : null,
    };
  }

  clear(p: Params): Result {
    const before = this.items.length;
    const topic = optionalText(p, 'topic');
    this.items = topic === undefined ? [] : this.items.filter((item) => item.topic !== topic);
    this.save();
    return { ok: true, cleared: before - this.items.length, remaining: this.items.length };
  }
}

export function queueRoutes(queue: EventQueue): JsonRoute[] {
  return [
    { kind: 'json', methods: ['POST'], path: '/queue/push', verb: 'queue.push', handle: async (p) => queue.push(p) },
    { kind: 'json', methods: ['GET', 'POST'], path: '/queue/pull', verb: 'queue.pull', handle: async (p) => queue.pull(p) },
    { kind: 'json', methods: ['GET'], path: '/queue/status', verb: 'queue.status', handle: async () => queue.status() },
    { kind: 'json', methods: ['POST'], path: '/queue/clear', verb: 'queue.clear', handle: async (p) => queue.clear(p) },
  ];
}
