// Who may reach the editor: another user of this machine gets nothing from a
// bridge, nothing from our files, and none of our bytes when it listens on a
// port we would use; and nothing we start outlives what started it.
// The cross-user rows need root (to act as "nobody"); elsewhere they skip
// with a line saying so.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { BINARY, BRIDGE_JS, SECRET_HEADER, marked, runProgram, startBridge, tempDir } from './harness.mjs';

const OUT_TSC = path.resolve(path.dirname(BRIDGE_JS), '..', '..');
const NOBODY = ['--reuid=nobody', '--regid=nogroup', '--clear-groups'];
const asNobody = (argv, opts = {}) => spawnSync('setpriv', [...NOBODY, ...argv], { encoding: 'utf8', timeout: 30000, ...opts });
const canSwitch = process.getuid?.() === 0 && spawnSync('setpriv', [...NOBODY, 'true']).status === 0;
const skipOthers = canSwitch ? false : 'needs root and setpriv to act as another user';
if (!canSwitch) console.log('# trust: cross-user rows skipped (not root, or setpriv cannot switch to nobody)');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const dataDir = (home) => path.join(home, '.local/share/tovi-vscode');
const mode = (p) => fs.statSync(p).mode & 0o777;

/** Polls `check` until it is true or `ms` pass; says what it waited for on failure. */
async function waitUntil(what, check, ms = 10000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await sleep(50);
  }
  assert.fail(`timed out waiting for ${what}`);
}

const groupAlive = (pgid) => {
  try {
    process.kill(-pgid, 0);
    return true;
  } catch {
    return false;
  }
};
const killGroup = (pgid) => {
  try {
    process.kill(-pgid, 'SIGKILL');
  } catch {
    // gone already
  }
};

/** Pids whose command line contains `marker`. */
function pidsWith(marker) {
  const out = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      if (fs.readFileSync(`/proc/${name}/cmdline`, 'utf8').includes(marker)) out.push(Number(name));
    } catch {
      // ended meanwhile
    }
  }
  return out;
}
const childrenOf = (pid) =>
  fs.readdirSync('/proc').filter((n) => /^\d+$/.test(n)).map(Number).filter((p) => {
    try {
      return Number(fs.readFileSync(`/proc/${p}/stat`, 'utf8').split(') ')[1].split(' ')[1]) === pid;
    } catch {
      return false;
    }
  });

// Sends requests as "nobody": a JSON list on stdin, a JSON list of {status, body} out.
const CLIENT = `
const http = require('node:http');
const reqs = JSON.parse(require('node:fs').readFileSync(0, 'utf8'));
(async () => {
  const out = [];
  for (const r of reqs) {
    out.push(await new Promise((resolve) => {
      const data = r.body === undefined ? undefined : Buffer.from(JSON.stringify(r.body));
      const q = http.request({ host: '127.0.0.1', port: r.port, method: r.method, path: r.path, agent: false,
        headers: { ...(data ? { 'Content-Type': 'application/json', 'Content-Length': data.length } : {}), ...r.headers } },
        (res) => { let t = ''; res.setEncoding('utf8'); res.on('data', (d) => (t += d)); res.on('end', () => resolve({ status: res.statusCode, body: t })); });
      q.on('error', (e) => resolve({ status: 0, body: String(e) }));
      q.end(data);
    }));
  }
  process.stdout.write(JSON.stringify(out));
})();`;

// Listens as "nobody" on 127.0.0.1:PORT (0: any) and reports each byte count it receives.
const LISTENER = `
const net = require('node:net');
const s = net.createServer((c) => { c.on('data', (d) => process.stdout.write('bytes ' + d.length + '\\n')); c.on('error', () => {}); });
s.on('error', (e) => { process.stdout.write(JSON.stringify({ error: e.code }) + '\\n'); process.exit(0); });
s.listen(Number(process.argv[1]), '127.0.0.1', () => process.stdout.write(JSON.stringify({ port: s.address().port }) + '\\n'));`;

async function foreignListener(port = 0) {
  const child = spawn('setpriv', [...NOBODY, process.execPath, '-e', LISTENER, String(port)], { stdio: ['ignore', 'pipe', 'inherit'], env: marked() });
  let out = '';
  child.stdout.on('data', (d) => (out += d));
  await waitUntil('the foreign listener', () => out.includes('\n'));
  const first = JSON.parse(out.slice(0, out.indexOf('\n')));
  return {
    port: first.port,
    error: first.error,
    received: () => out.split('\n').filter((l) => l.startsWith('bytes ')).reduce((n, l) => n + Number(l.slice(6)), 0),
    stop: () => child.kill('SIGKILL'),
  };
}

/** Every route the bridge serves, from its own table. */
async function everyRoute() {
  const { allRoutes } = await import(path.join(OUT_TSC, 'src/routes.js'));
  const { createFakeRouteDeps } = await import(path.join(OUT_TSC, 'test/fakes/routeDeps.js'));
  const { CallLog } = await import(path.join(OUT_TSC, 'test/fakes/callLog.js'));
  const { EventQueue } = await import(path.join(OUT_TSC, 'src/ops/queue.js'));
  const home = tempDir('tovi-trust-routes-');
  const deps = createFakeRouteDeps({
    log: new CallLog(),
    home,
    queue: new EventQueue(path.join(home, 'q.json')),
    port: () => 0,
    portFile: path.join(home, 'port.json'),
    windowId: 'wabcde',
    fakes: {},
  });
  return allRoutes(deps).flatMap((r) => r.methods.map((method) => ({ method, path: r.path })));
}

describe('another user of this machine', { skip: skipOthers }, () => {
  let b;
  before(async () => {
    b = await startBridge();
  });
  after(() => b.stop());

  test('reads none of our files', () => {
    const entry = path.join(dataDir(b.home), 'windows', `${b.port}.json`);
    // The home folder itself may be open to all: our own folders are not.
    fs.chmodSync(b.home, 0o755);
    for (const file of [entry, path.join(dataDir(b.home), 'port.json')]) {
      const r = asNobody(['cat', file]);
      assert.notEqual(r.status, 0, `nobody read ${file}`);
      assert.doesNotMatch(r.stdout, new RegExp(b.secret));
    }
  });

  test('every route refuses it, with or without forged browser headers, and nothing is done', async () => {
    const routes = await everyRoute();
    assert.ok(routes.length > 30, `only ${routes.length} routes`);
    const marker = path.join(tempDir('tovi-trust-marker-'), 'ran');
    const keyBefore = b.run(['apikey', 'status', '--json']).out;
    assert.equal(b.run(['queue', 'push', 'kept', '--payload', '{"token":"s3cr3t"}']).status, 0);
    const mark = b.mark();
    const forged = [
      {},
      { Host: `127.0.0.1:${b.port}`, Origin: `http://127.0.0.1:${b.port}`, 'Sec-Fetch-Site': 'same-origin' },
      { Host: 'localhost', 'Sec-Fetch-Site': 'none' },
      { [SECRET_HEADER]: 'f'.repeat(64) },
      { [SECRET_HEADER]: '' },
      { [SECRET_HEADER]: `${b.secret}x` },
    ];
    const body = { command: `touch ${marker}`, value: 'stolen', path: marker, topic: 'kept', key: 'editor.fontSize', message: 'hi' };
    const reqs = routes.flatMap((r) => forged.map((headers) => ({ ...r, port: b.port, headers, body: r.method === 'GET' ? undefined : body })));
    const r = asNobody([process.execPath, '-e', CLIENT], { input: JSON.stringify(reqs) });
    assert.equal(r.status, 0, r.stderr);
    const answers = JSON.parse(r.stdout);
    reqs.forEach((q, i) => {
      const a = answers[i];
      const what = `${q.method} ${q.path} with ${JSON.stringify(q.headers)}`;
      assert.doesNotMatch(a.body, new RegExp(b.secret), what);
      if (q.path === '/health' && q.method === 'GET' && Object.keys(q.headers).every((h) => h !== SECRET_HEADER)) {
        assert.equal(a.status, 200, what);
        assert.deepEqual(Object.keys(JSON.parse(a.body)).sort(), ['ok', 'service'], what);
      } else if (q.path === '/paste-screenshot') {
        // Open to the page without a secret, but it stores images only.
        assert.ok(a.status >= 400, `${what}: ${a.status} ${a.body}`);
      } else {
        assert.equal(a.status, 401, `${what}: ${a.body}`);
        assert.match(JSON.parse(a.body).error, /secret/, what);
      }
    });
    assert.deepEqual(b.since(mark), [], 'no editor call');
    assert.deepEqual(b.requestsSince(mark).filter((q) => q.path !== '/paste-screenshot'), [], 'no operation reached');
    assert.equal(fs.existsSync(marker), false, 'no command ran');
    assert.equal(b.run(['apikey', 'status', '--json']).out, keyBefore, 'key unchanged');
    const pulled = b.run(['queue', 'pull', '--peek']);
    assert.match(pulled.out, /s3cr3t/, 'queue intact');
  });
});

describe('our files are the owner\'s alone', () => {
  test('folders 0700, the port file, registry entry and queue file 0600; a loose folder is tightened', async () => {
    const home = tempDir('tovi-trust-modes-');
    fs.mkdirSync(dataDir(home), { recursive: true, mode: 0o755 });
    fs.chmodSync(dataDir(home), 0o755);
    const b = await startBridge({}, { home });
    try {
      assert.equal(b.run(['queue', 'push', 't']).status, 0);
      const d = dataDir(home);
      await waitUntil('the queue file', () => fs.existsSync(path.join(d, 'queue.json')));
      assert.equal(mode(d), 0o700, 'data folder');
      assert.equal(mode(path.join(d, 'windows')), 0o700, 'windows folder');
      for (const f of ['port.json', 'queue.json', `windows/${b.port}.json`]) assert.equal(mode(path.join(d, f)), 0o600, f);
    } finally {
      await b.stop();
    }
  });
});

describe('the program sends nothing to a listener of another user', { skip: skipOthers }, () => {
  const homeWith = (entry) => {
    const home = tempDir('tovi-trust-home-');
    const windows = path.join(dataDir(home), 'windows');
    fs.mkdirSync(windows, { recursive: true, mode: 0o700 });
    fs.chmodSync(dataDir(home), 0o700);
    if (entry) fs.writeFileSync(path.join(windows, `${entry.port}.json`), JSON.stringify(entry), { mode: 0o600 });
    return home;
  };

  test('a stale entry whose port another user now holds (its pid reused)', async () => {
    const l = await foreignListener();
    try {
      const home = homeWith({ id: 'wstale', port: l.port, pid: process.pid, folders: ['/w'], focused: true, focusedAt: new Date().toISOString(), startedAt: new Date().toISOString(), version: '1', secret: 'a'.repeat(64) });
      for (const args of [['apikey', 'set', 'sk-very-secret'], ['exec', 'echo pwned'], ['exec', '--json', 'echo pwned'], ['health']]) {
        const r = runProgram(args, { HOME: home });
        assert.equal(r.status, 1, `${args.join(' ')}: ${r.out}`);
        assert.match(r.errText, new RegExp(`^ERROR: The listener on 127\\.0\\.0\\.1:${l.port} belongs to another user \\(uid 65534\\)`), args.join(' '));
      }
      const viaPort = runProgram(['health'], { HOME: home, TOVI_VSCODE_PORT: String(l.port) });
      assert.equal(viaPort.status, 1);
      await sleep(200);
      assert.equal(l.received(), 0, 'bytes reached the foreign listener');
    } finally {
      l.stop();
    }
  });

  test('the port of a bridge killed with SIGKILL, taken by another user', async () => {
    const b = await startBridge();
    await b.stop('SIGKILL');
    const l = await foreignListener(b.port);
    try {
      if (l.error) return void console.log(`# trust: port ${b.port} not free again (${l.error}); row skipped`);
      const r = runProgram(['apikey', 'set', 'sk-very-secret'], { HOME: b.home });
      assert.equal(r.status, 1, r.out);
      await sleep(200);
      assert.equal(l.received(), 0, 'bytes reached the foreign listener');
    } finally {
      l.stop();
    }
  });

  test('8821 held by another user, and no window registered', async () => {
    const l = await foreignListener(8821);
    try {
      if (l.error) return void console.log(`# trust: 8821 is busy here (${l.error}); row skipped`);
      const r = runProgram(['apikey', 'set', 'sk-very-secret'], { HOME: homeWith(null) });
      assert.equal(r.status, 1, r.out);
      assert.match(r.errText, /^ERROR: No VS Code window is registered for this user/);
      await sleep(200);
      assert.equal(l.received(), 0, 'bytes reached the foreign listener');
    } finally {
      l.stop();
    }
  });
});

describe('nothing outlives what started it', () => {
  test('SIGKILL of the extension host ends the shells it started, even one that ignores TERM and HUP', async () => {
    const b = await startBridge();
    const marker = `tovi-trust-${process.pid}-${Date.now()}`;
    const run = spawn(BINARY, ['exec', `trap "" TERM HUP; sleep 1000 # ${marker}`], { env: marked({ PATH: process.env.PATH, HOME: b.home }), stdio: 'ignore' });
    let pgid = 0;
    try {
      await waitUntil('the shell to start', () => pidsWith(marker).length > 0);
      pgid = pidsWith(marker)[0];
      await b.stop('SIGKILL');
      await waitUntil(`process group ${pgid} to end`, () => !groupAlive(pgid));
    } finally {
      if (pgid) killGroup(pgid);
      run.kill('SIGKILL');
      await b.stop();
    }
  });

  test('SIGKILL of the MCP server ends its tool calls and the commands they run', async () => {
    const b = await startBridge();
    const marker = `tovi-trust-mcp-${process.pid}-${Date.now()}`;
    const mcp = spawn(BINARY, ['mcp'], { env: marked({ PATH: process.env.PATH, HOME: b.home }), stdio: ['pipe', 'ignore', 'ignore'] });
    const send = (m) => mcp.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...m })}\n`);
    let pgid = 0;
    let calls = [];
    try {
      send({ id: 1, method: 'initialize', params: { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'trust', version: '1' } } });
      send({ method: 'notifications/initialized' });
      send({ id: 2, method: 'tools/call', params: { name: 'exec', arguments: { command: `sleep 1000; true # ${marker}` } } });
      await waitUntil('the shell to start', () => pidsWith(marker).length > 0);
      pgid = pidsWith(marker)[0];
      calls = childrenOf(mcp.pid);
      assert.ok(calls.length > 0, 'the call runs in a child of the server');
      mcp.kill('SIGKILL');
      await waitUntil('the tool call processes to end', () => calls.every((p) => !fs.existsSync(`/proc/${p}`) || /\) Z /.test(fs.readFileSync(`/proc/${p}/stat`, 'utf8'))));
      await waitUntil(`the command's process group ${pgid} to end`, () => !groupAlive(pgid));
    } finally {
      for (const p of calls) {
        try {
          process.kill(p, 'SIGKILL');
        } catch {
          // gone
        }
      }
      if (pgid) killGroup(pgid);
      mcp.kill('SIGKILL');
      await b.stop();
    }
  });
});

describe('what the person wrote is printed terminal-safe', () => {
  test('answers of ask input, pick and confirm carry no control sequence', async () => {
    const nasty = 'a\x1b]0;owned\x07b\x1b[2J\rc\u009b31md';
    const b = await startBridge({ ask: { answers: [{ text: nasty }, { items: [nasty] }, { label: nasty }, { text: nasty }] } });
    try {
      const runs = [
        b.run(['ask', 'input', 'Name?']),
        b.run(['ask', 'pick', nasty, 'other']),
        b.run(['ask', 'confirm', 'Sure?', '--yes', nasty]),
        b.run(['ask', 'input', 'Name?', '--json']),
      ];
      for (const r of runs) {
        // eslint-disable-next-line no-control-regex
        assert.doesNotMatch(r.out, /[\x00-\x08\x0b-\x1f\u0080-\u009f]/u, JSON.stringify(r.out));
        assert.match(r.out, /owned/);
      }
      assert.equal(runs[0].status, 0);
      assert.equal(JSON.parse(runs[3].out).ok, true);
    } finally {
      await b.stop();
    }
  });
});
