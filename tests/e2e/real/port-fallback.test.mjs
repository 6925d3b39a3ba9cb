// With 8821 held by another process, the real extension listens on the next free port and the
// program still finds it through the port file.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, REPO_ROOT, holdPort, portIsFree, waitFor } from './editor.mjs';
import { installAndActivate, parseHealth, runTovi, toviBinary } from './tovi.mjs';
import { startWiki } from './wiki.mjs';
import { focusNewTerminal, pasteToasts, putImageOnClipboard, waitForText } from './workbench.mjs';

// The package the build embeds, installed before the start: one extension host ever runs it.
// (Installed live and then reloaded, the window's old host briefly keeps the port it took, and
// the new one may land one further.)
const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');

let ed;
let wiki;
let holder = null;
let expected;

before(async () => {
  assert.ok(fs.existsSync(toviBinary()), `program not built: ${toviBinary()}`);
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  // Whoever holds 8821 already (another editor on this machine) serves the purpose as well.
  if (await portIsFree(8821)) holder = await holdPort(8821);
  for (let p = 8822; p <= 8831 && !expected; p++) if (await portIsFree(p)) expected = p;
  wiki = await startWiki({ docsDir: process.env.TOVI_SKILLS_DIR || path.join(REPO_ROOT, 'docs/skills') });
  ed = await Editor.start({ vsix, log: (m) => console.log(`# ${m}`) });
  await ed.waitForBridge();
});

after(async () => {
  if (ed) await ed.stop();
  if (wiki) await wiki.close();
  if (holder) await holder.close();
});

test('8821 taken: the extension listens on the next free port and says so', async () => {
  const rec = ed.readPortFile();
  assert.equal(rec.preferredPort, 8821);
  assert.equal(rec.port, expected);
  assert.equal(rec.pid, ed.extHostPid);
  await waitFor('the busy warning in the extension host log', () =>
    ed.consoleLines.some((l) => l.includes(`[tovi-vscode] Port 8821 busy — listening on 127.0.0.1:${expected}`)),
  );
});

test('the program finds it through the port file', async () => {
  const r = await runTovi(ed, ['health']);
  assert.equal(r.status, 0, r.text);
  const health = parseHealth(r.text);
  assert.ok(health, r.text);
  assert.equal(health.port, expected);
  assert.equal(health.count, health.verbs.length);
  const n = await runTovi(ed, ['notify', 'found through the port file']);
  assert.equal(n.status, 0, n.text);
});

test('a paste in a terminal fails visibly: the page script knows only 8821', async (t) => {
  // Another editor's extension on 8821 would take the upload.
  if (!holder) return t.skip('someone else holds 8821');
  // The page script comes with the install; the reload may move the extension, never onto 8821.
  const { bridge } = await installAndActivate(ed, wiki, { log: (m) => console.log(`# ${m}`) });
  assert.notEqual(bridge.port, 8821);
  const shots = fs.existsSync('/tmp/shots') ? fs.readdirSync('/tmp/shots').length : 0;
  await focusNewTerminal(ed.page, (args) => runTovi(ed, args));
  await putImageOnClipboard(ed.page);
  await ed.page.keyboard.press('Control+V');
  await waitForText('the failure toast', () => pasteToasts(ed.page), /Upload failed: HTTP \d{3}/);
  assert.equal(fs.existsSync('/tmp/shots') ? fs.readdirSync('/tmp/shots').length : 0, shots);
});
