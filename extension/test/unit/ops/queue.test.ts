import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import * as path from 'node:path';
import {
  EventQueue,
  PAYLOAD_DEPTH_LIMIT,
  QUEUE_CAP,
  nestsDeeperThan,
  parseQueueFile,
  queueRoutes,
  ttlParam,
  type EventQueueOptions,
  type QueueItem,
  type QueueWriter,
} from '../../../src/ops/queue';
import { writeWholeFile } from '../../../src/server/files';
import { RequestError, createRequestHandler } from '../../../src/server/router';
import type { Result } from '../../../src/server/routeTypes';
import { request, TEST_SECRET } from '../../headless/httpClient';
import { tempDir } from '../../leftovers';

function tempFile(): string {
  return path.join(tempDir('queue-test-'), 'sub', 'queue.json');
}

/** A queue on a temp file with a clock the test moves. */
function fixture(options: EventQueueOptions = {}, start = 1_700_000_000_000) {
  const file = tempFile();
  const clock = { now: start };
  const queue = new EventQueue(file, { now: () => clock.now, ...options });
  const onDisk = (): QueueItem[] => JSON.parse(fs.readFileSync(file, 'utf8')) as QueueItem[];
  /** Everything the queue serves, oldest first, without taking it. */
  const held = async (): Promise<QueueItem[]> => (await queue.pull({ peek: true, max: QUEUE_CAP })).items as QueueItem[];
  return { file, clock, queue, onDisk, held };
}

const payloads = (items: QueueItem[]): unknown[] => items.map((i) => i.payload);

/** What a rejected operation is answered with: its status and error text. */
async function refusal(p: Promise<Result>): Promise<{ status: number; error: string }> {
  try {
    const r = await p;
    return { status: 200, error: `answered ${JSON.stringify(r)}` };
  } catch (err) {
    assert.ok(err instanceof RequestError, String(err));
    return { status: err.status, error: err.message };
  }
}

/**
 * A writer under the test's control: each save waits until the test lets it
 * through or fails it, and records what it would have written.
 */
function gatedWriter() {
  const saves: { items: QueueItem[]; pass(): void; fail(code?: string): void }[] = [];
  const waiting: (() => void)[] = [];
  const write: QueueWriter = (file, chunks) =>
    new Promise<void>((resolve, reject) => {
      saves.push({
        items: JSON.parse(Buffer.concat(chunks).toString('utf8')) as QueueItem[],
        pass: () => void writeWholeFile(file, chunks).then(resolve, reject),
        fail: (code = 'ENOSPC') => reject(Object.assign(new Error(`${code}: simulated`), { code })),
      });
      waiting.splice(0).forEach((wake) => wake());
    });
  /** The n-th save (from 1), once it has begun. */
  const save = async (n: number) => {
    while (saves.length < n) await new Promise<void>((wake) => waiting.push(wake));
    return saves[n - 1];
  };
  return { write, saves, save };
}

/** Lets settled promises run their callbacks. */
const settle = () => new Promise((r) => setImmediate(r));

describe('push', () => {
  test('defaults, ids and the file', async () => {
    const { queue, onDisk } = fixture();
    assert.deepEqual(await queue.push({}), { ok: true, id: 'q1700000000000-1', depth: 1 });
    assert.deepEqual(await queue.push({ topic: 'login', type: 'refresh-needed', payload: { a: 1 } }), {
      ok: true,
      id: 'q1700000000000-2',
      depth: 2,
    });
    assert.deepEqual(onDisk(), [
      { id: 'q1700000000000-1', ts: 1700000000000, topic: 'default', type: 'event', payload: null, ttlSec: null },
      { id: 'q1700000000000-2', ts: 1700000000000, topic: 'login', type: 'refresh-needed', payload: { a: 1 }, ttlSec: null },
    ]);
  });

  test('non-string or empty topic and type fall back', async () => {
    const { queue, held } = fixture();
    await queue.push({ topic: '', type: 42 });
    const [item] = await held();
    assert.equal(item.topic, 'default');
    assert.equal(item.type, 'event');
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

  test('past 1000 the oldest go, one push at a time or many in one save', async () => {
    const { queue, held, onDisk } = fixture();
    // 1001 at once: one save, and each push is answered as if it came alone.
    const answers = await Promise.all(Array.from({ length: 1001 }, (_, i) => queue.push({ payload: i })));
    assert.deepEqual(
      answers.map((a) => a.depth),
      [...Array.from({ length: 1000 }, (_, i) => i + 1), 1000],
    );
    assert.deepEqual((await held()).slice(0, 2).map((i) => i.payload), [1, 2]);
    assert.equal((await queue.push({ payload: 'next' })).depth, 1000);
    const file = onDisk();
    assert.equal(file.length, 1000);
    assert.deepEqual([file[0].payload, file[999].payload], [2, 'next']);
  });
});

describe('pull', () => {
  async function abaa() {
    const f = fixture();
    for (const [topic, payload] of [
      ['A', 'a1'],
      ['B', 'b1'],
      ['A', 'a2'],
      ['A', 'a3'],
    ]) {
      await f.queue.push({ topic, payload });
    }
    return f;
  }

  test('by topic with max takes the oldest matching and keeps order', async () => {
    const { queue, onDisk, held } = await abaa();
    const r = await queue.pull({ topic: 'A', max: 2 });
    assert.deepEqual(payloads(r.items as QueueItem[]), ['a1', 'a2']);
    assert.equal(r.count, 2);
    assert.equal(r.remaining, 2);
    assert.equal(r.peeked, false);
    assert.deepEqual(payloads(await held()), ['b1', 'a3']);
    assert.deepEqual(payloads(onDisk()), ['b1', 'a3']);
  });

  test('by types: only items of those types are taken, the others stay in order', async () => {
    const f = fixture();
    for (const [type, payload] of [
      ['save', 's1'],
      ['login', 'l1'],
      ['task-end', 't1'],
      ['save', 's2'],
    ]) {
      await f.queue.push({ topic: 'editor', type, payload });
    }
    const r = await f.queue.pull({ topic: 'editor', types: ['save', 'task-end'] });
    assert.deepEqual(payloads(r.items as QueueItem[]), ['s1', 't1', 's2']);
    assert.equal(r.remaining, 1);
    assert.deepEqual(payloads(await f.held()), ['l1']);
    // No types, or an empty list: every type.
    assert.deepEqual(payloads((await f.queue.pull({ types: [] })).items as QueueItem[]), ['l1']);
  });

  test('peek leaves the queue and the file alone', async () => {
    const { queue, file } = await abaa();
    const before = fs.readFileSync(file, 'utf8');
    const r = await queue.pull({ peek: 'true' });
    assert.equal(r.count, 4);
    assert.equal(r.peeked, true);
    assert.equal(queue.depth, 4);
    assert.equal(fs.readFileSync(file, 'utf8'), before);
  });

  test('peek given as "yes" consumes', async () => {
    const { queue } = await abaa();
    assert.equal((await queue.pull({ peek: 'yes' })).peeked, false);
    assert.equal(queue.depth, 0);
  });

  const maxCases: [unknown, number][] = [
    [0, 50],
    ['abc', 50],
    ['5000', 1000],
    [-3, 1],
    ['7', 7],
  ];
  test('max: missing, 0 or not a number is 50, then clamped to 1…1000', async () => {
    const { queue } = fixture();
    await Promise.all(Array.from({ length: 1000 }, () => queue.push({})));
    for (const [max, expected] of maxCases) {
      assert.equal((await queue.pull({ max, peek: true })).count, expected, JSON.stringify(max));
    }
  });

  test('items that share an id are each taken once', async () => {
    const { queue, file, held } = fixture();
    const twin = { id: 'same', ts: 1, topic: 't', type: 'e', payload: null, ttlSec: null };
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify([twin, { ...twin, topic: 'u' }]));
    queue.load();
    assert.equal((await queue.pull({ topic: 't' })).count, 1);
    assert.deepEqual((await held()).map((i) => i.topic), ['u']);
  });
});

describe('status, expiry and clear', () => {
  test('an empty queue', () => {
    assert.deepEqual(fixture().queue.status(), { ok: true, depth: 0, topics: {}, oldestTs: null, newestTs: null });
  });

  test('topics counted in order of first occurrence', async () => {
    const { queue, clock } = fixture();
    await queue.push({ topic: 'b' });
    clock.now += 5;
    await queue.push({ topic: 'a' });
    await queue.push({ topic: 'b' });
    await queue.push({ topic: '__proto__' });
    const s = queue.status();
    assert.deepEqual(Object.entries(s.topics as object), [
      ['b', 2],
      ['a', 1],
      ['__proto__', 1],
    ]);
    assert.equal(s.oldestTs, 1700000000000);
    assert.equal(s.newestTs, 1700000000005);
  });

  test('an expired item still counts in a clear that comes first', async () => {
    const { queue, clock } = fixture();
    await queue.push({ ttlSec: 1 });
    await queue.push({});
    clock.now += 1000;
    assert.deepEqual(await queue.clear({}), { ok: true, cleared: 2, remaining: 0 });
  });

  test('an expired item is gone from status, pull and push, and from the file', async () => {
    for (const op of ['status', 'pull', 'push'] as const) {
      const { queue, clock, onDisk, held } = fixture();
      await queue.push({ ttlSec: 1, topic: 'short' });
      clock.now += 999;
      assert.equal(queue.status().depth, 1);
      clock.now += 1;
      if (op === 'status') assert.equal(queue.status().depth, 0);
      else if (op === 'pull') await queue.pull({ peek: true });
      else await queue.push({ topic: 'x' });
      // A clear that removes nothing still saves, after whatever expiry began.
      await queue.clear({ topic: 'none' });
      assert.equal((await held()).some((i) => i.topic === 'short'), false, op);
      assert.equal(onDisk().some((i) => i.topic === 'short'), false, op);
    }
  });

  test('clear by topic', async () => {
    const { queue } = fixture();
    await queue.push({ topic: 'a' });
    await queue.push({ topic: 'b' });
    await queue.push({ topic: 'a' });
    assert.deepEqual(await queue.clear({ topic: 'a' }), { ok: true, cleared: 2, remaining: 1 });
  });
});

describe('the queue file', () => {
  test('survives a restart, and the counter starts again at 1', async () => {
    const { file, queue } = fixture();
    await queue.push({ topic: 'keep', payload: [1, 'two'] });
    const next = new EventQueue(file, { now: () => 1700000000001 });
    next.load();
    assert.deepEqual(payloads((await next.pull({ peek: true })).items as QueueItem[]), [[1, 'two']]);
    assert.equal((await next.push({})).id, 'q1700000000001-1');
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

  test('a damaged item never breaks an operation', async () => {
    const { file, queue } = fixture();
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, '[null, {"id":"q1-1","ts":1,"topic":"t","type":"e","payload":null,"ttlSec":null}, 7]');
    queue.load();
    assert.equal(queue.status().depth, 1);
    assert.equal((await queue.pull({ topic: 't' })).count, 1);
    await queue.push({});
    assert.equal((await queue.clear({})).cleared, 1);
  });

  test('an item nested too deep to be written again is dropped at load, and saves go on', async () => {
    const { file, queue, onDisk } = fixture();
    const deep = '['.repeat(100_000) + ']'.repeat(100_000);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, `[{"id":"deep","ts":1,"payload":${deep}},{"id":"fine","ts":1}]`);
    queue.load();
    await queue.push({});
    assert.deepEqual(onDisk().map((i) => i.id), ['fine', 'q1700000000000-1']);
  });

  test('a missing file is an empty queue', () => {
    const { queue } = fixture();
    queue.load();
    assert.equal(queue.depth, 0);
  });

  test('the file is exactly JSON.stringify of the items, whatever they hold, written at once or in the background', async () => {
    // Past 1 MiB a save is written asynchronously.
    for (const big of ['', 'b'.repeat(1.5 * 1024 * 1024)]) {
      const { queue, file, held } = fixture();
      await queue.push({ payload: { s: 'é \u2028 \ud800 "q"', n: [1.5, -0, 1e300], o: {} } });
      await queue.push({ topic: 'b', payload: big });
      assert.equal(fs.readFileSync(file, 'utf8'), JSON.stringify(await held()));
      assert.deepEqual(fs.readdirSync(path.dirname(file)), ['queue.json']);
    }
  });

  test('load removes temporary files that killed writes left, not those of a live process', () => {
    const { file, queue } = fixture();
    const dir = path.dirname(file);
    fs.mkdirSync(dir, { recursive: true });
    const gone = spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))'], { encoding: 'utf8' }).stdout;
    const names = {
      [`.queue.json.${gone}.7.tmp`]: false,
      [`.queue.json.${process.pid}.3.tmp`]: false,
      // pid 1 is always running: another host, writing right now
      ['.queue.json.1.2.tmp']: true,
      ['.queue.json.tmp']: true,
      ['.other.json.99999999.1.tmp']: true,
      ['queue.json.99999999.1.tmp']: true,
    };
    for (const name of Object.keys(names)) fs.writeFileSync(path.join(dir, name), 'x');
    queue.load();
    for (const [name, kept] of Object.entries(names)) assert.equal(fs.existsSync(path.join(dir, name)), kept, name);
  });
});

describe('limits', () => {
  test('payload depth: 64 levels are kept, 65 are refused naming the limit, and nothing deeper is walked', async () => {
    const nest = (n: number): unknown => (n === 0 ? 1 : [nest(n - 1)]);
    assert.equal(nestsDeeperThan(nest(PAYLOAD_DEPTH_LIMIT), PAYLOAD_DEPTH_LIMIT), false);
    assert.equal(nestsDeeperThan({ a: nest(PAYLOAD_DEPTH_LIMIT) }, PAYLOAD_DEPTH_LIMIT), true);
    // What JSON.parse makes of a 200,000-deep body: checking it must not overflow the stack.
    const huge = JSON.parse('['.repeat(200_000) + ']'.repeat(200_000)) as unknown;
    const { queue, onDisk } = fixture();
    assert.equal((await queue.push({ payload: nest(PAYLOAD_DEPTH_LIMIT) })).ok, true);
    for (const payload of [nest(PAYLOAD_DEPTH_LIMIT + 1), huge]) {
      assert.deepEqual(await queue.push({ payload }), { error: 'payload nests deeper than 64 levels of arrays and objects' });
    }
    // The file is still written after the refusals.
    assert.equal((await queue.push({ payload: 'after' })).depth, 2);
    assert.equal(onDisk().length, 2);
  });

  test('size: pushes are refused with 507 before the file would pass the limit, and the file never does', async () => {
    const maxBytes = 2000;
    const { queue, file, held } = fixture({ maxBytes });
    let answer: { status: number; error: string };
    let kept = 0;
    for (;;) {
      answer = await refusal(queue.push({ payload: 'x'.repeat(150) }));
      if (answer.status !== 200) break;
      kept++;
    }
    assert.equal(answer.status, 507);
    assert.match(answer.error, /^queue full: this event would take the queue file to .* MiB, past its .* MiB limit$/);
    const size = fs.statSync(file).size;
    assert.ok(size <= maxBytes, `${size}`);
    // Refused only because it would not fit.
    const refused = { id: `q1700000000000-${kept + 1}`, ts: 1700000000000, topic: 'default', type: 'event', payload: 'x'.repeat(150), ttlSec: null };
    assert.ok(size + 1 + JSON.stringify(refused).length > maxBytes);
    assert.equal((await held()).length, kept);
    // Room made by a pull is room again.
    await queue.pull({ max: 1 });
    assert.equal((await queue.push({ payload: 'x'.repeat(150) })).depth, kept);
  });

  test('size counts what the cap pushes out: at 1000 items a push that replaces the oldest fits to the byte', async () => {
    const itemSize = (n: number) =>
      JSON.stringify({ id: `q1700000000000-${n}`, ts: 1700000000000, topic: 'default', type: 'event', payload: 1, ttlSec: null }).length;
    // The file after 1001 pushes: items 2…1001.
    let after1001 = 2 + 999;
    for (let n = 2; n <= 1001; n++) after1001 += itemSize(n);
    for (const [maxBytes, status] of [
      [after1001, 200],
      [after1001 - 1, 507],
    ]) {
      const { queue, file } = fixture({ maxBytes });
      await Promise.all(Array.from({ length: 1000 }, () => queue.push({ payload: 1 })));
      assert.equal((await refusal(queue.push({ payload: 1 }))).status, status, `limit ${maxBytes}`);
      if (status === 200) assert.equal(fs.statSync(file).size, maxBytes);
    }
  });
});

describe('saves', () => {
  test('pushes that arrive during a save go together into the next, each answered after the save that holds it', async () => {
    const w = gatedWriter();
    const { queue } = fixture({ write: w.write });
    const answered: string[] = [];
    const push = (payload: string) => queue.push({ payload }).then(() => answered.push(payload));
    const a = push('a');
    const first = await w.save(1);
    const rest = [push('b'), push('c')];
    await settle();
    assert.equal(w.saves.length, 1, 'one save at a time');
    first.pass();
    await a;
    assert.deepEqual(answered, ['a']);
    const second = await w.save(2);
    assert.deepEqual(payloads(second.items), ['a', 'b', 'c']);
    await settle();
    assert.deepEqual(answered, ['a'], 'not before their save is done');
    second.pass();
    await Promise.all(rest);
    assert.deepEqual(answered, ['a', 'b', 'c']);
    assert.equal(w.saves.length, 2);
  });

  test('a failed save fails exactly the pushes it held, and memory keeps what the file keeps', async () => {
    const w = gatedWriter();
    const { queue, onDisk, held } = fixture({ write: w.write });
    const kept = queue.push({ payload: 'kept' });
    (await w.save(1)).pass();
    await kept;
    const lost = refusal(queue.push({ payload: 'lost' }));
    const failing = await w.save(2);
    const later = queue.push({ payload: 'later' });
    failing.fail('ENOSPC');
    const answer = await lost;
    assert.equal(answer.status, 507);
    assert.match(answer.error, /^queue not saved to .*queue\.json, nothing changed: ENOSPC/);
    assert.equal(queue.status().depth, 1, 'not served while unsaved');
    const third = await w.save(3);
    assert.deepEqual(payloads(third.items), ['kept', 'later']);
    third.pass();
    assert.equal((await later).depth, 2);
    assert.deepEqual(payloads(await held()), ['kept', 'later'], 'not kept after the failure');
    assert.deepEqual(payloads(onDisk()), ['kept', 'later']);
  });

  test('an event is never served before it is saved; a pull asked meanwhile waits for that save', async () => {
    for (const outcome of ['pass', 'fail'] as const) {
      const w = gatedWriter();
      const { queue } = fixture({ write: w.write });
      const pushed = queue.push({ payload: 'a' }).catch(() => null);
      const save = await w.save(1);
      const pull = queue.pull({});
      const first = await Promise.race([pull.then(() => 'answered'), settle().then(() => 'waiting')]);
      assert.equal(first, 'waiting', 'not answered before the save ends');
      assert.equal(queue.status().depth, 0);
      if (outcome === 'pass') save.pass();
      else save.fail();
      await pushed;
      if (outcome === 'pass') (await w.save(2)).pass(); // the pull's own save, taking the item
      assert.equal((await pull).count, outcome === 'pass' ? 1 : 0, outcome);
    }
  });

  test('a pull or clear whose save fails is answered with the error and its items stay, in place', async () => {
    for (const op of ['pull', 'clear'] as const) {
      const w = gatedWriter();
      const { queue, held } = fixture({ write: w.write });
      const filled = Promise.all(['a1', 'b', 'a2'].map((payload) => queue.push({ topic: payload[0], payload })));
      (await w.save(1)).pass();
      await filled;
      const taking = refusal(op === 'pull' ? queue.pull({ topic: 'a' }) : queue.clear({ topic: 'a' }));
      const failing = await w.save(2);
      // Another puller meanwhile sees the rest, and its own save goes through.
      const other = queue.pull({ topic: 'b' });
      failing.fail('EIO');
      assert.equal((await taking).status, 500, op);
      assert.deepEqual(payloads(await held()), ['a1', 'a2'], op);
      (await w.save(3)).pass();
      assert.equal((await other).count, 1, op);
      assert.deepEqual(payloads(w.saves[2].items), ['a1', 'a2'], op);
    }
  });

  test('a real failure: a folder where the file should be is a 500 and nothing is kept or left behind', async () => {
    const { file, queue } = fixture();
    await queue.push({ payload: 'saved' });
    // A non-empty folder where the file should be: the rename into place fails.
    fs.rmSync(file);
    fs.mkdirSync(file);
    fs.writeFileSync(path.join(file, 'keep'), 'x');
    const answer = await refusal(queue.push({ payload: 'not saved' }));
    assert.equal(answer.status, 500);
    assert.match(answer.error, /EISDIR|ENOTEMPTY|EEXIST/);
    assert.equal(queue.depth, 1);
    assert.deepEqual(fs.readdirSync(path.dirname(file)), ['queue.json']);
    assert.deepEqual(fs.readdirSync(file), ['keep']);
  });
});

describe('through the server', () => {
  test('statuses: 400 for a deep payload, 507 when full, and the program sees an error member', async () => {
    const { queue } = fixture({ maxBytes: 300 });
    const server = http.createServer(createRequestHandler(queueRoutes(queue), { secret: TEST_SECRET }));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = (server.address() as AddressInfo).port;
    const push = (body: string) => request(port, 'POST', '/queue/push', { body, secret: TEST_SECRET, headers: { 'Content-Type': 'application/json' } });
    try {
      const deep = await push(`{"payload":${'['.repeat(200_000)}${']'.repeat(200_000)}}`);
      assert.equal(deep.status, 400);
      assert.match(String((deep.json as { error: string }).error), /deeper than 64/);
      assert.equal((await push('{"payload":"fits"}')).status, 200);
      const full = await push(`{"payload":"${'x'.repeat(300)}"}`);
      assert.equal(full.status, 507);
      assert.match(String((full.json as { error: string }).error), /^queue full/);
    } finally {
      await new Promise<void>((resolve) => server.close(() => resolve()));
    }
  });

  test('push, pull and clear have no time limit: their answer is always the save\'s outcome', () => {
    const limits = Object.fromEntries(queueRoutes(fixture().queue).map((r) => [r.path, r.timeoutMs?.({}) ?? 4000]));
    assert.deepEqual(limits, { '/queue/push': 2 ** 31 - 1, '/queue/pull': 2 ** 31 - 1, '/queue/status': 4000, '/queue/clear': 2 ** 31 - 1 });
  });
});

describe('pull --wait', () => {
  const items = (r: Result): unknown[] => (r.items as { payload: unknown }[]).map((i) => i.payload);

  test('an item pushed while pulls wait goes to one of them; the topic filter holds; an empty wait ends on time', async () => {
    const queue = new EventQueue(tempFile());
    const t0 = Date.now();
    const first = queue.pull({ topic: 'a', waitSec: 5 });
    const second = queue.pull({ topic: 'a', waitSec: 0.3 });
    const other = queue.pull({ topic: 'b', waitSec: 0.3 });
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(queue.waitingPulls, 3);
    await queue.push({ topic: 'a', payload: 1 });
    assert.deepEqual(items(await first), [1]);
    assert.ok(Date.now() - t0 < 1000);
    assert.deepEqual(items(await second), []);
    assert.deepEqual(items(await other), []);
    assert.ok(Date.now() - t0 >= 290);
    assert.equal(queue.waitingPulls, 0);
  });

  test('a client gone ends its wait', async () => {
    const queue = new EventQueue(tempFile());
    const gone = new AbortController();
    const pending = queue.pull({ waitSec: 60 }, gone.signal);
    gone.abort();
    assert.equal((await pending).count, 0);
    assert.equal(queue.waitingPulls, 0);
  });

  test('something already there comes back at once', async () => {
    const queue = new EventQueue(tempFile());
    await queue.push({ topic: 't', payload: 'x' });
    assert.deepEqual(items(await queue.pull({ waitSec: 60 })), ['x']);
  });
});
