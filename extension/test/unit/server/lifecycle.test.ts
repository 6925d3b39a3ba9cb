import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as net from 'node:net';
import * as path from 'node:path';
import { healthRoutes } from '../../../src/ops/health';
import { BridgeServer, portForAttempt, type Logger } from '../../../src/server/lifecycle';
import { rawRequest, request } from '../../headless/httpClient';
import { tempDir } from '../../leftovers';

interface Line {
  level: string;
  message: string;
}

function recorder(): Logger & { lines: Line[] } {
  const lines: Line[] = [];
  return {
    lines,
    info: (message) => lines.push({ level: 'info', message }),
    warn: (message) => lines.push({ level: 'warn', message }),
    error: (message) => lines.push({ level: 'error', message }),
  };
}

/** Holds `count` consecutive ports from a random base; returns the base. */
async function occupy(count: number): Promise<{ base: number; release(): void }> {
  for (;;) {
    const base = 20000 + Math.floor(Math.random() * 30000);
    const held: net.Server[] = [];
    try {
      for (let i = 0; i < count; i++) {
        const s = net.createServer();
        await new Promise<void>((resolve, reject) => {
          s.once('error', reject);
          s.listen(base + i, '127.0.0.1', resolve);
        });
        held.push(s);
      }
      return { base, release: () => held.forEach((s) => s.close()) };
    } catch {
      held.forEach((s) => s.close());
    }
  }
}

function start(opts: { preferredPort: number; fallbackRange?: number; pid?: number; portFile?: string }) {
  const dir = tempDir('lifecycle-test-');
  const portFile = opts.portFile ?? path.join(dir, 'share', 'port.json');
  const log = recorder();
  const claims: number[] = [];
  const server = new BridgeServer({ portFile, version: '1.1.11', log, retryDelayMs: 5, claim: (p) => claims.push(p), ...opts });
  server.listen(healthRoutes({ port: () => server.currentPort, portFile, version: '1.1.11', verbs: [] }));
  return { server, portFile, log, claims };
}

test('port sequence: preferred, the next ten, then any', () => {
  assert.deepEqual([0, 1, 10, 11, 50].map((n) => portForAttempt(n)), [8821, 8822, 8831, 0, 0]);
});

describe('binding', () => {
  test('a free preferred port: listening there, port file written, claimed, information line', async () => {
    const { base, release } = await occupy(1);
    release();
    const { server, portFile, log, claims } = start({ preferredPort: base, pid: 77 });
    assert.equal(server.currentPort, base, 'the preferred port until listening');
    assert.equal(await server.ready, base);
    const record = JSON.parse(fs.readFileSync(portFile, 'utf8'));
    assert.equal(record.port, base);
    assert.equal(record.pid, 77);
    assert.match(record.startedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    assert.deepEqual(claims, [base]);
    assert.deepEqual(log.lines, [{ level: 'info', message: `[tovi-vscode] HTTP server listening on 127.0.0.1:${base}` }]);
    assert.match(record.secret, /^[0-9a-f]{64}$/);
    assert.equal(record.secret, server.secret);
    assert.equal(fs.statSync(portFile).mode & 0o777, 0o600);
    const health = await request(base, 'GET', '/health', { secret: server.secret });
    assert.equal((health.json as { port: number }).port, base);
    const stranger = await request(base, 'GET', '/health');
    assert.deepEqual(stranger.json, { ok: true, service: 'tovi-vscode' });
    server.dispose();
    assert.equal(fs.existsSync(portFile), false);
  });

  test('two ports taken: the third, with the busy warning naming the port file', async () => {
    const { base, release } = await occupy(2);
    const { server, portFile, log } = start({ preferredPort: base });
    try {
      assert.equal(await server.ready, base + 2);
      assert.equal(server.failedBinds, 2);
      assert.deepEqual(log.lines, [
        { level: 'warn', message: `[tovi-vscode] Port ${base} busy — listening on 127.0.0.1:${base + 2} (see ${portFile})` },
      ]);
    } finally {
      server.dispose();
      release();
    }
  });

  test('the whole range taken: a port the system picks', async () => {
    const { base, release } = await occupy(3);
    const { server, portFile } = start({ preferredPort: base, fallbackRange: 2 });
    try {
      const port = await server.ready;
      assert.ok(port < base || port > base + 2);
      assert.equal(JSON.parse(fs.readFileSync(portFile, 'utf8')).port, port);
    } finally {
      server.dispose();
      release();
    }
  });

  test('a second host takes the next port; the first leaves the file that names the second', async () => {
    const { base, release } = await occupy(2);
    release();
    const first = start({ preferredPort: base, pid: 1 });
    await first.server.ready;
    const second = start({ preferredPort: base, pid: 2, portFile: first.portFile });
    assert.equal(await second.server.ready, base + 1);
    assert.notEqual(second.server.secret, first.server.secret, 'each server its own secret');
    assert.equal(JSON.parse(fs.readFileSync(first.portFile, 'utf8')).secret, second.server.secret);
    first.server.dispose();
    assert.equal(JSON.parse(fs.readFileSync(first.portFile, 'utf8')).pid, 2);
    second.server.dispose();
    second.server.dispose(); // twice is harmless
    assert.equal(fs.existsSync(first.portFile), false);
  });

  test('an error other than "in use" stops trying and writes no port file', async () => {
    const { server, portFile, log } = start({ preferredPort: 70000 });
    await assert.rejects(server.ready);
    assert.equal(log.lines[0].level, 'error');
    assert.match(log.lines[0].message, /^\[tovi-vscode\] Server error: /);
    assert.equal(fs.existsSync(portFile), false);
    server.dispose();
  });
});

test('an HTTP/1.1 request without Host gets a sized JSON refusal, not an empty 400', async () => {
  const { server } = start({ preferredPort: 0, fallbackRange: 0 });
  const port = await server.ready;
  try {
    const a = await rawRequest(port, `GET /health HTTP/1.1\r\nX-Tovi-Secret: ${server.secret}\r\nConnection: close\r\n\r\n`);
    assert.equal(a.status, 403);
    assert.deepEqual(a.json, { error: 'Host header must name a loopback address' });
    assert.equal(a.headers['content-length'], String(Buffer.byteLength(a.body)));
  } finally {
    server.dispose();
  }
});
