import { describe, test, after } from 'node:test';
import assert from 'node:assert/strict';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import { CallLog } from '../../fakes/callLog';
import { createFakeExtensionsDeps, FAKE_EXTENSIONS, type FakeExtensionsOptions } from '../../fakes/extensions';
import { extensionsRoutes, latestVersionPath, lookupLatestVersion, summarise } from '../../../src/ops/extensions';
import { call, trace } from './opsHelpers';

function setup(opts: FakeExtensionsOptions = {}) {
  const log = new CallLog();
  return { log, routes: extensionsRoutes(createFakeExtensionsDeps(log, opts)) };
}

describe('summaries', () => {
  const base = { isActive: false, extensionPath: '/x', runsAsUi: false };
  const cases: { packageJSON: unknown; id: string; displayName: string; version: string; builtin: boolean }[] = [
    { packageJSON: { displayName: 'Shown', name: 'n', version: '1.2.3' }, id: 'a.b', displayName: 'Shown', version: '1.2.3', builtin: false },
    { packageJSON: { name: 'n' }, id: 'a.b', displayName: 'n', version: '?', builtin: false },
    { packageJSON: { displayName: '', version: '' }, id: 'a.b', displayName: 'a.b', version: '?', builtin: false },
    { packageJSON: null, id: 'vscode.git', displayName: 'vscode.git', version: '?', builtin: true },
    { packageJSON: { isBuiltin: true }, id: 'ms.x', displayName: 'ms.x', version: '?', builtin: true },
    { packageJSON: { isBuiltin: 'yes' }, id: 'ms.x', displayName: 'ms.x', version: '?', builtin: false },
  ];
  for (const c of cases) {
    test(`${c.id} ${JSON.stringify(c.packageJSON)}`, () => {
      assert.deepEqual(summarise({ ...base, id: c.id, packageJSON: c.packageJSON }), {
        id: c.id,
        displayName: c.displayName,
        version: c.version,
        active: false,
        builtin: c.builtin,
        path: '/x',
      });
    });
  }
});

describe('GET /extensions', () => {
  const claude = summarise(FAKE_EXTENSIONS[1]!);

  test('the list leaves out built-ins unless all is set; ai is from every extension', async () => {
    const { routes } = setup();
    const plain = await call(routes, 'GET', '/extensions');
    assert.equal(plain.status, 200);
    assert.deepEqual(plain.body['ai'], { claude, codex: null, kimi: null });
    assert.deepEqual((plain.body['extensions'] as { id: string }[]).map((e) => e.id), ['anthropic.claude-code', 'tovi.tovi-vscode']);
    assert.equal(plain.body['count'], 2);

    for (const all of ['1', 'true', true]) {
      const every = await call(routes, 'GET', '/extensions', { all });
      assert.equal(every.body['count'], 3, String(all));
      assert.ok((every.body['extensions'] as { id: string }[]).some((e) => e.id.startsWith('vscode.')));
    }
    assert.equal((await call(routes, 'GET', '/extensions', { all: 'yes' })).body['count'], 2);
  });

  test('one installed extension, without the lookup', async () => {
    const { log, routes } = setup();
    const a = await call(routes, 'GET', '/extensions', { id: 'anthropic.claude-code' });
    assert.deepEqual(a, {
      status: 200,
      body: {
        ok: true,
        found: true,
        ...claude,
        description: 'Claude Code',
        extensionKind: 'workspace',
        latestVersion: null,
        updateAvailable: null,
      },
    });
    assert.equal(log.named('lookupLatestVersion').length, 0);
  });

  const latestCases: [Record<string, string> | undefined, string | null, boolean | null][] = [
    [{ 'anthropic.claude-code': '2.0.1' }, '2.0.1', false],
    [{ 'anthropic.claude-code': '2.1.0' }, '2.1.0', true],
    [undefined, null, null],
  ];
  for (const [latestVersions, latestVersion, updateAvailable] of latestCases) {
    test(`latest=1 with the registry answering ${JSON.stringify(latestVersion)}`, async () => {
      const { log, routes } = setup({ latestVersions });
      const a = await call(routes, 'GET', '/extensions', { id: 'anthropic.claude-code', latest: '1' });
      assert.equal(a.body['latestVersion'], latestVersion);
      assert.equal(a.body['updateAvailable'], updateAvailable);
      assert.deepEqual(trace(log), ['lookupLatestVersion "anthropic.claude-code"']);
    });
  }

  test('a UI extension reports its kind; an unknown id is found false with status 200', async () => {
    const ui = { ...FAKE_EXTENSIONS[1]!, id: 'ui.ext', runsAsUi: true };
    const { routes } = setup({ extensions: [ui] });
    assert.equal((await call(routes, 'GET', '/extensions', { id: 'ui.ext' })).body['extensionKind'], 'ui');
    assert.deepEqual(await call(routes, 'GET', '/extensions', { id: 'no.such', latest: '1' }), {
      status: 200,
      body: { ok: true, id: 'no.such', found: false },
    });
  });
});

describe('extension commands', () => {
  const cases: { path: string; params: Record<string, unknown>; body: Record<string, unknown>; calls: string[] }[] = [
    {
      path: '/extensions/search',
      params: { query: 'python' },
      body: { ok: true, query: 'python' },
      calls: ['executeCommand "workbench.extensions.search" "python"'],
    },
    {
      path: '/extensions/install',
      params: { id: 'ms-python.python' },
      body: { ok: true, id: 'ms-python.python' },
      calls: ['executeCommand "workbench.extensions.installExtension" "ms-python.python"'],
    },
    {
      path: '/extensions/update',
      params: { id: 'ms-python.python' },
      body: { ok: true, id: 'ms-python.python', note: 'update requested — new version activates on window reload' },
      calls: ['executeCommand "workbench.extensions.installExtension" "ms-python.python"'],
    },
    {
      path: '/extensions/update',
      params: { id: '' },
      body: { ok: true, all: true, note: 'update-all requested — new versions activate on window reload' },
      calls: [
        'executeCommand "workbench.extensions.action.checkForUpdates"',
        'executeCommand "workbench.extensions.action.updateAllExtensions"',
      ],
    },
  ];
  for (const c of cases) {
    test(`${c.path} ${JSON.stringify(c.params)}`, async () => {
      const { log, routes } = setup();
      assert.deepEqual(await call(routes, 'POST', c.path, c.params), { status: 200, body: c.body });
      assert.deepEqual(trace(log), c.calls);
    });
  }

  const refusals: [string, string][] = [
    ['/extensions/search', 'missing "query" field'],
    ['/extensions/install', 'missing "id" field'],
  ];
  for (const [path, error] of refusals) {
    test(`${path} without its parameter`, async () => {
      const { log, routes } = setup();
      assert.deepEqual(await call(routes, 'POST', path, {}), { status: 400, body: { error } });
      assert.equal(log.calls.length, 0);
    });
  }

  test('a failing install is a 500 with the editor message', async () => {
    const { routes } = setup({ failingCommands: { 'workbench.extensions.installExtension': 'Extension not found' } });
    assert.deepEqual(await call(routes, 'POST', '/extensions/install', { id: 'x.y' }), {
      status: 500,
      body: { error: 'Extension not found' },
    });
  });
});

describe('latest-version lookup', () => {
  test('latestVersionPath splits at the first dot and keeps the rest', () => {
    const cases: [string, string | undefined][] = [
      ['anthropic.claude-code', '/api/anthropic/claude-code/latest'],
      ['a.b.c.d', '/api/a/b.c.d/latest'],
      ['.name', undefined],
      ['ns.', undefined],
      ['nodot', undefined],
      ['a/../b.c', '/api/a%2F/.%2Fb.c/latest'],
    ];
    for (const [id, want] of cases) assert.equal(latestVersionPath(id), want, id);
  });

  // A stand-in registry: answers by path, or never answers at all.
  const requests: string[] = [];
  const server = http.createServer((req, res) => {
    requests.push(req.url ?? '');
    const answers: Record<string, [number, string]> = {
      '/api/good/ext/latest': [200, '{"version":"3.4.5"}'],
      '/api/dotted/name.with.dots/latest': [200, '{"version":"1.0.0"}'],
      '/api/empty/ext/latest': [200, '{"version":""}'],
      '/api/noversion/ext/latest': [200, '{"name":"x"}'],
      '/api/broken/ext/latest': [200, '{not json'],
      '/api/gone/ext/latest': [404, '{"error":"not found"}'],
    };
    const a = answers[req.url ?? ''];
    if (a === undefined) return; // hang: the lookup must abort on its own
    res.writeHead(a[0], { 'Content-Type': 'application/json' });
    res.end(a[1]);
  });
  const listening = new Promise<string>((resolve) =>
    server.listen(0, '127.0.0.1', () => resolve(`http://127.0.0.1:${(server.address() as AddressInfo).port}`)),
  );
  after(() => {
    server.closeAllConnections();
    server.close();
  });

  const cases: [string, string | null][] = [
    ['good.ext', '3.4.5'],
    ['dotted.name.with.dots', '1.0.0'],
    ['empty.ext', null],
    ['noversion.ext', null],
    ['broken.ext', null],
    ['gone.ext', null],
  ];
  for (const [id, want] of cases) {
    test(`${id} → ${JSON.stringify(want)}`, async () => {
      assert.equal(await lookupLatestVersion(id, await listening, 2000), want);
    });
  }

  test('a registry that never answers is abandoned at the time limit', async () => {
    const before = requests.length;
    assert.equal(await lookupLatestVersion('silent.ext', await listening, 100), null);
    assert.deepEqual(requests.slice(before), ['/api/silent/ext/latest']);
  });

  test('nothing listening and an id without a namespace give null', async () => {
    assert.equal(await lookupLatestVersion('good.ext', 'http://127.0.0.1:1', 2000), null);
    const before = requests.length;
    assert.equal(await lookupLatestVersion('.ext', await listening, 2000), null);
    assert.equal(requests.length, before, 'no request made');
  });
});
