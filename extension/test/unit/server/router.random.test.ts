// Random requests against the real router, queue and screenshot store: the
// answer each gets follows from how it was made (which secret, which headers,
// which path, which body), and the server keeps serving.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import * as os from 'node:os';
import * as path from 'node:path';
import { EventQueue, queueRoutes } from '../../../src/ops/queue';
import { pasteStoreRoutes } from '../../../src/ops/pasteStore';
import { createRequestHandler, STRANGER_HEALTH } from '../../../src/server/router';
import type { Route } from '../../../src/server/routeTypes';
import { rawRequest, TEST_SECRET } from '../../headless/httpClient';
import { forCases, seededRng, type Rng } from '../seeded';

const ECHO: Route = { kind: 'json', methods: ['GET', 'POST'], path: '/echo', handle: async (p) => ({ ok: true, params: p }) };

/** The routes by "METHOD path", as the server will find them. */
function served(routes: Route[]): Map<string, Route> {
  const m = new Map<string, Route>();
  for (const r of routes) for (const method of r.methods) m.set(`${method} ${r.path}`, r);
  return m;
}

interface Made {
  bytes: Buffer;
  method: string;
  /** The path the router will look up. */
  routed: string;
  /** Why the request checks must turn it away (and with which status), if they must. */
  refused: { status: number; why: string } | null;
  /** Answered without the secret and without routing (the health probe). */
  stranger: boolean;
  body: string | undefined;
}

const PATHS = ['/queue/push', '/queue/pull', '/queue/status', '/queue/clear', '/paste-screenshot', '/echo', '/health', '/', '/nope'];

/** Every byte escaped: any text, lone surrogates included, as a query part. */
function pct(text: string): string {
  return Array.from(Buffer.from(text, 'utf8'), (b) => `%${b.toString(16).padStart(2, '0')}`).join('');
}

function makeRequest(rng: Rng, port: number): Made {
  const method = rng.pick(['GET', 'POST', 'POST', 'POST', 'OPTIONS', 'PUT', 'DELETE']);
  const base = rng.pick(PATHS);
  // Each way of writing the target, and the path the router makes of it.
  const [target, routed] = rng.pick<[string, string]>([
    [base, base],
    [`${base}?${pct(rng.text(6))}=${pct(rng.text(6))}&max=${rng.int(3000)}&peek=${rng.pick(['1', 'true', 'no'])}`, base],
    [`/.${base}`, base],
    [`/a/..${base}`, base],
    [`/${base}`, `/${base}`],
    [`${base}/`, `${base}/`],
    [base.toUpperCase(), base.toUpperCase()],
    [`http://127.0.0.1:${port}${base}`, base],
  ]);

  const host = rng.pick<[string | null, boolean]>([
    [`127.0.0.1:${port}`, true],
    ['localhost', true],
    ['[::1]:8821', true],
    ['127.9.9.9', true],
    ['evil.example', false],
    ['127.0.0.1.evil.example:80', false],
    ['', false],
    [null, false],
  ]);
  const [hostValue, loopback] = host;
  const origin = rng.pick<[string | undefined, boolean]>([
    [undefined, false],
    [undefined, false],
    [hostValue ? `http://${hostValue}` : undefined, false],
    // The same origin as the Host evil.example: not foreign, only off-loopback.
    ['http://evil.example', hostValue !== 'evil.example'],
    ['null', true],
    [`http://localhost:1`, hostValue !== 'localhost:1'],
  ]);
  const [originValue, foreignOrigin] = origin;
  const site = rng.pick<[string | undefined, boolean]>([
    [undefined, true],
    [undefined, true],
    ['none', true],
    ['same-origin', true],
    ['same-site', false],
    ['cross-site', false],
    [rng.text(5).replace(/[^a-z-]/g, 'x') || 'x', false],
  ]);
  // Mostly the right secret, so the other checks get their turn.
  const secret = rng.pick<string | undefined>([TEST_SECRET, TEST_SECRET, TEST_SECRET, undefined, TEST_SECRET.replace(/.$/, '0'), TEST_SECRET.slice(1), '']);

  let body: string | undefined;
  if (method === 'POST' || rng.chance(0.1)) {
    body = rng.pick([
      () => '',
      () => ' \n',
      () => JSON.stringify(rng.json(4)),
      () => JSON.stringify({ topic: rng.json(1), type: rng.json(1), payload: rng.json(4), ttlSec: rng.json(0), max: rng.json(0), peek: rng.json(0) }),
      () => {
        const depth = rng.pick([64, 65, 65 + rng.int(3000)]);
        return `{"payload":${'['.repeat(depth)}${']'.repeat(depth)}}`;
      },
      () => rng.text(40),
      () => '{"topic":"a"',
    ])();
  }

  const lines = [`${method} ${target} HTTP/1.1`];
  if (hostValue !== null) lines.push(`Host: ${hostValue}`);
  if (originValue !== undefined) lines.push(`Origin: ${originValue}`);
  if (secret !== undefined) lines.push(`X-Tovi-Secret: ${secret}`);
  if (site[0] !== undefined) lines.push(`Sec-Fetch-Site: ${site[0]}`);
  if (rng.chance(0.3)) lines.push(`Content-Type: ${rng.pick(['application/json', 'image/png', 'text/plain', 'image/jpeg'])}`);
  const payload = body === undefined ? undefined : Buffer.from(body);
  const chunked = payload !== undefined && rng.chance(0.2);
  if (chunked) lines.push('Transfer-Encoding: chunked');
  else if (payload !== undefined) lines.push(`Content-Length: ${payload.length}`);
  lines.push('Connection: close', '', '');
  const head = Buffer.from(lines.join('\r\n'));
  let bytes = head;
  if (payload !== undefined) {
    bytes = chunked
      ? Buffer.concat([head, ...(payload.length > 0 ? [Buffer.from(`${payload.length.toString(16)}\r\n`), payload, Buffer.from('\r\n')] : []), Buffer.from('0\r\n\r\n')])
      : Buffer.concat([head, payload]);
  }

  const upload = method === 'POST' && routed === '/paste-screenshot';
  const stranger = secret === undefined && method === 'GET' && routed === '/health';
  let why: string | null = null;
  let status = 403;
  if (secret !== undefined && secret !== TEST_SECRET) [why, status] = ['a wrong secret', 401];
  else if (secret === undefined && !upload) [why, status] = ['no secret', 401];
  else if (secret === undefined && !loopback && originValue === undefined) why = `an upload without the secret from Host ${hostValue}`;
  else if (foreignOrigin && originValue !== undefined) why = 'foreign Origin';
  else if (!site[1]) why = `Sec-Fetch-Site ${site[0]}`;
  else if (!loopback && !upload) why = `Host ${hostValue}`;
  const refused = stranger || why === null ? null : { status, why };
  return { bytes, method, routed, refused, stranger, body };
}

test('random requests get the answer their headers, path and body call for, and the server keeps serving', async (t) => {
  const rng = seededRng(t);
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'router-random-'));
  const queue = new EventQueue(path.join(dir, 'queue.json'));
  const routes: Route[] = [...queueRoutes(queue), ...pasteStoreRoutes({ dir: path.join(dir, 'shots') }), ECHO];
  const table = served(routes);
  const ran: string[] = [];
  // As the extension serves: a request without Host reaches the checks.
  const server = http.createServer({ requireHostHeader: false }, createRequestHandler(routes, { secret: TEST_SECRET, observe: (e) => ran.push(`${e.method} ${e.path}`) }));
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const port = (server.address() as AddressInfo).port;
  try {
    await forCases(rng, 250, async () => {
      const req = makeRequest(rng, port);
      ran.length = 0;
      const a = await rawRequest(port, req.bytes, 10000);
      const what = `${req.bytes.subarray(0, 300).toString()}\n→ ${a.status} ${a.body.slice(0, 200)}`;
      if (req.method === 'OPTIONS') {
        assert.equal(a.status, 204, what);
        return;
      }
      if (a.status >= 400) assert.equal(typeof (a.json as { error?: unknown } | undefined)?.error, 'string', what);
      else assert.equal(typeof a.json, 'object', what);
      if (req.stranger) {
        assert.deepEqual([a.status, a.json], [200, STRANGER_HEALTH], what);
        return;
      }
      if (req.refused !== null) {
        assert.equal(a.status, req.refused.status, `${req.refused.why} must be refused\n${what}`);
        assert.deepEqual(ran, [], `no operation runs for a refused request\n${what}`);
        return;
      }
      const route = table.get(`${req.method} ${req.routed}`);
      if (route === undefined) {
        assert.equal(a.status, 404, what);
        return;
      }
      const text = req.method === 'POST' ? (req.body ?? '') : '';
      if (route.kind === 'raw') {
        // The random bodies are text: the upload keeps images only.
        assert.equal(a.status, text.length === 0 ? 400 : 415, what);
        return;
      }
      let parsed: unknown = {};
      if (text.trim() !== '') {
        try {
          parsed = JSON.parse(text);
        } catch {
          assert.equal(a.status, 500, `a body that is not JSON\n${what}`);
          return;
        }
      }
      if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
        assert.equal(a.status, 400, what);
        return;
      }
      assert.deepEqual(ran, [`${req.method} ${req.routed}`], what);
      const deep = /^\{"payload":\[{65}/.test(text);
      assert.equal(a.status, route.path === '/queue/push' && deep ? 400 : 200, what);
    });
    // Still serving, and the queue file holds what the queue does.
    const status = await rawRequest(port, `GET /queue/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tovi-Secret: ${TEST_SECRET}\r\nConnection: close\r\n\r\n`);
    assert.equal(status.status, 200);
    await queue.clear({ topic: 'none' });
    assert.equal((JSON.parse(fs.readFileSync(path.join(dir, 'queue.json'), 'utf8')) as unknown[]).length, (status.json as { depth: number }).depth);
  } finally {
    await new Promise<void>((resolve) => server.close(() => resolve()));
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
