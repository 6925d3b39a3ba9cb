// A person at a fake editor: answers questions and reviews from a script,
// in order, or stays silent; a withdrawn question is recorded as such.
import * as fs from 'node:fs';
import type { CallLog } from './callLog';
import type { AskDeps, ReviewAnswer, Slot } from '../../src/ops/ask';

/** One answer; after the last one the person stays silent. */
export interface FakeAnswer {
  /** Confirm: the label clicked. */
  label?: string;
  /** Pick: the items chosen. */
  items?: string[];
  /** Input: the text entered. */
  text?: string;
  review?: ReviewAnswer;
  /** Escape or closing it. */
  dismiss?: boolean;
  /** Never answers; only a withdrawal ends it. */
  silent?: boolean;
  /** Answers after this long (default at once). */
  delayMs?: number;
}

export interface FakeAskOptions {
  answers?: FakeAnswer[];
  /** How long saving an accepted review takes (default at once). */
  applyDelayMs?: number;
}

export function createFakeAskDeps(log: CallLog, opts: FakeAskOptions = {}): AskDeps {
  const script = [...(opts.answers ?? [])];
  /** Waits for the next scripted answer, or the withdrawal. */
  const answer = (what: string, signal: AbortSignal): Promise<FakeAnswer | undefined> =>
    new Promise((resolve) => {
      const next = script.shift() ?? { silent: true };
      const withdraw = (): void => {
        clearTimeout(timer);
        log.record('withdrawn', what);
        resolve(undefined);
      };
      const timer = next.silent
        ? undefined
        : setTimeout(() => {
            signal.removeEventListener('abort', withdraw);
            resolve(next.dismiss ? undefined : next);
          }, next.delayMs ?? 0);
      if (signal.aborted) withdraw();
      else signal.addEventListener('abort', withdraw, { once: true });
    });
  const shown = (what: string, slot: Slot, q: unknown): Promise<FakeAnswer | undefined> => {
    log.record(what, q);
    slot.onWaiting((n) => {
      if (n > 0) log.record('waiting', what, n);
    });
    return answer(what, slot.signal);
  };
  return {
    confirm: async (q, slot) => (await shown('confirm', slot, q))?.label,
    pick: async (q, slot) => (await shown('pick', slot, q))?.items,
    // A password's default value stays out of the record, as out of any log.
    input: async (q, slot) => (await shown('input', slot, q.password ? { ...q, value: q.value === undefined ? undefined : '(hidden)' } : q))?.text,
    snapshot: async (path) => {
      log.record('snapshot', path);
      try {
        const text = fs.readFileSync(path, 'utf8');
        return { document: text, disk: text };
      } catch {
        return undefined;
      }
    },
    review: async (path, proposed, signal) => {
      log.record('review', path, proposed);
      return (await answer('review', signal))?.review ?? (signal.aborted ? undefined : 'reject');
    },
    apply: async (path, proposed) => {
      log.record('apply', path);
      fs.writeFileSync(path, proposed);
      if (opts.applyDelayMs !== undefined) await new Promise((r) => setTimeout(r, opts.applyDelayMs));
    },
  };
}
