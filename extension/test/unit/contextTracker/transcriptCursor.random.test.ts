// Random transcripts: realistic records with members swapped for any JSON,
// cut lines and junk. The cursor never fails, a transcript read as it grows
// (in pieces that split lines and characters) sums up exactly like the same
// lines applied one by one, and the running totals match the turns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { addTurnToTotals, emptyTotals, LARGEST_RESULTS_KEPT, TranscriptCursor, type TurnTotals } from '../../../src/contextTracker/transcriptCursor';
import { catchUpTranscript } from '../../../src/contextTracker/transcriptReader';
import { summariseSession } from '../../../src/contextTracker/sessionSummary';
import { aiTitle, apiError, assistant, compactBoundary, compactSummary, fileHistorySnapshot, toolResult, toolUse, userBlocks, userText } from './records';
import { forCases, seededRng, type Rng } from '../seeded';

const TOOLS = ['Bash', 'Read', 'Edit', '__proto__', 'constructor'];

function record(rng: Rng): string {
  const id = () => rng.pick(['msg_1', 'msg_2', 'msg_3', '']);
  const tokens = () => rng.pick([0, 1, 5, 1000, 190_001, rng.int(50_000)]);
  return rng.pick([
    () => userText(rng.text(rng.pick([10, 200]))),
    () =>
      userBlocks(
        Array.from({ length: rng.int(3) }, () =>
          rng.chance(0.6) ? toolResult(rng.pick(['t1', 't2', 't3']), rng.chance(0.5) ? rng.text(300) : [{ type: 'text', text: rng.text(100) }]) : { type: 'text', text: rng.text(30) },
        ),
      ),
    () =>
      assistant(
        { input: tokens(), cacheRead: tokens(), cacheCreate: tokens(), output: tokens() },
        {
          id: id() || undefined,
          model: rng.pick(['claude-sonnet-4-6', 'claude-opus-4-1m', '<synthetic>', '']),
          content: Array.from({ length: rng.int(3) }, () => toolUse(rng.pick(['t1', 't2', 't3']), rng.pick(TOOLS))),
          skill: rng.chance(0.3) ? rng.pick(['pdf', 'build', '__proto__']) : undefined,
          extra: rng.chance(0.1) ? { isSidechain: true } : {},
        },
      ),
    () => compactBoundary(rng.chance(0.8) ? { trigger: rng.pick(['auto', 'manual']), preTokens: tokens(), postTokens: tokens() } : undefined),
    () => compactSummary(rng.text(50)),
    () => aiTitle(rng.text(20)),
    () => apiError(),
    () => fileHistorySnapshot(),
  ])();
}

/** Swaps one member somewhere in the record for any JSON value, or drops it. */
function mutate(rng: Rng, line: string): string {
  const value = JSON.parse(line) as Record<string, unknown>;
  let node: unknown = value;
  for (let depth = 0; depth < 4; depth++) {
    if (node === null || typeof node !== 'object') break;
    const obj = node as Record<string, unknown>;
    const keys = Object.keys(obj);
    if (keys.length === 0) break;
    const key = rng.pick(keys);
    if (rng.chance(0.4) || obj[key] === null || typeof obj[key] !== 'object') {
      if (rng.chance(0.2)) delete obj[key];
      else obj[key] = rng.json(2);
      break;
    }
    node = obj[key];
  }
  return JSON.stringify(value);
}

function line(rng: Rng): string {
  const r = record(rng);
  switch (rng.int(8)) {
    case 0:
      return mutate(rng, r);
    case 1:
      return r.slice(0, rng.int(r.length));
    case 2:
      return rng.text(30).replace(/\n/g, ' ');
    case 3:
      return r.replace(/"(user|assistant)"/, '"\\u0075ser"');
    default:
      return r;
  }
}

/** The totals of the turns, summed afresh. */
function freshTotals(cursor: TranscriptCursor): TurnTotals {
  const t = emptyTotals();
  for (const turn of cursor.info.turns) addTurnToTotals(t, turn);
  return t;
}

test('random transcripts: read as they grow they sum up like their lines applied one by one', async (t) => {
  const rng = seededRng(t);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cursor-random-'));
  try {
    await forCases(rng, 50, (i) => {
      const lines = Array.from({ length: 1 + rng.int(60) }, () => line(rng));
      const text = lines.map((l) => `${l}${rng.chance(0.1) ? '\r' : ''}\n${rng.chance(0.05) ? '\n' : ''}`).join('');

      const byLine = new TranscriptCursor('s', '/none');
      for (const l of text.split('\n')) if (l !== '') byLine.applyLine(l);

      // The same bytes appended in random pieces, caught up after each with a random chunk size.
      const file = path.join(dir, `${i}.jsonl`);
      fs.writeFileSync(file, '');
      const bytes = Buffer.from(text);
      const grown = new TranscriptCursor('s', file);
      for (let at = 0; at < bytes.length; ) {
        const piece = 1 + rng.int(rng.pick([16, 400, 4000]));
        fs.appendFileSync(file, bytes.subarray(at, at + piece));
        at += piece;
        catchUpTranscript(grown, rng.pick([3, 7, 64, 65536]));
      }

      const a = summariseSession(byLine, '/w', '');
      const b = summariseSession(grown, '/w', '');
      assert.deepEqual(b, a);
      assert.equal(grown.byteOffset, bytes.length);

      const totals = byLine.totals();
      assert.deepEqual(totals, freshTotals(byLine));
      for (const v of [totals.input, totals.cacheRead, totals.cacheCreate, totals.output, a.cacheHitRatio]) assert.ok(Number.isFinite(v), String(v));
      assert.ok(a.largestResults.length <= LARGEST_RESULTS_KEPT);
      a.largestResults.forEach((r, k) => k === 0 || assert.ok(a.largestResults[k - 1].contentSize >= r.contentSize));
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
