// The program against the real extension host: one code-server, the extension installed by
// `tovi-vscode install`, every command once with its effect checked in the page or on disk.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { Editor, REPO_ROOT, asRoot, portIsFree, sleep, waitFor } from './editor.mjs';
import { EXTENSION_VERSION, installAndActivate, parseHealth, putProgramOnPath, runTovi, toviBinary, toviJson } from './tovi.mjs';
import { startWiki } from './wiki.mjs';
import {
  clickActivity,
  focusNewTerminal,
  pasteToasts,
  putImageOnClipboard,
  tabs,
  terminalNames,
  terminalText,
  toasts,
  waitForParts,
  waitForText,
  webviewFrame,
} from './workbench.mjs';

const binary = toviBinary();
const artefacts = process.env.TOVI_ARTIFACTS || path.join(path.dirname(binary), 'e2e-real');
// Every skill the repository holds besides the main one: the program carries them all.
const SUB_SKILLS = fs.readdirSync(path.join(REPO_ROOT, 'docs/skills')).filter((n) => n.startsWith('tovi-vscode-')).sort();
const KEY_FILE = '/var/run/tovi/api-key';
const SHOTS = '/tmp/shots';

let ed;
let wiki;
let installed;
let page;
const tovi = (args, opts) => runTovi(ed, args, opts);
const json = (args, opts) => toviJson(ed, args, opts);
const readSettings = () => JSON.parse(fs.readFileSync(ed.settingsFile, 'utf8'));

/** A test in the page: on failure, a screenshot of the page joins the artefacts. */
function pageTest(name, fn) {
  return test(name, async (t) => {
    try {
      await fn(t);
    } catch (e) {
      const file = path.join(artefacts, `failed-${name.replace(/[^\w]+/g, '-').slice(0, 60)}.png`);
      await ed?.screenshot(file).catch(() => {});
      e.message += `\n(screenshot: ${file})`;
      throw e;
    }
  });
}

function assertOk(r, label = '') {
  assert.equal(r.status, 0, `${label} exited ${r.status}:\n${r.text}`);
}

// ---- fixtures ------------------------------------------------------------------

/** Running and not a zombie. */
function isAlive(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

const SESSION_ID = '0f1e2d3c-4b5a-4697-8899-aabbccddeeff';
function deadPid() {
  for (let p = 4194000; p > 300000; p -= 7) if (!fs.existsSync(`/proc/${p}`)) return p;
  return 4194303;
}

/** A live assistant session (this process's pid) and a stale one (a pid that does not exist). */
function writeClaudeFixture(home, cwd) {
  const sessions = path.join(home, '.claude/sessions');
  const project = path.join(home, '.claude/projects', cwd.replaceAll('/', '-'));
  fs.mkdirSync(sessions, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(sessions, 'live.json'), JSON.stringify({ sessionId: SESSION_ID, cwd, pid: process.pid }));
  fs.writeFileSync(path.join(sessions, 'stale.json'), JSON.stringify({ sessionId: 'stale-session', cwd, pid: deadPid() }));
  const usage = (input, read, create, output) => ({
    input_tokens: input,
    cache_read_input_tokens: read,
    cache_creation_input_tokens: create,
    output_tokens: output,
  });
  const lines = [
    { type: 'ai-title', aiTitle: 'Fix the flaky test' },
    { type: 'user', message: { role: 'user', content: 'Please fix the flaky test in src' } },
    {
      type: 'assistant',
      timestamp: '2026-01-01T00:00:01.000Z',
      message: { model: 'claude-sonnet-4', usage: usage(100, 40000, 5000, 300), content: [{ type: 'tool_use', id: 'tu1', name: 'Read' }] },
    },
    { type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 'tu1', content: 'x'.repeat(5000) }] } },
    {
      type: 'assistant',
      timestamp: '2026-01-01T00:00:02.000Z',
      message: { model: 'claude-sonnet-4', usage: usage(200, 45000, 1000, 500), content: [{ type: 'tool_use', id: 'tu2', name: 'Bash' }] },
    },
    {
      type: 'system',
      subtype: 'compact_boundary',
      timestamp: '2026-01-01T00:00:03.000Z',
      compactMetadata: { trigger: 'auto', preTokens: 150000, postTokens: 20000, durationMs: 3000 },
    },
  ];
  fs.writeFileSync(path.join(project, `${SESSION_ID}.jsonl`), lines.map((l) => JSON.stringify(l)).join('\n') + '\n');
}

// Machine state this suite touches outside its own folder, put back afterwards.
const keyBackup = { had: false, dirExisted: false, bytes: null, mode: 0 };
function backUpKey() {
  keyBackup.dirExisted = fs.existsSync(path.dirname(KEY_FILE));
  if (fs.existsSync(KEY_FILE)) {
    keyBackup.had = true;
    keyBackup.bytes = fs.readFileSync(KEY_FILE);
    keyBackup.mode = fs.statSync(KEY_FILE).mode & 0o777;
  }
}
function restoreKey() {
  const dir = path.dirname(KEY_FILE);
  if (keyBackup.had) {
    const copy = path.join(os.tmpdir(), `tovi-e2e-key-${process.pid}`);
    fs.writeFileSync(copy, keyBackup.bytes, { mode: 0o600 });
    const mode = keyBackup.mode.toString(8);
    asRoot(() => {
      fs.copyFileSync(copy, KEY_FILE);
      fs.chmodSync(KEY_FILE, keyBackup.mode);
    }, ['sh', '-c', `cp '${copy}' '${KEY_FILE}' && chmod ${mode} '${KEY_FILE}'`]);
    fs.rmSync(copy, { force: true });
  } else {
    const rm = keyBackup.dirExisted ? ['rm', '-f', KEY_FILE] : ['rm', '-rf', dir];
    asRoot(() => fs.rmSync(keyBackup.dirExisted ? KEY_FILE : dir, { recursive: true, force: true }), rm);
  }
}
const shotsBefore = new Set(fs.existsSync(SHOTS) ? fs.readdirSync(SHOTS) : []);
const shotsDirExisted = fs.existsSync(SHOTS);

// ---- set-up --------------------------------------------------------------------

const preferredPortFree = await portIsFree(8821);

before(async () => {
  assert.ok(fs.existsSync(binary), `program not built: ${binary}`);
  fs.mkdirSync(artefacts, { recursive: true });
  for (const f of fs.readdirSync(artefacts)) if (f.startsWith('failed-')) fs.rmSync(path.join(artefacts, f));
  backUpKey();
  wiki = await startWiki({ docsDir: process.env.TOVI_SKILLS_DIR || path.join(REPO_ROOT, 'docs/skills') });
  ed = await Editor.start({
    log: (m) => console.log(`# ${m}`),
    settings: { 'workbench.colorTheme': 'Default Dark Modern' },
    files: {
      'README.md': '# Workspace readme\n\nOpened by the end-to-end suite.\n',
      'notes.md': '# Notes\n\n- one\n- two\n',
      'src/app.txt': 'app\n',
    },
  });
  page = ed.page;
  // The sidebar's "run" rows type `tovi-vscode ...` into a terminal: let them find it.
  putProgramOnPath(ed, binary);
  installed = await installAndActivate(ed, wiki, { log: (m) => console.log(`# ${m}`), binary });
});

after(async () => {
  if (ed) {
    for (const line of ed.consoleLines.filter((l) => l.includes('[tovi-vscode]'))) console.log(`# page: ${line}`);
    await ed.stop();
  }
  if (wiki) await wiki.close();
  restoreKey();
  if (fs.existsSync(SHOTS)) {
    for (const f of fs.readdirSync(SHOTS)) if (!shotsBefore.has(f)) fs.rmSync(path.join(SHOTS, f), { force: true });
    if (!shotsDirExisted && fs.readdirSync(SHOTS).length === 0) fs.rmdirSync(SHOTS);
  }
});

// ---- install -------------------------------------------------------------------

describe('install through the real remote CLI', () => {
  test('installs the package, the skills and the page script, and the extension comes up', () => {
    const out = installed.install.text;
    assert.match(out, /VS Code extension installed\./);
    // The stand-in serves what the program carries: nothing to update.
    assert.match(out, new RegExp(`Skills installed to .*\\.claude/skills \\(${SUB_SKILLS.length + 1}, from this program v${EXTENSION_VERSION}\\)`));
    assert.match(out, /Browser scripts updated in workbench\.html/);
    assert.match(out, /Install complete\./);
    for (const name of ['tovi-vscode', ...SUB_SKILLS]) {
      const file = path.join(ed.home, '.claude/skills', name, 'SKILL.md');
      assert.ok(fs.statSync(file).size > 0, `${file} is empty`);
    }
    assert.ok(fs.readdirSync(ed.extensionsDir).some((d) => d.startsWith(`tovi.tovi-vscode-${EXTENSION_VERSION}`)));
    assert.equal(installed.bridge.version, EXTENSION_VERSION);
    assert.equal(installed.bridge.preferredPort, 8821);
  });

  test('the reloaded page runs the paste interceptor', async () => {
    assert.equal(await page.evaluate(() => window.__paste_screenshot_loaded === true), true);
    assert.ok(ed.consoleLines.some((l) => l.includes('[tovi-vscode] Paste screenshot interceptor loaded')));
  });

  test('a second install leaves the page alone', async () => {
    const r = await tovi(['install'], {
      timeoutMs: 180000,
      env: { VSCODE_IPC_HOOK_CLI: await ed.ipcHook(), TOVI_VSCODE_WIKI_URL: wiki.url, SSL_CERT_FILE: wiki.certFile },
    });
    assertOk(r, 'install');
    assert.match(r.text, /Browser scripts already up to date\./);
  });

  test('install from a shell outside the editor installs nothing and says where to run it', async () => {
    const r = await tovi(['install'], { env: { TOVI_VSCODE_WIKI_URL: wiki.url, SSL_CERT_FILE: wiki.certFile } });
    assert.equal(r.status, 1, r.text);
    assert.match(r.text, /ERROR: install must run in a terminal of the editor/);
    assert.match(r.text, /Hint: run it in a terminal of the editor/);
    assert.doesNotMatch(r.text, /OK:/);
  });
});

describe('completions', () => {
  test('the program prints a bash script, and the file install wrote registers in a real bash', async () => {
    const r = await tovi(['completions', 'bash']);
    assertOk(r, 'completions bash');
    assert.match(r.out, /complete\b.*tovi-vscode/);
    const file = path.join(ed.home, '.local/share/bash-completion/completions/tovi-vscode');
    const sh = await runTovi(ed, ['-c', `source '${file}' && complete -p tovi-vscode`], { binary: '/bin/bash' });
    assert.equal(sh.status, 0, sh.text);
    assert.match(sh.out, /tovi-vscode$/m);
  });
});

// ---- health, files, layout -----------------------------------------------------

describe('health', () => {
  test('reports the version, the port of the port file and as many verbs as it lists', async () => {
    const r = await tovi(['health']);
    assertOk(r, 'health');
    const health = parseHealth(r.text);
    assert.ok(health, r.text);
    assert.deepEqual([health.version, health.port], [EXTENSION_VERSION, ed.readPortFile().port]);
    assert.equal(health.count, health.verbs.length);
    assert.match(r.text, /open, reveal, preview-markdown, command, notify,.*extensions\.update/);
  });
});

describe('files', () => {
  pageTest('open shows the file in the active tab', async () => {
    const file = path.join(ed.workspace, 'README.md');
    const r = await tovi(['open', file]);
    assertOk(r, 'open');
    assert.match(r.text, /Opened .*README\.md in VS Code tab\./);
    await waitForText('README.md tab', () => tabs(page), /README\.md.*\[active\]/);
  });

  pageTest('preview opens the rendered Markdown', async () => {
    const r = await tovi(['preview', path.join(ed.workspace, 'notes.md')]);
    assertOk(r, 'preview');
    await waitForText('the preview tab', () => tabs(page), /Preview notes\.md/);
  });

  pageTest('reveal selects the file in the Explorer', async () => {
    const r = await tovi(['reveal', path.join(ed.workspace, 'src/app.txt')]);
    assertOk(r, 'reveal');
    await waitForParts(page, { sidebar: true });
    await waitFor('app.txt selected in the Explorer', () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.explorer-folders-view .monaco-list-row.selected, .explorer-folders-view .monaco-list-row.focused')].some(
          (r) => (r.getAttribute('aria-label') || r.textContent).includes('app.txt'),
        ),
      ),
    );
  });
});

describe('layout', () => {
  // Each row: command line, what the page shows afterwards.
  const rows = [
    [['sidebar', 'hide'], { sidebar: false }],
    [['sidebar', 'show'], { sidebar: true }],
    [['sidebar', 'toggle'], { sidebar: false }],
    [['sidebar', 'toggle'], { sidebar: true }],
    [['panel', 'show'], { panel: true }],
    [['panel', 'hide'], { panel: false }],
    [['panel', 'toggle'], { panel: true }],
    [['terminal', 'hide'], { panel: false }],
    [['terminal', 'show'], { panel: true }],
    [['terminal', 'toggle'], { panel: false }],
    // show and hide hold their state when the bar is already so: each runs twice.
    [['activity-bar', 'hide'], { activitybar: false }, 'Activity bar hidden.'],
    [['activity-bar', 'hide'], { activitybar: false }, 'Activity bar already hidden.'],
    [['activity-bar', 'show'], { activitybar: true }, 'Activity bar shown.'],
    [['activity-bar', 'show'], { activitybar: true }, 'Activity bar already visible.'],
    [['activity-bar', 'toggle'], { activitybar: false }, 'Activity bar hidden.'],
    [['activity-bar', 'toggle'], { activitybar: true }, 'Activity bar shown.'],
  ];
  for (const [args, wanted, says] of rows) {
    test(`${args.join(' ')} -> ${JSON.stringify(wanted)}`, async () => {
      const r = await tovi(args);
      assertOk(r, args.join(' '));
      if (says) {
        assert.equal(r.text.trim(), `OK: ${says}`);
        // A wrong toggle would land after the answer: give it time to show.
        await sleep(1000);
      }
      await waitForParts(page, wanted);
    });
  }

  pageTest('terminal new adds a terminal', async () => {
    // The terminal list is drawn only while the panel shows.
    assertOk(await tovi(['terminal', 'show']), 'terminal show');
    await waitForParts(page, { panel: true });
    await sleep(500);
    const before = (await terminalNames(page)).length;
    const r = await tovi(['terminal', 'new']);
    assertOk(r, 'terminal new');
    assert.match(r.text, /New terminal created \(workbench\.action\.terminal\.new\)\./);
    await waitFor('one more terminal', async () => (await terminalNames(page)).length === before + 1);
  });

  test('command runs any VS Code command; an unknown id fails with the editor\'s message', async () => {
    assertOk(await tovi(['command', 'workbench.action.closePanel']), 'command');
    await waitForParts(page, { panel: false });
    const bad = await tovi(['command', 'tovi.e2e.no-such-command']);
    assert.equal(bad.status, 1);
    assert.match(bad.text, /ERROR:.*tovi\.e2e\.no-such-command/);
  });

  pageTest('notify shows a toast of the chosen level', async () => {
    const r = await tovi(['notify', 'hello from the e2e suite', '--level', 'warning']);
    assertOk(r, 'notify');
    await waitForText('the toast', () => toasts(page), 'hello from the e2e suite');
    const warned = await page.evaluate(() =>
      [...document.querySelectorAll('.notifications-toasts .notification-list-item')].some(
        (e) => e.textContent.includes('hello from the e2e suite') && !!e.querySelector('.codicon-warning'),
      ),
    );
    assert.ok(warned, 'the toast carries the warning icon');
  });
});

// ---- modes ---------------------------------------------------------------------

describe('modes', () => {
  pageTest('tty: a full-screen terminal that runs the command, then reset', async () => {
    const r = await tovi(['mode', 'tty', '-c', 'echo tty-mode-$((6*7))', '-n', 'Hello']);
    assertOk(r, 'mode tty');
    assert.match(r.text, /Entered TTY mode\. Command: echo tty-mode-\$\(\(6\*7\)\)/);
    await waitForParts(page, { activitybar: false, sidebar: false, editor: false, panel: true, statusbar: false });
    await waitForText('terminal "Hello"', () => terminalNames(page), 'Hello');
    await waitForText('the command\'s output', () => terminalText(page), 'tty-mode-42');
    assert.equal(readSettings()['workbench.statusBar.visible'], false);
    await ed.screenshot(path.join(artefacts, 'mode-tty.png'));

    assertOk(await tovi(['mode', 'reset']), 'mode reset');
    await waitForParts(page, { activitybar: true, statusbar: true, sidebar: true });
    assert.equal(readSettings()['workbench.statusBar.visible'], true);
  });

  pageTest('claudetty: terminal "Claude" in a maximised panel', async () => {
    // The mode asks the terminals' shell for `claude` first: a stand-in on their PATH.
    const bin = path.join(ed.root, 'claude-bin');
    fs.mkdirSync(bin, { recursive: true });
    fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\necho claude stand-in\n', { mode: 0o755 });
    fs.appendFileSync(path.join(ed.home, '.bashrc'), `export PATH="${bin}:$PATH"\n`);
    const r = await tovi(['mode', 'claudetty']);
    assertOk(r, 'mode claudetty');
    await waitForParts(page, { activitybar: false, statusbar: false, editor: false, panel: true });
    await waitForText('terminal "Claude"', () => terminalNames(page), 'Claude');
    assertOk(await tovi(['mode', 'reset']), 'mode reset');
    await waitForParts(page, { activitybar: true, statusbar: true, editor: true });
  });

  pageTest('claudecode without the assistant installed leaves the layout as it was and says what to do', async () => {
    const file = path.join(ed.workspace, 'README.md');
    assertOk(await tovi(['open', file]), 'open');
    await waitForText('README.md open', () => tabs(page), /README\.md.*\[active\]/);
    const layout = { activitybar: true, statusbar: true, sidebar: true, editor: true };
    await waitForParts(page, layout);
    const r = await tovi(['mode', 'claudecode']);
    assert.equal(r.status, 1, r.text);
    assert.match(r.text, /ERROR: .*Claude Code is not installed in this editor \(no command claude-vscode\.editor\.open\); the layout was left as it was\./);
    assert.match(r.text, /^Hint: tovi-vscode extensions install anthropic\.claude-code$/m);
    assert.match(r.text, /^Hint: tovi-vscode mode reset brings the usual layout back$/m);
    await sleep(1000);
    await waitForParts(page, layout);
    assert.notEqual(readSettings()['workbench.statusBar.visible'], false);
    assert.match((await tabs(page)).join('\n'), /README\.md/);
    await ed.screenshot(path.join(artefacts, 'mode-claudecode-refused.png'));
  });
});

// ---- settings ------------------------------------------------------------------

describe('settings', () => {
  test('config set writes the user settings.json and reads back live', async () => {
    const r = await tovi(['config', 'set', 'editor.fontSize', '17']);
    assertOk(r, 'config set');
    assert.match(r.text, /Set editor\.fontSize = 17 \(Global, applied live — no reload\)\./);
    assert.equal(readSettings()['editor.fontSize'], 17);
    const got = await json(['config', 'get', 'editor.fontSize']);
    assert.equal(got.json.value, 17);
    assert.equal(got.json.global, 17);
    assert.equal(got.json.default, 14);
    const word = await tovi(['config', 'set', 'workbench.tips.enabled', 'notjson']);
    assertOk(word, 'config set word');
    assert.equal(readSettings()['workbench.tips.enabled'], 'notjson');
    await tovi(['config', 'set', 'workbench.tips.enabled', 'false']);
  });

  const workbenchTheme = () =>
    page.evaluate(() => {
      const c = document.querySelector('.monaco-workbench').classList;
      return c.contains('vs-dark') ? 'dark' : c.contains('vs') ? 'light' : 'other';
    });

  pageTest('theme set switches the theme in the page, by label or by id; an unknown one warns', async () => {
    const list = await json(['theme', 'get']);
    assert.equal(list.json.theme, 'Default Dark Modern');
    // Built-in themes are labelled "Light Modern" but set by their id "Default Light Modern".
    const light = list.json.available.find((t) => t.label === 'Light Modern');
    assert.equal(light?.id, 'Default Light Modern');
    const r = await tovi(['theme', 'set', 'Light Modern']);
    assertOk(r, 'theme set');
    assert.match(r.text, /Theme set to Light Modern \(applied live, no reload\)\./);
    assert.equal(readSettings()['workbench.colorTheme'], 'Default Light Modern');
    await waitFor('a light workbench', async () => (await workbenchTheme()) === 'light');
    const byId = await tovi(['theme', 'set', 'Default Dark Modern']);
    assertOk(byId, 'theme set by id');
    assert.doesNotMatch(byId.text, /warning/);
    await waitFor('a dark workbench', async () => (await workbenchTheme()) === 'dark');
    const unknown = await tovi(['theme', 'set', 'No Such Theme']);
    assertOk(unknown, 'theme set unknown');
    assert.match(unknown.text, /warning: not found among installed themes/);
    assertOk(await tovi(['theme', 'set', 'Default Dark Modern']), 'theme set back');
  });

  test('font set and font-size write the settings; font get reads them back', async () => {
    const r = await tovi(['font', 'set', '--editor-size', '13.5', '--editor-family', 'DejaVu Sans Mono, monospace']);
    assertOk(r, 'font set');
    assert.match(r.text, /Fonts applied live/);
    let s = readSettings();
    assert.equal(s['editor.fontSize'], 13.5);
    assert.equal(s['editor.fontFamily'], 'DejaVu Sans Mono, monospace');
    assertOk(await tovi(['font-size', 'set', '--terminal', '15', '--prose-code', '12']), 'font-size set');
    s = readSettings();
    assert.equal(s['terminal.integrated.fontSize'], 15);
    assert.equal(s['chat.editor.fontSize'], 12);
    const sizes = await json(['font-size', 'get']);
    assert.equal(sizes.json.editor, 13.5);
    assert.equal(sizes.json.terminal, 15);
    assert.equal(sizes.json.proseCode, 12);
    // This editor (VS Code 1.100) registers no chat.fontSize: the whole request is refused, and
    // the editor size named with it is not written either.
    const prose = await tovi(['font', 'set', '--editor-size', '11', '--prose-size', '12']);
    assert.equal(prose.status, 1);
    assert.match(prose.text, /not a registered setting in this editor: chat\.fontSize — no font setting written/);
    assert.equal(readSettings()['editor.fontSize'], 13.5);
    const fonts = await json(['font', 'get']);
    assert.equal(fonts.json.settings.editorFamily.value, 'DejaVu Sans Mono, monospace');
  });
});

// ---- exec, queue, container, key ------------------------------------------------

describe('exec', () => {
  test('--json interrupted: the command and what it started are gone within two seconds', async () => {
    const pidFile = path.join(ed.root, 'exec-interrupted.pid');
    const child = spawn(binary, ['exec', '--json', `sleep 60 | cat & echo $! > ${pidFile}; wait`], {
      env: ed.env(),
      stdio: 'ignore',
    });
    const exited = new Promise((resolve) => child.once('exit', resolve));
    let sleeper = 0;
    try {
      await waitFor('the command to start', () => fs.existsSync(pidFile) && fs.readFileSync(pidFile, 'utf8').endsWith('\n'));
      sleeper = Number(fs.readFileSync(pidFile, 'utf8'));
      assert.ok(isAlive(sleeper));
      child.kill('SIGINT'); // Ctrl+C
      await exited;
      const stopped = Date.now();
      await waitFor('the pipeline to end', () => !isAlive(sleeper), { timeoutMs: 2000, intervalMs: 50 });
      console.log(`# pipeline gone ${Date.now() - stopped} ms after the interrupt`);
    } finally {
      if (sleeper > 1 && isAlive(sleeper)) process.kill(sleeper, 'SIGKILL');
      child.kill('SIGKILL');
    }
  });

  test('streamed: output arrives while the command runs, and its status is passed on', async () => {
    const seen = [];
    const r = await tovi(['exec', 'echo first; sleep 2; echo second >&2; exit 3'], {
      onStdout: (chunk, ms) => seen.push([chunk, ms]),
    });
    assert.equal(r.status, 3, r.text);
    assert.match(r.out, /first/);
    assert.match(r.err, /second/);
    const first = seen.find(([c]) => c.includes('first'));
    assert.ok(first && first[1] < r.ms - 1000, 'the first line came before the command ended');
  });

  test('the installed package starts shells through its spawner, not by forking the extension host', async () => {
    const r = await tovi(['exec', 'cat /proc/$PPID/comm']);
    assert.equal(r.out, 'tovi-spawner\n', r.text);
  });

  test('streamed time-out ends with 124', async () => {
    const r = await tovi(['exec', '--timeout', '1', 'sleep 20']);
    assert.equal(r.status, 124, r.text);
  });

  test('--json: output, exit status and time-out', async () => {
    const ok = await json(['exec', '--json', '--cwd', ed.workspace, 'pwd; ls']);
    assert.equal(ok.status, 0);
    assert.equal(ok.json.ok, true);
    assert.match(ok.json.stdout, new RegExp(`${ed.workspace}\\n`));
    assert.match(ok.json.stdout, /README\.md/);
    const three = await json(['exec', '--json', 'echo oops >&2; exit 3']);
    assert.equal(three.status, 3);
    assert.equal(three.json.exitCode, 3);
    assert.equal(three.json.stderr, 'oops\n');
    const slow = await json(['exec', '--json', '--timeout', '1', 'sleep 20']);
    // A time-out is a failure: the program reports it as 124, like timeout(1).
    assert.equal(slow.status, 124);
    assert.equal(slow.json.timedOut, true);
    assert.equal(slow.json.exitCode, null);
  });
});

describe('queue', () => {
  test('push, status, peek, pull by topic, clear; the queue file follows', async () => {
    assertOk(await tovi(['queue', 'clear']), 'queue clear');
    const push = await tovi(['queue', 'push', 'login', '--type', 'refresh-needed', '--payload', '{"user":"a"}', '--ttl', '600']);
    assertOk(push, 'queue push');
    assert.match(push.text, /Queued event q\d+-\d+ on topic login \(depth 1\)\./);
    assertOk(await tovi(['queue', 'push', 'build', '--payload', 'plain text']), 'queue push 2');
    const status = await json(['queue', 'status']);
    assert.equal(status.json.depth, 2);
    assert.deepEqual(status.json.topics, { login: 1, build: 1 });
    const queueFile = path.join(ed.home, '.local/share/tovi-vscode/queue.json');
    await waitFor('the queue file', () => fs.existsSync(queueFile) && fs.readFileSync(queueFile, 'utf8').includes('refresh-needed'));
    const peek = await json(['queue', 'pull', '--peek']);
    assert.equal(peek.json.count, 2);
    assert.equal(peek.json.peeked, true);
    const pulled = await json(['queue', 'pull', '--topic', 'login']);
    assert.equal(pulled.json.count, 1);
    assert.deepEqual(pulled.json.items[0].payload, { user: 'a' });
    assert.equal(pulled.json.items[0].type, 'refresh-needed');
    assert.equal(pulled.json.items[0].ttlSec, 600);
    assert.equal(pulled.json.remaining, 1);
    const clear = await tovi(['queue', 'clear']);
    assert.match(clear.text, /Cleared 1 event\(s\), 0 remaining\./);
  });

  test('a page on another 127.0.0.1 port cannot drain the queue by loading /queue/pull as an image', async () => {
    assertOk(await tovi(['queue', 'push', 'secret', '--payload', '1']), 'queue push');
    const pull = `http://127.0.0.1:${ed.readPortFile().port}/queue/pull?max=1000`;
    const site = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(`<img src="${pull}">`);
    });
    await new Promise((resolve) => site.listen(0, '127.0.0.1', resolve));
    const other = await ed.context.newPage();
    try {
      // The request goes out (Chromium marks it same-site); its answer never reaches the page.
      const settled = new Promise((resolve) => {
        other.on('requestfinished', (r) => r.url() === pull && resolve());
        other.on('requestfailed', (r) => r.url() === pull && resolve());
      });
      await other.goto(`http://127.0.0.1:${site.address().port}/`);
      await settled;
    } finally {
      await other.close();
      site.close();
    }
    assert.equal((await json(['queue', 'status'])).json.depth, 1);
    assertOk(await tovi(['queue', 'clear']), 'queue clear');
  });
});

describe('container and key', () => {
  test('container reports this machine and the editor\'s proxy address', async () => {
    const r = await json(['container']);
    assert.equal(r.json.hostname, os.hostname());
    assert.equal(r.json.kernel, os.release());
    assert.equal(r.json.workspaceUser, os.userInfo().username);
    const pretty = /^PRETTY_NAME="?([^"\n]*)"?$/m.exec(fs.readFileSync('/etc/os-release', 'utf8'))?.[1] ?? '';
    assert.equal(r.json.os.pretty, pretty);
    assert.match(r.json.env.vscodeProxyUri ?? '', new RegExp(`:${ed.port}/proxy/\\{\\{port\\}\\}/?$`));
  });

  test('apikey set writes the key file through sudo; status reads its fingerprint', async () => {
    if (!keyBackup.had) {
      const missing = await tovi(['apikey', 'status']);
      assert.equal(missing.status, 1);
      assert.match(missing.text, /ENOENT/);
    }
    const set = await tovi(['apikey', 'set', '--stdin'], { input: '  e2e-key-123  \n' });
    assertOk(set, 'apikey set');
    const sha8 = createHash('sha256').update('e2e-key-123').digest('hex').slice(0, 8);
    assert.match(set.text, new RegExp(`API key written to /var/run/tovi/api-key \\(sha256 ${sha8}\\)\\.`));
    assert.equal(fs.readFileSync(KEY_FILE, 'utf8'), 'e2e-key-123\n');
    assert.equal(fs.statSync(KEY_FILE).mode & 0o777, 0o644);
    const status = await json(['apikey', 'status']);
    assert.equal(status.json.sha256_8, sha8);
    assert.equal(status.json.size, 12);
    assert.equal(status.json.nonEmpty, true);
  });
});

// ---- extensions and the assistant ------------------------------------------------

describe('extensions', () => {
  test('list shows this extension and no assistant; --all adds the built-in ones', async () => {
    const r = await json(['extensions', 'list']);
    const me = r.json.extensions.find((e) => e.id === 'tovi.tovi-vscode');
    assert.ok(me, 'tovi.tovi-vscode is listed');
    assert.equal(me.active, true);
    assert.equal(me.version, EXTENSION_VERSION);
    assert.ok(!r.json.extensions.some((e) => e.id.startsWith('vscode.')));
    assert.deepEqual(r.json.ai, { claude: null, codex: null, kimi: null });
    const all = await json(['extensions', 'list', '--all']);
    assert.ok(all.json.extensions.some((e) => e.id.startsWith('vscode.') && e.builtin));
  });

  test('status --latest answers without the unreachable gallery', async () => {
    const r = await json(['extensions', 'status', 'tovi.tovi-vscode', '--latest']);
    assert.equal(r.json.found, true);
    assert.equal(r.json.latestVersion, null);
    assert.equal(r.json.updateAvailable, null);
    assert.equal(r.json.extensionKind, 'workspace');
    const none = await json(['extensions', 'status', 'nobody.nothing']);
    assert.equal(none.json.found, false);
  });

  pageTest('search opens the Extensions view with the query', async () => {
    const r = await tovi(['extensions', 'search', 'python']);
    assertOk(r, 'extensions search');
    assert.match(r.text, /Opened Extensions sidebar with search "python"\./);
    await waitFor('the Extensions view with "python"', () =>
      page.evaluate(() => {
        const v = document.querySelector('.extensions-viewlet');
        return !!v && v.offsetParent !== null && (v.querySelector('.view-lines')?.textContent || '').includes('python');
      }),
    );
  });

  test('install and update reach the editor without hanging', async () => {
    for (const args of [['extensions', 'install', 'nobody.nothing'], ['extensions', 'update', 'nobody.nothing'], ['extensions', 'update']]) {
      const r = await tovi(args, { timeoutMs: 20000 });
      assert.ok(r.status === 0 || r.status === 1, `${args.join(' ')}: ${r.status} ${r.text}`);
      assert.doesNotMatch(r.text, /Hint: .*not running/);
    }
  });
});

describe('assistant', () => {
  const viewerRows = () =>
    page.evaluate(() => [...document.querySelectorAll('.monaco-list-row')].map((e) => e.textContent).join('\n'));

  pageTest('the context viewer, open before any session existed, shows one that starts later', async () => {
    assert.ok(!fs.existsSync(path.join(ed.home, '.claude/sessions')), 'no ~/.claude/sessions yet');
    const r = await tovi(['claude', 'context']);
    assertOk(r, 'claude context');
    assert.match(r.text, /Opened Claude Context Viewer in VS Code\./);
    await waitFor('the context viewer on screen', () =>
      page.evaluate(() => [...document.querySelectorAll('.pane-header')].some((h) => /Claude Context/i.test(h.textContent))),
    );
    // The first session of a fresh home, while the view is open; nobody asks for a refresh.
    writeClaudeFixture(ed.home, ed.workspace);
    const rows = await waitForText('the session in the viewer', viewerRows, 'Fix the flaky test', 15000);
    assert.match(rows, /23\.1% · 46\.2K\/200\.0K/);
  });

  test('claude context --json summarises the live session and drops the stale one', async () => {
    const r = await json(['claude', 'context', '--json']);
    assert.equal(r.json.sessions.length, 1);
    const s = r.json.sessions[0];
    assert.equal(s.sessionId, SESSION_ID);
    assert.equal(s.title, 'Fix the flaky test');
    assert.equal(s.model, 'claude-sonnet-4');
    assert.equal(s.cwd, ed.workspace);
    assert.equal(s.turnCount, 2);
    assert.equal(s.currentContext, 46200);
    assert.equal(s.maxContext, 200000);
    assert.deepEqual(s.toolFrequency, { Read: 1, Bash: 1 });
    assert.equal(s.largestResults[0].toolName, 'Read');
    assert.equal(s.largestResults[0].contentSize, 5000);
    assert.equal(s.compactions[0].preTokens, 150000);
    assert.ok(!fs.existsSync(path.join(ed.home, '.claude/sessions/stale.json')), 'stale session file deleted');
  });

  test('claude new without the assistant installed fails with the editor\'s message', async () => {
    const r = await tovi(['claude', 'new']);
    assert.equal(r.status, 1);
    assert.match(r.text, /claude-vscode\.newConversation/);
  });

  pageTest('claude context shows the session with its figures whole at the default sidebar width', async () => {
    assertOk(await tovi(['claude', 'context']), 'claude context');
    await waitForText('the session in the viewer', viewerRows, 'Fix the flaky test');
    const cut = await page.evaluate(() => {
      const row = [...document.querySelectorAll('.monaco-list-row')].find((e) => e.textContent.includes('Fix the flaky test'));
      const name = row.querySelector('.label-name');
      const box = row.querySelector('.monaco-icon-label-container').getBoundingClientRect();
      return { nameRight: name.getBoundingClientRect().right, boxRight: box.right, width: box.width };
    });
    assert.ok(cut.nameRight <= cut.boxRight + 0.5, `the figures fit: ${JSON.stringify(cut)}`);
    await page.locator('.monaco-list-row', { hasText: 'Fix the flaky test' }).first().click();
    await tovi(['command', 'notifications.clearAll']);
    await page.mouse.move(900, 300);
    await sleep(800);
    await ed.screenshot(path.join(artefacts, 'context-viewer.png'));
  });
});

// ---- the sidebar -----------------------------------------------------------------

describe('sidebar', () => {
  let frame;
  pageTest('opens from the activity bar', async () => {
    await tovi(['command', 'notifications.clearAll']);
    // From a closed sidebar: a click on a container already shown would close it instead.
    assertOk(await tovi(['sidebar', 'hide']), 'sidebar hide');
    await waitForParts(page, { sidebar: false });
    await clickActivity(page, 'Tovi');
    await waitForParts(page, { sidebar: true });
    frame = await webviewFrame(page, 'Overview');
    await waitFor('the sidebar webview on screen', async () => {
      const el = await frame.frameElement();
      const box = await el.boundingBox();
      return box && box.width > 100 && box.height > 100;
    });
    await page.mouse.move(900, 300); // no tooltip over the picture
    await sleep(500);
    const header = await frame.evaluate(() => document.body.innerText);
    assert.match(header, /v1\.1\.11/);
    assert.match(header, new RegExp(`Port ${ed.readPortFile().port}`));
    await ed.screenshot(path.join(artefacts, 'sidebar.png'));
  });

  test('font get tells installed families from absent ones by what the sidebar renders', async () => {
    const installed = spawnSync('fc-list', [':', 'family'], { encoding: 'utf8' }).stdout;
    const has = (family) => installed.split('\n').some((l) => l.split(',').includes(family));
    assert.ok(has('DejaVu Sans'), 'DejaVu Sans is installed');
    for (const absent of ['Definitely Not A Font', 'Fira Code']) assert.ok(!has(absent), `${absent} is not installed`);
    const family = "'Definitely Not A Font', \"Fira Code\", DejaVu Sans, monospace";
    const before = (await json(['font', 'get'])).json.settings.editorFamily.value;
    assertOk(await tovi(['font', 'set', '--editor-family', family]), 'font set');
    const r = await json(['font', 'get']);
    // The terminals follow the editor's family: give them a monospace one back.
    assertOk(await tovi(['font', 'set', '--editor-family', before]), 'font set back');
    assert.equal(r.json.resolved.via, 'sidebar-webview rendered-width check');
    assert.deepEqual(r.json.resolved.detail.editor, [
      { family: 'Definitely Not A Font', generic: false, available: false },
      { family: 'Fira Code', generic: false, available: false },
      { family: 'DejaVu Sans', generic: false, available: true },
      { family: 'monospace', generic: true, available: true },
    ]);
    assert.equal(r.json.resolved.editorFamily, 'DejaVu Sans');
  });

  pageTest('the sidebar and the info panel draw a logo', async () => {
    const logo = await frame.evaluate(() => {
      const box = document.querySelector('header .logo svg')?.getBoundingClientRect();
      return box ? [box.width, box.height] : null;
    });
    assert.deepEqual(logo, [28, 28]);
    assertOk(await tovi(['command', 'tovi-vscode.showPanel']), 'show the info panel');
    const panel = await webviewFrame(page, 'VS Code extension for Tovi Docker containers');
    await waitFor('the panel\'s logo', () =>
      panel.evaluate(() => (document.querySelector('.logo svg')?.getBoundingClientRect().width ?? 0) > 40),
    );
    await page.mouse.move(900, 300);
    await sleep(500);
    await ed.screenshot(path.join(artefacts, 'info-panel.png'));
    await tovi(['command', 'workbench.action.closeActiveEditor']);
  });

  pageTest('a "run" row opens the "tovi-vscode" terminal and runs its command line', async () => {
    const before = (await terminalNames(page)).filter((n) => n === 'tovi-vscode').length;
    // Clicks from inside the page: the webview sits in nested frames under the title bar's drag region.
    await frame.evaluate(() => {
      [...document.querySelectorAll('button.section-header')].find((b) => b.textContent.trim() === 'Commands').click();
      document.querySelector('.row[data-action="run"][data-text="tovi-vscode notify hello"]').click();
    });
    await waitFor('a new "tovi-vscode" terminal', async () =>
      (await terminalNames(page)).filter((n) => n === 'tovi-vscode').length === before + 1,
    );
    // The terminal runs `tovi-vscode notify hello`, which comes back as a toast.
    await waitForText('the toast from the terminal', () => toasts(page), /^hello$/m, 20000);
  });
});

// ---- the paste bridge ---------------------------------------------------------------

describe('paste bridge in the real page', { skip: preferredPortFree ? false : 'port 8821 was taken before the suite started' }, () => {
  let shotPath;
  const out = () => path.join(ed.root, 'pasted.txt');

  pageTest('an image becomes a file under /tmp/shots and its path is typed into the terminal', async () => {
    assert.equal(ed.readPortFile().port, 8821);
    await focusNewTerminal(page, tovi);
    const png = Buffer.from(await putImageOnClipboard(page), 'base64');
    fs.rmSync(out(), { force: true });
    await page.keyboard.type("printf '%s\\n' ");
    await page.keyboard.press('Control+V');
    const toast = await waitForText('the pasted toast', () => pasteToasts(page), 'Screenshot pasted: ');
    shotPath = /Screenshot pasted: (\S+)/.exec(toast.join('\n'))[1];
    assert.match(shotPath, /^\/tmp\/shots\/screenshot-\d+\.png$/);
    // A store the extension made is its own alone.
    if (!shotsDirExisted) assert.equal(fs.statSync(SHOTS).mode & 0o777, 0o700);
    // The clipboard re-encodes the image: compare the PNG header and size, not the bytes.
    const stored = fs.readFileSync(shotPath);
    assert.deepEqual(stored.subarray(0, 8), png.subarray(0, 8));
    assert.equal(stored.readUInt32BE(16), 160);
    assert.equal(stored.readUInt32BE(20), 48);
    await page.keyboard.type(` > ${out()}`);
    await page.keyboard.press('Enter');
    await waitFor('the shell to receive the path', () => fs.existsSync(out()) && fs.readFileSync(out(), 'utf8') === `${shotPath}\n`);
  });

  pageTest('the same image again shows the duplicate toast and stores nothing', async () => {
    const count = fs.readdirSync(SHOTS).length;
    await page.keyboard.press('Control+V');
    await waitForText('the duplicate toast', () => pasteToasts(page), 'Duplicate screenshot — already pasted');
    assert.equal(fs.readdirSync(SHOTS).length, count);
  });

  pageTest('outside a terminal the script leaves Ctrl+V to the editor', async () => {
    const file = path.join(ed.workspace, 'notes.md');
    assertOk(await tovi(['open', file]), 'open');
    await waitForText('notes.md active', () => tabs(page), /notes\.md.*\[active\]/);
    await page.locator('.editor-instance .monaco-editor .view-lines').first().click();
    const count = fs.readdirSync(SHOTS).length;
    await waitFor('earlier paste toasts to fade', async () => (await pasteToasts(page)).length === 0, { timeoutMs: 8000 });
    await page.evaluate((t) => navigator.clipboard.writeText(t), 'pasted-in-editor');
    await page.keyboard.press('Control+V');
    await waitForText('the text in the editor', () => page.evaluate(() => document.querySelector('.editor-instance .view-lines')?.textContent ?? ''), 'pasted-in-editor');
    await putImageOnClipboard(page);
    await page.keyboard.press('Control+V');
    await sleep(1500);
    assert.deepEqual(await pasteToasts(page), [], 'no paste-script toast');
    assert.equal(fs.readdirSync(SHOTS).length, count, 'nothing uploaded');
    await tovi(['command', 'workbench.action.revertAndCloseActiveEditor']);
    await focusNewTerminal(page, tovi);
  });

  pageTest('text still pastes as text', async () => {
    fs.rmSync(out(), { force: true });
    await page.keyboard.press('Control+C');
    const line = `echo text-paste-ok > ${out()}`;
    await page.evaluate((t) => navigator.clipboard.writeText(t), line);
    await page.keyboard.press('Control+V');
    // The script pastes once it has read the clipboard: wait for the line before running it.
    await waitForText('the text in the terminal', () => terminalText(page), line);
    assert.equal((await pasteToasts(page)).filter((t) => t.startsWith('Uploading')).length, 0, 'nothing uploaded');
    await page.keyboard.press('Enter');
    await waitFor('the pasted text to run', () => fs.existsSync(out()) && fs.readFileSync(out(), 'utf8') === 'text-paste-ok\n');
  });
});

// ---- reload (last: it replaces the extension host) --------------------------------

describe('ask and review', () => {
  const quickInput = () => page.locator('.quick-input-widget');
  const shown = () => quickInput().isVisible();
  /** The program in the background, answered in the page meanwhile. */
  const asking = (args, opts) => runTovi(ed, args, { timeoutMs: 40000, ...opts });
  const row = (label) => page.locator('.quick-input-list .monaco-list-row', { hasText: label }).first();

  pageTest('confirm, pick and input answered in the page', async () => {
    let answer = asking(['ask', 'confirm', 'Delete the build folder?', '--yes', 'Delete', '--no', 'Keep']);
    await waitFor('the confirm', shown);
    assert.match(await quickInput().innerText(), /Delete the build folder\?/);
    await row('Delete').click();
    let r = await answer;
    assert.deepEqual([r.out, r.status], ['Delete\n', 0]);

    answer = asking(['ask', 'confirm', 'Drop the table?', '--modal']);
    const dialogButton = page.locator('.monaco-dialog-box .monaco-button', { hasText: 'No' }).first();
    await waitFor('the dialog', () => dialogButton.isVisible());
    await dialogButton.click();
    r = await answer;
    assert.deepEqual([r.out, r.status], ['No\n', 1]);

    answer = asking(['ask', 'pick', 'staging', 'production', '--title', 'Deploy to']);
    await waitFor('the pick', shown);
    await row('production').click();
    r = await answer;
    assert.deepEqual([r.out, r.status], ['production\n', 0]);

    answer = asking(['ask', 'input', 'Branch name?', '--value', 'feature/']);
    await waitFor('the input box', shown);
    await page.keyboard.press('End');
    await page.keyboard.type('x1');
    await page.keyboard.press('Enter');
    r = await answer;
    assert.deepEqual([r.out, r.status], ['feature/x1\n', 0]);

    answer = asking(['ask', 'input', 'Anything?']);
    await waitFor('the input box', shown);
    await page.keyboard.press('Escape');
    r = await answer;
    assert.deepEqual([r.out, r.status], ['', 1]);
  });

  pageTest('a question withdrawn by its time-out and by Ctrl+C leaves the page', async () => {
    const r = await asking(['ask', 'confirm', 'Still there?', '--timeout', '2']);
    assert.equal(r.status, 124);
    await waitFor('the question gone', async () => !(await shown()), { timeoutMs: 3000 });

    const child = spawn(binary, ['ask', 'pick', 'a', 'b'], { env: ed.env(), stdio: 'ignore' });
    const ended = new Promise((resolve) => child.once('close', (code, signal) => resolve(signal)));
    await waitFor('the pick', shown);
    child.kill('SIGINT');
    assert.equal(await ended, 'SIGINT');
    await waitFor('the pick gone', async () => !(await shown()), { timeoutMs: 3000 });
  });

  const reviewButton = (name) => page.locator(`.editor-actions .action-label[aria-label^="Tovi: ${name} Proposed Change"]`).first();
  const reviewed = (file, proposal) => asking(['review', file, '--proposed', '-'], { input: proposal });
  const diffShown = () => waitForText('the diff tab', () => tabs(page), /proposed change/);

  pageTest('review: accept writes and saves, reject leaves the file, a file changed meanwhile is refused', async () => {
    const file = path.join(ed.workspace, 'src/review.txt');
    fs.writeFileSync(file, 'one\ntwo\n');
    let answer = reviewed(file, 'one\n2\nthree\n');
    await diffShown();
    await reviewButton('Accept').click();
    let r = await answer;
    assert.deepEqual([r.out, r.status], ['accepted\n', 0], r.text);
    assert.equal(fs.readFileSync(file, 'utf8'), 'one\n2\nthree\n');
    await waitFor('the diff closed', async () => !(await tabs(page)).some((t) => t.includes('proposed change')));

    answer = reviewed(file, 'nope\n');
    await diffShown();
    await reviewButton('Reject').click();
    r = await answer;
    assert.deepEqual([r.out, r.status], ['rejected\n', 1]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'one\n2\nthree\n');

    answer = reviewed(file, 'mine\n');
    await diffShown();
    fs.writeFileSync(file, 'theirs\n');
    await sleep(1500);
    await reviewButton('Accept').click();
    r = await answer;
    assert.equal(r.status, 1);
    assert.match(r.text, /changed .*while the review was open; the proposal was not applied/);
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
  });

  pageTest('a saved file is a save event that queue pull --wait delivers', async () => {
    assertOk(await tovi(['queue', 'clear', '--topic', 'editor']), 'queue clear');
    assertOk(await tovi(['events', 'on', 'save']), 'events on');
    const file = path.join(ed.workspace, 'notes.md');
    assertOk(await tovi(['open', file]), 'open');
    await waitForText('notes.md tab', () => tabs(page), /notes\.md.*\[active\]/);
    const pull = json(['queue', 'pull', '--topic', 'editor', '--wait', '30'], { timeoutMs: 40000 });
    await sleep(300);
    await page.locator('.editor-instance .monaco-editor .view-lines').first().click();
    await page.keyboard.type('x');
    await page.keyboard.press('Control+S');
    const r = await pull;
    assert.deepEqual(r.json.items.map((i) => [i.type, i.payload.path]), [['save', file]]);
    assertOk(await tovi(['events', 'off']), 'events off');
  });
});

describe('reload', () => {
  test('the extension comes back and rewrites the port file', async () => {
    const old = ed.readPortFile();
    const r = await tovi(['reload']);
    assertOk(r, 'reload');
    assert.match(r.text, /VS Code is reloading\./);
    await ed.waitForWorkbench();
    const rec = await ed.waitForBridge({ notPid: old.pid });
    assert.notEqual(rec.pid, old.pid);
    assert.notEqual(rec.startedAt, old.startedAt);
    assertOk(await tovi(['health']), 'health after reload');
    await ed.screenshot(path.join(artefacts, 'after-reload.png'));
  });

  pageTest('a workbench URL with ?mode=tty&cmd=… enters that mode after start-up', async () => {
    const old = ed.extHostPid;
    await page.goto(`${ed.url}&mode=tty&cmd=${encodeURIComponent('echo url-mode-$((40+2))')}`, { waitUntil: 'domcontentloaded' });
    await ed.waitForWorkbench();
    await ed.waitForBridge({ notPid: old });
    const coder = JSON.parse(fs.readFileSync(path.join(ed.userDataDir, 'coder.json'), 'utf8'));
    assert.equal(coder.query.mode, 'tty');
    await waitForText('terminal "echo"', () => terminalNames(page), 'echo', 20000);
    await waitForText('the command\'s output', () => terminalText(page), 'url-mode-42', 20000);
    await waitForParts(page, { activitybar: false, statusbar: false, panel: true });
  });
});

