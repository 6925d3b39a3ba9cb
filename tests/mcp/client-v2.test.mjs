// The MCP server against the official v2 client, which speaks the stateless
// revision 2026-07-28 (pinned, or found by its server/discover probe) and
// the `initialize` revisions (its default), with the headless bridge behind it.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Client } from '@modelcontextprotocol/client';
import { StdioClientTransport } from '@modelcontextprotocol/client/stdio';
import { BINARY, marked, startBridge, tempDir } from '../e2e/headless/harness.mjs';

const STATELESS = '2026-07-28';

let b;
let dir;
before(async () => {
  b = await startBridge();
  dir = tempDir('tovi-mcp-v2-');
});
after(() => b?.stop());

// Each server the client starts writes its pid to a file of its own: how
// many servers a connection cost, and which are still there.
let serial = 0;
function serverParams() {
  const starts = path.join(dir, `starts-${++serial}`);
  const wrapper = path.join(dir, `server-${serial}.sh`);
  fs.writeFileSync(wrapper, `#!/bin/sh\necho $$ >> '${starts}'\nexec '${BINARY}' mcp\n`, { mode: 0o700 });
  return {
    params: { command: wrapper, args: [], env: marked({ PATH: process.env.PATH, HOME: b.home }), stderr: 'pipe' },
    started: () => (fs.existsSync(starts) ? fs.readFileSync(starts, 'utf8').trim().split('\n').map(Number) : []),
  };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/** A transport the client probes on in place, not on a throw-away sibling process. */
class InPlaceStdioTransport extends StdioClientTransport {}

async function connect(mode, Transport = StdioClientTransport) {
  const server = serverParams();
  const client = new Client({ name: 'v2-test', version: '1.0.0' }, mode ? { versionNegotiation: { mode } } : {});
  await client.connect(new Transport(server.params));
  return { client, started: server.started };
}

const text = (result) => result.content.map((c) => c.text).join('');

/** Lists the tools and calls health, which the bridge answers. */
async function listAndCall(client) {
  const { tools } = await client.listTools();
  const names = tools.map((t) => t.name);
  for (const n of ['open', 'exec', 'health']) assert.ok(names.includes(n), n);
  const mark = b.mark();
  const result = await client.callTool({ name: 'health', arguments: {} });
  assert.equal(result.isError, false, text(result));
  assert.equal(result.structuredContent.ok, true);
  assert.ok(b.requestsSince(mark).some((r) => r.path === '/health'), 'the call reached the bridge');
  const failed = await client.callTool({ name: 'health', arguments: { window: '1' } });
  assert.equal(failed.isError, true);
  assert.match(text(failed), /^ERROR: /);
}

describe('the v2 client', () => {
  test(`pinned to ${STATELESS}: discover, list, call`, async () => {
    const { client, started } = await connect({ pin: STATELESS });
    try {
      assert.equal(client.getNegotiatedProtocolVersion(), STATELESS);
      assert.equal(client.getServerVersion().name, 'tovi-vscode');
      assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false }, logging: {} });
      assert.match(client.getInstructions(), /VS Code/);
      assert.deepEqual(client.getDiscoverResult().supportedVersions, [STATELESS]);
      await listAndCall(client);
      assert.equal(started().filter(alive).length, 1, 'one server serves the connection');
    } finally {
      await client.close();
    }
  });

  test('in its default mode: initialize, list, call', async () => {
    const { client, started } = await connect(undefined);
    try {
      assert.equal(client.getNegotiatedProtocolVersion(), '2025-11-25');
      await listAndCall(client);
      assert.equal(started().length, 1);
    } finally {
      await client.close();
    }
  });

  test('in auto mode the probe finds the stateless revision: no fall-back to initialize', async () => {
    const { client, started } = await connect('auto');
    try {
      assert.equal(client.getNegotiatedProtocolVersion(), STATELESS);
      await listAndCall(client);
      // The client probes on a sibling process of its own (its design for
      // stdio servers that exit on an unknown first request) and reaps it:
      // one server is left for the connection.
      assert.equal(started().filter(alive).length, 1, `servers started: ${started()}`);
    } finally {
      await client.close();
    }
  });

  test('in auto mode, probing in place: one server process in all', async () => {
    const { client, started } = await connect('auto', InPlaceStdioTransport);
    try {
      assert.equal(client.getNegotiatedProtocolVersion(), STATELESS);
      await listAndCall(client);
      assert.equal(started().length, 1, `servers started: ${started()}`);
    } finally {
      await client.close();
    }
  });
});
