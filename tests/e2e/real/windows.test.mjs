// Two windows of one code-server (two pages of one browser, each with its own extension host):
// default commands follow the person's focus, commands from a window's terminals and `exec`
// reach that window, and a window's reload is waited for, never answered by the other window.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, waitFor } from './editor.mjs';
import { parseHealth, runTovi, stripAnsi, toviBinary, toviJson } from './tovi.mjs';
import { toasts } from './workbench.mjs';

// Installed before the start: each page's host runs it from its first activation.
const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const binary = path.resolve(toviBinary());

let ed;
let pageA;
let pageB;
let folderB;
const tovi = (args, opts) => runTovi(ed, args, opts);

const registryDir = () => path.join(ed.home, '.local/share/tovi-vscode/windows');

function registry() {
  let names = [];
  try {
    names = fs.readdirSync(registryDir()).filter((n) => n.endsWith('.json'));
  } catch {
    return [];
  }
  const out = [];
  for (const n of names) {
    try {
      out.push(JSON.parse(fs.readFileSync(path.join(registryDir(), n), 'utf8')));
    } catch {
      /* being rewritten */
    }
  }
  return out;
}

const entryOf = (folder) => registry().find((e) => e.folders?.includes(folder) && ed.extensionHosts().includes(e.pid));

/** Playwright emulates focus on every page; with it off, bringToFront moves real focus. */
async function realFocus(page) {
  const cdp = await ed.context.newCDPSession(page);
  await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
}

async function openWindow(page, folder) {
  page.on('console', (m) => ed.consoleLines.push(`${m.type()}: ${m.text()}`));
  await page.goto(`http://127.0.0.1:${ed.port}/?folder=${encodeURIComponent(folder)}`, { waitUntil: 'domcontentloaded' });
  await realFocus(page);
  await page.waitForSelector('.monaco-workbench .part.statusbar', { timeout: 60000, state: 'attached' });
  return registered(folder);
}

function registered(folder) {
  return waitFor(`the window on ${folder} in the registry`, () => entryOf(folder), { timeoutMs: 90000, intervalMs: 300 });
}

/** Brings the page to the front and waits for its window to record a focus newer than that. */
async function focus(page, folder) {
  // A page that was already in front gets no focus event: move it away first.
  const other = page === pageA ? pageB : pageA;
  await other.bringToFront();
  await new Promise((r) => setTimeout(r, 300));
  const since = Date.now() - 50;
  await page.bringToFront();
  return waitFor(`the window on ${folder} focused`, () => {
    const e = entryOf(folder);
    return e?.focused === true && Date.parse(e.focusedAt) >= since && e;
  }, { timeoutMs: 15000 }).catch((err) => {
    err.message += `\nregistry: ${JSON.stringify(registry())}`;
    throw err;
  });
}

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({ vsix, log: (m) => console.log(`# ${m}`) });
  folderB = path.join(ed.root, 'workspace-b');
  fs.mkdirSync(folderB, { recursive: true });
  pageA = ed.page;
  await realFocus(pageA);
  await registered(ed.workspace);
  pageB = await ed.context.newPage();
  await openWindow(pageB, folderB);
});

after(async () => {
  if (ed) await ed.stop();
});

test('two windows are listed, each with its own folder and port', async () => {
  const r = await toviJson(ed, ['windows', '--json']);
  assert.equal(r.status, 0, r.text);
  const a = r.json.find((w) => w.folders.includes(ed.workspace));
  const b = r.json.find((w) => w.folders.includes(folderB));
  assert.ok(a && b, JSON.stringify(r.json));
  assert.notEqual(a.port, b.port);
  assert.notEqual(a.id, b.id);
  assert.equal(r.json.filter((w) => w.selected).length, 1);
});

test('default commands follow the window brought to the front', async () => {
  for (const [page, other, folder, text] of [
    [pageA, pageB, ed.workspace, 'toast for the first window'],
    [pageB, pageA, folderB, 'toast for the second window'],
  ]) {
    const entry = await focus(page, folder);
    const h = await tovi(['health']);
    assert.equal(h.status, 0, h.text);
    assert.equal(parseHealth(h.text)?.port, entry.port, h.text);
    const n = await tovi(['notify', text]);
    assert.equal(n.status, 0, n.text);
    await waitFor(`"${text}" in the focused page`, async () => (await toasts(page)).some((t) => t.includes(text)));
    assert.ok(!(await toasts(other)).some((t) => t.includes(text)), 'the toast also reached the other window');
  }
});

test('a command run by exec in a window reaches that window while the other is focused', async () => {
  const a = await focus(pageA, ed.workspace);
  const b = entryOf(folderB);
  const r = await tovi(['--window', b.id, 'exec', `"${binary}" health`]);
  assert.equal(r.status, 0, r.text);
  assert.equal(parseHealth(r.text)?.port, b.port, r.text);
  assert.notEqual(b.port, a.port);
});

test('reloaded from its own terminal, a window is waited for and reached again', async () => {
  await focus(pageA, ed.workspace);
  const a = entryOf(ed.workspace);
  const b = entryOf(folderB);
  const out = path.join(ed.root, 'after-reload.txt');
  // The terminal's shell outlives the reload; its TOVI_VSCODE_WINDOW names the window.
  const script =
    `TOVI_VSCODE_WINDOW_WAIT=120 "${binary}" reload; sleep 1; ` +
    `TOVI_VSCODE_WINDOW_WAIT=120 "${binary}" health > "${out}.tmp" 2>&1; mv "${out}.tmp" "${out}"`;
  const r = await tovi(['--window', b.id, 'mode', 'tty', '--command', script]);
  assert.equal(r.status, 0, r.text);
  const text = await waitFor('health from the reloaded window\'s terminal', () => fs.existsSync(out) && stripAnsi(fs.readFileSync(out, 'utf8')), {
    timeoutMs: 150000,
    intervalMs: 500,
  });
  const health = parseHealth(text);
  assert.ok(health, text);
  const bAfter = await waitFor('the reloaded window in the registry', () => {
    const e = registry().find((w) => w.id === b.id && ed.extensionHosts().includes(w.pid));
    return e && e.pid !== b.pid && e;
  });
  assert.equal(health.port, bAfter.port, `answered by port ${health.port}; the other window is on ${a.port}\n${text}`);
  assert.notEqual(health.port, a.port);
  // The window kept its id: what the terminal names is the window it was opened in.
  assert.deepEqual(bAfter.folders, [folderB]);
});
