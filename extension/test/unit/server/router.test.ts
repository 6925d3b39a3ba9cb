import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as http from 'node:http';
import * as net from 'node:net';
import type { AddressInfo } from 'node:net';
import {
  createRequestHandler,
  invokeRoute,
  isLoopbackHost,
  jsonText,
  MISSING_SECRET,
  OPEN_UPLOADS_AT_ONCE,
  OPEN_UPLOADS_BUSY,
  parseQuery,
  sameOrigin,
  splitTarget,
  STRANGER_HEALTH,
  WRONG_SECRET,
} from '../../../src/server/router';
import type { Params, Route } from '../../../src/server/routeTypes';
import { inLine } from '../../../src/server/outsideText';
import { secretMatcher } from '../../../src/server/secret';
import { rawRequest, request as send, TEST_SECRET, type RequestOptions } from '../../headless/httpClient';

/** A request as the program makes it: with the secret, unless the case says otherwise. */
const request = (port: number, method: string, target: string, opts: RequestOptions = {}) => send(port, method, target, { secret: TEST_SECRET, ...opts });
const SECRET_LINE = `X-Tovi-Secret: ${TEST_SECRET}\r\n`;

const calls: { path: string; params: Params }[] = [];
/** Each request that reached an operation, as "METHOD path". */
const ran: string[] = [];
let lateFailures = 0;
let goneSeen = 0;

const routes: Route[] = [
  { kind: 'json', methods: ['GET'], path: '/health', handle: async () => ({ ok: true, extension: 'tovi-vscode', pid: process.pid, verbs: ['echo'] }) },
  { kind: 'json', methods: ['GET', 'POST'], path: '/echo', handle: async (p) => ({ ok: true, params: p }) },
  { kind: 'json', methods: ['GET'], path: '/only-get', handle: async () => ({ ok: true }) },
  { kind: 'json', methods: ['POST'], path: '/refuse', handle: async () => ({ error: 'bad input' }) },
  { kind: 'json', methods: ['POST'], path: '/ok-and-error', handle: async () => ({ ok: true, error: 'ENOENT' }) },
  { kind: 'json', methods: ['POST'], path: '/empty-error', handle: async () => ({ ok: true, error: '' }) },
  {
    kind: 'json',
    methods: ['POST'],
    path: '/throw',
    handle: async () => {
      throw new Error('boom');
    },
  },
  {
    kind: 'json',
    methods: ['POST'],
    path: '/throw-sync',
    handle: () => {
      throw new Error('sync boom');
    },
  },
  {
    kind: 'json',
    methods: ['POST'],
    path: '/timed-out-inside',
    handle: async () => {
      throw new Error('connect ETIMEDOUT: request timed out');
    },
  },
  {
    kind: 'json',
    methods: ['POST'],
    path: '/slow',
    timeoutMs: (p) => Number(p.limit ?? 50),
    handle: (p) =>
      new Promise((resolve, reject) => {
        calls.push({ path: '/slow', params: p });
        setTimeout(() => (p.failLate ? reject(new Error('late')) : resolve({ ok: true, late: true })), 150);
      }),
  },
  {
    kind: 'json',
    methods: ['POST'],
    path: '/until-gone',
    timeoutMs: () => 10_000,
    handle: (p, request) =>
      new Promise((resolve) => {
        const signal = request?.clientGone;
        signal?.addEventListener('abort', () => {
          goneSeen += 1;
          resolve({ ok: true });
        });
        // An answered request must not look gone afterwards.
        if (p.answer) setTimeout(() => resolve({ ok: true, aborted: signal?.aborted }), 10);
      }),
  },
  {
    kind: 'raw',
    methods: ['POST'],
    path: '/stream-breaks',
    handle: async (_req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/event-stream' });
      res.write('event: start\ndata: {}\n\n');
      throw new Error('broke mid-stream');
    },
  },
  {
    kind: 'raw',
    methods: ['POST'],
    path: '/raw-fails',
    handle: async () => {
      throw new Error('disk full');
    },
  },
  {
    kind: 'raw',
    methods: ['POST'],
    path: '/paste-screenshot',
    maxBodyBytes: 16,
    handle: async (_req, res, body, params) => {
      calls.push({ path: '/paste-screenshot', params });
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, size: body.length }));
    },
  },
];

let server: http.Server;
let port = 0;

before(async () => {
  const options = { secret: TEST_SECRET, onLateFailure: () => (lateFailures += 1), observe: (e: { method: string; path: string }) => ran.push(`${e.method} ${e.path}`) };
  server = http.createServer(createRequestHandler(routes, options));
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  port = (server.address() as AddressInfo).port;
});
after(() => server.close());

describe('status rules', () => {
  const cases: { name: string; method: string; target: string; body?: string; status: number; json?: unknown }[] = [
    { name: 'OPTIONS answers 204 on any path', method: 'OPTIONS', target: '/anything', status: 204 },
    {
      name: 'unknown method and path is 404 without the query',
      method: 'POST',
      target: '/health?x=1',
      status: 404,
      json: { error: 'not found', method: 'POST', url: '/health' },
    },
    {
      name: 'a known path under the wrong method is 404',
      method: 'POST',
      target: '/only-get',
      status: 404,
      json: { error: 'not found', method: 'POST', url: '/only-get' },
    },
    {
      name: 'the upload path answers POST only',
      method: 'GET',
      target: '/paste-screenshot',
      status: 404,
      json: { error: 'not found', method: 'GET', url: '/paste-screenshot' },
    },
    { name: 'paths match case-sensitively', method: 'GET', target: '/ECHO', status: 404 },
    { name: 'no trailing-slash variant', method: 'GET', target: '/echo/', status: 404 },
    {
      name: 'other methods are 404',
      method: 'DELETE',
      target: '/echo',
      status: 404,
      json: { error: 'not found', method: 'DELETE', url: '/echo' },
    },
    { name: 'result with error is 400', method: 'POST', target: '/refuse', status: 400, json: { error: 'bad input' } },
    { name: 'ok plus error is still 400', method: 'POST', target: '/ok-and-error', status: 400 },
    { name: 'an empty error does not count', method: 'POST', target: '/empty-error', status: 200 },
    { name: 'a throwing operation is 500', method: 'POST', target: '/throw', status: 500, json: { error: 'boom' } },
    { name: 'a synchronous throw is 500', method: 'POST', target: '/throw-sync', status: 500, json: { error: 'sync boom' } },
    {
      name: 'a "timed out" failure is the fired answer',
      method: 'POST',
      target: '/timed-out-inside',
      status: 200,
      json: { ok: true, note: 'command fired but response timed out' },
    },
    { name: 'invalid JSON body is 500', method: 'POST', target: '/echo', body: '{', status: 500 },
    // The parser's message quotes the body: its words never make it the fired answer.
    { name: 'invalid JSON that reads "timed out" is still 500', method: 'POST', target: '/echo', body: '{"a": timed out}', status: 500 },
    {
      name: 'a JSON body that is not an object is refused',
      method: 'POST',
      target: '/echo',
      body: '[1,2]',
      status: 400,
      json: { error: 'request body must be a JSON object' },
    },
    { name: 'a JSON null body is refused', method: 'POST', target: '/echo', body: 'null', status: 400 },
    { name: 'a blank body is an empty object', method: 'POST', target: '/echo', body: ' \n ', status: 200, json: { ok: true, params: {} } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const a = await request(port, c.method, c.target, { body: c.body });
      assert.equal(a.status, c.status, a.body);
      if (c.status === 204) assert.equal(a.body, '');
      if (c.json !== undefined) assert.deepEqual(a.json, c.json);
      if (c.status !== 204) assert.equal(a.headers['content-type'], 'application/json');
      assert.equal(a.headers['access-control-allow-origin'], undefined);
    });
  }

  test('answers are compact JSON', async () => {
    const a = await request(port, 'POST', '/echo', { body: '{"a": [1, 2], "b": {"c": null}}' });
    assert.equal(a.body, '{"ok":true,"params":{"a":[1,2],"b":{"c":null}}}');
  });
});

describe('parameters', () => {
  test('body members win over query keys, which fill the rest', async () => {
    const a = await request(port, 'POST', '/echo?topic=q&max=5', { body: '{"topic":"b"}' });
    assert.deepEqual(a.json, { ok: true, params: { topic: 'b', max: '5' } });
  });

  test('query is form-decoded and the first occurrence of a key counts', async () => {
    const a = await request(port, 'GET', '/echo?key=a+b%20c&key=second&u=%E2%9C%93&empty=');
    assert.deepEqual(a.json, { ok: true, params: { key: 'a b c', u: '✓', empty: '' } });
  });

  test('a GET body is not read', async () => {
    const a = await request(port, 'GET', '/echo?k=v', { body: '{"k":"from-body","x":1}' });
    assert.deepEqual(a.json, { ok: true, params: { k: 'v' } });
  });

  test('__proto__ in the query stays a plain member', async () => {
    const a = await request(port, 'GET', '/echo?__proto__=x&constructor=y');
    assert.deepEqual(a.json, JSON.parse('{"ok":true,"params":{"__proto__":"x","constructor":"y"}}'));
    assert.equal(({} as Record<string, unknown>).x, undefined);
  });

  test('dot segments are resolved, a leading double slash is a path', async () => {
    assert.equal((await request(port, 'GET', '/a/../echo')).status, 200);
    const a = await request(port, 'GET', '//echo');
    assert.deepEqual(a.json, { error: 'not found', method: 'GET', url: '//echo' });
  });

  test('splitTarget keeps percent escapes', () => {
    assert.deepEqual(splitTarget('/a%2Fb/./c?x=1'), { path: '/a%2Fb/c', query: 'x=1' });
    assert.deepEqual(splitTarget(undefined), { path: '/', query: '' });
  });

  test('splitTarget answers what the URL parser makes of a target, whichever character it holds', () => {
    const parsed = (target: string): { path: string; query: string } => {
      const url = new URL(`http://bridge.invalid${target}`);
      return { path: url.pathname, query: url.search.slice(1) };
    };
    const chars = [...Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i)), '\t', '\u00e9', '\u2713'];
    const shapes = (c: string): string[] => [`/a${c}b`, `/${c}`, `/${c}${c}`, `/a/${c}/b`, `/q?a${c}b`, `/q?${c}`, `/q?k=${c}&v=1`, `/a${c}b?x=1`];
    const targets = ['/', '/health', '/exec/stream', '/queue/pull?waitSec=5&max=3', '/q?', '/q??', '/a/../b', '/a/%2e%2e/b', '//x', '/a//b', ...chars.flatMap(shapes)];
    for (const t of targets) assert.deepEqual(splitTarget(t), parsed(t), JSON.stringify(t));
  });

  test('parseQuery decodes + and bad escapes without throwing', () => {
    assert.deepEqual(parseQuery('a=1+2&b=%zz&c=%FF'), { a: '1 2', b: '%zz', c: '\uFFFD' });
  });
});

describe('handler time limit', () => {
  test('a slow operation gets the fired answer and still runs to its end', async () => {
    calls.length = 0;
    const a = await request(port, 'POST', '/slow', { body: '{"limit":30}' });
    assert.deepEqual(a.json, { ok: true, note: 'command fired but response timed out' });
    assert.deepEqual(calls.map((c) => c.params), [{ limit: 30 }]);
  });

  test('the route chooses its own limit from the parameters', async () => {
    const a = await request(port, 'POST', '/slow', { body: '{"limit":2000}' });
    assert.deepEqual(a.json, { ok: true, late: true });
  });

  test('a late failure after the answer is caught, not left unhandled', async () => {
    const before = lateFailures;
    const a = await request(port, 'POST', '/slow', { body: '{"limit":20,"failLate":true}' });
    assert.equal(a.status, 200);
    await new Promise((r) => setTimeout(r, 250));
    assert.equal(lateFailures, before + 1);
  });
});

describe('request checks', () => {
  const cases: { name: string; target: string; method?: string; host?: string | null; origin?: string; fetchSite?: string; status: number }[] = [
    { name: 'same-origin Origin passes', target: '/echo', origin: 'http://127.0.0.1:PORT', status: 200 },
    { name: 'Origin of another site is refused', target: '/echo', origin: 'http://evil.example', status: 403 },
    { name: 'Origin on another port is refused', target: '/echo', origin: 'http://127.0.0.1:1', status: 403 },
    { name: 'opaque Origin "null" is refused', target: '/echo', origin: 'null', status: 403 },
    { name: 'a cross-site GET without Origin is refused', target: '/echo', fetchSite: 'cross-site', status: 403 },
    { name: 'a page on another loopback port (same-site) is refused', target: '/echo', fetchSite: 'same-site', status: 403 },
    { name: 'an unknown Sec-Fetch-Site is refused', target: '/echo', fetchSite: 'bogus', status: 403 },
    { name: 'a same-origin fetch passes', target: '/echo', fetchSite: 'same-origin', status: 200 },
    { name: 'a request no page made (none) passes', target: '/echo', fetchSite: 'none', status: 200 },
    { name: 'localhost Host passes', target: '/echo', host: 'localhost:9', status: 200 },
    { name: 'IPv6 loopback Host passes', target: '/echo', host: '[::1]:9', status: 200 },
    { name: 'any 127/8 Host passes', target: '/echo', host: '127.4.5.6', status: 200 },
    { name: 'a rebound name is refused', target: '/echo', host: 'attacker.example:8821', status: 403 },
    { name: 'a look-alike name is refused', target: '/echo', host: '127.0.0.1.evil.example', status: 403 },
    { name: 'the upload passes under code-server\'s host', target: '/paste-screenshot', method: 'POST', host: 'ws.example:8080', status: 200 },
    {
      name: 'the upload from the editor page passes',
      target: '/paste-screenshot',
      method: 'POST',
      host: 'ws.example',
      origin: 'https://ws.example',
      status: 200,
    },
    {
      name: 'the upload from another site is refused',
      target: '/paste-screenshot',
      method: 'POST',
      host: 'ws.example:8080',
      origin: 'http://evil.example',
      status: 403,
    },
    { name: 'only POST of the upload is exempt', target: '/paste-screenshot', method: 'GET', host: 'ws.example', status: 403 },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      calls.length = 0;
      const headers: Record<string, string> = {};
      if (c.origin) headers.Origin = c.origin.replace('PORT', String(port));
      if (c.fetchSite) headers['Sec-Fetch-Site'] = c.fetchSite;
      const a = await request(port, c.method ?? 'GET', c.target, { host: c.host, headers, body: c.method === 'POST' ? 'img' : undefined });
      assert.equal(a.status, c.status, a.body);
      if (c.status === 403) {
        assert.equal(typeof (a.json as { error?: unknown }).error, 'string');
        assert.equal(calls.length, 0, 'no operation runs');
      }
    });
  }

  test('a request without Host is refused', async () => {
    const a = await rawRequest(port, `GET /echo HTTP/1.0\r\n${SECRET_LINE}\r\n`);
    assert.equal(a.status, 403);
  });

  test('helpers', () => {
    assert.equal(sameOrigin('https://x.example', 'X.example:443'), true);
    assert.equal(sameOrigin('http://x.example', 'x.example:8080'), false);
    // The last answer is kept: hosts that alternate each get their own.
    for (const [host, loopback] of [
      ['127.0.0.1:8821', true],
      ['127.0.0.256', false],
      ['127.0.0.1:8821', true],
      ['localhost:abc', false],
      ['localhost:abc', false],
      ['[::1]', true],
      ['attacker.example', false],
    ] as const) {
      assert.equal(isLoopbackHost(host), loopback, host);
    }
  });
});

describe('the secret', () => {
  const wrongSecrets: [string, string | undefined, string][] = [
    ['no secret', undefined, MISSING_SECRET],
    ['a wrong secret', TEST_SECRET.replace(/^./, 'f'), WRONG_SECRET],
    ['the secret in capitals', TEST_SECRET.toUpperCase(), WRONG_SECRET],
    ['a prefix of the secret', TEST_SECRET.slice(0, 32), WRONG_SECRET],
    ['the secret and more', `${TEST_SECRET}0`, WRONG_SECRET],
    ['an empty header', '', WRONG_SECRET],
  ];
  // What a page or another local user could add to look like the program.
  const forged = (): Record<string, string> => ({ Origin: `http://127.0.0.1:${port}`, 'Sec-Fetch-Site': 'same-origin' });
  // The two that pass without a header have tables of their own below.
  const exempt = new Set(['GET /health', 'POST /paste-screenshot']);
  const targets: [string, string][] = [...routes.flatMap((r) => r.methods.map((m): [string, string] => [m, r.path])), ['GET', '/nope'], ['DELETE', '/echo']];

  test('every request is refused with 401 without the right secret, before any body is read or operation runs', async () => {
    for (const [name, secret, error] of wrongSecrets) {
      for (const [method, target] of targets) {
        if (secret === undefined && exempt.has(`${method} ${target}`)) continue;
        for (const headers of [{}, forged()]) {
          ran.length = 0;
          calls.length = 0;
          const a = await send(port, method, `${target}?limit=1`, { secret, headers, body: method === 'POST' ? '{"command":"id"}' : undefined });
          const what = `${name}: ${method} ${target} ${JSON.stringify(headers)}`;
          assert.deepEqual([a.status, a.json], [401, { error }], what);
          assert.equal(a.headers.connection, 'close', what);
          assert.deepEqual([ran, calls], [[], []], `nothing ran: ${what}`);
        }
      }
    }
  });

  test('the comparison: exact bytes only, the same answer however often it is asked', () => {
    const matches = secretMatcher(TEST_SECRET);
    const cases: [string, string, boolean][] = [
      ['the secret', TEST_SECRET, true],
      ['the last character changed', TEST_SECRET.replace(/.$/, 'f'), false],
      ['capitals', TEST_SECRET.toUpperCase(), false],
      ['one character short', TEST_SECRET.slice(1), false],
      ['one character more', `${TEST_SECRET}0`, false],
      ['empty', '', false],
      // As many bytes as the secret from half as many characters.
      ['two-byte characters', '\u00e9'.repeat(TEST_SECRET.length / 2), false],
    ];
    // Twice over, interleaved: the buffer kept between calls must not carry anything over.
    for (const [name, given, expected] of [...cases, ...cases.reverse()]) assert.equal(matches(given), expected, name);
  });

  test('the right secret passes, whatever the case of the header name', async () => {
    for (const name of ['X-Tovi-Secret', 'x-tovi-secret', 'X-TOVI-SECRET']) {
      const a = await send(port, 'POST', '/echo', { headers: { [name]: TEST_SECRET }, body: '{"a":1}' });
      assert.deepEqual(a.json, { ok: true, params: { a: 1 } }, name);
    }
  });

  test('the health probe without the secret learns only that the service runs', async () => {
    ran.length = 0;
    for (const headers of [{}, { Origin: 'http://evil.example', 'Sec-Fetch-Site': 'cross-site' }] as Record<string, string>[]) {
      const a = await send(port, 'GET', '/health', { headers });
      assert.deepEqual([a.status, a.json], [200, STRANGER_HEALTH]);
      assert.deepEqual(Object.keys(a.json as object).sort(), ['ok', 'service']);
    }
    assert.deepEqual(STRANGER_HEALTH, { ok: true, service: 'tovi-vscode' });
    assert.deepEqual(ran, []);
    assert.equal((await send(port, 'GET', '/health', { secret: 'f'.repeat(64) })).status, 401);
    const full = await request(port, 'GET', '/health');
    assert.deepEqual(full.json, { ok: true, extension: 'tovi-vscode', pid: process.pid, verbs: ['echo'] });
  });

  // The editor's page posts pasted images without the secret: directly on
  // loopback, or through code-server's port proxy, which keeps its own Host.
  const uploads: { name: string; host?: string | null; origin?: string; site?: string; secret?: string; status: number }[] = [
    { name: 'loopback Host', status: 200 },
    { name: 'localhost Host', host: 'localhost:8821', status: 200 },
    { name: 'IPv6 loopback Host', host: '[::1]:8821', status: 200 },
    { name: 'loopback, same-origin page', origin: 'http://127.0.0.1:PORT', site: 'same-origin', status: 200 },
    { name: 'loopback, a request no page made', site: 'none', status: 200 },
    { name: 'the proxy: Origin equal to a non-loopback Host', host: 'ws.example:8080', origin: 'http://ws.example:8080', status: 200 },
    { name: 'the proxy over https, default port', host: 'ws.example', origin: 'https://ws.example', site: 'same-origin', status: 200 },
    { name: 'a non-loopback Host without Origin', host: 'ws.example:8080', status: 403 },
    { name: 'a foreign Origin on loopback', origin: 'http://evil.example', status: 403 },
    { name: 'an Origin on another port', host: 'ws.example:8080', origin: 'http://ws.example:8081', status: 403 },
    { name: 'an opaque Origin', origin: 'null', status: 403 },
    { name: 'a cross-site page', site: 'cross-site', status: 403 },
    { name: 'a page on another loopback port (same-site)', site: 'same-site', status: 403 },
    { name: 'the proxy, cross-site', host: 'ws.example:8080', origin: 'http://ws.example:8080', site: 'cross-site', status: 403 },
    { name: 'a wrong secret', secret: 'f'.repeat(64), status: 401 },
  ];
  for (const c of uploads) {
    test(`an upload without the secret: ${c.name} -> ${c.status}`, async () => {
      calls.length = 0;
      const headers: Record<string, string> = {};
      if (c.origin !== undefined) headers.Origin = c.origin.replace('PORT', String(port));
      if (c.site !== undefined) headers['Sec-Fetch-Site'] = c.site;
      const a = await send(port, 'POST', '/paste-screenshot', { host: c.host, headers, secret: c.secret, body: 'img' });
      assert.equal(a.status, c.status, a.body);
      if (c.status === 200) assert.deepEqual(a.json, { ok: true, size: 3 });
      else assert.deepEqual(calls, [], 'nothing stored');
    });
  }
});

describe('body size', () => {
  test('a JSON body declared above 8 MiB is refused with 413', async () => {
    const a = await rawRequest(
      port,
      `POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n${SECRET_LINE}Content-Length: ${8 * 1024 * 1024 + 1}\r\nConnection: close\r\n\r\n{}`,
    );
    assert.equal(a.status, 413);
    assert.match(String((a.json as { error: string }).error), /too large/);
  });

  test('a raw upload over its cap is refused while streaming', async () => {
    const chunk = 'x'.repeat(20);
    const a = await rawRequest(
      port,
      `POST /paste-screenshot HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n${chunk.length.toString(16)}\r\n${chunk}\r\n0\r\n\r\n`,
    );
    assert.equal(a.status, 413);
  });

  test('a client that hangs up mid-body runs nothing and the server goes on', async () => {
    calls.length = 0;
    await new Promise<void>((resolve) => {
      const socket = net.connect(port, '127.0.0.1', () => {
        socket.write('POST /paste-screenshot HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc');
        setTimeout(() => socket.destroy(), 20);
      });
      socket.on('close', () => resolve());
    });
    await new Promise((r) => setTimeout(r, 20));
    assert.equal(calls.length, 0);
    assert.equal((await request(port, 'GET', '/echo')).status, 200);
  });

  test('a raw upload at its cap passes with its bytes', async () => {
    const a = await request(port, 'POST', '/paste-screenshot?x=1', { body: 'y'.repeat(16) });
    assert.deepEqual(a.json, { ok: true, size: 16 });
  });
});

describe('client hang-up', () => {
  test('an operation learns that its client went away before the answer', async () => {
    goneSeen = 0;
    const socket = net.connect(port, '127.0.0.1', () => {
      socket.write(`POST /until-gone HTTP/1.1\r\nHost: 127.0.0.1\r\n${SECRET_LINE}Content-Length: 2\r\n\r\n{}`);
      setTimeout(() => socket.destroy(), 50);
    });
    const until = Date.now() + 2000;
    while (goneSeen === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
    assert.equal(goneSeen, 1);
  });

  test('an answered request is not taken for a hang-up', async () => {
    goneSeen = 0;
    const a = await request(port, 'POST', '/until-gone', { body: '{"answer":true}' });
    assert.deepEqual(a.json, { ok: true, aborted: false });
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(goneSeen, 0);
  });
});

describe('uploads without the secret', () => {
  test('two at a time; a third waits for neither and gets 503; with the secret there is no such limit', async () => {
    const held: (() => void)[] = [];
    const slow: Route[] = [
      {
        kind: 'raw',
        methods: ['POST'],
        path: '/paste-screenshot',
        handle: (_req, res) =>
          new Promise<void>((done) => {
            held.push(() => {
              res.writeHead(200, { 'Content-Type': 'application/json' });
              res.end('{"ok":true}');
              done();
            });
          }),
      },
    ];
    const s = http.createServer(createRequestHandler(slow, { secret: TEST_SECRET }));
    await new Promise<void>((r) => s.listen(0, '127.0.0.1', r));
    const p = (s.address() as AddressInfo).port;
    try {
      const upload = (secret?: string) => send(p, 'POST', '/paste-screenshot', { body: 'x', secret });
      const first = Array.from({ length: OPEN_UPLOADS_AT_ONCE }, () => upload());
      while (held.length < OPEN_UPLOADS_AT_ONCE) await new Promise((r) => setTimeout(r, 5));
      const refused = await upload();
      assert.deepEqual([refused.status, refused.json], [503, { error: OPEN_UPLOADS_BUSY }]);
      const owner = upload(TEST_SECRET);
      while (held.length < OPEN_UPLOADS_AT_ONCE + 1) await new Promise((r) => setTimeout(r, 5));
      held.splice(0).forEach((answer) => answer());
      assert.deepEqual((await Promise.all([...first, owner])).map((a) => a.status), [200, 200, 200]);
      const later = upload();
      while (held.length < 1) await new Promise((r) => setTimeout(r, 5));
      held.splice(0).forEach((answer) => answer());
      assert.equal((await later).status, 200, 'a slot is free again once an upload ends');
    } finally {
      await new Promise((r) => s.close(r));
    }
  });
});

describe('raw routes', () => {
  test('a failure before the answer is a JSON 500', async () => {
    const a = await request(port, 'POST', '/raw-fails', { body: 'x' });
    assert.equal(a.status, 500);
    assert.deepEqual(a.json, { error: 'disk full' });
  });

  test('a failure mid-answer ends the response instead of leaving it open', async () => {
    const a = await request(port, 'POST', '/stream-breaks', { body: '{}' });
    assert.equal(a.status, 200);
    assert.equal(a.body, 'event: start\ndata: {}\n\n');
  });
});

test('invokeRoute runs an operation and turns its error into a throw', async () => {
  assert.deepEqual(await invokeRoute(routes, 'POST', '/echo', { a: 1 }), { ok: true, params: { a: 1 } });
  await assert.rejects(invokeRoute(routes, 'POST', '/refuse'), /bad input/);
  await assert.rejects(invokeRoute(routes, 'POST', '/nope'), /not available/);
});

describe('answer text', () => {
  test('a lone surrogate becomes U+FFFD, so a strict reader takes the answer; every other text is as JSON.stringify writes it', () => {
    const cases: [unknown, string][] = [
      [{ s: 'a\ud83d' }, '{"s":"a\\ufffd"}'],
      [{ s: '\udc00b' }, '{"s":"\\ufffdb"}'],
      [{ s: '\ud83d\ud83d\ude00' }, '{"s":"\\ufffd😀"}'],
      [{ '\ud800': 1 }, '{"\\ufffd":1}'],
      [{ s: '😀' }, '{"s":"😀"}'],
      [{ s: '\\ud83d' }, '{"s":"\\\\ud83d"}'],
      [{ s: '\\\ud83d' }, '{"s":"\\\\\\ufffd"}'],
      [{ s: 'plain' }, '{"s":"plain"}'],
    ];
    for (const [body, want] of cases) assert.equal(jsonText(body), want, JSON.stringify(body));
  });

  test('outside text in an error keeps to one line', () => {
    const cases: [string, string][] = [
      ['App\nHint: forged', 'App Hint: forged'],
      ['a\r\nb\rc\u2028d\u2029e\u0085f', 'a b c d e f'],
      ['tab\tstays', 'tab\tstays'],
    ];
    for (const [text, want] of cases) assert.equal(inLine(text), want, JSON.stringify(text));
  });
});

