// The event queue: typed events under topics with optional lifetimes, kept in
// memory and in a file that outlives a restart. A change is answered only
// once the file holds it; changes that arrive while the file is being
// written go into the next write together (group commit).
import * as fs from 'node:fs';
import { flagParam, numberParam, optionalText } from '../server/params';
import type { JsonRoute, Params, Result } from '../server/routeTypes';
import { RequestError, setOwn } from '../server/router';
import { removeStaleTempFiles, writeWholeFile } from '../server/files';

export const QUEUE_CAP = 1000;
export const PULL_DEFAULT = 50;
/** The longest a pull may wait for an item to arrive. */
export const PULL_WAIT_MAX_SEC = 86400;
/** Deeper payloads are refused: writing them out again could overflow the stack. */
export const PAYLOAD_DEPTH_LIMIT = 64;
/** The saved file's cap: a save stays one quick write, far below what a JavaScript string holds. */
export const QUEUE_BYTES_LIMIT = 64 * 1024 * 1024;
/**
 * A push, pull or clear is answered with its save's outcome, however long
 * the disk takes: the router's "fired" answer would acknowledge an event
 * that was never kept. The longest delay a timer takes.
 */
const NO_TIME_LIMIT_MS = 2 ** 31 - 1;

export interface QueueItem {
  id: string;
  ts: number;
  topic: string;
  type: string;
  payload: unknown;
  ttlSec: number | null;
}

/**
 * An item as kept: what the operations look at, and its JSON as saved. The
 * payload lives only in the JSON, so memory follows the file's size. Items
 * loaded from the file are not checked, hence the unknown members.
 */
interface Entry {
  /** Push order, kept to put items back in place when a save fails. */
  seq: number;
  topic: unknown;
  type: unknown;
  ts: unknown;
  ttlSec: unknown;
  json: Buffer;
  /** Pushed out by the cap in a save that succeeded: never put back. */
  gone?: boolean;
}

interface PendingPush {
  entry: Entry;
  id: string;
  resolve(answer: Result): void;
  reject(err: Error): void;
}

interface PendingChange {
  resolve(): void;
  reject(err: Error): void;
}

/** Writes the file whole from its chunks (tests pass one that fails or waits). */
export type QueueWriter = (file: string, chunks: Buffer[]) => Promise<void>;

/**
 * Up to this size a save's file is written synchronously, in a fraction of a
 * millisecond; larger ones in the background, so the host goes on serving.
 */
const SYNC_SAVE_BYTES = 1024 * 1024;

const writeQueueFile: QueueWriter = (file, chunks) => writeWholeFile(file, chunks, SYNC_SAVE_BYTES);

export interface EventQueueOptions {
  now?: () => number;
  write?: QueueWriter;
  maxBytes?: number;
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

/** Whether arrays and objects nest more than `limit` levels deep; never recurses past the limit. */
export function nestsDeeperThan(value: unknown, limit: number): boolean {
  if (value === null || typeof value !== 'object') return false;
  if (limit === 0) return true;
  const children: unknown[] = Array.isArray(value) ? value : Object.values(value);
  return children.some((child) => nestsDeeperThan(child, limit - 1));
}

const OPEN = Buffer.from('[');
const COMMA = Buffer.from(',');
const CLOSE = Buffer.from(']');

/** The file's text as chunks: exactly JSON.stringify of the item list. */
function frame(entries: Entry[]): Buffer[] {
  const chunks: Buffer[] = [OPEN];
  entries.forEach((e, i) => {
    if (i > 0) chunks.push(COMMA);
    chunks.push(e.json);
  });
  chunks.push(CLOSE);
  return chunks;
}

function saveError(err: unknown, file: string): RequestError {
  const code = (err as NodeJS.ErrnoException | undefined)?.code;
  const message = err instanceof Error ? err.message : String(err);
  const full = code === 'ENOSPC' || code === 'EDQUOT';
  return new RequestError(full ? 507 : 500, `queue not saved to ${file}, nothing changed: ${message}`);
}

function mib(bytes: number): string {
  return `${Math.round((bytes / (1024 * 1024)) * 10) / 10} MiB`;
}

export class EventQueue {
  /** What pull and status see, in push order. */
  private items: Entry[] = [];
  /** Pushes waiting for the next save; seen only once saved. */
  private pushes: PendingPush[] = [];
  /** The pushes of the save being written, or null when none is. */
  private writing: Entry[] | null = null;
  /** Taken by pulls and clears since the last save began; put back if the next save fails. */
  private taken: Entry[] = [];
  private changes: PendingChange[] = [];
  /** Expired items went and no save has begun since. */
  private dirty = false;
  private scheduled = false;
  private counter = 0;
  private seq = 0;
  /** Pulls waiting for an item, woken after each save that adds some. */
  private sleepers = new Set<() => void>();
  /** Settles once the newest push so far is saved or failed; saves go in order, so every earlier one is too. */
  private lastPush: Promise<void> = Promise.resolve();
  private readonly now: () => number;
  private readonly write: QueueWriter;
  private readonly maxBytes: number;

  constructor(
    private readonly file: string,
    options: EventQueueOptions = {},
  ) {
    this.now = options.now ?? Date.now;
    this.write = options.write ?? writeQueueFile;
    this.maxBytes = options.maxBytes ?? QUEUE_BYTES_LIMIT;
  }

  get depth(): number {
    return this.items.length;
  }

  /** Reads the file once; anything unusable gives an empty queue. Clears away writes a kill cut short. */
  load(): void {
    removeStaleTempFiles(this.file);
    let text: string;
    try {
      text = fs.readFileSync(this.file, 'utf8');
    } catch {
      this.items = [];
      return;
    }
    this.items = [];
    for (const item of parseQueueFile(text)) {
      try {
        this.items.push(this.entryOf(item));
      } catch {
        // nested too deep to be written again: it would stop every save
      }
    }
  }

  private entryOf(item: QueueItem): Entry {
    this.seq += 1;
    return { seq: this.seq, topic: item.topic, type: item.type, ts: item.ts, ttlSec: item.ttlSec, json: Buffer.from(JSON.stringify(item)) };
  }

  private expired(e: Entry, now: number): boolean {
    return e.ttlSec != null && now - (e.ts as number) >= (e.ttlSec as number) * 1000;
  }

  pruneExpired(): void {
    const now = this.now();
    const kept = this.items.filter((e) => !this.expired(e, now));
    if (kept.length === this.items.length) return;
    this.items = kept;
    this.dirty = true;
    this.schedule();
  }

  push(p: Params): Promise<Result> {
    const topic = optionalText(p, 'topic') ?? 'default';
    const type = optionalText(p, 'type') ?? 'event';
    const ttlSec = ttlParam(p.ttlSec);
    const payload = p.payload === undefined ? null : p.payload;
    if (nestsDeeperThan(payload, PAYLOAD_DEPTH_LIMIT)) {
      return Promise.resolve({ error: `payload nests deeper than ${PAYLOAD_DEPTH_LIMIT} levels of arrays and objects` });
    }
    this.pruneExpired();
    this.counter += 1;
    const item: QueueItem = { id: `q${this.now()}-${this.counter}`, ts: this.now(), topic, type, payload, ttlSec };
    const entry = this.entryOf(item);
    const size = this.savedSizeWith(entry);
    if (size > this.maxBytes) {
      return Promise.reject(
        new RequestError(507, `queue full: this event would take the queue file to ${mib(size)}, past its ${mib(this.maxBytes)} limit`),
      );
    }
    const pushed = new Promise<Result>((resolve, reject) => {
      this.pushes.push({ entry, id: item.id, resolve, reject });
      this.schedule();
    });
    this.lastPush = pushed.then(
      () => undefined,
      () => undefined,
    );
    return pushed;
  }

  /** The file's size once every push so far and `extra` are saved, the cap applied. */
  private savedSizeWith(extra: Entry): number {
    const writing = this.writing ?? [];
    const pending = this.pushes.map((p) => p.entry);
    let count = this.items.length + writing.length + pending.length + 1;
    let bytes = extra.json.length;
    for (const list of [this.items, writing, pending]) {
      for (const e of list) {
        if (count > QUEUE_CAP) count -= 1; // pushed out, oldest first
        else bytes += e.json.length;
      }
    }
    return bytes + 2 + count - 1;
  }

  /**
   * With `waitSec`, a pull that finds nothing waits for an item to arrive
   * (long poll), up to that many seconds or until `gone` aborts.
   */
  async pull(p: Params, gone?: AbortSignal): Promise<Result> {
    const waitSec = numberParam(p, 'waitSec', 0, 0, PULL_WAIT_MAX_SEC);
    const until = this.now() + waitSec * 1000;
    // An event the editor pushed before this pull arrived is served by it:
    // `debug continue --wait` then `queue pull` sees the session's end.
    await this.lastPush;
    for (;;) {
      const answer = await this.pullNow(p);
      const left = until - this.now();
      if (answer.count !== 0 || left <= 0 || gone?.aborted) return answer;
      await this.arrival(left, gone);
    }
  }

  /** Settles on the next save that adds items, after `ms`, or when `gone` aborts. */
  private arrival(ms: number, gone?: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
      const wake = (): void => {
        clearTimeout(timer);
        gone?.removeEventListener('abort', wake);
        this.sleepers.delete(wake);
        resolve();
      };
      const timer = setTimeout(wake, ms);
      gone?.addEventListener('abort', wake, { once: true });
      this.sleepers.add(wake);
    });
  }

  get waitingPulls(): number {
    return this.sleepers.size;
  }

  private pullNow(p: Params): Promise<Result> {
    this.pruneExpired();
    const topic = optionalText(p, 'topic');
    // Only items of these types; the others stay for their own readers.
    const types = Array.isArray(p['types']) ? p['types'].filter((t): t is string => typeof t === 'string') : [];
    const max = Math.trunc(numberParam(p, 'max', PULL_DEFAULT, 1, QUEUE_CAP));
    const peek = flagParam(p, 'peek');
    const selected: Entry[] = [];
    for (const e of this.items) {
      if (selected.length >= max) break;
      if ((topic === undefined || e.topic === topic) && (types.length === 0 || types.includes(e.type as string))) selected.push(e);
    }
    const answer = (remaining: number): Result => ({
      ok: true,
      items: selected.map((e) => JSON.parse(e.json.toString('utf8')) as unknown),
      count: selected.length,
      remaining,
      peeked: peek,
    });
    if (peek || selected.length === 0) return Promise.resolve(answer(this.items.length));
    // By identity, so items that share an id (a hand-edited file) are not taken twice.
    const chosen = new Set(selected);
    this.items = this.items.filter((e) => !chosen.has(e));
    const remaining = this.items.length;
    this.taken = this.taken.concat(selected);
    // The items are the puller's only once the file no longer holds them.
    return this.saved().then(() => answer(remaining));
  }

  status(): Result {
    this.pruneExpired();
    const topics: Record<string, number> = {};
    for (const e of this.items) {
      const key = String(e.topic);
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

  clear(p: Params): Promise<Result> {
    const before = this.items.length;
    const topic = optionalText(p, 'topic');
    const gone = topic === undefined ? this.items : this.items.filter((e) => e.topic === topic);
    this.items = topic === undefined ? [] : this.items.filter((e) => e.topic !== topic);
    this.taken = this.taken.concat(gone);
    const answer = { ok: true, cleared: before - this.items.length, remaining: this.items.length };
    return this.saved().then(() => answer);
  }

  /** Settles with the next save that begins from now. */
  private saved(): Promise<void> {
    return new Promise((resolve, reject) => {
      this.changes.push({ resolve, reject });
      this.schedule();
    });
  }

  /** One save at a time; what arrives in this turn of the event loop goes in together. */
  private schedule(): void {
    if (this.writing !== null || this.scheduled) return;
    this.scheduled = true;
    setImmediate(() => {
      this.scheduled = false;
      void this.saveNext();
    });
  }

  private async saveNext(): Promise<void> {
    if (this.writing !== null) return;
    if (!this.dirty && this.pushes.length === 0 && this.changes.length === 0) return;
    const pushes = this.pushes;
    const changes = this.changes;
    const taken = this.taken;
    const expiry = this.dirty;
    this.pushes = [];
    this.changes = [];
    this.taken = [];
    this.dirty = false;
    const writing = pushes.map((p) => p.entry);
    this.writing = writing;
    const all = this.items.concat(writing);
    const cut = Math.max(0, all.length - QUEUE_CAP);
    let failure: unknown;
    try {
      await this.write(this.file, frame(all.slice(cut)));
    } catch (err) {
      failure = err ?? new Error('write failed');
    }
    this.writing = null;
    if (failure === undefined) {
      this.commit(all.slice(0, cut), pushes, changes);
    } else {
      // Memory goes back to what the file holds: the pushes are dropped, taken items return.
      this.putBack(taken);
      if (expiry) this.dirty = true;
      const err = saveError(failure, this.file);
      for (const p of pushes) p.reject(err);
      for (const c of changes) c.reject(err);
    }
    // A failed save is not retried on its own: the next change tries again.
    if (this.pushes.length > 0 || this.changes.length > 0 || (this.dirty && failure === undefined)) this.schedule();
  }

  private commit(pushedOut: Entry[], pushes: PendingPush[], changes: PendingChange[]): void {
    for (const e of pushedOut) e.gone = true;
    // Each push is answered as if alone: the cap applies after every one.
    const base = this.items.length;
    if (pushedOut.length > 0) this.items = this.items.filter((e) => !e.gone);
    for (const p of pushes) if (!p.entry.gone) this.items.push(p.entry);
    pushes.forEach((p, i) => p.resolve({ ok: true, id: p.id, depth: Math.min(QUEUE_CAP, base + i + 1) }));
    for (const c of changes) c.resolve();
    if (pushes.length > 0) for (const wake of [...this.sleepers]) wake();
  }

  private putBack(taken: Entry[]): void {
    const back = taken.filter((e) => !e.gone);
    if (back.length > 0) this.items = this.items.concat(back).sort((a, b) => a.seq - b.seq);
  }
}

export function queueRoutes(queue: EventQueue): JsonRoute[] {
  const untimed = (): number => NO_TIME_LIMIT_MS;
  return [
    { kind: 'json', methods: ['POST'], path: '/queue/push', verb: 'queue.push', timeoutMs: untimed, handle: (p) => queue.push(p) },
    { kind: 'json', methods: ['GET', 'POST'], path: '/queue/pull', verb: 'queue.pull', timeoutMs: untimed, handle: (p, r) => queue.pull(p, r?.clientGone) },
    { kind: 'json', methods: ['GET'], path: '/queue/status', verb: 'queue.status', handle: async () => queue.status() },
    { kind: 'json', methods: ['POST'], path: '/queue/clear', verb: 'queue.clear', timeoutMs: untimed, handle: (p) => queue.clear(p) },
  ];
}
