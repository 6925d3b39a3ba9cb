// The MCP project's own debugging client, in its command-line mode: a client
// from outside this project lists the tools and calls one through the server.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, marked, startBridge } from '../e2e/headless/harness.mjs';

const client = path.join(path.dirname(fileURLToPath(import.meta.url)), 'node_modules', '.bin', 'mcp-inspector');

let b;
before(async () => {
  b = await startBridge();
});
after(() => b.stop());

function runClient(...args) {
  const r = spawnSync(client, ['--cli', BINARY, 'mcp', ...args], {
    env: marked({ PATH: process.env.PATH, HOME: b.home }),
    encoding: 'utf8',
    timeout: 60000,
  });
  assert.equal(r.status, 0, `${r.stdout}\n${r.stderr}`);
  return JSON.parse(r.stdout);
}

test('the debugging client lists the editor tools', () => {
  const { tools } = runClient('--method', 'tools/list');
  const names = tools.map((t) => t.name);
  for (const n of ['open', 'exec', 'config_get', 'health']) assert.ok(names.includes(n), n);
});

test('the debugging client calls notify, which reaches the extension', () => {
  const mark = b.mark();
  const result = runClient('--method', 'tools/call', '--tool-name', 'notify', '--tool-arg', 'message=from the debugging client');
  assert.equal(result.isError, false, JSON.stringify(result));
  assert.deepEqual(b.requestsSince(mark), [{ method: 'POST', path: '/notify', params: { message: 'from the debugging client', level: 'info' } }]);
});
