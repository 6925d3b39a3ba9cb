// Another local user against a running bridge: it can reach 127.0.0.1 like
// anyone, but cannot read the secret, and without it nothing runs. Needs root
// to act as the other user (nobody); elsewhere it says so and skips.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { promisify } from 'node:util';
import { bridgeFiles, windowsDir } from '../../../src/server/files';
import { startHeadlessBridge } from '../../headless/bridge';
import { request } from '../../headless/httpClient';

const AS_NOBODY = ['--reuid=nobody', '--regid=nogroup', '--clear-groups'];

/** Why this machine cannot run the test, or null. */
function cannotSwitchUsers(): string | null {
  if (process.geteuid?.() !== 0) return 'not root';
  const probe = spawnSync('setpriv', [...AS_NOBODY, process.execPath, '-e', 'process.stdout.write(String(process.getuid()))'], { encoding: 'utf8' });
  return probe.stdout === '65534' ? null : `setpriv cannot run node as nobody (${probe.error?.message ?? probe.stderr.trim()})`;
}

// Run as nobody: tries to read the side files, then sends each request
// without the secret and with guessed ones, dressed as the program and as the
// editor's own page. Prints what it got.
const INTRUDER = `
const fs = require('node:fs');
const [port, files, targets, marker] = process.argv.slice(1).map((a, i) => (i === 0 || i === 3 ? a : JSON.parse(a)));
const reads = files.map((f) => {
  try {
    if (fs.statSync(f).isDirectory()) fs.readdirSync(f);
    else fs.readFileSync(f);
    return 'read';
  } catch (e) {
    return e.code;
  }
});
(async () => {
  const answers = [];
  for (const [method, p] of targets) {
    for (const secret of [undefined, '0'.repeat(64), 'x']) {
      const headers = { Origin: 'http://127.0.0.1:' + port, 'Sec-Fetch-Site': 'same-origin', 'Content-Type': 'application/json' };
      if (secret !== undefined) headers['X-Tovi-Secret'] = secret;
      const body = method === 'POST' ? JSON.stringify({ command: 'touch ' + marker, value: 'stolen', payload: 'x', path: marker, topic: 't' }) : undefined;
      const res = await fetch('http://127.0.0.1:' + port + p, { method, headers, body });
      answers.push({ target: method + ' ' + p, secret: secret === undefined ? 'none' : 'guessed', status: res.status, body: await res.text() });
    }
  }
  process.stdout.write(JSON.stringify({ reads, answers }));
})();
`;

test('another user can read no secret and gets nothing done', async (t) => {
  const reason = cannotSwitchUsers();
  if (reason !== null) {
    console.log(`# skipped: acting as another user needs root and setpriv (${reason})`);
    t.skip(reason);
    return;
  }
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-cross-user-'));
  // A home as others may enter it: only the data folder's own modes keep them out.
  fs.chmodSync(home, 0o755);
  fs.mkdirSync(path.join(home, '.local', 'share'), { recursive: true, mode: 0o755 });
  const files = bridgeFiles(home);
  const callsFile = path.join(home, 'calls.json');
  const requestsFile = path.join(home, 'requests.json');
  const marker = path.join(home, 'pwned');
  const bridge = await startHeadlessBridge({ home, callsFile, requestsFile, focused: true, nodeSpawn: true });
  try {
    const entry = path.join(windowsDir(files.dataDir), `${bridge.port}.json`);
    const secret = (JSON.parse(fs.readFileSync(entry, 'utf8')) as { secret: string }).secret;
    assert.match(secret, /^[0-9a-f]{64}$/);
    assert.equal((JSON.parse(fs.readFileSync(files.portFile, 'utf8')) as { secret: string }).secret, secret);

    // Every route but the page's upload, which by design needs no secret.
    const targets = bridge.routes
      .flatMap((r) => r.methods.map((m) => [m, r.path]))
      .filter(([m, p]) => `${m} ${p}` !== 'POST /paste-screenshot');
    // Not execFileSync: the bridge answers from this very process.
    const { stdout: out } = await promisify(execFile)(
      'setpriv',
      [...AS_NOBODY, process.execPath, '-e', INTRUDER, String(bridge.port), JSON.stringify([files.portFile, entry, files.queueFile, files.dataDir]), JSON.stringify(targets), marker],
      { encoding: 'utf8', cwd: '/', timeout: 60_000 },
    );
    const { reads, answers } = JSON.parse(out) as { reads: string[]; answers: { target: string; secret: string; status: number; body: string }[] };
    assert.deepEqual(reads, ['EACCES', 'EACCES', 'EACCES', 'EACCES']);
    for (const a of answers) {
      if (a.target === 'GET /health' && a.secret === 'none') assert.deepEqual([a.status, JSON.parse(a.body)], [200, { ok: true, service: 'tovi-vscode' }]);
      else assert.equal(a.status, 401, `${a.target} with ${a.secret} secret: ${a.body}`);
    }
    bridge.flush();
    assert.equal(fs.existsSync(marker), false, 'no command ran');
    assert.deepEqual([fs.readFileSync(requestsFile, 'utf8'), fs.readFileSync(callsFile, 'utf8')], ['[]', '[]'], 'no operation started');

    // The owner, with the secret from the registry entry, gets through; the records never hold it.
    const pushed = await request(bridge.port, 'POST', '/queue/push', { secret, body: '{"payload":"mine"}' });
    assert.equal(pushed.status, 200, pushed.body);
    const modes = [files.dataDir, windowsDir(files.dataDir), files.portFile, entry, files.queueFile].map((f) => (fs.statSync(f).mode & 0o777).toString(8));
    assert.deepEqual(modes, ['700', '700', '600', '600', '600']);
    bridge.flush();
    assert.match(fs.readFileSync(requestsFile, 'utf8'), /queue\/push/);
    for (const f of [requestsFile, callsFile, files.queueFile]) assert.doesNotMatch(fs.readFileSync(f, 'utf8'), new RegExp(secret), f);
  } finally {
    bridge.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
});
