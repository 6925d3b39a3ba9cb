// Figures that need the real editor: code-server with the extension installed
// from this build's package, its workbench open in headless Chromium.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const harness = path.join(root, 'tests', 'e2e', 'real', 'editor.mjs');

/** Why the real editor cannot run here, or null when it can. */
export async function realEditorMissing() {
  if (!fs.existsSync(path.join(root, 'tests/e2e/real/node_modules/playwright-core'))) {
    return 'playwright-core not installed (scripts/editor-setup.sh)';
  }
  const { codeServerDir, CHROMIUM } = await import(harness);
  const pkg = codeServerDir();
  if (!fs.existsSync(path.join(pkg, '..', '..', '.complete')) || !fs.existsSync(path.join(pkg, 'out/node/entry.js'))) {
    return `code-server not cached at ${pkg} (scripts/editor-setup.sh)`;
  }
  if (!fs.existsSync(CHROMIUM)) return `no browser at ${CHROMIUM}`;
  return null;
}

export async function startRealEditor({ vsix, log }) {
  const { Editor } = await import(harness);
  const ed = await Editor.start({ vsix, log, linkSystem: false });
  const bridge = await ed.waitForBridge();
  return { ed, bridge };
}

function run(argv, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let err = '';
    child.stderr.on('data', (d) => (err += d));
    child.once('error', reject);
    child.once('close', (status) => resolve({ status, err }));
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Opens fresh files in the window, alternately with the program and with
 * code-server's remote CLI (`-r FILE`), and times each from the start of the
 * process to the moment its tab appears in the page (a MutationObserver in
 * the page stamps it with the same wall clock). Returns
 * { tovi: {tabMs: [], exitMs: []}, cli: {...}, curl: {...} }.
 */
export async function timeOpen(ed, binary, port, { iterations = 12, warmup = 2 } = {}) {
  const page = ed.page;
  const hook = await ed.ipcHook();
  const cli = path.join(ed.pkgDir, 'lib/vscode/bin/remote-cli/code-server');
  // The window's secret, from its registry entry.
  const entry = path.join(ed.home, '.local/share/tovi-vscode/windows', `${port}.json`);
  const secret = JSON.parse(fs.readFileSync(entry, 'utf8')).secret;
  const tools = {
    tovi: { argv: (f) => [binary, 'open', f], env: ed.env() },
    cli: { argv: (f) => [cli, '-r', f], env: ed.env({ VSCODE_IPC_HOOK_CLI: hook }) },
    // The same request from curl: how much of the time is the editor's own.
    curl: {
      argv: (f) => ['curl', '-sf', '-X', 'POST', '-H', `X-Tovi-Secret: ${secret}`, '-d', JSON.stringify({ path: f }), `http://127.0.0.1:${port}/open`],
      env: ed.env(),
    },
  };
  await page.evaluate(() => {
    const seen = (window.__benchTabs = {});
    const stamp = () => {
      for (const t of document.querySelectorAll('.tabs-container .tab')) {
        const label = t.getAttribute('aria-label') || '';
        if (!(label in seen)) seen[label] = Date.now();
      }
    };
    new MutationObserver(stamp).observe(document.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ['aria-label'],
    });
  });
  const tabCount = () => page.evaluate(() => document.querySelectorAll('.tabs-container .tab').length);
  const seenAt = (name) =>
    page.evaluate((n) => {
      for (const [label, t] of Object.entries(window.__benchTabs)) if (label.includes(n)) return t;
      return null;
    }, name);

  const out = Object.fromEntries(Object.keys(tools).map((k) => [k, { tabMs: [], exitMs: [] }]));
  const names = Object.keys(tools);
  for (let i = 0; i < warmup + iterations; i++) {
    const order = i % 2 === 0 ? names : [...names].reverse();
    for (const who of order) {
      const name = `bench-open-${who}-${i}.txt`;
      const file = path.join(ed.workspace, name);
      fs.writeFileSync(file, `opened by ${who}\n`);
      const closed = await run([binary, 'command', 'workbench.action.closeAllEditors'], ed.env());
      if (closed.status !== 0) throw new Error(`closing the editors failed: ${closed.err}`);
      for (let k = 0; (await tabCount()) > 0; k++) {
        if (k > 100) throw new Error('tabs did not close');
        await sleep(20);
      }
      await sleep(150); // let the workbench settle before the next start
      const t0 = Date.now();
      const r = await run(tools[who].argv(file), tools[who].env);
      const exitMs = Date.now() - t0;
      if (r.status !== 0) throw new Error(`${who} open failed (${r.status}): ${r.err}`);
      let at = null;
      for (let k = 0; at === null; k++) {
        if (k > 500) throw new Error(`no tab for ${name} after ${who} open`);
        at = await seenAt(name);
        if (at === null) await sleep(5);
      }
      if (i >= warmup) {
        out[who].tabMs.push(at - t0);
        out[who].exitMs.push(exitMs);
      }
    }
  }
  return out;
}
