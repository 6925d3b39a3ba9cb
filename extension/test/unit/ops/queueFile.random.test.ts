// Random queue files, as a crash, a hand edit or another version may leave
// them: loading never fails, the queue serves the file's object items in
// order, and every save writes a compact JSON array of what it serves.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { EventQueue, QUEUE_CAP } from '../../../src/ops/queue';
import { forCases, seededRng, type Rng } from '../seeded';

const NOW = 1_700_000_000_000;

function itemLike(rng: Rng): unknown {
  if (rng.chance(0.1)) return rng.json(2);
  return {
    id: rng.chance(0.8) ? `q${NOW - rng.int(1e6)}-${rng.int(100)}` : rng.json(1),
    ts: rng.chance(0.8) ? NOW - rng.int(10_000) : rng.json(1),
    topic: rng.pick(['a', 'b', '', rng.text(4), rng.json(1)]),
    type: rng.pick(['event', rng.json(1)]),
    payload: rng.json(4),
    ttlSec: rng.pick([null, null, 1, 5, 0.5, 100, -1, '3', rng.json(1)]),
    ...(rng.chance(0.2) ? { extra: rng.json(2) } : {}),
  };
}

/** What a queue file may hold: valid lists, other JSON, cut or damaged lists, any bytes. */
function fileBytes(rng: Rng): Buffer {
  const list = JSON.stringify(Array.from({ length: rng.int(12) }, () => itemLike(rng)));
  switch (rng.int(6)) {
    case 0:
      return Buffer.from(JSON.stringify(rng.json(4)));
    case 1:
      return Buffer.from(list.slice(0, rng.int(list.length + 1)));
    case 2: {
      const at = rng.int(list.length);
      return Buffer.from(list.slice(0, at) + rng.text(3) + list.slice(at + 1));
    }
    case 3:
      return Buffer.from(Array.from({ length: rng.int(64) }, () => rng.int(256)));
    case 4:
      return Buffer.from(`\ufeff${list}`);
    default:
      return Buffer.from(rng.chance(0.5) ? list : ` \n${list}\n`);
  }
}

/** The array's object members, as JSON text (so -0 and 0 compare as the file does). */
function objectItems(bytes: Buffer): string[] {
  let value: unknown;
  try {
    value = JSON.parse(bytes.toString('utf8'));
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter((v) => v !== null && typeof v === 'object' && !Array.isArray(v)).map((v) => JSON.stringify(v));
}

/** Whether `part` is `whole` with some members left out, order kept. */
function isSubsequence(part: string[], whole: string[]): boolean {
  let i = 0;
  for (const w of whole) if (i < part.length && part[i] === w) i++;
  return i === part.length;
}

test('any queue file loads; what is served comes from it in order, and saves write a compact array of exactly that', async (t) => {
  const rng = seededRng(t);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'queue-random-'));
  try {
    await forCases(rng, 200, async (i) => {
      const file = path.join(dir, String(i), 'queue.json');
      fs.mkdirSync(path.dirname(file));
      const bytes = fileBytes(rng);
      fs.writeFileSync(file, bytes);
      const what = `file: ${bytes.toString('utf8').slice(0, 300)}`;
      const queue = new EventQueue(file, { now: () => NOW });
      queue.load();
      const served = ((await queue.pull({ peek: true, max: QUEUE_CAP })).items as unknown[]).map((v) => JSON.stringify(v));
      assert.ok(isSubsequence(served, objectItems(bytes)), what);
      assert.equal(queue.status().depth, served.length, what);

      const pushed = await queue.push({ topic: 'new', payload: rng.json(3) });
      const text = fs.readFileSync(file, 'utf8');
      const saved = JSON.parse(text) as unknown[];
      assert.equal(text, JSON.stringify(saved), `compact: ${what}`);
      assert.deepEqual(saved.slice(0, -1).map((v) => JSON.stringify(v)), served, what);
      assert.equal((saved[saved.length - 1] as { id: string }).id, pushed.id, what);

      const topic = rng.pick([undefined, 'a', 'new']);
      await queue.pull({ topic, max: QUEUE_CAP });
      const left = ((await queue.pull({ peek: true, max: QUEUE_CAP })).items as unknown[]).map((v) => JSON.stringify(v));
      assert.deepEqual((JSON.parse(fs.readFileSync(file, 'utf8')) as unknown[]).map((v) => JSON.stringify(v)), left, what);
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
