import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeFontsDeps, type FakeFontsOptions } from '../../fakes/fonts';
import { FakeConfigStore } from '../../fakes/settings';
import { FontProbe, fontsRoutes, parseFamilyList, resolveFontFamilies, TERMINAL_SIZE_ZERO_NOTE, type FontAvailability } from '../../../src/ops/fonts';
import { call, trace } from './opsHelpers';

const NOTE = 'Tovi sidebar webview not open — rendered-font check unavailable, configured values only';

function setup(opts: FakeFontsOptions = {}) {
  const log = new CallLog();
  const store = opts.store ?? new FakeConfigStore();
  return { log, store, routes: fontsRoutes(createFakeFontsDeps(log, { ...opts, store })) };
}

test('parseFamilyList', () => {
  const cases: [unknown, string[]][] = [
    ["'Fira Code', \"JetBrains Mono\", monospace", ['Fira Code', 'JetBrains Mono', 'monospace']],
    ['  ', []],
    [14, []],
    [undefined, []],
    ['Inter,,  , "" ', ['Inter']],
    ['"Unbalanced, Name\'', ['Unbalanced', 'Name']],
  ];
  for (const [value, want] of cases) assert.deepEqual(parseFamilyList(value), want, JSON.stringify(value));
});

describe('resolveFontFamilies', () => {
  const list = "'Missing Sans', 'Present Mono', monospace";
  const cases: { name: string; fonts: Record<string, boolean>; resolved: string | null; avail: boolean[] }[] = [
    { name: 'first missing, second present → second', fonts: { 'Present Mono': true }, resolved: 'Present Mono', avail: [false, true, true] },
    { name: 'both missing → the generic fallback', fonts: {}, resolved: 'monospace', avail: [false, false, true] },
    { name: 'both present → the first', fonts: { 'Missing Sans': true, 'Present Mono': true }, resolved: 'Missing Sans', avail: [true, true, true] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const asked: string[][] = [];
      const r = await resolveFontFamilies(list, async (families) => {
        asked.push(families);
        return new Map(families.map((f) => [f, c.fonts[f] === true]));
      });
      assert.deepEqual(asked, [['Missing Sans', 'Present Mono']], 'generic names are not asked');
      assert.deepEqual(r, {
        resolved: c.resolved,
        checked: [
          { family: 'Missing Sans', generic: false, available: c.avail[0] },
          { family: 'Present Mono', generic: false, available: c.avail[1] },
          { family: 'monospace', generic: true, available: c.avail[2] },
        ],
      });
    });
  }

  test('no families at all, missing answers and unavailable checks', async () => {
    const never = async (): Promise<FontAvailability> => assert.fail('not asked');
    assert.deepEqual(await resolveFontFamilies('', never), { resolved: null, checked: [] });
    assert.deepEqual(await resolveFontFamilies('A, B', async () => new Map()), {
      resolved: null,
      checked: [
        { family: 'A', generic: false, available: false },
        { family: 'B', generic: false, available: false },
      ],
    });
    assert.equal(await resolveFontFamilies('A', async () => undefined), undefined);
  });
});

describe('GET /fonts', () => {
  test('with no sidebar: configured values, null families and the note', async () => {
    const { routes } = setup();
    const a = await call(routes, 'GET', '/fonts');
    assert.equal(a.status, 200);
    assert.deepEqual(a.body['resolved'], {
      via: null,
      editorFamily: null,
      proseFamily: null,
      proseCodeFamily: null,
      note: NOTE,
    });
    const settings = a.body['settings'] as Record<string, unknown>;
    assert.deepEqual(Object.keys(settings), [
      'editorFamily',
      'editorSize',
      'terminalSize',
      'proseFamily',
      'proseSize',
      'proseCodeFamily',
      'proseCodeSize',
    ]);
    assert.deepEqual(settings['editorSize'], { key: 'editor.fontSize', value: 14 });
    assert.deepEqual(settings['proseCodeFamily'], { key: 'chat.editor.fontFamily', value: 'default' });
    // The default terminal size 0 is explained; a real size is not.
    assert.deepEqual(settings['terminalSize'], {
      key: 'terminal.integrated.fontSize',
      value: 0,
      note: TERMINAL_SIZE_ZERO_NOTE,
    });
    const sized = setup({ store: new FakeConfigStore({ 'terminal.integrated.fontSize': 13 }) });
    const again = (await call(sized.routes, 'GET', '/fonts')).body['settings'] as Record<string, unknown>;
    assert.deepEqual(again['terminalSize'], { key: 'terminal.integrated.fontSize', value: 13 });
  });

  test('an unset setting has no value member', async () => {
    const { routes } = setup({ store: new FakeConfigStore({}) });
    const settings = (await call(routes, 'GET', '/fonts')).body['settings'] as Record<string, unknown>;
    assert.deepEqual(settings['editorFamily'], { key: 'editor.fontFamily' });
  });

  test('with a sidebar: via, resolved families and detail for each list', async () => {
    const store = new FakeConfigStore();
    store.setLayer('editor.fontFamily', 'globalValue', "'Fira Code', monospace");
    store.setLayer('chat.fontFamily', 'globalValue', 'Inter, sans-serif');
    store.setLayer('chat.editor.fontFamily', 'globalValue', '');
    const { log, routes } = setup({ store, sidebarFonts: { Inter: true } });
    const a = await call(routes, 'GET', '/fonts');
    assert.deepEqual(a.body['resolved'], {
      via: 'sidebar-webview rendered-width check',
      editorFamily: 'monospace',
      proseFamily: 'Inter',
      proseCodeFamily: null,
      detail: {
        editor: [
          { family: 'Fira Code', generic: false, available: false },
          { family: 'monospace', generic: true, available: true },
        ],
        prose: [
          { family: 'Inter', generic: false, available: true },
          { family: 'sans-serif', generic: true, available: true },
        ],
        proseCode: [],
      },
    });
    assert.deepEqual(trace(log, 'checkFonts'), ['checkFonts ["Fira Code"]', 'checkFonts ["Inter"]']);
  });
});

describe('POST /fonts', () => {
  test('writes only the fields given, in table order', async () => {
    const { log, store, routes } = setup();
    const a = await call(routes, 'POST', '/fonts', { proseFamily: 'Inter', editorSize: 14, other: 1 });
    assert.deepEqual(a, {
      status: 200,
      body: {
        ok: true,
        applied: {
          editorSize: { key: 'editor.fontSize', value: 14 },
          proseFamily: { key: 'chat.fontFamily', value: 'Inter' },
        },
        live: true,
      },
    });
    assert.deepEqual(trace(log, 'config.update'), [
      'config.update "editor.fontSize" 14 "Global"',
      'config.update "chat.fontFamily" "Inter" "Global"',
    ]);
    assert.equal(store.user('chat.fontFamily'), 'Inter');
  });

  test('a field given as null is written as null', async () => {
    const { log, routes } = setup();
    const a = await call(routes, 'POST', '/fonts', { terminalSize: null });
    assert.deepEqual(a.body['applied'], { terminalSize: { key: 'terminal.integrated.fontSize', value: null } });
    assert.deepEqual(trace(log, 'config.update'), ['config.update "terminal.integrated.fontSize" null "Global"']);
  });

  test('no field at all is refused', async () => {
    const { log, routes } = setup();
    assert.deepEqual(await call(routes, 'POST', '/fonts', {}), {
      status: 400,
      body: {
        error:
          'no font fields given — accepted: editorFamily, editorSize, terminalSize, proseFamily, proseSize, proseCodeFamily, proseCodeSize',
      },
    });
    assert.equal(log.calls.length, 0);
  });

  test('a key this editor does not register refuses the whole request before any write', async () => {
    const store = new FakeConfigStore({ 'editor.fontSize': 14 });
    const { log, routes } = setup({ store });
    const a = await call(routes, 'POST', '/fonts', { editorSize: 15, proseSize: 12, proseFamily: 'Inter' });
    assert.deepEqual(a, {
      status: 400,
      body: { error: 'not a registered setting in this editor: chat.fontFamily, chat.fontSize — no font setting written' },
    });
    assert.equal(store.user('editor.fontSize'), undefined);
    assert.equal(trace(log, 'config.update').length, 0);
  });
});

describe('FontProbe', () => {
  function webview() {
    const posted: unknown[] = [];
    return { posted, postMessage: (m: unknown) => (posted.push(m), Promise.resolve(true)) };
  }

  test('no sidebar: unavailable at once, nothing posted', async (t) => {
    // A fake clock: a check that waited for its time limit would never settle here.
    t.mock.timers.enable({ apis: ['setTimeout'] });
    const probe = new FontProbe();
    const gone = webview();
    probe.attach(gone).dispose();
    const nextTurn = new Promise((resolve) => setImmediate(() => resolve('still waiting')));
    assert.equal(await Promise.race([probe.check(['Inter']), nextTurn]), undefined);
    assert.deepEqual(gone.posted, []);
  });

  test('empty list with a sidebar: an empty answer without posting', async () => {
    const probe = new FontProbe(50);
    const view = webview();
    probe.attach(view);
    assert.deepEqual(await probe.check([]), new Map());
    assert.equal(view.posted.length, 0);
  });

  test('concurrent checks get their own answers by id; unknown and late ids are ignored', async () => {
    const probe = new FontProbe(60_000);
    const view = webview();
    probe.attach(view);
    const first = probe.check(['A', 'B']);
    const second = probe.check(['C']);
    assert.deepEqual(view.posted, [
      { type: 'checkFonts', id: 1, families: ['A', 'B'] },
      { type: 'checkFonts', id: 2, families: ['C'] },
    ]);
    probe.handleResult({ type: 'fontsResult', id: 99, results: [{ family: 'C', available: true }] });
    probe.handleResult({ type: 'fontsResult', id: 2, results: [{ family: 'C', available: 1 }, { family: 5 }, null] });
    probe.handleResult({ type: 'fontsResult', id: 1, results: [{ family: 'A', available: true }, { family: 'B', available: false }] });
    probe.handleResult({ type: 'fontsResult', id: 1, results: [{ family: 'A', available: false }] });
    assert.deepEqual(await first, new Map([['A', true], ['B', false]]));
    assert.deepEqual(await second, new Map([['C', true]]));
  });

  test('no answer in time: unavailable, and a late answer changes nothing', async () => {
    const probe = new FontProbe(20);
    probe.attach(webview());
    assert.equal(await probe.check(['A']), undefined);
    probe.handleResult({ type: 'fontsResult', id: 1, results: [] });
  });

  test('a webview whose postMessage throws waits out the limit instead of failing', async () => {
    const probe = new FontProbe(20);
    probe.attach({
      postMessage: () => {
        throw new Error('Webview is disposed');
      },
    });
    assert.equal(await probe.check(['A']), undefined);
  });

  test('disposing the remembered view forgets it, a replaced one does not', async () => {
    const probe = new FontProbe(20);
    const old = probe.attach(webview());
    const current = webview();
    probe.attach(current);
    old.dispose();
    assert.equal(probe.available, true);
    probe.attach(current).dispose();
    assert.equal(probe.available, false);
  });
});
