// doctor against prepared homes: a healthy window, a stale entry, an older
// extension, a listener of another user, missing skills, a queue file that
// does not load, folders open to others. It changes nothing and sends
// nothing to a stranger.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { EXTENSION_VERSION, marked, runProgram, startBridge, tempDir } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const dataDir = (home) => path.join(home, '.local', 'share', 'tovi-vscode');
const windowsDir = (home) => path.join(dataDir(home), 'windows');

/** doctor --json in `home`: its status and its checks by name (a name may repeat). */
function doctor(home, env = {}) {
  const r = runProgram(['doctor', '--json'], { HOME: home, SHELL: '/bin/bash', ...env });
  const list = JSON.parse(r.out);
  for (const c of list) assert.deepEqual(Object.keys(c).sort(), ['check', 'detail', 'fix', 'status']);
  const named = (name) => list.filter((c) => c.check === name);
  return { status: r.status, list, named, one: (name) => named(name)[0], raw: r.out + r.err };
}

/** A home with the registry folders made as the extension makes them. */
function preparedHome() {
  const home = tempDir('tovi-doctor-');
  fs.mkdirSync(windowsDir(home), { recursive: true, mode: 0o700 });
  fs.chmodSync(dataDir(home), 0o700);
  return home;
}

function writeEntry(home, entry) {
  const file = path.join(windowsDir(home), `${entry.port}.json`);
  fs.writeFileSync(file, JSON.stringify({ folders: [], focused: false, startedAt: new Date().toISOString(), ...entry }), { mode: 0o600 });
  return file;
}

/** A pid that ran and has ended. */
function endedPid() {
  return spawnSync(process.execPath, ['-e', 'process.stdout.write(String(process.pid))'], { encoding: 'utf8' }).stdout.trim() | 0;
}

/** Every file under `dir` with its bytes, to see that nothing changed. */
function snapshot(dir) {
  const out = {};
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else out[p] = fs.readFileSync(p, 'utf8');
    }
  };
  walk(dir);
  return out;
}

const running = [];
after(async () => {
  for (const s of running) await s.stop();
});

describe('a healthy window', () => {
  test('names the window a command reaches, its extension and the skills; changes nothing', async () => {
    const b = await startBridge();
    running.push(b);
    // The skills as install writes them.
    for (const name of fs.readdirSync(path.join(root, 'docs', 'skills'))) {
      const dir = path.join(b.home, '.claude', 'skills', name);
      fs.mkdirSync(dir, { recursive: true });
      fs.copyFileSync(path.join(root, 'docs', 'skills', name, 'SKILL.md'), path.join(dir, 'SKILL.md'));
    }
    const before = snapshot(dataDir(b.home));
    const mark = b.mark();
    const d = doctor(b.home);
    assert.equal(d.status, 0, d.raw);
    const id = JSON.parse(fs.readFileSync(path.join(windowsDir(b.home), `${b.port}.json`), 'utf8')).id;
    assert.equal(d.one(`window ${id}`).status, 'ok');
    assert.match(d.one(`window ${id}`).detail, new RegExp(`port ${b.port}.*alive, answering, secret readable, listener yours`));
    assert.deepEqual(d.one(`extension ${id}`), { check: `extension ${id}`, status: 'ok', fix: '', detail: d.one(`extension ${id}`).detail });
    assert.match(d.one(`extension ${id}`).detail, new RegExp(`^v${EXTENSION_VERSION.replace(/\./g, '\\.')}, the program's`));
    assert.equal(d.one('reached window').status, 'ok');
    assert.match(d.one('reached window').detail, new RegExp(`reach window ${id} on port ${b.port}, the live window focused last`));
    assert.equal(d.one('skills').status, 'ok');
    for (const name of ['registry', 'windows folder', 'port file']) assert.equal(d.one(name).status, 'ok', `${name}: ${d.one(name).detail}`);
    // Asked: its health, and the assistant's extension; nothing else.
    assert.deepEqual(b.requestsSince(mark).map((r) => `${r.method} ${r.path}`), ['GET /health', 'GET /extensions']);
    assert.ok(!d.raw.includes(b.secret), 'the secret is printed');
    assert.deepEqual(snapshot(dataDir(b.home)), before);

    // TOVI_VSCODE_WINDOW names this terminal's window: that is why it is reached.
    const w = doctor(b.home, { TOVI_VSCODE_WINDOW: id });
    assert.match(w.one('reached window').detail, new RegExp(`named by TOVI_VSCODE_WINDOW=${id}`));
    // The text report: one line per check, a fix under each finding.
    const text = runProgram(['doctor'], { HOME: b.home, SHELL: '/bin/bash' });
    assert.equal(text.status, 0);
    assert.match(text.text, /^(ok {5}|warning) {2}program +v/m);
    assert.match(text.text, /\d+ ok, \d+ warnings?, 0 problems\.\n$/);
  });
});

describe('findings', () => {
  test('a stale entry is named with the command that removes it, and left where it is', async () => {
    const b = await startBridge();
    running.push(b);
    const stale = writeEntry(b.home, { id: 'wstale', port: 1, pid: endedPid(), secret: 'b'.repeat(64) });
    const d = doctor(b.home);
    const c = d.one('window wstale');
    assert.equal(c.status, 'warning');
    assert.match(c.detail, /^stale entry: port 1, process \d+ gone/);
    assert.equal(c.fix.split('  ')[0], `rm '${stale}'`);
    assert.ok(fs.existsSync(stale), 'doctor removed the entry');
    assert.equal(d.status, 0, d.raw);
  });

  test('an extension older than the program, lacking a verb the program uses', async () => {
    const home = preparedHome();
    const secret = 'c'.repeat(64);
    // In a process of its own: the program runs synchronously from this one.
    const server = `
const secret = ${JSON.stringify(secret)};
const s = require('node:http').createServer((req, res) => {
  process.stdout.write(JSON.stringify(req.method + ' ' + req.url + ' ' + (req.headers['x-tovi-secret'] === secret)) + '\\n');
  res.setHeader('Content-Type', 'application/json');
  res.end(JSON.stringify(req.url === '/health' ? { ok: true, version: '0.9.0', verbs: ['open', 'notify'] } : { ok: true, found: false }));
});
s.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: s.address().port }) + '\\n'));`;
    const child = spawn(process.execPath, ['-e', server], { stdio: ['ignore', 'pipe', 'inherit'], env: marked() });
    running.push({ stop: async () => child.kill('SIGKILL') });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    while (!out.includes('\n')) await new Promise((r) => setTimeout(r, 20));
    const port = JSON.parse(out.slice(0, out.indexOf('\n'))).port;
    const seen = () => out.split('\n').slice(1, -1).map((l) => JSON.parse(l));
    writeEntry(home, { id: 'wolder', port, pid: child.pid, focused: true, focusedAt: new Date().toISOString(), secret });
    const d = doctor(home);
    const c = d.one('extension wolder');
    assert.equal(c.status, 'problem');
    assert.match(c.detail, new RegExp(`^extension v0\\.9\\.0, program v${EXTENSION_VERSION.replace(/\./g, '\\.')}; it lacks verbs this program's commands use: .*exec`));
    assert.match(c.fix, /tovi-vscode install/);
    assert.equal(d.one('claude extension').status, 'warning');
    assert.equal(d.status, 1);
    await new Promise((r) => setTimeout(r, 100));
    assert.deepEqual(seen(), ['GET /health true', 'GET /extensions?id=anthropic.claude-code true']);
  });

  test('skills missing, a queue file that does not load, folders open to others', () => {
    const home = preparedHome();
    fs.mkdirSync(path.join(home, '.claude', 'skills', 'tovi-vscode'), { recursive: true });
    fs.copyFileSync(path.join(root, 'docs', 'skills', 'tovi-vscode', 'SKILL.md'), path.join(home, '.claude', 'skills', 'tovi-vscode', 'SKILL.md'));
    fs.writeFileSync(path.join(dataDir(home), 'queue.json'), '{"not": "a list"}', { mode: 0o600 });
    fs.chmodSync(windowsDir(home), 0o755);
    const d = doctor(home);
    assert.equal(d.one('skills').status, 'warning');
    assert.match(d.one('skills').detail, /missing or unreadable in .*: tovi-vscode-ask, /);
    assert.ok(!d.one('skills').detail.includes(': tovi-vscode,'), 'the present skill is named missing');
    assert.equal(d.one('queue file').status, 'warning');
    assert.match(d.one('queue file').detail, /does not load \(not a list\)/);
    assert.deepEqual([d.one('windows folder').status, d.one('windows folder').fix], ['problem', `chmod 700 '${windowsDir(home)}'`]);
    assert.equal(d.one('reached window').status, 'problem');
    assert.match(d.one('reached window').detail, /reaches no window: No VS Code window is registered/);
    assert.equal(d.status, 1);
    assert.equal(fs.statSync(windowsDir(home)).mode & 0o777, 0o755, 'doctor changed a mode');
  });

  test('a queue file that cannot be read', () => {
    const home = preparedHome();
    fs.mkdirSync(path.join(dataDir(home), 'queue.json'));
    const d = doctor(home);
    assert.equal(d.one('queue file').status, 'problem');
    assert.match(d.one('queue file').fix, /^rm -r '.*queue\.json'$/);
  });
});

// Another user's listener on the port a stale entry names: a finding, and
// not one byte sent. Needs root to act as "nobody".
const NOBODY = ['--reuid=nobody', '--regid=nogroup', '--clear-groups'];
const canSwitch = process.getuid?.() === 0 && spawnSync('setpriv', [...NOBODY, 'true']).status === 0;
if (!canSwitch) console.log('# doctor: the foreign-listener row skipped (not root, or setpriv cannot switch to nobody)');

describe('a listener of another user', { skip: canSwitch ? false : 'needs root and setpriv' }, () => {
  test('is a problem, and gets nothing', async () => {
    const listener = `
const s = require('node:net').createServer((c) => { c.on('data', (d) => process.stdout.write('bytes ' + d.length + '\\n')); c.on('error', () => {}); });
s.listen(0, '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: s.address().port }) + '\\n'));`;
    const child = spawn('setpriv', [...NOBODY, process.execPath, '-e', listener], { stdio: ['ignore', 'pipe', 'inherit'], env: marked() });
    running.push({ stop: async () => child.kill('SIGKILL') });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    while (!out.includes('\n')) await new Promise((r) => setTimeout(r, 20));
    const port = JSON.parse(out.slice(0, out.indexOf('\n'))).port;
    const home = preparedHome();
    const file = writeEntry(home, { id: 'wforgn', port, pid: process.pid, focused: true, focusedAt: new Date().toISOString(), secret: 'd'.repeat(64) });
    const d = doctor(home);
    const c = d.one('window wforgn');
    assert.equal(c.status, 'problem');
    assert.match(c.detail, new RegExp(`listener on 127\\.0\\.0\\.1:${port} is not this user's: .*another user.*Nothing was sent`));
    assert.equal(c.fix, `the entry is stale and another program holds its port: rm '${file}'`);
    assert.match(d.one('reached window').detail, /reach window wforgn .*whose listener is another user's/);
    assert.equal(d.one('reached window').status, 'problem');
    assert.equal(d.status, 1);
    await new Promise((r) => setTimeout(r, 200));
    assert.ok(!out.includes('bytes '), 'bytes reached the foreign listener');
  });
});
