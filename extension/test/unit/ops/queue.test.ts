import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { EventQueue, parseQueueFile, ttlParam, type QueueItem } from '../../../src/ops/queue';

function tempFile(): string {
  return path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'queue-test-')), 'sub', 'queue.json');
}

/** A queue on a temp file with a clock the test moves. */
function fixture(start = 1_700_000_000_000) {
  const file = tempFile();
  const clock = { now: start };
  const queue = new EventQueue(file, () => clock.now);
  return { file, clock, queue, onDisk: () => JSON.parse(fs.readFileSync(file, 'utf8')) as QueueItem[] };
}

describe('push', () => {
  test('defaults, ids and the file', () => {
    const { queue, onDisk } = fixture();
    assert.deepEqual(queue.push({}), { ok: true, id: 'q1700000000000-1', depth: 1 });
    assert.deepEqual(queue.push({ topic: 'login', type: 'refresh-needed', payload: { a: 1 } }), {
      ok: true,
      id: 'q1700000000000-2',
      depth: 2,
    });
    assert.deepEqual(onDisk(), [
      { id: 'q1700000000000-1', ts: 1700000000000, topic: 'default', type: 'event', payload: null, ttlSec: null },
      { id: 'q1700000000000-2', ts: 1700000000000, topic: 'login', type: 'refresh-needed', payload: { a: 1 }, ttlSec: null },
    ]);
  });

  test('non-string or empty topic and type fall back', () => {
    const { queue } = fixture();
    queue.push({ topic: '', type: 42 });
    assert.equal(queue.items[0].topic, 'default');
    assert.equal(queue.items[0].type, 'event');
  });

  const ttlCases: [unknown, number | null][] = [
    ['30', 30],
    [1.5, 1.5],
    [0, null],
    [-1, null],
    ['abc', null],
    ['', null],
    [true, null],
    [Infinity, null],
    [undefined, null],
  ];
  for (const [input, expected] of ttlCases) {
    test(`ttlSec ${JSON.stringify(input)} stores ${expected}`, () => assert.equal(ttlParam(input), expected));
  }

  test('the 1001st push drops the oldest', () => {
    const { queue, onDisk } = fixture();
    for (let i = 1; i <= 1001; i++) queue.push({ payload: i });
    assert.equal(queue.status().depth, 1000);
    assert.equal(queue.items[0].payload, 2);
    assert.equal(onDisk().length, 1000);
  });
});

describe('pull', () => {
  function abaa() {
    const f = fixture();
    for (const [topic, payload] of [
      ['A', 'a1'],
      ['B', 'b1'],
      ['A', 'a2'],
      ['A', 'a3'],
    ]) {
      f.queue.push({ topic, payload });
    }
    return f;
  }

  test('by topic with max takes the oldest matching and keeps order', () => {
    const { queue, onDisk } = abaa();
    const r = queue.pull({ topic: 'A', max: 2 });
    assert.deepEqual((r.items as QueueItem[]).map((i) => i.payload), ['a1', 'a2']);
    assert.equal(r.count, 2);
    assert.equal(r.remaining, 2);
    assert.equal(r.peeked, false);
    assert.deepEqual(queue.items.map((i) => i.payload), ['b1', 'a3']);
    assert.deepEqual(onDisk().map((i) => i.payload), ['b1', 'a3']);
  });

  test('peek leaves the queue and the file alone', () => {
    const { queue, file } = abaa();
    const before = fs.readFileSync(file, 'utf8');
    const r = queue.pull({ peek: 'true' });
    assert.equal(r.count, 4);
    assert.equal(r.peeked, true);
    assert.equal(queue.items.length, 4);
    assert.equal(fs.readFileSync(file, 'utf8'), before);
  });

  test('peek given as "yes" consumes', () => {
    const { queue } = abaa();
    assert.equal(queue.pull({ peek: 'yes' }).peeked, false);
    assert.equal(queue.items.length, 0);
  });

  const maxCases: [unknown, number][] = [
    [0, 50],
    ['abc', 50],
    ['5000', 1000],
    [-3, 1],
    ['7', 7],
  ];
  for (const [max, expected] of maxCases) {
    test(`max ${JSON.stringify(max)} returns up to ${expected}`, () => {
      const { queue } = fixture();
      for (let i = 0; i < 1000; i++) queue.push({});
      assert.equal(queue.pull({ max, peek: true }).count, expected);
    });
  }

  test('items that share an id are each taken once', () => {
    const { queue, file } = fixture();
    const twin = { id: 'same', ts: 1, topic: 't', type: 'e', payload: null, ttlSec: null };
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify([twin, { ...twin, topic: 'u' }]));
    queue.load();
    assert.equal(queue.pull({ topic: 't' }).count, 1);
    assert.deepEqual(queue.items.map((i) => i.topic), ['u']);
  });
});

describe('status, expiry and clear', () => {
  test('an empty queue', () => {
    assert.deepEqual(fixture().queue.status(), { ok: true, depth: 0, topics: {}, oldestTs: null, newestTs: null });
  });

  test('topics counted in order of first occurrence', () => {
    const { queue, clock } = fixture();
    queue.push({ topic: 'b' });
    clock.now += 5;
    queue.push({ topic: 'a' });
    queue.push({ topic: 'b' });
    queue.push({ topic: '__proto__' });
    const s = queue.status();
    assert.deepEqual(Object.entries(s.topics as object), [
      ['b', 2],
      ['a', 1],
      ['__proto__', 1],
    ]);
    assert.equal(s.oldestTs, 1700000000000);
    assert.equal(s.newestTs, 1700000000005);
  });

  test('an expired item still counts in a clear that comes first', () => {
    const { queue, clock } = fixture();
    queue.push({ ttlSec: 1 });
    queue.push({});
    clock.now += 1000;
    assert.deepEqual(queue.clear({}), { ok: true, cleared: 2, remaining: 0 });
  });

  test('an expired item is gone from status, pull and push, and from the file', () => {
    for (const op of ['status', 'pull', 'push'] as const) {
      const { queue, clock, onDisk } = fixture();
      queue.push({ ttlSec: 1, topic: 'short' });
      clock.now += 999;
      assert.equal(queue.status().depth, 1);
      clock.now += 1;
      const r = op === 'status' ? queue.status() : op === 'pull' ? queue.pull({ peek: true }) : queue.push({ topic: 'x' });
      assert.equal(queue.items.some((i) => i.topic === 'short'), false, op);
      assert.equal(onDisk().some((i) => i.topic === 'short'), false, op);
      if (op === 'status') assert.equal(r.depth, 0);
    }
  });

  test('clear by topic', () => {
    const { queue } = fixture();
    queue.push({ topic: 'a' });
    queue.push({ topic: 'b' });
    queue.push({ topic: 'a' });
    assert.deepEqual(queue.clear({ topic: 'a' }), { ok: true, cleared: 2, remaining: 1 });
  });
});

describe('the queue file', () => {
  test('survives a restart, and the counter starts again at 1', () => {
    const { file, queue } = fixture();
    queue.push({ topic: 'keep', payload: [1, 'two'] });
    const next = new EventQueue(file, () => 1700000000001);
    next.load();
    assert.deepEqual(next.items.map((i) => i.payload), [[1, 'two']]);
    assert.equal(next.push({}).id, 'q1700000000001-1');
  });

  const damaged: [string, string, unknown[]][] = [
    ['an object', '{"a":1}', []],
    ['invalid JSON', '[{"id":', []],
    ['a number', '5', []],
    ['nulls and non-objects among items', '[null,1,"x",[],{"id":"q1-1","ts":1,"topic":"t","type":"e","payload":null,"ttlSec":null}]', ['q1-1']],
  ];
  for (const [name, text, ids] of damaged) {
    test(`a file holding ${name} loads what can be served`, () => {
      assert.deepEqual(parseQueueFile(text).map((i) => i.id), ids);
    });
  }

  test('a damaged item never breaks an operation', () => {
    const { file, queue } = fixture();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '[null, {"id":"q1-1","ts":1,"topic":"t","type":"e","payload":null,"ttlSec":null}, 7]');
    queue.load();
    assert.equal(queue.status().depth, 1);
    assert.equal(queue.pull({ topic: 't' }).count, 1);
    queue.push({});
    assert.equal(queue.clear({}).cleared, 1);
  });

  test('a missing file is an empty queue', () => {
    const { queue } = fixture();
    queue.load();
    assert.equal(queue.items.length, 0);
  });

  test('a failed save keeps the queue in memory and leaves no temporary file', () => {
    const { file, queue } = fixture();
    queue.push({ payload: 'saved' });
    // A non-empty folder where the file should be: the rename into place fails.
    fs.rmSync(file);
    fs.mkdirSync(file);
    fs.writeFileSync(path.join(file, 'keep'), 'x');
    queue.push({ payload: 'not saved' });
    assert.equal(queue.items.length, 2);
    assert.deepEqual(fs.readdirSync(path.dirname(file)), ['queue.json']);
    assert.deepEqual(fs.readdirSync(file), ['keep']);
  });
});
