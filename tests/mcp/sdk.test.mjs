// The MCP server against the official TypeScript SDK's client, with the
// headless bridge behind it: tools, schemas, results, progress, cancel and
// calls running side by side.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { LATEST_PROTOCOL_VERSION } from '@modelcontextprotocol/sdk/types.js';
import { AjvJsonSchemaValidator } from '@modelcontextprotocol/sdk/validation/ajv';
import { BINARY, marked, startBridge, tempDir } from '../e2e/headless/harness.mjs';

let b;
let client;
before(async () => {
  b = await startBridge({ editorControl: { existingPaths: ['/w/a b.txt'] } });
  client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(new StdioClientTransport({ command: BINARY, args: ['mcp'], env: marked({ PATH: process.env.PATH, HOME: b.home }), stderr: 'pipe' }));
});
after(async () => {
  await client?.close();
  await b?.stop();
});

const text = (result) => result.content.map((c) => c.text).join('');

/** Calls a tool and returns its result with the requests that reached the bridge. */
async function call(name, args, options) {
  const mark = b.mark();
  const result = await client.callTool({ name, arguments: args }, undefined, options);
  return { result, requests: b.requestsSince(mark) };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

describe('initialize and tools/list', () => {
  test('the newest revision and the declared capabilities', () => {
    assert.equal(LATEST_PROTOCOL_VERSION, '2025-11-25');
    assert.deepEqual(client.getServerCapabilities(), { tools: { listChanged: false }, logging: {} });
    assert.equal(client.getServerVersion().name, 'tovi-vscode');
  });

  test('every editor command is a tool with valid schemas', async () => {
    const { tools } = await client.listTools();
    const names = tools.map((t) => t.name);
    for (const n of ['open', 'reveal', 'config_get', 'config_set', 'queue_push', 'exec', 'health', 'windows', 'font_size_set', 'activity_bar_toggle']) {
      assert.ok(names.includes(n), n);
    }
    for (const n of ['install', 'completions', 'mcp']) assert.ok(!names.includes(n), n);
    // The SDK's own validator, the one that checks structuredContent against outputSchema.
    const validator = new AjvJsonSchemaValidator();
    for (const t of tools) {
      assert.ok(t.description, t.name);
      assert.equal(t.inputSchema.type, 'object');
      assert.equal(t.inputSchema.properties.window.type, 'string', t.name);
      validator.getValidator(t.inputSchema);
      if (t.outputSchema) validator.getValidator(t.outputSchema);
      assert.equal(t.annotations.openWorldHint, false);
    }
    const byName = Object.fromEntries(tools.map((t) => [t.name, t]));
    assert.equal(byName.config_get.annotations.readOnlyHint, true);
    assert.equal(byName.config_set.annotations.destructiveHint, true);
    assert.equal(byName.exec.annotations.destructiveHint, true);
    assert.equal(byName.open.annotations.destructiveHint, false);
    assert.deepEqual(byName.completions, undefined);
  });
});

describe('tools/call', () => {
  test('open reaches the editor with its path', async () => {
    const { result, requests } = await call('open', { path: '/w/a b.txt' });
    assert.equal(result.isError, false);
    assert.match(text(result), /^OK: Opened \/w\/a b.txt in VS Code tab.\n/);
    assert.deepEqual(result.structuredContent, { ok: true, exitCode: 0, message: 'Opened /w/a b.txt in VS Code tab.', path: '/w/a b.txt' });
    assert.deepEqual(requests, [{ method: 'POST', path: '/open', params: { path: '/w/a b.txt' } }]);
  });

  test('open with line and column puts the cursor there', async () => {
    const { result, requests } = await call('open', { path: '/w/a b.txt', line: 12, column: 4 });
    assert.equal(result.isError, false, text(result));
    assert.equal(result.structuredContent.message, 'Opened /w/a b.txt at line 12, column 4 in VS Code tab.');
    assert.deepEqual(requests, [{ method: 'POST', path: '/open', params: { path: '/w/a b.txt', line: 12, column: 4 } }]);
  });

  test('options, defaults and flags become the command line', async () => {
    const { result, requests } = await call('queue_pull', { topic: 'login', peek: true });
    assert.equal(result.isError, false, text(result));
    assert.equal(requests.length, 1);
    assert.deepEqual(requests[0].params, { topic: 'login', max: 50, peek: true });
  });

  test('queue_pull takes a list of types', async () => {
    const { result, requests } = await call('queue_pull', { type: ['save', 'task-end'] });
    assert.equal(result.isError, false, text(result));
    assert.deepEqual(requests[0].params, { max: 50, peek: false, types: ['save', 'task-end'] });
  });

  test('a --json command returns structured content the SDK validated, an array wrapped', async () => {
    const { result } = await call('windows', {});
    assert.equal(result.isError, false, text(result));
    assert.deepEqual(JSON.parse(text(result)), result.structuredContent);
    assert.ok(Array.isArray(result.structuredContent.items), JSON.stringify(result.structuredContent));
  });

  test('a failed command is an error result with its message', async () => {
    const { result } = await call('health', { window: '1' });
    assert.equal(result.isError, true);
    assert.match(text(result), /^ERROR: /);
  });

  test('arguments against the schema are a protocol error naming them', async () => {
    await assert.rejects(client.callTool({ name: 'open', arguments: { paht: 'x' } }), (e) => e.code === -32602 && /'paht'/.test(e.message));
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => e.code === -32602);
    // A later positional without the earlier one it needs, not a command line read wrongly.
    await assert.rejects(client.callTool({ name: 'events', arguments: { kinds: ['save'] } }), (e) => e.code === -32602 && /needs 'action'/.test(e.message));
  });
});

describe('exec', () => {
  test('output arrives as progress and the exit code comes back', async () => {
    const progress = [];
    // The SDK drops progress that arrives with the answer in one read, so
    // the command pauses before it ends; the answer holds the output anyway.
    const { result } = await call('exec', { command: 'echo first; sleep 0.3; echo second >&2; sleep 0.3; exit 3' }, { onprogress: (p) => progress.push(p) });
    assert.equal(result.isError, true);
    assert.deepEqual(result.structuredContent, { ok: false, exitCode: 3, stdout: 'first\n', stderr: 'second\n', cut: false });
    assert.deepEqual(JSON.parse(text(result)), result.structuredContent);
    assert.ok(progress.length >= 2, JSON.stringify(progress));
    assert.equal(progress.map((p) => p.message).join(''), 'first\nsecond\n');
    for (let i = 1; i < progress.length; i++) assert.ok(progress[i].progress > progress[i - 1].progress);
  });

  test('a health is answered while an exec runs', async () => {
    const order = [];
    const long = call('exec', { command: 'sleep 1.5; echo done' }).then(() => order.push('exec'));
    const { result } = await call('health', {});
    order.push('health');
    assert.equal(result.isError, false, text(result));
    await long;
    assert.deepEqual(order, ['health', 'exec']);
  });

  test('a cancelled exec leaves no process behind', async () => {
    const pidFile = path.join(tempDir('tovi-mcp-'), 'pid');
    const abort = new AbortController();
    let pid = 0;
    try {
      const pending = client.callTool({ name: 'exec', arguments: { command: `sleep 60 & echo $! > ${pidFile}; wait` } }, undefined, { signal: abort.signal });
      pending.catch(() => undefined); // rejected by the abort in finally when an assertion fails first
      while (!fs.existsSync(pidFile) || fs.readFileSync(pidFile, 'utf8').trim() === '') await new Promise((r) => setTimeout(r, 50));
      pid = Number(fs.readFileSync(pidFile, 'utf8'));
      assert.ok(alive(pid));
      abort.abort();
      await assert.rejects(pending);
      const deadline = Date.now() + 10000;
      while (alive(pid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
      assert.equal(alive(pid), false, `sleep ${pid} still runs`);
      // The server goes on.
      assert.equal((await call('health', {})).result.isError, false);
    } finally {
      abort.abort();
      if (pid > 1 && alive(pid)) process.kill(pid, 'SIGKILL');
    }
  });
});
