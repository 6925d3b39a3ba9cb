// A new user's first hour, in the page: the main job's "drive it from your own shell" line
// reaches the window the person opened, modes fail rather than pretend, and the sidebar and the
// context viewer say what they do.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { chromium } from 'playwright-core';
import { CHROMIUM, Editor, sleep, waitFor } from './editor.mjs';
import { shellLines } from './main-job.mjs';
import { parseHealth, putProgramOnPath, runTovi, stripAnsi, toviBinary, toviJson } from './tovi.mjs';
import { clickActivity, parts, tabs, terminalNames, terminalText, toasts, waitForParts, waitForText, webviewFrame } from './workbench.mjs';

// Installed before the start: the host runs it from its first activation.
const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const binary = path.resolve(toviBinary());
const artefacts = process.env.TOVI_ARTIFACTS || path.join(path.dirname(binary), 'e2e-real');

let ed;
let page;
const tovi = (args, opts) => runTovi(ed, args, opts);

const registryDir = () => path.join(ed.home, '.local/share/tovi-vscode/windows');
/** Registry entries whose extension host still runs. */
function liveEntries() {
  let names = [];
  try {
    names = fs.readdirSync(registryDir()).filter((n) => n.endsWith('.json'));
  } catch {
    return [];
  }
  const hosts = ed.extensionHosts();
  const out = [];
  for (const n of names) {
    try {
      const e = JSON.parse(fs.readFileSync(path.join(registryDir(), n), 'utf8'));
      if (hosts.includes(e.pid)) out.push(e);
    } catch {
      /* being rewritten */
    }
  }
  return out;
}

/** A test in the page: on failure, a screenshot of the page joins the artefacts. */
function pageTest(name, fn) {
  return test(name, async (t) => {
    try {
      await fn(t);
    } catch (e) {
      const file = path.join(artefacts, `first-hour-${name.replace(/[^\w]+/g, '-').slice(0, 60)}.png`);
      await ed?.screenshot(file).catch(() => {});
      e.message += `\n(screenshot: ${file})`;
      throw e;
    }
  });
}

/** The editor area's size in the page. */
const editorArea = () =>
  page.evaluate(() => {
    const el = document.querySelector('.monaco-workbench .part.editor');
    return el ? [el.offsetWidth, el.offsetHeight] : [0, 0];
  });

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({
    vsix,
    log: (m) => console.log(`# ${m}`),
    files: { 'notes.txt': 'first hour\n' },
  });
  putProgramOnPath(ed, binary);
  await waitFor('the tour window in the registry', () => liveEntries().length === 1, { timeoutMs: 90000, intervalMs: 300 });
});

after(async () => {
  if (ed) await ed.stop();
});

test("the main job's shell line reaches the window the person opened, not the tour's", async () => {
  const tour = liveEntries()[0];
  // As the main job does once its tour is done.
  await ed.closeBrowser();
  assert.deepEqual(liveEntries(), [], "the tour's window is still registered");

  // The person opens the printed URL in a browser of their own.
  ed.browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'], headless: true });
  ed.context = await ed.browser.newContext({ viewport: { width: 1400, height: 900 } });
  page = ed.page = await ed.context.newPage();
  await page.goto(ed.url, { waitUntil: 'domcontentloaded' });
  await ed.waitForWorkbench();
  const mine = await waitFor('the person\'s window in the registry', () => liveEntries()[0], { timeoutMs: 90000, intervalMs: 300 });
  ed.extHostPid = mine.pid;
  assert.notEqual(mine.pid, tour.pid);

  const [exportLine, notifyLine] = shellLines({ binaryDir: path.dirname(binary), home: ed.home });
  assert.doesNotMatch(exportLine, /TOVI_VSCODE_PORT/);
  // A shell of the person's: none of the editor's variables, only what the line sets.
  const shell = (line) =>
    spawnSync('bash', ['-c', `${exportLine}\n${line}`], { env: { PATH: process.env.PATH, LANG: 'C.UTF-8' }, encoding: 'utf8', timeout: 60000 });
  const health = shell('tovi-vscode health');
  assert.equal(health.status, 0, health.stderr);
  assert.equal(parseHealth(stripAnsi(health.stdout))?.port, mine.port, health.stdout);
  const notify = shell(notifyLine);
  assert.equal(notify.status, 0, notify.stderr);
  await waitForText('the toast in the person\'s page', () => toasts(page), 'hello from my shell', 20000);
});

pageTest('mode claudetty without claude fails and leaves the layout; with it, it runs; reset shows the editor area', async () => {
  await tovi(['command', 'notifications.clearAll']);
  assert.equal((await tovi(['open', path.join(ed.workspace, 'notes.txt')])).status, 0);
  const layout = { activitybar: true, statusbar: true, editor: true };
  await waitForParts(page, layout);
  const refused = await tovi(['mode', 'claudetty']);
  assert.equal(refused.status, 1, refused.text);
  assert.match(refused.text, /^ERROR: VS Code error: Claude Code's command line \(claude\) is not on the PATH of this editor's terminals; the layout was left as it was\.$/m);
  assert.match(refused.text, /^Hint: npm install -g @anthropic-ai\/claude-code$/m);
  await sleep(1500);
  await waitForParts(page, layout);
  assert.ok(!(await terminalNames(page)).includes('Claude'), 'a Claude terminal was opened');

  // A claude the terminals find through ~/.bashrc, as an npm global install puts it.
  const bin = path.join(ed.root, 'npm-global/bin');
  fs.mkdirSync(bin, { recursive: true });
  fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\necho "claude stand-in $((6*7))"\n', { mode: 0o755 });
  fs.appendFileSync(path.join(ed.home, '.bashrc'), `export PATH="${bin}:$PATH"\n`);
  const r = await tovi(['mode', 'claudetty']);
  assert.equal(r.status, 0, r.text);
  assert.match(r.text, /Entered Claude TTY mode/);
  await waitForParts(page, { activitybar: false, statusbar: false, editor: false, panel: true });
  await waitForText('claude run in the terminal', () => terminalText(page), 'claude stand-in 42', 20000);

  assert.equal((await tovi(['mode', 'reset'])).status, 0);
  await waitForParts(page, { activitybar: true, statusbar: true, editor: true, panel: true });
  const [w, h] = await editorArea();
  assert.ok(w > 100 && h > 100, `editor area ${w}x${h}`);
  await ed.screenshot(path.join(artefacts, 'first-hour-reset.png'));

  // Reset with a panel that is not maximised leaves it so.
  assert.equal((await tovi(['mode', 'reset'])).status, 0);
  await sleep(1000);
  assert.deepEqual(
    Object.fromEntries(Object.entries(await parts(page)).filter(([k]) => k === 'editor' || k === 'panel')),
    { editor: true, panel: true },
  );
});

pageTest('claude context with no session says so and where it looks', async () => {
  const r = await tovi(['claude', 'context']);
  assert.equal(r.status, 0, r.text);
  const folder = ed.workspace.replace(/[^A-Za-z0-9]/g, '-');
  const want = `No Claude Code sessions yet. Looked in ~/.claude/sessions and ~/.claude/projects/${folder}.`;
  await waitForText('the empty viewer\'s message', () => page.evaluate(() => document.querySelector('.part.sidebar')?.innerText ?? ''), want);
});

pageTest('sidebar rows: placeholders asked for, installs confirmed, one run terminal, real folder and theme', async () => {
  assert.equal((await tovi(['sidebar', 'hide'])).status, 0);
  await waitForParts(page, { sidebar: false });
  await clickActivity(page, 'Tovi');
  const frame = await webviewFrame(page, 'Overview');
  const rowTexts = await frame.evaluate(() => [...document.querySelectorAll('[data-text], [data-query]')].map((e) => e.dataset.text ?? e.dataset.query));

  // Share links open this window's folder; the suggested theme is an installed one.
  const queries = rowTexts.filter((t) => t.startsWith('/?mode='));
  assert.equal(queries.length, 4);
  for (const q of queries) assert.ok(new URLSearchParams(q.slice(2)).get('folder') === ed.workspace, q);
  const themeLine = rowTexts.find((t) => t.startsWith('tovi-vscode theme set '));
  const theme = themeLine.slice('tovi-vscode theme set '.length).replace(/^'(.*)'$/, '$1');
  const available = (await toviJson(ed, ['theme', 'get'])).json.available.map((t) => t.label);
  assert.ok(available.includes(theme), `${theme} is not among ${available.join(', ')}`);

  const click = (text) =>
    frame.evaluate((t) => {
      const commands = [...document.querySelectorAll('button.section-header')].find((b) => b.textContent.trim() === 'Commands');
      if (commands.getAttribute('aria-expanded') !== 'true') commands.click();
      document.querySelector(`.row[data-action="run"][data-text="${t}"]`).click();
    }, text);
  const quickInput = page.locator('.quick-input-widget');
  const runTerminals = async () => (await terminalNames(page)).filter((n) => n === 'tovi-vscode').length;

  // Dismissed: nothing runs.
  await click('tovi-vscode open <file>');
  await waitForText('the input box', () => quickInput.innerText(), '<file> in: tovi-vscode open <file>');
  await page.keyboard.press('Escape');
  await waitFor('the input box closed', async () => !(await quickInput.isVisible()));
  await sleep(1000);
  assert.equal(await runTerminals(), 0);

  // Answered: the line runs with the value in the one run terminal.
  await click('tovi-vscode open <file>');
  await waitFor('the input box', () => quickInput.isVisible());
  await page.keyboard.type(path.join(ed.workspace, 'notes.txt'));
  await page.keyboard.press('Enter');
  await waitForText('notes.txt opened from the run terminal', () => tabs(page), /notes\.txt/, 30000);
  assert.equal(await runTerminals(), 1);

  // An install asks first; "Cancel" runs nothing.
  await click('tovi-vscode extensions install ms-python.python');
  const dialog = page.locator('.monaco-dialog-box');
  await waitForText('the install question', () => dialog.innerText(), 'It installs from the extension registry.');
  await page.locator('.monaco-dialog-box .monaco-button', { hasText: 'Cancel' }).first().click();
  await sleep(1000);
  assert.doesNotMatch(await terminalText(page), /extensions install/);

  // Another row reuses the terminal.
  await click('tovi-vscode notify hello');
  await waitForText('the toast from the run terminal', () => toasts(page), /^hello$/m, 20000);
  assert.equal(await runTerminals(), 1);
  await ed.screenshot(path.join(artefacts, 'first-hour-sidebar.png'));
});
