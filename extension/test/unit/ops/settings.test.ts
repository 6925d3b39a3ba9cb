import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeSettingsDeps, FakeConfigStore, type FakeSettingsOptions } from '../../fakes/settings';
import { contributedThemes, settingsRoutes, splitSettingKey } from '../../../src/ops/settings';
import { call, trace } from './opsHelpers';

function setup(opts: FakeSettingsOptions = {}) {
  const log = new CallLog();
  const store = opts.store ?? new FakeConfigStore();
  return { log, store, routes: settingsRoutes(createFakeSettingsDeps(log, { ...opts, store })) };
}

test('splitSettingKey splits at the last dot', () => {
  const cases: [string, unknown][] = [
    ['terminal.integrated.fontSize', { section: 'terminal.integrated', leaf: 'fontSize' }],
    ['workbench.colorTheme', { section: 'workbench', leaf: 'colorTheme' }],
    ['nodot', { section: undefined, leaf: 'nodot' }],
  ];
  for (const [key, want] of cases) assert.deepEqual(splitSettingKey(key), want, key);
});

describe('/config', () => {
  test('GET on a fresh profile: value and default, no user or workspace layer', async () => {
    const { log, routes } = setup();
    const a = await call(routes, 'GET', '/config', { key: 'editor.fontSize' });
    assert.deepEqual(a, { status: 200, body: { ok: true, key: 'editor.fontSize', value: 14, default: 14 } });
    assert.deepEqual(trace(log), ['config.inspect "editor.fontSize"', 'config.get "editor.fontSize"']);
  });

  test('GET shows every layer, the workspace one winning', async () => {
    const store = new FakeConfigStore();
    store.setLayer('editor.fontSize', 'globalValue', 16);
    store.setLayer('editor.fontSize', 'workspaceValue', 18);
    const { routes } = setup({ store });
    assert.deepEqual((await call(routes, 'GET', '/config', { key: 'editor.fontSize' })).body, {
      ok: true,
      key: 'editor.fontSize',
      value: 18,
      default: 14,
      global: 16,
      workspace: 18,
    });
  });

  test('POST writes at user level and answers the value read back', async () => {
    const { log, store, routes } = setup();
    const a = await call(routes, 'POST', '/config', { key: 'editor.fontSize', value: 14.5 });
    assert.deepEqual(a.body, { ok: true, key: 'editor.fontSize', applied: true, value: 14.5 });
    assert.equal(store.user('editor.fontSize'), 14.5);
    assert.deepEqual(trace(log), ['config.update "editor.fontSize" 14.5 "Global"', 'config.get "editor.fontSize"']);
  });

  test('POST answers the effective value when a workspace value overrides', async () => {
    const store = new FakeConfigStore();
    store.setLayer('editor.fontSize', 'workspaceValue', 20);
    const { routes } = setup({ store });
    assert.equal((await call(routes, 'POST', '/config', { key: 'editor.fontSize', value: 12 })).body['value'], 20);
    assert.equal(store.user('editor.fontSize'), 12);
  });

  test('POST with value null is a write of null', async () => {
    const { log, routes } = setup();
    const a = await call(routes, 'POST', '/config', { key: 'workbench.colorTheme', value: null });
    assert.equal(a.status, 200);
    assert.deepEqual(trace(log, 'config.update'), ['config.update "workbench.colorTheme" null "Global"']);
  });

  test('a key without a dot is read and written at the root', async () => {
    const store = new FakeConfigStore({ toplevel: 'x' });
    const { log, routes } = setup({ store });
    await call(routes, 'POST', '/config', { key: 'toplevel', value: 'y' });
    assert.deepEqual((await call(routes, 'GET', '/config', { key: 'toplevel' })).body['value'], 'y');
    assert.deepEqual(trace(log, 'config.update'), ['config.update "toplevel" "y" "Global"']);
  });

  const refusals: [string, Record<string, unknown>, string][] = [
    ['GET', {}, 'missing "key" field'],
    ['GET', { key: '' }, 'missing "key" field'],
    ['POST', { value: 1 }, 'missing "key" field'],
    ['POST', { key: 'editor.fontSize' }, 'missing "value" field'],
  ];
  for (const [method, params, error] of refusals) {
    test(`${method} ${JSON.stringify(params)} → ${error}, nothing written`, async () => {
      const { log, routes } = setup();
      assert.deepEqual(await call(routes, method as 'GET' | 'POST', '/config', params), { status: 400, body: { error } });
      assert.equal(log.named('config.update').length, 0);
    });
  }

  test('a write the editor refuses is a 500 with its message', async () => {
    const { routes } = setup();
    const a = await call(routes, 'POST', '/config', { key: 'made.up', value: 1 });
    assert.equal(a.status, 500);
    assert.match(String(a.body['error']), /made\.up is not a registered configuration/);
  });
});

describe('/theme', () => {
  const extensions = [
    { id: 'a.themes', packageJSON: { contributes: { themes: [{ label: 'Night', uiTheme: 'vs-dark' }, { label: '' }, { uiTheme: 'vs' }, { label: 'Plain' }] } } },
    { id: 'b.none', packageJSON: { contributes: { themes: 'not an array' } } },
    { id: 'c.broken', packageJSON: null },
    { id: 'd.more', packageJSON: { contributes: { themes: [null, { label: 'Day', uiTheme: 'vs' }] } } },
  ];

  test('contributed themes in order, labelled entries only, uiTheme defaulting to ""', () => {
    assert.deepEqual(contributedThemes(extensions), [
      { label: 'Night', uiTheme: 'vs-dark', extension: 'a.themes' },
      { label: 'Plain', uiTheme: '', extension: 'a.themes' },
      { label: 'Day', uiTheme: 'vs', extension: 'd.more' },
    ]);
  });

  test('GET answers the three settings and the contributed themes', async () => {
    const { routes } = setup({ extensions });
    const a = await call(routes, 'GET', '/theme');
    assert.deepEqual(a.body, {
      ok: true,
      theme: 'Default Dark Modern',
      preferredDark: 'Default Dark Modern',
      preferredLight: 'Default Light Modern',
      available: contributedThemes(extensions),
    });
  });

  const sets: [string, boolean][] = [
    ['Night', true],
    ['night', false],
    ['Solarized Nowhere', false],
  ];
  for (const [theme, known] of sets) {
    test(`POST ${theme}: known ${known}, written either way`, async () => {
      const { store, routes } = setup({ extensions });
      const a = await call(routes, 'POST', '/theme', { theme });
      const want: Record<string, unknown> = { ok: true, theme, applied: true, known };
      if (!known) want['note'] = 'theme not found in installed extensions — set anyway';
      assert.deepEqual(a, { status: 200, body: want });
      assert.equal(store.user('workbench.colorTheme'), theme);
    });
  }

  // Built-in themes carry an id that differs from their label; the setting takes the id.
  const withIds = [{ id: 'vscode.theme-defaults', packageJSON: { contributes: { themes: [{ id: 'Default Dark Modern', label: 'Dark Modern', uiTheme: 'vs-dark' }] } } }];
  const byId: [string, string][] = [
    ['Dark Modern', 'Default Dark Modern'],
    ['Default Dark Modern', 'Default Dark Modern'],
  ];
  for (const [theme, written] of byId) {
    test(`POST ${theme}: known, and the theme's id is written`, async () => {
      const { store, routes } = setup({ extensions: withIds });
      const a = await call(routes, 'POST', '/theme', { theme });
      assert.deepEqual(a, { status: 200, body: { ok: true, theme: written, applied: true, known: true } });
      assert.equal(store.user('workbench.colorTheme'), written);
    });
  }

  test('GET lists a theme\'s id when it differs from its label', () => {
    assert.deepEqual(contributedThemes(withIds), [
      { label: 'Dark Modern', uiTheme: 'vs-dark', extension: 'vscode.theme-defaults', id: 'Default Dark Modern' },
    ]);
  });

  test('POST without a theme is refused', async () => {
    const { log, routes } = setup();
    assert.deepEqual(await call(routes, 'POST', '/theme', {}), { status: 400, body: { error: 'missing "theme" field' } });
    assert.equal(log.named('config.update').length, 0);
  });
});
