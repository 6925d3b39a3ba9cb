// Starts the headless bridge and runs the built program against it.
// TOVI_BINARY names the program; the bridge comes from extension/out-tsc.
// Folders made here or by tempDir() go when the test file's process exits, and
// so does every process started with marked() (the bridges, the program runs
// and whatever they start), pass or fail: a test may still read a bridge's
// home after stop().
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { marked, tempDir } from '../../../extension/out-tsc/test/leftovers.js';

export { marked, tempDir };

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const BRIDGE_JS = path.join(root, 'extension', 'out-tsc', 'test', 'headless', 'bridge.js');
export const BINARY = process.env.TOVI_BINARY ?? path.join(root, 'build', 'tovi-vscode');
/** The version in the extension's manifest, its one source. */
export const EXTENSION_VERSION = JSON.parse(fs.readFileSync(path.join(root, 'extension', 'package.json'), 'utf8')).version;

// eslint-disable-next-line no-control-regex
export const plain = (text) => text.replace(/\x1b\[[0-9;]*m/g, '');

/** The header every request but the stranger's /health must carry. */
export const SECRET_HEADER = 'X-Tovi-Secret';

/**
 * The secret of the window on `port`, read from its registry entry under
 * `home` as a user's own script would.
 */
export function secretOf(home, port) {
  const entry = path.join(home, '.local', 'share', 'tovi-vscode', 'windows', `${port}.json`);
  return JSON.parse(fs.readFileSync(entry, 'utf8')).secret;
}

/**
 * A running bridge in a fresh home folder. `calls()` reads the record of
 * editor calls and `requests()` the requests that reached an operation;
 * `since(mark)` and `requestsSince(mark)` give those after `mark()`.
 */
export async function startBridge(fakes = {}, opts = {}) {
  const home = opts.home ?? tempDir('tovi-e2e-');
  const records = tempDir('tovi-e2e-records-');
  const callsFile = path.join(records, 'calls.json');
  const requestsFile = path.join(records, 'requests.json');
  // The request record rewrites a file on every request: benchmarks leave it off.
  const recordRequests = opts.recordRequests ?? true;
  const args = [BRIDGE_JS, '--home', home, '--calls', callsFile, '--fakes', JSON.stringify(fakes)];
  if (recordRequests) args.push('--requests', requestsFile);
  if (opts.port !== undefined) args.push('--port', String(opts.port));
  if (opts.nodeSpawn) args.push('--node-spawn');
  const child = spawn(process.execPath, args, {
    stdio: ['ignore', 'pipe', 'inherit'],
    env: marked(),
  });
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('headless bridge did not start')), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(out.slice(0, nl)));
      }
    });
    child.on('exit', (code) => reject(new Error(`headless bridge exited with ${code}`)));
  });
  // A bridge a failing test never stopped must not keep this process alive:
  // it ends at this process's exit. stop() holds the process while it waits.
  child.unref();
  child.stdout.unref();
  const calls = () => JSON.parse(fs.readFileSync(callsFile, 'utf8'));
  const requests = () => (recordRequests ? JSON.parse(fs.readFileSync(requestsFile, 'utf8')) : []);
  const secret = secretOf(home, ready.port);
  return {
    home,
    port: ready.port,
    secret,
    /** Headers that let a hand-made request in. */
    auth: { [SECRET_HEADER]: secret },
    portFile: ready.portFile,
    pid: ready.pid,
    /** True when the bridge starts exec's shells through the spawner. */
    spawner: ready.spawner,
    calls,
    requests,
    mark: () => ({ calls: calls().length, requests: requests().length }),
    /** Editor calls after the mark. */
    since: (mark) => calls().slice(mark.calls),
    /** Requests that reached an operation after the mark: {method, path, params[, body]}. */
    requestsSince: (mark) => requests().slice(mark.requests),
    /** Runs the program with this bridge's home; it finds the port through the port file. */
    run: (args, opts = {}) => runProgram(args, { HOME: home, ...opts.env }, opts.stdin),
    stop: (signal = 'SIGTERM') =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.ref();
        child.once('exit', () => resolve());
        child.kill(signal);
      }),
  };
}

export function runProgram(args, env, stdin = '') {
  const r = spawnSync(BINARY, args, {
    env: marked({ PATH: process.env.PATH, ...env }),
    input: stdin,
    encoding: 'utf8',
    timeout: 60000,
  });
  if (r.error) throw r.error;
  return { status: r.status ?? 128 + (os.constants.signals[r.signal] ?? 0), out: r.stdout, err: r.stderr, text: plain(r.stdout), errText: plain(r.stderr) };
}

/** Only the editor calls (fn, args) that name a command, for compact checks. */
export const commandsRun = (calls) => calls.filter((c) => c.fn === 'executeCommand').map((c) => c.args);

export function fileUri(p) {
  return { scheme: 'file', path: p };
}
