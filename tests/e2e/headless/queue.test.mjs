// The queue never acknowledges what it did not keep: refused payloads, a
// full queue, a full disk and kills during saves, checked through the
// program and raw HTTP against the headless bridge, and by reading the
// queue file after a restart.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as http from 'node:http';
import * as path from 'node:path';
import { startBridge, tempDir } from './harness.mjs';

const freshHome = () => tempDir('tovi-e2e-queue-');

const dataDir = (home) => path.join(home, '.local/share/tovi-vscode');
const queueFile = (home) => path.join(dataDir(home), 'queue.json');
const onDisk = (home) => JSON.parse(fs.readFileSync(queueFile(home), 'utf8'));
const tempFiles = (home) => fs.readdirSync(dataDir(home)).filter((n) => n.startsWith('.queue.json.') && n.endsWith('.tmp'));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** One request to bridge `b`, with its secret; resolves with the status and the parsed answer. */
function send(b, method, p, { body, headers = {}, agent = false } = {}) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const req = http.request(
      {
        host: '127.0.0.1',
        port: b.port,
        method,
        path: p,
        agent,
        headers: { ...b.auth, ...(data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {}), ...headers },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => resolve({ status: res.statusCode, json: JSON.parse(Buffer.concat(chunks).toString('utf8')) }));
        res.on('error', reject);
      },
    );
    req.once('error', reject);
    req.end(data);
  });
}

const nested = (depth) => '['.repeat(depth) + ']'.repeat(depth);
const idOf = (r) => /Queued event (q\d+-\d+)/.exec(r.text)?.[1];

describe('refused pushes leave the queue working', () => {
  test('a payload nested too deep: 400 naming the limit, the program fails, and later pushes survive kill -9', async () => {
    const home = freshHome();
    // No request record: the fixture's record cannot hold a 200,000-deep body.
    let b = await startBridge({}, { home, recordRequests: false });
    try {
      assert.equal(b.run(['queue', 'push', 't', '--payload', nested(64)]).status, 0);
      const refused = b.run(['queue', 'push', 't', '--payload', nested(65)]);
      assert.equal(refused.status, 1);
      assert.match(refused.errText, /payload nests deeper than 64 levels/);
      const huge = await send(b, 'POST', '/queue/push', { body: `{"topic":"t","payload":${nested(200_000)}}` });
      assert.equal(huge.status, 400);
      const ids = [];
      for (let i = 0; i < 10; i++) {
        const r = b.run(['queue', 'push', 'later', '--payload', String(i)]);
        assert.equal(r.status, 0, r.err);
        ids.push(idOf(r));
      }
      await b.stop('SIGKILL');
      b = await startBridge({}, { home, recordRequests: false });
      const kept = onDisk(home).map((i) => i.id);
      assert.deepEqual(kept.slice(1), ids);
      assert.equal(JSON.parse(b.run(['queue', 'status']).out).depth, 11);
    } finally {
      await b.stop();
    }
  });

  test('oversized pushes: 507 "queue full" once the file would pass 64 MiB; the program fails; the host keeps answering', async (t) => {
    const home = freshHome();
    let b = await startBridge({}, { home, recordRequests: false });
    try {
      const big = { topic: 'big', payload: 'x'.repeat(7 * 1024 * 1024) };
      let accepted = 0;
      let answer;
      const health = [];
      for (let i = 0; i < 12; i++) {
        const pushing = send(b, 'POST', '/queue/push', { body: big });
        // /health while the push is parsed and saved.
        const t0 = process.hrtime.bigint();
        await send(b, 'GET', '/health');
        health.push(Number(process.hrtime.bigint() - t0) / 1e6);
        answer = await pushing;
        if (answer.status !== 200) break;
        accepted++;
      }
      assert.equal(accepted, 9, '9 × 7 MiB fit in 64 MiB');
      assert.equal(answer.status, 507);
      assert.match(answer.json.error, /^queue full: this event would take the queue file to 70 MiB, past its 64 MiB limit$/);
      // Fill to 100 kB below the limit; the program's push of 120 kB then does not fit.
      const room = 64 * 2 ** 20 - fs.statSync(queueFile(home)).size;
      assert.equal((await send(b, 'POST', '/queue/push', { body: { payload: 'f'.repeat(room - 100_000) } })).status, 200);
      const r = b.run(['queue', 'push', 'big', '--payload', 'x'.repeat(120_000)]);
      assert.equal(r.status, 1);
      assert.match(r.errText, /queue full/);
      const rss = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${b.pid}/status`, 'utf8'))?.[1];
      t.diagnostic(`64 MiB queue: /health during each 7 MiB push, max ${Math.max(...health).toFixed(0)} ms; host RSS ${Math.round(Number(rss) / 1024)} MiB`);
      await b.stop('SIGKILL');
      const t0 = Date.now();
      b = await startBridge({}, { home, recordRequests: false });
      t.diagnostic(`restart with a ${(fs.statSync(queueFile(home)).size / 2 ** 20).toFixed(1)} MiB queue file: ${Date.now() - t0} ms to listening`);
      assert.equal(onDisk(home).length, 10);
      // Room made by a pull is room again.
      assert.equal((await send(b, 'POST', '/queue/pull', { body: { max: 1 } })).json.count, 1);
      assert.equal((await send(b, 'POST', '/queue/push', { body: big })).status, 200);
    } finally {
      await b.stop();
    }
  });
});

const isRoot = process.getuid?.() === 0;
describe('a full disk', () => {
  // Small saves are written in one go, those past 1 MiB in the background: both must fail alike.
  const cases = [
    { size: '256k', payload: 4000, pushes: 200 },
    { size: '3m', payload: 120_000, pushes: 60 },
  ];
  for (const c of cases) {
    test(`a ${c.size} disk, ${c.payload}-byte payloads: pushes fail with the reason once it is full; what was acknowledged is kept, memory and file agree`, { skip: isRoot ? false : 'skipped: mounting a small tmpfs needs root' }, async (t) => {
      const home = freshHome();
      fs.mkdirSync(dataDir(home), { recursive: true });
      const mount = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${c.size}`, 'tmpfs', dataDir(home)], { encoding: 'utf8' });
      if (mount.status !== 0) {
        t.skip(`skipped: could not mount a tmpfs (${mount.stderr.trim()})`);
        return;
      }
      let b;
      try {
        b = await startBridge({}, { home, recordRequests: false });
        const ok = [];
        let failed;
        for (let i = 0; i < c.pushes && !failed; i++) {
          const r = b.run(['queue', 'push', 'disk', '--payload', `"${i}-${'y'.repeat(c.payload)}"`]);
          if (r.status === 0) ok.push(idOf(r));
          else failed = r;
        }
        assert.ok(failed, 'the disk never filled');
        assert.equal(failed.status, 1);
        assert.match(failed.errText, /queue not saved to .*queue\.json, nothing changed: ENOSPC: no space left on device/);
        assert.doesNotMatch(failed.text, /OK/);
        t.diagnostic(`${c.size} tmpfs: ${ok.length} pushes acknowledged before the disk was full, ${ok.length} in the file`);
        assert.deepEqual(onDisk(home).map((i) => i.id), ok);
        assert.equal(JSON.parse(b.run(['queue', 'status']).out).depth, ok.length);
        assert.deepEqual(tempFiles(home), []);
        // Pulling makes room; pushes are kept again, and all of it outlives a kill.
        assert.equal(JSON.parse(b.run(['queue', 'pull', '--max', '3']).out).count, 3);
        const again = b.run(['queue', 'push', 'disk', '--payload', 'small']);
        assert.equal(again.status, 0, again.err);
        await b.stop('SIGKILL');
        b = await startBridge({}, { home, recordRequests: false });
        assert.deepEqual(onDisk(home).map((i) => i.id), [...ok.slice(3), idOf(again)]);
      } finally {
        await b?.stop();
        spawnSync('umount', [dataDir(home)]);
      }
    });
  }
});

describe('kill -9 during saves', () => {
  test('every acknowledged push is in the file after a restart, and no temporary file outlives it', async (t) => {
    const home = freshHome();
    const rounds = 10;
    const workers = 16;
    const perWorker = 50; // at most 800 a round: below the cap, so none may be pushed out
    let acknowledged = 0;
    let kept = 0;
    let killedMidSave = 0;
    const perRound = [];
    let pending = [];
    for (let round = 0; round <= rounds; round++) {
      const b = await startBridge({}, { home, recordRequests: false });
      // The restart: what the last round acknowledged is in the file it loaded.
      if (round > 0) {
        const ids = new Set(onDisk(home).map((i) => i.id));
        const missing = pending.filter((id) => !ids.has(id));
        assert.deepEqual(missing, [], `round ${round - 1}: acknowledged but lost`);
        kept += pending.length - missing.length;
        assert.deepEqual(tempFiles(home), [], 'the start removed the killed writes');
      }
      if (round === rounds) {
        await b.stop();
        break;
      }
      assert.equal((await send(b, 'POST', '/queue/clear')).status, 200);
      pending = [];
      // Odd rounds start from a 2 MiB file: every save then runs in the background, for long enough to be killed midway.
      if (round % 2) {
        for (const n of [1, 2]) {
          const big = await send(b, 'POST', '/queue/push', { body: { topic: `r${round}`, payload: String(n).repeat(2 ** 20) } });
          pending.push(big.json.id);
        }
      }
      const text = 'z'.repeat(500);
      const agent = new http.Agent({ keepAlive: true, maxSockets: workers });
      const pushes = Array.from({ length: workers }, async (_, w) => {
        for (let i = 0; i < perWorker; i++) {
          let r;
          try {
            r = await send(b, 'POST', '/queue/push', { body: { topic: `r${round}`, payload: { w, i, text } }, agent });
          } catch {
            return; // killed
          }
          assert.equal(r.status, 200, JSON.stringify(r.json));
          pending.push(r.json.id);
        }
      });
      await sleep(100 + ((round * 53) % 400));
      await b.stop('SIGKILL');
      await Promise.all(pushes);
      agent.destroy();
      acknowledged += pending.length;
      perRound.push(pending.length);
      if (tempFiles(home).length > 0) killedMidSave++;
    }
    t.diagnostic(`${rounds} kills: ${acknowledged} pushes acknowledged (${perRound.join(', ')}), ${kept} kept; ${killedMidSave} kills left a temporary file, removed at the next start`);
    assert.equal(kept, acknowledged);
  });
});

describe('cross-site', () => {
  test('a same-site page cannot drain the queue with GET /queue/pull; the program still can', async () => {
    const b = await startBridge();
    try {
      b.run(['queue', 'push', 'secret', '--payload', '1']);
      for (const site of ['same-site', 'cross-site']) {
        const r = await send(b, 'GET', '/queue/pull', { headers: { 'Sec-Fetch-Site': site } });
        assert.equal(r.status, 403, site);
      }
      assert.equal(JSON.parse(b.run(['queue', 'status']).out).depth, 1);
      assert.equal(JSON.parse(b.run(['queue', 'pull']).out).count, 1);
    } finally {
      await b.stop();
    }
  });
});
