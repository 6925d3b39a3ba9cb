import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as http from 'node:http';
import * as net from 'node:net';
import type { AddressInfo } from 'node:net';
import { createRequestHandler, invokeRoute, isLoopbackHost, parseQuery, sameOrigin, splitTarget } from '../../../src/server/router';
import type { Params, Route } from '../../../src/server/routeTypes';
import { rawRequest, request } from '../../headless/httpClient';

const calls: { path: string; params: Params }[] = [];
let lateFailures = 0;
let goneSeen = 0;

const routes: Route[] = [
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
  server = http.createServer(createRequestHandler(routes, { onLateFailure: () => (lateFailures += 1) }));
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
    const a = await rawRequest(port, 'GET /echo HTTP/1.0\r\n\r\n');
    assert.equal(a.status, 403);
  });

  test('helpers', () => {
    assert.equal(sameOrigin('https://x.example', 'X.example:443'), true);
    assert.equal(sameOrigin('http://x.example', 'x.example:8080'), false);
    assert.equal(isLoopbackHost('127.0.0.256'), false);
    assert.equal(isLoopbackHost('localhost:abc'), false);
  });
});

describe('body size', () => {
  test('a JSON body declared above 8 MiB is refused with 413', async () => {
    const a = await rawRequest(
      port,
      `POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ${8 * 1024 * 1024 + 1}\r\nConnection: close\r\n\r\n{}`,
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
      socket.write('POST /until-gone HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}');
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
