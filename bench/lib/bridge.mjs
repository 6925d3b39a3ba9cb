// The headless bridge (the extension's real server and routes over editor
// fakes), started without its optional request record: recording rewrites a
// file on every request, a cost of the test fixture and not of the extension.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const BRIDGE_JS = path.join(root, 'extension', 'out-tsc', 'test', 'headless', 'bridge.js');

export async function startBridge() {
  if (!fs.existsSync(BRIDGE_JS)) throw new Error(`headless bridge not built: ${BRIDGE_JS} (cd extension && npx tsc -p .)`);
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-bench-home-'));
  const child = spawn(process.execPath, [BRIDGE_JS, '--home', home, '--calls', path.join(home, 'calls.json')], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('headless bridge did not start in 15 s')), 15000);
    child.stdout.on('data', (d) => {
      out += d;
      const nl = out.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        resolve(JSON.parse(out.slice(0, nl)));
      }
    });
    child.once('exit', (code) => reject(new Error(`headless bridge exited with ${code}`)));
  });
  return {
    home,
    port: ready.port,
    pid: child.pid,
    async stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}
