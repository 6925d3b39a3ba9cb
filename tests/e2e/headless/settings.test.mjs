// Settings, theme and fonts: what the program sends must land in the
// editor's user settings, and what it prints must come from the answer.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge } from './harness.mjs';

let b;
before(async () => {
  b = await startBridge({ fonts: { sidebarFonts: { 'JetBrains Mono': true } } });
});
after(() => b.stop());

function run(args) {
  const mark = b.mark();
  const r = b.run(args);
  return { ...r, calls: b.since(mark) };
}

const updates = (calls) => calls.filter((c) => c.fn === 'config.update').map((c) => c.args);

describe('config', () => {
  test('get reads the layers of one key', () => {
    const r = run(['config', 'get', 'editor.fontSize']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(JSON.parse(r.out), { ok: true, key: 'editor.fontSize', value: 14, default: 14 });
  });

  const setCases = [
    ['editor.fontSize', '14', 14, '14'],
    ['editor.fontSize', '"14"', '14', '"14"'],
    ['workbench.colorTheme', 'Tovi Dark', 'Tovi Dark', '"Tovi Dark"'],
    ['workbench.colorTheme', '{bad', '{bad', '"{bad"'],
    ['workbench.statusBar.visible', 'false', false, 'false'],
  ];
  for (const [key, text, value, shown] of setCases) {
    test(`set ${key} ${text}`, () => {
      const r = run(['config', 'set', key, text]);
      assert.equal(r.status, 0, r.err);
      assert.deepEqual(updates(r.calls), [[key, value, 'Global']]);
      assert.equal(r.text, `OK: Set ${key} = ${shown} (Global, applied live — no reload).\n`);
    });
  }

  test('set of an unregistered key fails with the editor\'s message', () => {
    const r = run(['config', 'set', 'no.such.key', '1']);
    assert.equal(r.status, 1);
    assert.match(r.errText, /not a registered configuration/);
  });
});

describe('theme', () => {
  test('get lists the installed themes', () => {
    const r = run(['theme', 'get']);
    assert.equal(r.status, 0, r.err);
    const answer = JSON.parse(r.out);
    assert.ok(answer.available.some((t) => t.label === 'Dark Modern' && t.id === 'Default Dark Modern'));
  });

  test('set of a known and of an unknown label', () => {
    const known = run(['theme', 'set', 'Default Light Modern']);
    assert.equal(known.status, 0, known.err);
    assert.equal(known.text, 'OK: Theme set to Default Light Modern (applied live, no reload).\n');
    assert.deepEqual(updates(known.calls), [['workbench.colorTheme', 'Default Light Modern', 'Global']]);
    const unknown = run(['theme', 'set', 'Tovi Dark']);
    assert.equal(unknown.status, 0, unknown.err);
    assert.equal(unknown.text, 'OK: Theme set to Tovi Dark (applied live) — warning: not found among installed themes.\n');
    assert.equal(JSON.parse(run(['theme', 'get']).out).theme, 'Tovi Dark');
  });
});

describe('fonts', () => {
  test('font set writes each given option', () => {
    const r = run(['font', 'set', '--editor-family', 'JetBrains Mono', '--prose-code-family', 'Fira Code', '--editor-size', '13.5', '--terminal-size', '12', '--prose-size', '15', '--prose-code-size', '11']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(updates(r.calls).sort(), [
      ['chat.editor.fontFamily', 'Fira Code', 'Global'],
      ['chat.editor.fontSize', 11, 'Global'],
      ['chat.fontSize', 15, 'Global'],
      ['editor.fontFamily', 'JetBrains Mono', 'Global'],
      ['editor.fontSize', 13.5, 'Global'],
      ['terminal.integrated.fontSize', 12, 'Global'],
    ]);
    assert.match(r.text, /^OK: Fonts applied live \(Global settings, no reload\):\n\{\n/);
    assert.equal(JSON.parse(r.text.slice(r.text.indexOf('\n') + 1)).editorSize.value, 13.5);
  });

  test('font get reports the settings and the rendered family', () => {
    const r = run(['font', 'get']);
    assert.equal(r.status, 0, r.err);
    const answer = JSON.parse(r.out);
    assert.equal(answer.settings.editorFamily.value, 'JetBrains Mono');
    assert.equal(answer.resolved.via, 'sidebar-webview rendered-width check');
    assert.ok(r.calls.some((c) => c.fn === 'checkFonts'));
  });

  test('font-size set and get', () => {
    const r = run(['font-size', 'set', '--prose-code', '12', '--editor', '14']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Font sizes applied live (Global settings, no reload): editor.fontSize = 14, chat.editor.fontSize = 12.\n');
    assert.deepEqual(updates(r.calls).sort(), [
      ['chat.editor.fontSize', 12, 'Global'],
      ['editor.fontSize', 14, 'Global'],
    ]);
    const get = run(['font-size', 'get']);
    assert.equal(get.status, 0, get.err);
    assert.deepEqual(JSON.parse(get.out), { editor: 14, prose: 15, proseCode: 12, terminal: 12 });
  });

  test('without options nothing is sent', () => {
    for (const cmd of ['font', 'font-size']) {
      const r = run([cmd, 'set']);
      assert.equal(r.status, 1);
      assert.deepEqual(r.calls, []);
    }
  });
});
