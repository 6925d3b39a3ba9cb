// The route table as the extension and the headless bridge serve it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import * as os from 'node:os';
import * as path from 'node:path';
import { EventQueue } from '../../src/ops/queue';
import { allRoutes } from '../../src/routes';
import { createRequestHandler } from '../../src/server/router';
import type { Route } from '../../src/server/routeTypes';
import { CallLog } from '../fakes/callLog';
import { createFakeRouteDeps } from '../fakes/routeDeps';
import { request, TEST_SECRET } from '../headless/httpClient';

describe('the route table', () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'routes-test-'));
  let server: http.Server;
  let routes: Route[];
  let port = 0;

  before(async () => {
    routes = allRoutes(
      createFakeRouteDeps({
        log: new CallLog(),
        home,
        queue: new EventQueue(path.join(home, 'queue.json')),
        port: () => port,
        portFile: path.join(home, 'port.json'),
      }),
    );
    server = http.createServer(createRequestHandler(routes, { secret: TEST_SECRET }));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    port = (server.address() as AddressInfo).port;
  });
  after(() => {
    server.close();
    fs.rmSync(home, { recursive: true, force: true });
  });

  test('every route but /health serves a verb', () => {
    const without = routes.filter((r) => r.verb === undefined).map((r) => `${r.methods.join('|')} ${r.path}`);
    assert.deepEqual(without, ['GET /health']);
  });

  test('health reports exactly the verbs the router serves, in table order', async () => {
    const answer = await request(port, 'GET', '/health', { secret: TEST_SECRET });
    assert.equal(answer.status, 200);
    const reported = (answer.json as { verbs: string[] }).verbs;
    const served: string[] = [];
    for (const r of routes) if (r.verb !== undefined && !served.includes(r.verb)) served.push(r.verb);
    assert.deepEqual(reported, served);
    assert.equal(new Set(reported).size, reported.length, 'each verb once');
  });

  test('a route copied without a verb of its own shows up: only claude.context has two routes', () => {
    // `claude context` reads /claude/context, or with no --json opens /claude/context/view.
    const count = new Map<string, number>();
    for (const r of routes) if (r.verb !== undefined) count.set(r.verb, (count.get(r.verb) ?? 0) + 1);
    assert.deepEqual([...count].filter(([, n]) => n > 1), [['claude.context', 2]]);
  });
});
