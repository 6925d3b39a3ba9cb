// Questions for the person at the editor (confirm, pick, input) and
// proposed changes for review. Each holds its request open until it is
// answered, times out, or its client hangs up; the last two withdraw it.
// Pure logic: what the editor shows comes through AskDeps.
import * as fs from 'node:fs';
import { flagParam, numberParam, optionalText, requiredText, missing } from '../server/params';
import type { JsonRoute, Params, RequestContext, Result } from '../server/routeTypes';

export const ASK_DEFAULT_TIMEOUT_SEC = 300;
export const ASK_MAX_TIMEOUT_SEC = 86400;
/** Room for the answer after a question's own time-out, before the router's limit. */
export const ASK_ANSWER_MARGIN_SEC = 5;
export const PICK_ITEMS_LIMIT = 1000;
/** Proposals are text for an editor tab; anything larger is refused. */
export const PROPOSAL_BYTES_LIMIT = 4 * 1024 * 1024;
/** The proposal's side of the diff, and the title-bar buttons shown for it (package.json). */
export const PROPOSAL_SCHEME = 'tovi-proposal';
export const REVIEW_ACCEPT_COMMAND = 'tovi-vscode.reviewAccept';
export const REVIEW_REJECT_COMMAND = 'tovi-vscode.reviewReject';

/** What a shown question may learn while it is up. */
export interface Slot {
  /** Aborted when the question is withdrawn (time-out or client gone). */
  signal: AbortSignal;
  /** Questions waiting behind this one, now and on each change. */
  onWaiting(listener: (count: number) => void): void;
}

export interface ConfirmQuestion {
  text: string;
  yes: string;
  no: string;
  modal: boolean;
}
export interface PickQuestion {
  items: string[];
  many: boolean;
  title?: string;
}
export interface InputQuestion {
  prompt: string;
  value?: string;
  password: boolean;
}

export type ReviewAnswer = 'accept' | 'reject';

/** The file as the editor sees it: its document's text and the bytes on disk (as text). */
export interface FileSnapshot {
  document: string;
  disk: string | null;
}

export interface AskDeps {
  /** The chosen label, or undefined when dismissed or withdrawn. */
  confirm(q: ConfirmQuestion, slot: Slot): Promise<string | undefined>;
  pick(q: PickQuestion, slot: Slot): Promise<string[] | undefined>;
  /** The entered text; a password never goes anywhere but this answer. */
  input(q: InputQuestion, slot: Slot): Promise<string | undefined>;
  /** Undefined when the file does not exist. */
  snapshot(path: string): Promise<FileSnapshot | undefined>;
  /** Shows the diff with Accept and Reject until answered; closes it when done or withdrawn. */
  review(path: string, proposed: string, signal: AbortSignal): Promise<ReviewAnswer | undefined>;
  /** Replaces the document's text as one edit and saves it. */
  apply(path: string, proposed: string): Promise<void>;
}

interface Waiting {
  show(slot: Slot): Promise<unknown>;
  signal: AbortSignal;
  listeners: ((count: number) => void)[];
  resolve(v: unknown): void;
  reject(e: unknown): void;
}

/**
 * The editor shows one quick pick, input box or dialog at a time, and a new
 * one would silently dismiss the one shown. Questions take turns here; the
 * one shown is told how many wait behind it.
 */
export class QuestionDesk {
  private readonly line: Waiting[] = [];
  private current: Waiting | undefined;

  get waiting(): number {
    return this.line.length;
  }

  ask<T>(show: (slot: Slot) => Promise<T | undefined>, signal: AbortSignal): Promise<T | undefined> {
    if (signal.aborted) return Promise.resolve(undefined);
    return new Promise<T | undefined>((resolve, reject) => {
      const entry: Waiting = { show, signal, listeners: [], resolve: resolve as (v: unknown) => void, reject };
      this.line.push(entry);
      signal.addEventListener(
        'abort',
        () => {
          const i = this.line.indexOf(entry);
          if (i < 0) return;
          this.line.splice(i, 1);
          resolve(undefined);
          this.announce();
        },
        { once: true },
      );
      if (this.current === undefined) this.next();
      else this.announce();
    });
  }

  private announce(): void {
    if (this.current === undefined) return;
    for (const l of this.current.listeners) l(this.line.length);
  }

  private next(): void {
    const entry = this.line.shift();
    this.current = entry;
    if (entry === undefined) return;
    const slot: Slot = {
      signal: entry.signal,
      onWaiting: (listener) => {
        entry.listeners.push(listener);
        listener(this.line.length);
      },
    };
    Promise.resolve()
      .then(() => entry.show(slot))
      .then(entry.resolve, entry.reject)
      .finally(() => {
        this.current = undefined;
        this.next();
      });
  }
}

/** Withdraws on the question's own time-out or when the client goes; says which. */
class Deadline {
  readonly controller = new AbortController();
  timedOut = false;
  private readonly timer: NodeJS.Timeout;

  constructor(
    timeoutSec: number,
    private readonly gone?: AbortSignal,
  ) {
    this.timer = setTimeout(() => {
      this.timedOut = true;
      this.controller.abort();
    }, timeoutSec * 1000);
    if (gone?.aborted) this.controller.abort();
    else gone?.addEventListener('abort', this.onGone, { once: true });
  }

  private readonly onGone = (): void => this.controller.abort();

  get signal(): AbortSignal {
    return this.controller.signal;
  }

  done(): void {
    clearTimeout(this.timer);
    this.gone?.removeEventListener('abort', this.onGone);
  }

  /** What to answer for a question that got no answer. */
  unanswered(): Result {
    return { ok: true, outcome: this.timedOut ? 'timeout' : this.gone?.aborted ? 'withdrawn' : 'dismissed' };
  }
}

export function askTimeoutSec(p: Params): number {
  return Math.trunc(numberParam(p, 'timeoutSec', ASK_DEFAULT_TIMEOUT_SEC, 1, ASK_MAX_TIMEOUT_SEC));
}

function routeLimitMs(p: Params): number {
  return (askTimeoutSec(p) + ASK_ANSWER_MARGIN_SEC) * 1000;
}

/** Answers that stand even when the deadline passed meanwhile: what they report was done. */
const actedOn = new WeakSet<Result>();

async function underDeadline(
  p: Params,
  request: RequestContext | undefined,
  run: (signal: AbortSignal) => Promise<Result | undefined>,
): Promise<Result> {
  const deadline = new Deadline(askTimeoutSec(p), request?.clientGone);
  try {
    const answered = await run(deadline.signal);
    // An answer that raced the withdrawal does not count, unless it was acted on.
    if (answered === undefined || (deadline.signal.aborted && !actedOn.has(answered))) return deadline.unanswered();
    return answered;
  } finally {
    deadline.done();
  }
}

function textList(v: unknown): string[] | undefined {
  if (!Array.isArray(v)) return undefined;
  return v.every((x) => typeof x === 'string') ? (v as string[]) : undefined;
}

export function confirmQuestion(p: Params): ConfirmQuestion | { error: string } {
  const text = requiredText(p, 'text');
  if (text === undefined) return missing('text');
  const yes = optionalText(p, 'yes') ?? 'Yes';
  const no = optionalText(p, 'no') ?? 'No';
  if (yes === no) return { error: `the two answers must differ (both are "${yes}")` };
  return { text, yes, no, modal: flagParam(p, 'modal') };
}

export function pickQuestion(p: Params): PickQuestion | { error: string } {
  const items = textList(p.items);
  if (items === undefined) return { error: '"items" must be an array of texts' };
  if (items.length === 0) return { error: 'nothing to pick from: give at least one item' };
  if (items.length > PICK_ITEMS_LIMIT) return { error: `too many items (${items.length}; at most ${PICK_ITEMS_LIMIT})` };
  if (items.some((i) => i === '')) return { error: 'an item is empty' };
  return { items, many: flagParam(p, 'many'), title: optionalText(p, 'title') };
}

export function inputQuestion(p: Params): InputQuestion | { error: string } {
  const prompt = requiredText(p, 'prompt');
  if (prompt === undefined) return missing('prompt');
  return { prompt, value: typeof p.value === 'string' ? p.value : undefined, password: flagParam(p, 'password') };
}

const isRefusal = (v: object): v is { error: string } => 'error' in v;

export async function runReview(deps: AskDeps, p: Params, signal: AbortSignal): Promise<Result | undefined> {
  const path = requiredText(p, 'path');
  if (path === undefined) return missing('path');
  if (typeof p.proposed !== 'string') return missing('proposed');
  const proposed = p.proposed;
  if (Buffer.byteLength(proposed) > PROPOSAL_BYTES_LIMIT) {
    return { error: `proposal too large (limit ${PROPOSAL_BYTES_LIMIT / (1024 * 1024)} MiB)` };
  }
  if (proposed.includes('\0')) return { error: 'the proposal is binary (it holds NUL bytes)' };
  const opened = fileIdentity(path);
  const before = await deps.snapshot(path);
  if (before === undefined || opened === undefined) return { error: `no such file: ${path} (review changes files that exist)` };
  const answer = await deps.review(path, proposed, signal);
  // Accepted as the time ran out: withdrawn, and nothing is written.
  if (answer === undefined || signal.aborted) return undefined;
  if (answer === 'reject') return { ok: true, outcome: 'rejected', path };
  const now = await deps.snapshot(path);
  const where = changedWhere(before, now);
  if (where !== undefined) return { ok: true, outcome: 'conflict', path, reason: `the file changed ${where} while the review was open` };
  // The same text in another file (a link put in its place) is not what was reviewed.
  if (!sameIdentity(opened, fileIdentity(path))) {
    return { ok: true, outcome: 'conflict', path, reason: 'the path leads to another file than when the review was opened' };
  }
  if (signal.aborted) return undefined;
  // From here the file is written: the answer is "accepted" however long saving takes.
  const accepted: Result = { ok: true, outcome: 'accepted', path };
  actedOn.add(accepted);
  await deps.apply(path, proposed);
  return accepted;
}

/** Which file a path names: its own entry (a link is one) and the file it resolves to, by device and inode. */
export interface FileIdentity {
  entry: string;
  target: string;
}

export function fileIdentity(path: string): FileIdentity | undefined {
  try {
    const entry = fs.lstatSync(path, { bigint: true });
    const target = fs.statSync(path, { bigint: true });
    return { entry: `${entry.dev}:${entry.ino}`, target: `${target.dev}:${target.ino}` };
  } catch {
    return undefined;
  }
}

function sameIdentity(a: FileIdentity, b: FileIdentity | undefined): boolean {
  return b !== undefined && a.entry === b.entry && a.target === b.target;
}

/** Where the file differs from what the diff was opened against, or undefined. */
export function changedWhere(before: FileSnapshot, now: FileSnapshot | undefined): string | undefined {
  if (now === undefined) return 'on disk (it is gone)';
  // A change on disk also reloads an unmodified document: name the cause.
  if (now.disk !== before.disk) return 'on disk';
  if (now.document !== before.document) return 'in the editor';
  return undefined;
}

export function askRoutes(deps: AskDeps, desk = new QuestionDesk()): JsonRoute[] {
  const route = (path: string, verb: string, run: (p: Params, signal: AbortSignal) => Promise<Result | undefined>): JsonRoute => ({
    kind: 'json',
    methods: ['POST'],
    path,
    verb,
    timeoutMs: routeLimitMs,
    handle: (p, request) => underDeadline(p, request, (signal) => run(p, signal)),
  });
  return [
    route('/ask/confirm', 'ask.confirm', async (p, signal) => {
      const q = confirmQuestion(p);
      if (isRefusal(q)) return q;
      const label = await desk.ask((slot) => deps.confirm(q, slot), signal);
      if (label === undefined) return undefined;
      return { ok: true, outcome: label === q.yes ? 'yes' : 'no', label };
    }),
    route('/ask/pick', 'ask.pick', async (p, signal) => {
      const q = pickQuestion(p);
      if (isRefusal(q)) return q;
      const picked = await desk.ask((slot) => deps.pick(q, slot), signal);
      if (picked === undefined) return undefined;
      return { ok: true, outcome: 'chosen', items: picked };
    }),
    route('/ask/input', 'ask.input', async (p, signal) => {
      const q = inputQuestion(p);
      if (isRefusal(q)) return q;
      const text = await desk.ask((slot) => deps.input(q, slot), signal);
      if (text === undefined) return undefined;
      return { ok: true, outcome: 'entered', text };
    }),
    route('/review', 'review', (p, signal) => runReview(deps, p, signal)),
  ];
}
