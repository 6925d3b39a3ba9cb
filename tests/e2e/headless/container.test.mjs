// Queue, exec, container, key and health: operations with no editor behind
// them, checked by their effects; plus the failure paths of the program.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { EXTENSION_VERSION, runProgram, startBridge } from './harness.mjs';

let b;
before(async () => {
  b = await startBridge({ container: { env: { TOVI_PELLAR_URL: 'https://pellar.example' } } });
});
after(() => b.stop());

const json = (r) => {
  assert.equal(r.status, 0, r.err);
  return JSON.parse(r.out);
};

describe('queue', () => {
  test('push, peek, pull by topic, status and clear', () => {
    const push = b.run(['queue', 'push', 'login', '--type', 'refresh-needed', '--payload', '{"user":"a"}', '--ttl', '600']);
    assert.equal(push.status, 0, push.err);
    assert.match(push.text, /^OK: Queued event q\d+-1 on topic login \(depth 1\)\.\n$/);
    b.run(['queue', 'push', 'progress', '--payload', 'not json']);
    b.run(['queue', 'push', 'login']);

    const peek = json(b.run(['queue', 'pull', '--peek', '--topic', 'login', '--max', '5']));
    assert.equal(peek.peeked, true);
    assert.deepEqual(
      peek.items.map((i) => [i.topic, i.type, i.payload, i.ttlSec]),
      [
        ['login', 'refresh-needed', { user: 'a' }, 600],
        ['login', 'event', null, null],
      ],
    );

    const status = json(b.run(['queue', 'status']));
    assert.equal(status.depth, 3);
    assert.deepEqual(status.topics, { login: 2, progress: 1 });

    const pulled = json(b.run(['queue', 'pull', '--topic', 'login', '--max', '1']));
    assert.equal(pulled.count, 1);
    assert.equal(pulled.remaining, 2);
    assert.equal(pulled.items[0].payload.user, 'a');

    // The file holds what the queue holds.
    const file = JSON.parse(fs.readFileSync(path.join(b.home, '.local/share/tovi-vscode/queue.json'), 'utf8'));
    assert.deepEqual(file.map((i) => i.payload), ['not json', null]);

    const clearOne = b.run(['queue', 'clear', '--topic', 'progress']);
    assert.equal(clearOne.text, 'OK: Cleared 1 event(s), 1 remaining.\n');
    const rest = json(b.run(['queue', 'pull']));
    assert.equal(rest.count, 1);
    assert.equal(b.run(['queue', 'clear']).text, 'OK: Cleared 0 event(s), 0 remaining.\n');
  });
});

describe('exec', () => {
  test('shells are started by the spawner, not forked from the bridge', () => {
    assert.equal(b.spawner, true);
    const r = b.run(['exec', 'cat /proc/$PPID/comm']);
    assert.equal(r.out, 'tovi-spawner\n');
  });

  test('streamed: output relayed, exit status passed on', () => {
    const r = b.run(['exec', 'echo out; echo err >&2; exit 3']);
    assert.equal(r.status, 3);
    assert.equal(r.out, 'out\n');
    assert.equal(r.err, 'err\n');
  });

  test('streamed: runs in --cwd with the bridge user\'s HOME', () => {
    const r = b.run(['exec', '--cwd', '/tmp', 'pwd; printf "%s\\n" "$HOME"']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.out, `/tmp\n${b.home}\n`);
  });

  test('streamed: a time-out ends the command', () => {
    const r = b.run(['exec', '--timeout', '1', 'sleep 30']);
    assert.equal(r.status, 124);
  });

  test('buffered: the answer as JSON, status from exitCode', () => {
    const r = b.run(['exec', '--json', '--cwd', '/tmp', 'pwd; exit 4']);
    assert.equal(r.status, 4);
    const answer = JSON.parse(r.out);
    assert.equal(answer.stdout, '/tmp\n');
    assert.equal(answer.exitCode, 4);
    assert.equal(answer.ok, false);
  });

  test('buffered: a time-out answers timedOut and exits 124, as streamed does', () => {
    const r = b.run(['exec', '--json', '--timeout', '1', 'sleep 30']);
    assert.equal(r.status, 124, r.err);
    const answer = JSON.parse(r.out);
    assert.equal(answer.timedOut, true);
    assert.equal(answer.exitCode, null);
  });

  test('a command ended by a signal exits 128 + N, buffered and streamed', () => {
    const buffered = b.run(['exec', '--json', 'kill -KILL $$']);
    assert.equal(buffered.status, 137, buffered.err);
    assert.equal(JSON.parse(buffered.out).signal, 'SIGKILL');
    assert.equal(b.run(['exec', 'kill -TERM $$']).status, 143);
  });

  test('a blank command is refused', () => {
    const r = b.run(['exec', '--json', '  ']);
    assert.equal(r.status, 1);
    assert.match(r.errText, /missing 'command'/);
  });
});

describe('container and key', () => {
  test('container', () => {
    const answer = json(b.run(['container']));
    assert.equal(answer.ok, true);
    assert.equal(answer.env.pellarUrl, 'https://pellar.example');
    assert.equal(answer.os.id, 'debian');
  });

  test('apikey: missing file, set (trimmed from stdin), status', () => {
    const missing = b.run(['apikey', 'status']);
    assert.equal(missing.status, 1);
    assert.match(missing.errText, /ENOENT/);

    const set = b.run(['apikey', 'set', '--stdin'], { stdin: '  sk-test-123 \n' });
    assert.equal(set.status, 0, set.err);
    const keyFile = path.join(b.home, 'var-run-tovi', 'api-key');
    assert.equal(fs.readFileSync(keyFile, 'utf8'), 'sk-test-123\n');
    const sha = /\(sha256 ([0-9a-f]{8})\)\.\n$/.exec(set.text)?.[1];
    assert.ok(sha, set.text);
    assert.equal(set.text, `OK: API key written to ${keyFile} (sha256 ${sha}).\n`);

    const status = json(b.run(['apikey', 'status']));
    assert.equal(status.sha256_8, sha);
    assert.equal(status.size, 12);

    const viaArg = b.run(['apikey', 'set', ' sk-test-123 ']);
    assert.equal(viaArg.text, set.text, 'the extension trims the value too');

    const none = b.run(['apikey', 'set']);
    assert.equal(none.status, 1);
    assert.match(none.errText, /no key given/);
  });
});

describe('health and discovery', () => {
  test('health names the port and every verb the bridge serves', async () => {
    const served = (await (await fetch(`http://127.0.0.1:${b.port}/health`, { headers: b.auth })).json()).verbs;
    const r = b.run(['health']);
    assert.equal(r.status, 0, r.err);
    const [first, second] = r.text.split('\n');
    assert.equal(first, `OK: Tovi VS Code extension v${EXTENSION_VERSION} running on port ${b.port} (${served.length} verbs).`);
    assert.equal(second, served.join(', '));
    assert.ok(second.startsWith('open, reveal, preview-markdown, command, notify,'));
  });

  test('a second host in the same home takes the next port; when the first stops, clients reach the second', async () => {
    const first = await startBridge({}, { port: b.port });
    const second = await startBridge({}, { home: first.home, port: b.port });
    try {
      assert.ok(new Set([b.port, first.port, second.port]).size === 3, `${b.port} ${first.port} ${second.port}`);
      await first.stop();
      const r = runProgram(['health'], { HOME: first.home });
      assert.equal(r.status, 0, r.err);
      assert.match(r.text, new RegExp(`running on port ${second.port} `));
    } finally {
      await second.stop();
    }
  });

  test('TOVI_VSCODE_PORT picks the registered window on that port; a port nobody of ours registered gets nothing', () => {
    const r = runProgram(['health'], { HOME: b.home, TOVI_VSCODE_PORT: String(b.port) });
    assert.equal(r.status, 0, r.err);
    const stranger = runProgram(['health'], { HOME: '/nonexistent', TOVI_VSCODE_PORT: String(b.port) });
    assert.equal(stranger.status, 1, stranger.out);
    assert.match(
      stranger.errText,
      new RegExp(`^ERROR: No VS Code window on port ${b.port} is registered for this user \\(looked in /nonexistent/\\.local/share/tovi-vscode/windows\\)`),
    );
    assert.doesNotMatch(stranger.errText, new RegExp(b.secret));
  });

  test('with no extension listening, health fails with status 1', async () => {
    const other = await startBridge();
    const home = other.home;
    const port = other.port;
    await other.stop();
    assert.equal(fs.existsSync(path.join(home, '.local/share/tovi-vscode/port.json')), false, 'port file removed on stop');
    const r = runProgram(['health'], { HOME: home, TOVI_VSCODE_PORT: String(port) });
    assert.equal(r.status, 1);
    assert.match(r.errText, /ERROR:/);
  });

  test('completions print a script without contacting the extension', () => {
    const r = runProgram(['completions', 'bash'], { HOME: b.home });
    assert.equal(r.status, 0, r.err);
    assert.match(r.out, /tovi-vscode/);
  });
});
