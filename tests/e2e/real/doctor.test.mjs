// doctor in a real editor after `install`: from a terminal of the window everything is ok but
// what this machine lacks (Claude Code's CLI and extension are not installed here), and from a
// plain shell with the main job's environment it names the window a command reaches.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, REPO_ROOT } from './editor.mjs';
import { shellLines } from './main-job.mjs';
import { installAndActivate, putProgramOnPath, runTovi, stripAnsi, toviBinary } from './tovi.mjs';
import { startWiki } from './wiki.mjs';

const binary = path.resolve(toviBinary());
let ed;
let wiki;

/** The registry entry of the window whose extension host runs now. */
function liveEntry() {
  const dir = path.join(ed.home, '.local/share/tovi-vscode/windows');
  for (const n of fs.readdirSync(dir).filter((f) => f.endsWith('.json'))) {
    const e = JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8'));
    if (ed.extensionHosts().includes(e.pid)) return e;
  }
  return undefined;
}

const onPath = (name) => spawnSync('sh', ['-c', `command -v ${name}`]).status === 0;

/** What may be short on this machine: Claude Code is not part of the test set-up. */
function expectedWarnings() {
  const w = ['claude extension'];
  if (!onPath('claude')) w.push('claude cli');
  return w.sort();
}

before(async () => {
  wiki = await startWiki({ docsDir: path.join(REPO_ROOT, 'docs/skills') });
  ed = await Editor.start({ log: (m) => console.log(`# ${m}`), files: { 'a.txt': 'a\n' } });
  putProgramOnPath(ed, binary);
  await installAndActivate(ed, wiki, { log: (m) => console.log(`# ${m}`), binary });
});

after(async () => {
  if (ed) await ed.stop();
  if (wiki) await wiki.close();
});

test('from a terminal of the window after install: all ok but what this machine lacks', async () => {
  const entry = liveEntry();
  assert.ok(entry, 'no live window in the registry');
  // What a terminal of that window has: the editor's CLI socket and the window's id.
  const env = {
    VSCODE_IPC_HOOK_CLI: await ed.ipcHook(),
    TOVI_VSCODE_WINDOW: entry.id,
    SHELL: '/bin/bash',
    PATH: `${path.dirname(binary)}:${process.env.PATH}`,
  };
  const r = await runTovi(ed, ['doctor', '--json'], { env });
  console.log(`# doctor --json took ${r.ms} ms`);
  assert.equal(r.status, 0, r.text);
  const checks = JSON.parse(r.out);
  const byName = Object.fromEntries(checks.map((c) => [c.check, c]));
  const notOk = checks.filter((c) => c.status !== 'ok');
  assert.deepEqual(notOk.map((c) => c.check).sort(), expectedWarnings(), JSON.stringify(notOk, null, 2));
  assert.ok(notOk.every((c) => c.status === 'warning' && c.fix !== ''));
  assert.match(byName['reached window'].detail, new RegExp(`reach window ${entry.id} on port ${entry.port}, named by TOVI_VSCODE_WINDOW=${entry.id}`));
  assert.match(byName[`window ${entry.id}`].detail, /alive, answering, secret readable, listener yours/);
  assert.match(byName['page script'].detail, /is current/);
  assert.match(byName['editor terminal'].detail, /^yes/);
  assert.ok(!r.out.includes(entry.secret), 'the secret is printed');
});

test("from a plain shell with the main job's environment it names the window a command reaches", () => {
  const entry = liveEntry();
  const [exportLine] = shellLines({ binaryDir: path.dirname(binary), home: ed.home });
  const r = spawnSync('bash', ['-c', `${exportLine}\ntovi-vscode doctor`], { env: { PATH: process.env.PATH, LANG: 'C.UTF-8' }, encoding: 'utf8', timeout: 60000 });
  const text = stripAnsi(r.stdout);
  assert.equal(r.status, 0, text + r.stderr);
  assert.match(text, new RegExp(`^ok +reached window +commands from this shell reach window ${entry.id} on port ${entry.port}, the live window focused last$`, 'm'));
  assert.match(text, /^ok +editor terminal +no; only install needs one, and nothing is to install$/m);
  const warned = [...text.matchAll(/^warning +(\S+(?: \S+)?) {2,}/gm)].map((m) => m[1].trim()).sort();
  assert.deepEqual(warned, expectedWarnings(), text);
});
