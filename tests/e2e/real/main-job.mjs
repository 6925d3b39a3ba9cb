// The main job: a real code-server with the extension installed the way a user does, a short
// tour of the program, then the editor stays up until interrupted. Its log names every file
// outside the repository it changes, and at the end checks each is back as found.
// Usage: node main-job.mjs   (env: TOVI_BINARY, TOVI_BUILD_DIR, TOVI_EDITOR_PORT)
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Editor,
  REPO_ROOT,
  SYSTEM_CODE_SERVER,
  WORKBENCH_PAGE,
  codeServerDir,
  descendants,
  portIsFree,
  sleep,
  unixSocketsOf,
} from './editor.mjs';
import { installAndActivate, putProgramOnPath, runTovi, toviBinary } from './tovi.mjs';

const buildDir = process.env.TOVI_BUILD_DIR || path.join(REPO_ROOT, 'build');
const binary = toviBinary();
const bold = (s) => `\x1b[1m${s}\x1b[0m`;
const dim = (s) => `\x1b[2m${s}\x1b[0m`;
const say = (s) => process.stdout.write(`${dim('main-job:')} ${s}\n`);

async function pickPort() {
  const wanted = Number(process.env.TOVI_EDITOR_PORT || 8080);
  return (await portIsFree(wanted)) ? wanted : undefined;
}

let editor = null;
let shot = null;
let stopping = false;

// ---- what the run changes outside the repository ---------------------------------

/** Each entry: { what, isBack() }: a file or folder this run changed, and how to see it is as found. */
const touched = [];

function touch(what, isBack) {
  touched.push({ what, isBack });
  say(`touches ${what}`);
}

const exists = (p) => {
  try {
    fs.lstatSync(p);
    return true;
  } catch {
    return false;
  }
};

/** A file's bytes, or null when it cannot be read. */
function bytesOf(file) {
  try {
    return fs.readFileSync(file);
  } catch {
    return null;
  }
}

/** Whether `file` holds what `then` held (null: it was not there). */
function holds(file, then) {
  const now = bytesOf(file);
  return now === null || then === null ? now === then : now.equals(then);
}

/** Whether this user may change `dir` without sudo. */
function writable(dir) {
  try {
    fs.accessSync(dir, fs.constants.W_OK);
    return true;
  } catch {
    return false;
  }
}

const EDITOR_SOCKET = /^vscode-(ipc|git)-.*\.sock$/;

/**
 * The editor's sockets in the temporary folder: those its processes hold now, and those made since
 * its start that nobody holds (a reloaded window's). Another editor's live sockets are not ours.
 */
function editorSockets(ed) {
  if (!ed?.server?.pid || !ed.startedAtMs) return [];
  const ours = new Set();
  for (const pid of [ed.server.pid, ...descendants(ed.server.pid)]) for (const p of unixSocketsOf(pid)) ours.add(p);
  let held = new Set();
  try {
    held = new Set(fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1).map((l) => l.trim().split(/\s+/)[7]).filter(Boolean));
  } catch {
    /* no socket table: only the held ones are known */
  }
  const dir = os.tmpdir();
  const found = [];
  for (const name of fs.readdirSync(dir)) {
    const p = path.join(dir, name);
    if (!EDITOR_SOCKET.test(name)) continue;
    try {
      if (ours.has(p) || (!held.has(p) && fs.lstatSync(p).ctimeMs >= ed.startedAtMs)) found.push(p);
    } catch {
      /* gone meanwhile */
    }
  }
  return found;
}

/** install's private staging folders (/tmp/tovi-vscode-XXXXXX). */
const stagingFolders = () => fs.readdirSync(os.tmpdir()).filter((n) => /^tovi-vscode-[A-Za-z0-9]{6}$/.test(n));

/** Says, for every entry of `touched`, whether it is back; the last line says whether all are. */
function reportRestored() {
  let left = 0;
  for (const t of touched) {
    const back = t.isBack();
    if (!back) left++;
    say(`${back ? 'restored' : bold('NOT restored')} ${t.what}`);
  }
  if (shot) say(`kept on purpose: the screenshot ${shot}`);
  if (touched.length === 0) {
    say(bold('done: nothing outside the repository was touched'));
  } else if (left === 0) {
    say(bold(`done: everything it touched is restored (${touched.length} above)`));
  } else {
    say(bold(`done, but ${left} of ${touched.length} not restored (see above)`));
  }
  return left;
}

async function shutdown(code) {
  if (stopping) return;
  stopping = true;
  say('stopping the editor and cleaning up');
  let left = 0;
  try {
    const sockets = editorSockets(editor);
    if (sockets.length) touch(`${sockets.join(', ')} (the editor's sockets)`, () => sockets.every((p) => !exists(p)));
    if (editor) await editor.stop();
  } finally {
    left = reportRestored();
    process.exit(left > 0 ? 1 : code);
  }
}
export const shellQuote = (a) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `'${a.replace(/'/g, `'\\''`)}'`);

async function tour(args, opts = {}) {
  const where = opts.cwd ? `(cd ${shellQuote(opts.cwd)}) ` : '';
  process.stdout.write(`\n${bold(where + '$ tovi-vscode ' + args.map(shellQuote).join(' '))}\n`);
  const streamed = !!opts.stream;
  const r = await runTovi(editor, args, {
    binary,
    ...(opts.cwd ? { cwd: opts.cwd } : {}),
    ...(streamed ? { onStdout: (chunk) => process.stdout.write(chunk) } : {}),
  });
  if (!streamed) process.stdout.write(r.out);
  process.stderr.write(r.err);
  if (r.status !== 0) process.stdout.write(dim(`(exit status ${r.status})\n`));
  return r;
}

async function waitUntilSettled(timeoutMs = 90000) {
  const theme = 'Default Dark Modern';
  const t0 = Date.now();
  for (;;) {
    const r = await runTovi(editor, ['config', 'set', 'workbench.colorTheme', theme], { binary });
    if (r.status === 0 && r.text.includes(`= "${theme}"`)) break;
    if (Date.now() - t0 > timeoutMs) throw new Error(`the editor did not settle: ${r.text}`);
    await sleep(1000);
  }
  say(`editor settled ${((Date.now() - t0) / 1000).toFixed(1)} s after the reload`);
}

/** `theme get` prints every installed theme as JSON; the tour shows what matters. */
async function themeSummary() {
  process.stdout.write(`\n${bold('$ tovi-vscode theme get')}  ${dim('(summarised)')}\n`);
  const r = await runTovi(editor, ['theme', 'get'], { binary });
  let a;
  try {
    a = JSON.parse(r.out);
  } catch {
    process.stdout.write(r.out);
    process.stderr.write(r.err);
    return;
  }
  const themes = Array.isArray(a.available) ? a.available : [];
  const dark = themes.filter((t) => /dark|black/.test(t.uiTheme)).length;
  process.stdout.write(`current theme: ${a.theme}\n`);
  process.stdout.write(`${themes.length} themes installed (${dark} dark, ${themes.length - dark} light)\n`);
}

/**
 * The lines a person pastes into a shell of their own. No port in them: the program then reaches
 * the window focused last, which is theirs once the tour's own browser has left.
 */
export function shellLines({ binaryDir, home }) {
  return [`export PATH=${shellQuote(binaryDir)}:$PATH HOME=${shellQuote(home)}`, 'tovi-vscode notify "hello from my shell"'];
}

async function main() {
  if (!fs.existsSync(binary)) throw new Error(`program not built: ${binary}`);
  const t0 = Date.now();
  // The editor links the system's code-server path to its cache where nothing is (or where a
  // killed run left that link), and puts the cache's shipped page back; install patches that page.
  const pkgDir = codeServerDir();
  const page = path.join(pkgDir, WORKBENCH_PAGE);
  let found = null;
  try {
    found = fs.readlinkSync(SYSTEM_CODE_SERVER);
  } catch (e) {
    found = e.code === 'ENOENT' ? null : '(not a link)';
  }
  if (found === null || path.resolve(found) === path.resolve(pkgDir)) {
    const how = writable(path.dirname(SYSTEM_CODE_SERVER)) ? '' : ' through sudo -n';
    const left = found === null ? '' : ', in place of the one a killed run left';
    touch(`${SYSTEM_CODE_SERVER} (a link to ${pkgDir}, made${how} for this run${left})`, () => !exists(SYSTEM_CODE_SERVER));
    // Back means shipped again, or as found when a run never reached it.
    const pageBefore = bytesOf(page);
    touch(
      `${path.join(SYSTEM_CODE_SERVER, WORKBENCH_PAGE)} (install adds the paste script with sudo cp; the shipped ${page}.orig goes back)`,
      () => holds(page, bytesOf(`${page}.orig`)) || holds(page, pageBefore),
    );
  }
  editor = await Editor.start({
    port: await pickPort(),
    log: say,
    settings: { 'workbench.colorTheme': 'Default Dark Modern' },
    files: {
      'README.md': fs.readFileSync(path.join(REPO_ROOT, 'README.md'), 'utf8'),
      'hello.sh': '#!/usr/bin/env bash\necho "hello from the workspace"\n',
    },
  });
  const { root } = editor;
  touch(`${root} (the editor's throw-away home, workspace and extensions)`, () => !exists(root));
  putProgramOnPath(editor, binary);
  // As a user runs it: no wiki of ours, whatever the network; the program carries what it writes.
  const stagingBefore = new Set(stagingFolders());
  touch(`${path.join(os.tmpdir(), 'tovi-vscode-XXXXXX')} (install's private staging folders, removed by the program)`, () =>
    stagingFolders().every((n) => stagingBefore.has(n)),
  );
  const { install, bridge } = await installAndActivate(editor, null, { log: say, binary });
  process.stdout.write(`\n${bold('$ tovi-vscode install')}\n${install.out}`);
  process.stderr.write(install.err);
  say(`editor up with the extension active in ${((Date.now() - t0) / 1000).toFixed(1)} s (port ${bridge.port})`);

  // The reloaded window answers /health before it is done starting: a settings write then
  // outlasts the extension's time limit. Wait for a real write to come back.
  await waitUntilSettled();

  await tour(['health']);
  await tour(['open', 'README.md'], { cwd: editor.workspace });
  await tour(['config', 'get', 'editor.fontSize']);
  await tour(['config', 'set', 'editor.fontSize', '15']);
  await tour(['config', 'get', 'editor.fontSize']);
  await themeSummary();
  await tour(['exec', 'for i in 1 2 3; do echo "line $i from $(hostname)"; sleep 0.4; done'], { stream: true });
  await tour(['queue', 'push', 'demo', '--payload', '{"hello":"world"}']);
  await tour(['queue', 'pull']);
  await tour(['container']);

  await sleep(500);
  shot = await editor.screenshot(path.join(buildDir, 'editor.png'));
  process.stdout.write('\n');
  say(`screenshot: ${shot}`);
  // Its window would otherwise stay registered, and be the one a shell reaches, unseen.
  await editor.closeBrowser();
  say('the tour\'s own browser has left; the editor waits for yours');
  say(`editor: ${bold(editor.url)}`);
  say(`it listens on 127.0.0.1 only: from outside the container, forward port ${editor.port} first`);
  say(`  (VS Code "Ports: Forward a Port", \`ssh -L ${editor.port}:127.0.0.1:${editor.port} HOST\`,`);
  say(`  or \`docker exec\` a relay: socat TCP-LISTEN:${editor.port + 1},fork,bind=0.0.0.0 TCP:127.0.0.1:${editor.port})`);
  say('drive it from your own shell in this container (the editor runs with its own home folder,');
  say(`  whose ${shellQuote(path.join(editor.home, '.local/share/tovi-vscode'))} holds each window's port and secret):`);
  for (const line of shellLines({ binaryDir: path.dirname(path.resolve(binary)), home: editor.home })) process.stdout.write(`  ${line}\n`);
  say('such a shell reaches the window you opened at the URL above (with several, the one focused last);');
  say('  `tovi-vscode windows` lists them, `tovi-vscode --window ID ...` picks another');
  say('up until interrupted (Ctrl+C stops it and cleans up)');
  await new Promise(() => {});
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.on('SIGINT', () => void shutdown(0));
  process.on('SIGTERM', () => void shutdown(0));
  process.on('SIGHUP', () => void shutdown(0));
  main().catch(async (e) => {
    process.stderr.write(`main-job: ${e.stack || e.message}\n`);
    await shutdown(1);
  });
}
