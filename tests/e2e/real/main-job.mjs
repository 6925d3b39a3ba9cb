// The main job: a real code-server with the extension installed the way a user does, a short
// tour of the program, then the editor stays up until interrupted.
// Usage: node main-job.mjs   (env: TOVI_BINARY, TOVI_BUILD_DIR, TOVI_EDITOR_PORT)
import fs from 'node:fs';
import path from 'node:path';
import { Editor, REPO_ROOT, portIsFree, sleep } from './editor.mjs';
import { installAndActivate, putProgramOnPath, runTovi, toviBinary } from './tovi.mjs';
import { startWiki } from './wiki.mjs';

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
let wiki = null;
let stopping = false;

async function shutdown(code) {
  if (stopping) return;
  stopping = true;
  say('stopping the editor and cleaning up');
  try {
    if (editor) await editor.stop();
    if (wiki) await wiki.close();
  } finally {
    process.exit(code);
  }
}
process.on('SIGINT', () => void shutdown(0));
process.on('SIGTERM', () => void shutdown(0));
process.on('SIGHUP', () => void shutdown(0));

const shellQuote = (a) => (/^[\w@%+=:,./-]+$/.test(a) ? a : `'${a.replace(/'/g, `'\\''`)}'`);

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

async function main() {
  if (!fs.existsSync(binary)) throw new Error(`program not built: ${binary}`);
  const t0 = Date.now();
  wiki = await startWiki({ docsDir: path.join(REPO_ROOT, 'docs/skills') });
  editor = await Editor.start({
    port: await pickPort(),
    log: say,
    settings: { 'workbench.colorTheme': 'Default Dark Modern' },
    files: {
      'README.md': fs.readFileSync(path.join(REPO_ROOT, 'README.md'), 'utf8'),
      'hello.sh': '#!/usr/bin/env bash\necho "hello from the workspace"\n',
    },
  });
  putProgramOnPath(editor, binary);
  const { install, bridge } = await installAndActivate(editor, wiki, { log: say, binary });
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
  const shot = await editor.screenshot(path.join(buildDir, 'editor.png'));
  process.stdout.write('\n');
  say(`screenshot: ${shot}`);
  say(`editor: ${bold(editor.url)}`);
  say(`it listens on 127.0.0.1 only: from outside the container, forward port ${editor.port} first`);
  say(`  (VS Code "Ports: Forward a Port", \`ssh -L ${editor.port}:127.0.0.1:${editor.port} HOST\`,`);
  say(`  or \`docker exec\` a relay: socat TCP-LISTEN:${editor.port + 1},fork,bind=0.0.0.0 TCP:127.0.0.1:${editor.port})`);
  say('drive it from your own shell in this container (the editor runs with its own home folder,');
  say(`  whose ${shellQuote(path.join(editor.home, '.local/share/tovi-vscode'))} holds each window's port and secret):`);
  process.stdout.write(
    `  export PATH=${shellQuote(path.dirname(path.resolve(binary)))}:$PATH HOME=${shellQuote(editor.home)} TOVI_VSCODE_PORT=${bridge.port}\n`,
  );
  process.stdout.write('  tovi-vscode notify "hello from my shell"\n');
  say('up until interrupted (Ctrl+C stops it and cleans up)');
  await new Promise(() => {});
}

main().catch(async (e) => {
  process.stderr.write(`main-job: ${e.stack || e.message}\n`);
  await shutdown(1);
});
