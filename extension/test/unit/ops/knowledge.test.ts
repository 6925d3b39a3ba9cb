import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { CallLog } from '../../fakes/callLog';
import { createFakeKnowledgeDeps, type FakeKnowledgeOptions } from '../../fakes/knowledge';
import { CHECK_SEC, knowledgeRoutes, plainHover, settle, type RawRange } from '../../../src/ops/knowledge';
import { call, trace } from './opsHelpers';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-knowledge-'));
after(() => fs.rmSync(dir, { recursive: true, force: true }));
const file = (name: string, text: string): string => {
  const p = path.join(dir, name);
  fs.mkdirSync(path.dirname(p), { recursive: true });
  fs.writeFileSync(p, text);
  return p;
};
const app = file('src/app.ts', 'function add(a: number) {\n  return a;\n}\nadd(1);\n');
const other = file('src/lib/other.ts', 'export const x = 1;\n');
const json = file('b.json', '{\n');

const range = (line: number, character: number, endLine = line, endCharacter = character + 1): RawRange => ({
  start: { line, character },
  end: { line: endLine, character: endCharacter },
});

function setup(opts: FakeKnowledgeOptions = {}) {
  const log = new CallLog();
  const routes = knowledgeRoutes(createFakeKnowledgeDeps(log, opts));
  return { log, routes };
}

describe('diagnostics', () => {
  const held = [
    { path: json, items: [{ range: range(1, 0), severity: 0, message: 'Expected "}"', source: 'json', code: 1 }] },
    {
      path: app,
      items: [
        { range: range(3, 4), severity: 3, message: 'unused', code: { value: 6133, target: 'https://x' } },
        { range: range(0, 9, 0, 12), severity: 0, message: 'bad type', source: 'ts', code: '2322' },
        { range: range(0, 2), severity: 1, message: 'warn' },
      ],
    },
    { path: other, items: [{ range: range(0, 0), severity: 2, message: 'info', source: 'ts' }] },
  ];

  test('1-based, sorted by path and position, codes as text, severities named', async () => {
    const { routes } = setup({ diagnostics: held });
    const r = await call(routes, 'POST', '/diagnostics', {});
    assert.equal(r.status, 200);
    const rows = (r.body['diagnostics'] as Record<string, unknown>[]).map((d) => [
      path.relative(dir, d['path'] as string), d['line'], d['column'], d['endLine'], d['endColumn'], d['severity'], d['source'], d['code'],
    ]);
    assert.deepEqual(rows, [
      ['b.json', 2, 1, 2, 2, 'error', 'json', '1'],
      ['src/app.ts', 1, 3, 1, 4, 'warning', null, null],
      ['src/app.ts', 1, 10, 1, 13, 'error', 'ts', '2322'],
      ['src/app.ts', 4, 5, 4, 6, 'hint', null, '6133'],
      ['src/lib/other.ts', 1, 1, 1, 2, 'info', 'ts', null],
    ]);
    assert.equal('settled' in r.body, false);
  });

  test('paths: files and folders, missing ones named, not a list refused', async () => {
    const { routes } = setup({ diagnostics: held });
    const cases: [unknown, number, string[] | string][] = [
      [[path.join(dir, 'src/lib')], 200, ['src/lib/other.ts']],
      [[json, path.join(dir, 'src/lib/')], 200, ['b.json', 'src/lib/other.ts']],
      [[path.join(dir, 'gone.ts')], 400, `no such file: ${path.join(dir, 'gone.ts')}`],
      ['b.json', 400, '"paths" must be a list of paths'],
    ];
    for (const [paths, status, want] of cases) {
      const r = await call(routes, 'POST', '/diagnostics', { paths });
      assert.equal(r.status, status, JSON.stringify(paths));
      if (typeof want === 'string') assert.equal(r.body['error'], want);
      else assert.deepEqual([...new Set((r.body['diagnostics'] as { path: string }[]).map((d) => path.relative(dir, d.path)))], want);
    }
  });

  test('--wait opens a file not shown, waits for its first report, closes the tab again', async () => {
    const report = [{ range: range(0, 9), severity: 0, message: 'late', source: 'ts', code: 2322 }];
    const { routes, log } = setup({ reportOnShow: { [app]: report }, reportDelayMs: 30, tabs: [{ path: json, label: 'b.json', dirty: false, active: true, visible: true, group: 0, visibleRanges: [] }] });
    const r = await call(routes, 'POST', '/diagnostics', { paths: [app, json], wait: 5 });
    assert.equal(r.body['settled'], true);
    assert.deepEqual((r.body['diagnostics'] as { message: string }[]).map((d) => d.message), ['late']);
    assert.deepEqual(trace(log, 'showInBackground', 'closeTab'), [`showInBackground ${JSON.stringify(app)}`, `closeTab ${JSON.stringify(app)}`]);
  });

  test('settle: a report that never comes runs out the limit; an open file settles after the quiet time', async () => {
    const log = new CallLog();
    const deps = createFakeKnowledgeDeps(log);
    let t = Date.now();
    assert.equal(await settle(deps, [app], [app], 120, 20), false);
    assert.ok(Date.now() - t >= 100);
    t = Date.now();
    assert.equal(await settle(deps, [app], [], 2000, 20), true);
    assert.ok(Date.now() - t < 1000);
  });
});

describe('diagnostics of files without a current check, and freshness', () => {
  const report = [{ range: range(0, 9), severity: 0, message: 'late', source: 'ts', code: 2322 }];
  const shownJson = { path: json, label: 'b.json', dirty: false, active: true, visible: true, group: 0, visibleRanges: [] };

  test('a named file no tab shows is checked without --wait; one shown is answered as held', async () => {
    const { routes, log } = setup({ reportOnShow: { [app]: report }, reportDelayMs: 20, tabs: [shownJson] });
    const r = await call(routes, 'POST', '/diagnostics', { paths: [app, json] });
    assert.deepEqual([r.body['settled'], r.body['checked'], r.body['fresh']], [true, [app], true]);
    assert.deepEqual((r.body['diagnostics'] as { message: string }[]).map((d) => d.message), ['late']);
    assert.deepEqual(trace(log, 'showInBackground', 'closeTab').map((l) => l.split(' ')[0]), ['showInBackground', 'closeTab']);
    log.clear();
    const shown = await call(routes, 'POST', '/diagnostics', { paths: [json] });
    assert.deepEqual([shown.body['settled'], shown.body['checked']], [undefined, []]);
    assert.deepEqual(trace(log, 'showInBackground'), []);
  });

  test('the route gives a named file its check time, --wait or not', () => {
    const route = setup().routes.find((x) => x.path === '/diagnostics');
    assert.ok(route && route.kind === 'json' && route.timeoutMs);
    assert.ok(route.timeoutMs({ paths: ['/w/a.ts'] }) >= CHECK_SEC * 1000);
    assert.ok(route.timeoutMs({ paths: ['/w/a.ts'], wait: 0 }) >= CHECK_SEC * 1000);
    assert.ok(route.timeoutMs({ paths: ['/w/a.ts'], wait: 30 }) >= 30000);
  });

  test('settle: a file just opened that never gets a report counts as checked once the server answered and stayed silent', async () => {
    const deps = createFakeKnowledgeDeps(new CallLog());
    assert.equal(await settle(deps, [app], [app], 5000, 20, Promise.resolve(), 40), true);
    // Before the server answers, silence proves nothing.
    assert.equal(await settle(deps, [app], [app], 150, 20, new Promise(() => undefined), 40), false);
  });

  test('an older clean copy is read again before answering; unsaved changes are kept and reported', async () => {
    const cases: [string, Record<string, unknown>, string[], boolean, unknown[]][] = [
      ['older copy', { older: { [app]: 'old\n' } }, [`reread ${JSON.stringify(app)}`], true, []],
      ['unsaved', { unsaved: { [app]: 'mine\n' } }, [], false, [{ path: app, why: 'unsaved' }]],
      ['same as disk', { open: [app] }, [], true, []],
      ['not held', {}, [], true, []],
    ];
    for (const [name, documents, rereads, fresh, stale] of cases) {
      const { routes, log } = setup({ hovers: ['x'], documents });
      const r = await call(routes, 'POST', '/hover', { path: app, line: 1, column: 1 });
      assert.deepEqual([trace(log, 'reread'), r.body['fresh'], r.body['stale']], [rereads, fresh, stale], name);
    }
  });

  test('a file read again from disk gets a new check even when a tab shows it', async () => {
    const tab = { ...shownJson, path: app, label: 'app.ts' };
    const { routes, log } = setup({ reportOnShow: {}, tabs: [tab], documents: { older: { [app]: 'old\n' } } });
    const r = await call(routes, 'POST', '/diagnostics', { paths: [app] });
    assert.deepEqual([r.body['checked'], r.body['fresh']], [[app], true]);
    assert.deepEqual(trace(log, 'reread', 'showInBackground').map((l) => l.split(' ')[0]), ['reread']);
  });
});

describe('positions', () => {
  test('checked against the file: past the end is a bad position, malformed ones refused', async () => {
    const { routes, log } = setup({ definitions: [{ path: app, range: range(0, 9) }] });
    const cases: [Record<string, unknown>, string, string][] = [
      [{ line: 4, column: 1 }, 'ok', ''],
      [{ line: 4, column: 8 }, 'ok', ''],
      [{ line: 5, column: 1 }, 'ok', ''], // the empty line after the last line break
      [{ line: 6, column: 1 }, 'badPosition', `${app}:6:1: line 6 is past the end (the file has 5 lines)`],
      [{ line: 4, column: 9 }, 'badPosition', `${app}:4:9: column 9 is past the end of the line (7 characters)`],
      [{ line: 0, column: 1 }, 'error', '"line" and "column" must be whole numbers from 1'],
      [{ line: '2', column: 1 }, 'error', '"line" and "column" must be whole numbers from 1'],
      [{ line: 1, column: 1, path: path.join(dir, 'nope.ts') }, 'error', `no such file: ${path.join(dir, 'nope.ts')}`],
      [{ line: 1, column: 1, path: '' }, 'error', 'missing "path" field'],
    ];
    for (const [params, kind, message] of cases) {
      const r = await call(routes, 'POST', '/definition', { path: app, ...params });
      if (kind === 'ok') assert.equal(r.body['ok'], true, JSON.stringify(params));
      else assert.equal(r.body[kind], message, JSON.stringify(params));
    }
    // Only the valid ones reached the language server, 0-based.
    assert.deepEqual(trace(log, 'definitions').map((l) => l.split(' ').slice(2).join(' ')), [
      '{"line":3,"character":0}',
      '{"line":3,"character":7}',
      '{"line":4,"character":0}',
    ]);
  });

  test('references: sorted, each with its line text, cut at max with the total', async () => {
    const refs = [
      { path: app, range: range(3, 0) },
      { path: other, range: range(0, 13) },
      { path: app, range: range(0, 9) },
    ];
    const { routes } = setup({ references: refs });
    const r = await call(routes, 'POST', '/references', { path: app, line: 1, column: 10, max: 2 });
    assert.deepEqual(r.body['locations'], [
      { path: app, line: 1, column: 10, endLine: 1, endColumn: 11, text: 'function add(a: number) {' },
      { path: app, line: 4, column: 1, endLine: 4, endColumn: 2, text: 'add(1);' },
    ]);
    assert.equal(r.body['total'], 3);
    assert.equal(r.body['truncated'], true);
  });

  test('hover Markdown as plain text', async () => {
    assert.equal(plainHover('```typescript\nfunction add(a: number): number\n```\nAdds \\*one\\*.&nbsp;Done'), 'function add(a: number): number\nAdds *one*. Done');
    const { routes } = setup({ hovers: ['```ts\nconst x: 1\n```', '', 'docs'] });
    const r = await call(routes, 'POST', '/hover', { path: app, line: 1, column: 1 });
    assert.deepEqual(r.body, { ok: true, text: 'const x: 1\n\ndocs', contents: ['const x: 1', 'docs'], fresh: true, stale: [] });
  });
});

describe('symbols', () => {
  const tree = [
    { name: 'b', kind: 4, range: range(5, 0, 9, 1), children: [{ name: 'm', kind: 5, detail: '()', range: range(6, 2, 7, 3) }] },
    { name: 'add', kind: 11, range: range(0, 0, 2, 1), children: [] },
  ];

  test('a file: tree in source order, kinds named, cut after max in reading order', async () => {
    const { routes } = setup({ symbols: { [app]: tree } });
    const all = await call(routes, 'POST', '/symbols', { path: app });
    assert.deepEqual(all.body['symbols'], [
      { name: 'add', kind: 'function', detail: null, line: 1, endLine: 3, children: [] },
      { name: 'b', kind: 'class', detail: null, line: 6, endLine: 10, children: [{ name: 'm', kind: 'method', detail: '()', line: 7, endLine: 8, children: [] }] },
    ]);
    assert.equal(all.body['truncated'], false);
    const cut = await call(routes, 'POST', '/symbols', { path: app, max: 2 });
    assert.deepEqual((cut.body['symbols'] as { children: unknown[] }[]).map((s) => s.children.length), [0, 0]);
    assert.deepEqual([cut.body['total'], cut.body['truncated']], [3, true]);
  });

  test('the workspace: flat, with path and container', async () => {
    const { routes, log } = setup({ workspaceSymbols: [{ name: 'x', kind: 13, containerName: 'lib', path: other, range: range(0, 13) }] });
    const r = await call(routes, 'POST', '/symbols', { query: 'x' });
    assert.deepEqual(r.body['symbols'], [{ name: 'x', kind: 'constant', container: 'lib', path: other, line: 1, column: 14, endLine: 1, endColumn: 15 }]);
    assert.deepEqual(trace(log, 'workspaceSymbols'), ['workspaceSymbols "x"']);
  });
});

describe('editors and selection', () => {
  test('tabs with their visible lines, groups from 1', async () => {
    const { routes } = setup({
      tabs: [
        { path: app, label: 'app.ts', dirty: true, active: true, visible: true, group: 0, visibleRanges: [range(0, 0, 39, 0)] },
        { label: 'Settings', dirty: false, active: false, visible: true, group: 1, visibleRanges: [] },
      ],
    });
    const r = await call(routes, 'GET', '/editors');
    assert.deepEqual(r.body['tabs'], [
      { path: app, label: 'app.ts', dirty: true, active: true, visible: true, untitled: false, group: 1, visibleRanges: [{ line: 1, endLine: 40 }] },
      { path: null, label: 'Settings', dirty: false, active: false, visible: true, untitled: false, group: 2, visibleRanges: [] },
    ]);
  });

  test('selection: ranges and text; a bare cursor is an empty selection; no editor is an error', async () => {
    const active = { path: app, selections: [{ range: range(0, 9, 0, 12), text: 'add' }, { range: range(3, 0, 3, 0), text: '' }] };
    const r = await call(setup({ active }).routes, 'GET', '/selection');
    assert.deepEqual(r.body, {
      ok: true,
      path: app,
      untitled: false,
      selections: [
        { line: 1, column: 10, endLine: 1, endColumn: 13, text: 'add', empty: false },
        { line: 4, column: 1, endLine: 4, endColumn: 1, text: '', empty: true },
      ],
    });
    const none = await call(setup().routes, 'GET', '/selection');
    assert.equal(none.status, 400);
    assert.match(String(none.body['error']), /^no active editor/);
  });

  // `open` of a path with nothing there makes an untitled document for it: both answers say so.
  test('a tab whose file does not exist yet: editors and selection agree it is active and untitled', async () => {
    const fresh = '/w/new.py';
    const tab = { path: fresh, label: 'new.py', dirty: false, active: true, visible: true, untitled: true, group: 0, visibleRanges: [range(0, 0, 0, 0)] };
    const active = { path: fresh, untitled: true, selections: [{ range: range(0, 0, 0, 0), text: '' }] };
    const { routes } = setup({ tabs: [tab], active });
    const tabs = (await call(routes, 'GET', '/editors')).body['tabs'] as { path: string; active: boolean; untitled: boolean }[];
    const sel = (await call(routes, 'GET', '/selection')).body;
    assert.deepEqual([tabs[0]?.path, tabs[0]?.active, tabs[0]?.untitled], [fresh, true, true]);
    assert.deepEqual([sel['path'], sel['untitled']], [fresh, true]);
  });

  test('an active tab that shows no text: selection names it instead of denying there is one', async () => {
    const tab = { path: '/w/gone.py', label: 'gone.py', dirty: false, active: true, visible: true, group: 0, visibleRanges: [] };
    const r = await call(setup({ tabs: [tab] }).routes, 'GET', '/selection');
    assert.equal(r.status, 400);
    assert.match(String(r.body['error']), /^no active text editor: the active tab, \/w\/gone\.py, shows no text/);
  });
});
