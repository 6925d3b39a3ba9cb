// The exec routes behind the real router, over real HTTP, against real shells.
import { after, afterEach, before, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { isAlive, shellEnv, waitGone } from './processHelpers';
import { killMarked, tempDir } from '../../leftovers';
import * as http from 'node:http';
import * as net from 'node:net';
import type { AddressInfo } from 'node:net';
import { execRoutes } from '../../../src/ops/exec';
import { createRequestHandler } from '../../../src/server/router';
import { TEST_SECRET, withSecret } from '../../headless/httpClient';

let server: http.Server;
let port = 0;

before(async () => {
  server = http.createServer(createRequestHandler(execRoutes({ env: shellEnv, drainGraceMs: 200 }), { secret: TEST_SECRET }));
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  port = (server.address() as AddressInfo).port;
});

after(() => {
  server.close();
});

// Whatever a run left (its group not signalled, a background process) goes with its test.
afterEach(() => {
  killMarked();
});

const scratch = tempDir('tovi-exec-stream-');

interface Reply {
  status: number;
  headers: http.IncomingHttpHeaders;
  body: string;
}

type OnData = (soFar: string, req: http.ClientRequest, res: http.IncomingMessage) => void;

function request(path: string, body: string, onData?: OnData): Promise<Reply> {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method: 'POST', path, headers: withSecret() }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (c: string) => {
        text += c;
        onData?.(text, req, res);
      });
      const done = () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: text });
      res.on('end', done);
      res.on('close', done);
    });
    req.on('error', reject);
    req.end(body);
  });
}

function post(body: string, onData?: OnData): Promise<Reply> {
  return request('/exec/stream', body, onData);
}

interface Event {
  event: string;
  data: Record<string, unknown>;
}

async function waitFor(ok: () => boolean, ms = 5000): Promise<void> {
  const until = Date.now() + ms;
  while (!ok()) {
    if (Date.now() > until) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 20));
  }
}

function events(body: string): Event[] {
  const blocks = body.split('\n\n');
  assert.equal(blocks.pop(), '', 'the stream ends with a complete event');
  return blocks.map((block) => {
    const m = /^event: (\w+)\ndata: (.*)$/.exec(block);
    assert.ok(m, `framed event: ${JSON.stringify(block)}`);
    return { event: m[1], data: JSON.parse(m[2]) as Record<string, unknown> };
  });
}

test('buffered exec through the router: status rules', async () => {
  const cases: [string, number, string][] = [
    ['{"command":"   "}', 400, `{"ok":false,"error":"missing 'command'"}`],
    ['{"command":"echo hi; exit 4"}', 200, '{"ok":false,"exitCode":4,"timedOut":false,"outputCapped":false,"stdout":"hi\\n","stderr":""}'],
    ['{"command":"sleep 5","timeoutSec":1}', 200, '{"ok":false,"exitCode":null,"timedOut":true,"outputCapped":false,"stdout":"","stderr":"","signal":"SIGTERM"}'],
  ];
  for (const [body, status, want] of cases) {
    const r = await request('/exec', body);
    assert.equal(r.status, status, body);
    assert.equal(r.body, want, body);
  }
});

test('errors before the stream are JSON 400s', async () => {
  const cases: [string, string][] = [
    ['{', '{"error":"invalid JSON body"}'],
    ['{"command":"   "}', `{"error":"missing 'command'"}`],
    ['', `{"error":"missing 'command'"}`],
  ];
  for (const [body, want] of cases) {
    const r = await post(body);
    assert.equal(r.status, 400, body);
    assert.equal(r.headers['content-type'], 'application/json');
    assert.equal(r.headers['content-length'], String(Buffer.byteLength(want)), 'a sized answer, not chunked');
    assert.equal(r.body, want);
  }
});

test('a client that asks to close gets the socket closed with the stream', async () => {
  const socket = net.connect(port, '127.0.0.1');
  const body = '{"command":"echo hi"}';
  // write, not end: a half-closed socket reads as a client that hung up.
  socket.write(
    `POST /exec/stream HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tovi-Secret: ${TEST_SECRET}\r\nConnection: close\r\nContent-Length: ${body.length}\r\n\r\n${body}`,
  );
  const started = Date.now();
  let text = '';
  socket.setEncoding('utf8');
  socket.on('data', (c: string) => (text += c));
  await new Promise((resolve) => socket.on('close', resolve));
  assert.ok(Date.now() - started < 2000, `closed after ${Date.now() - started} ms, not at the keep-alive limit`);
  assert.match(text, /\r\nConnection: close\r\n/i);
  assert.doesNotMatch(text, /keep-alive/i);
  assert.match(text, /event: exit\ndata: \{"exitCode":0/);
});

test('exact framing: start, output in order, exit', async () => {
  const r = await post(JSON.stringify({ command: "printf 'one\\n'; sleep 0.2; printf 'two\\n' >&2", cwd: '/tmp', timeoutSec: 7 }));
  assert.equal(r.status, 200);
  assert.equal(r.headers['content-type'], 'text/event-stream');
  assert.equal(r.headers['cache-control'], 'no-cache');
  assert.equal(r.headers['x-accel-buffering'], 'no');
  assert.equal(
    r.body,
    'event: start\ndata: {"command":"printf \'one\\\\n\'; sleep 0.2; printf \'two\\\\n\' >&2","cwd":"/tmp","timeoutSec":7}\n\n' +
      'event: stdout\ndata: {"data":"one\\n"}\n\n' +
      'event: stderr\ndata: {"data":"two\\n"}\n\n' +
      'event: exit\ndata: {"exitCode":0,"timedOut":false}\n\n',
  );
});

test('how a streamed run ends', async () => {
  const cases: [string, object, Record<string, unknown>][] = [
    ['exit status', { command: 'exit 3' }, { exitCode: 3, timedOut: false }],
    ['time-out kills', { command: 'sleep 30', timeoutSec: 1 }, { exitCode: null, timedOut: true, signal: 'SIGKILL' }],
    ['own signal', { command: 'kill -TERM $$' }, { exitCode: null, timedOut: false, signal: 'SIGTERM' }],
    [
      'missing cwd',
      { command: 'echo hi', cwd: '/no/such/dir' },
      { exitCode: null, timedOut: false, error: 'working directory not found: /no/such/dir (ENOENT)' },
    ],
  ];
  for (const [name, body, want] of cases) {
    const evs = events((await post(JSON.stringify(body))).body);
    assert.equal(evs[0].event, 'start', name);
    assert.deepEqual(evs.slice(1), [{ event: 'exit', data: want }], name);
  }
});

test('a character split between two chunks arrives whole', async () => {
  const evs = events((await post(JSON.stringify({ command: "printf '\\303'; sleep 0.2; printf '\\251'" }))).body);
  const text = evs.filter((e) => e.event === 'stdout').map((e) => e.data.data).join('');
  assert.equal(text, 'é');
});

test('a slow reader loses nothing', async () => {
  const size = 2_000_000;
  let paused = false;
  const r = await post(JSON.stringify({ command: `head -c ${size} /dev/zero | tr '\\0' x` }), (_t, _req, res) => {
    if (paused) return;
    paused = true;
    res.pause();
    setTimeout(() => res.resume(), 800);
  });
  const evs = events(r.body);
  const out = evs.filter((e) => e.event === 'stdout').map((e) => e.data.data as string);
  assert.equal(out.join('').length, size);
  assert.deepEqual(evs.at(-1), { event: 'exit', data: { exitCode: 0, timedOut: false } });
});

test('a paused reader holds the command back instead of filling memory', async () => {
  // Far more than the socket buffers and the stream's own allowance can hold.
  const size = 32 * 1024 * 1024;
  const marker = path.join(scratch, 'done');
  let paused = false;
  let received = 0;
  const r = request('/exec/stream', JSON.stringify({ command: `head -c ${size} /dev/zero | tr '\\0' x; touch ${marker}` }), (_t, _req, res) => {
    if (paused) return;
    paused = true;
    res.pause();
    setTimeout(() => {
      // Still paused: the command must not have got all its output out.
      received = fs.existsSync(marker) ? -1 : 0;
      res.resume();
    }, 3000);
  });
  const reply = await r;
  assert.equal(received, 0, 'the command finished while nobody read: its output was buffered');
  const out = events(reply.body).filter((e) => e.event === 'stdout').map((e) => (e.data.data as string).length);
  assert.equal(out.reduce((a, b) => a + b, 0), size);
});

test('keep-alive stays the default for a stream', async () => {
  const r = await post('{"command":"true"}');
  assert.equal(r.headers.connection, 'keep-alive');
});

test('a buffered client that hangs up has the whole process group killed at once', async () => {
  const pidFile = path.join(scratch, 'gone.pid');
  const req = http.request({ host: '127.0.0.1', port, method: 'POST', path: '/exec', headers: withSecret() });
  req.on('error', () => undefined);
  req.end(JSON.stringify({ command: `sleep 60 | grep x & echo $! > ${pidFile}; wait`, timeoutSec: 120 }));
  await waitFor(() => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').endsWith('\n'));
  const grep = Number(fs.readFileSync(pidFile, 'utf8').trim());
  assert.ok(isAlive(grep));
  req.destroy();
  assert.ok(await waitGone(grep, 2000), 'the pipeline is gone soon after the hang-up');
});

test('a client that hangs up kills the whole process group', async () => {
  let grep = 0;
  await post(JSON.stringify({ command: 'sleep 60 | grep x & echo $!; wait' }), (soFar, req) => {
    const m = /"data":"(\d+)\\n"/.exec(soFar);
    if (m && !grep) {
      grep = Number(m[1]);
      req.destroy();
    }
  }).catch(() => undefined);
  assert.ok(grep > 1);
  assert.ok(await waitGone(grep), 'the pipeline is gone after the hang-up');
});

test('a background process holding the pipes does not hold the stream open', async () => {
  const started = Date.now();
  const evs = events((await post(JSON.stringify({ command: 'sleep 30 & echo $!' }))).body);
  assert.ok(Number(evs[1].data.data) > 1, 'the background process started');
  assert.ok(Date.now() - started < 5000);
  assert.deepEqual(evs.at(-1), { event: 'exit', data: { exitCode: 0, timedOut: false } });
});
