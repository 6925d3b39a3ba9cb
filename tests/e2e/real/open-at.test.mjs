// `open` in the real editor: the cursor at PATH:LINE:COL with that line in the
// middle of the view, a file whose whole name ends in ":N", and a path with
// nothing there, which must open an editor for it rather than the editor's
// "file not found" page; what editors and selection then say about it, and
// which saves `events on save` reports.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, waitFor } from './editor.mjs';
import { runTovi, stripAnsi, toviBinary, toviJson } from './tovi.mjs';
import { tabs } from './workbench.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const LONG = Array.from({ length: 300 }, (_, i) => `line ${i + 1} of the long file`).join('\n') + '\n';

let ed;
const tovi = (args) => runTovi(ed, args, { cwd: ed.workspace });
const json = (args) => toviJson(ed, args, { cwd: ed.workspace });

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({
    vsix,
    files: { 'src/long.txt': LONG, 'log:5': 'a file whose name ends in :5\n' },
    log: (m) => console.log(`# ${m}`),
  });
  await ed.waitForBridge();
});

after(async () => {
  if (ed) await ed.stop();
});

/** The status bar's items, e.g. "Ln 5, Col 3". */
function statusItems(page) {
  return page.evaluate(() => [...document.querySelectorAll('.part.statusbar .statusbar-item')].map((e) => e.textContent.trim()));
}

/** The text the editor area shows (its placeholder when it could not open a file). */
function editorAreaText(page) {
  return page.evaluate(() => document.querySelector('.part.editor')?.innerText ?? '');
}

test('open PATH:LINE:COL puts the cursor there and the line in the middle of the view', async () => {
  const r = await tovi(['open', 'src/long.txt:150:6']);
  const file = path.join(ed.workspace, 'src/long.txt');
  assert.equal(r.status, 0, r.text);
  assert.equal(stripAnsi(r.text), `OK: Opened ${file} at line 150, column 6 in VS Code tab.\n`);
  await waitFor('Ln 150, Col 6 in the status bar', async () => (await statusItems(ed.page)).includes('Ln 150, Col 6'), { timeoutMs: 15000 });
  const tab = (await json(['editors', '--json'])).json.tabs.find((t) => t.path === file);
  const [shown] = tab.visibleRanges;
  assert.ok(shown.line < 150 && 150 < shown.endLine, JSON.stringify(tab));
  // Centred: about as many lines above as below (the last one may be cut).
  assert.ok(Math.abs(150 - shown.line - (shown.endLine - 150)) <= 3, JSON.stringify(shown));

  const again = await tovi(['open', '--line', '7', 'src/long.txt']);
  assert.equal(again.status, 0, again.text);
  await waitFor('Ln 7, Col 1 in the status bar', async () => (await statusItems(ed.page)).includes('Ln 7, Col 1'), { timeoutMs: 15000 });
});

test('a file whose whole name ends in :5 is opened as that file', async () => {
  const r = await tovi(['open', 'log:5']);
  assert.equal(r.status, 0, r.text);
  assert.equal(stripAnsi(r.text), `OK: Opened ${path.join(ed.workspace, 'log:5')} in VS Code tab.\n`);
  await waitFor('the tab log:5 active', async () => (await tabs(ed.page)).some((t) => t.startsWith('log:5') && t.endsWith('[active]')), { timeoutMs: 15000 });
});

test('open of a path with nothing there shows an editor for it, not "file not found", and saving creates it', async () => {
  const file = path.join(ed.workspace, 'fresh.py');
  const r = await tovi(['open', 'fresh.py']);
  assert.equal(r.status, 0, r.text);
  assert.equal(stripAnsi(r.text), `OK: Opened a new editor for ${file} in VS Code tab: it does not exist yet, saving creates it.\n`);
  await waitFor('the tab fresh.py active', async () => (await tabs(ed.page)).some((t) => t.startsWith('fresh.py') && t.endsWith('[active]')), { timeoutMs: 15000 });
  assert.doesNotMatch(await editorAreaText(ed.page), /could not be opened/);
  assert.equal(fs.existsSync(file), false);

  // editors and selection tell one story about the new tab.
  const tab = (await json(['editors', '--json'])).json.tabs.find((t) => t.active);
  const sel = (await json(['selection', '--json'])).json;
  assert.deepEqual([tab?.path, tab?.untitled], [file, true], JSON.stringify(tab));
  assert.deepEqual([sel.path, sel.untitled], [file, true], JSON.stringify(sel));

  const saved = await tovi(['command', 'workbench.action.files.save']);
  assert.equal(saved.status, 0, saved.text);
  await waitFor('fresh.py on disk', async () => fs.existsSync(file), { timeoutMs: 15000 });
});

test('events on save: a file of the workspace is reported, the settings.json theme set saves only with --all-files', async () => {
  const pullSaves = async () => (await json(['queue', 'pull', '--topic', 'editor', '--type', 'save'])).json.items.map((i) => i.payload.path);
  assert.equal((await tovi(['events', 'on', 'save'])).status, 0);
  await json(['queue', 'pull', '--topic', 'editor']);
  assert.equal((await tovi(['theme', 'set', 'Default Light Modern'])).status, 0);
  const file = path.join(ed.workspace, 'later.py');
  assert.equal((await tovi(['open', 'later.py'])).status, 0);
  await waitFor('the tab later.py active', async () => (await tabs(ed.page)).some((t) => t.startsWith('later.py') && t.endsWith('[active]')), { timeoutMs: 15000 });
  assert.equal((await tovi(['command', 'workbench.action.files.save'])).status, 0);
  let paths = [];
  await waitFor('the save of later.py in the queue', async () => {
    paths = paths.concat(await pullSaves());
    return paths.includes(file);
  }, { timeoutMs: 15000 });
  assert.deepEqual(paths, [file]);

  assert.match((await tovi(['events', 'on', 'save', '--all-files'])).text, /saves of every file/);
  assert.equal((await tovi(['theme', 'set', 'Default Dark Modern'])).status, 0);
  await waitFor('the save of settings.json in the queue', async () => (await pullSaves()).includes(ed.settingsFile), { timeoutMs: 15000 });
  assert.equal((await tovi(['events', 'off'])).status, 0);
});
