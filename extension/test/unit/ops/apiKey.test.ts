import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { CallLog } from '../../fakes/callLog';
import { createFakeApiKeyDeps, type FakeApiKeyOptions } from '../../fakes/apiKey';
import { apiKeyRoutes, fingerprint, installScript, runSudo, type ApiKeyDeps } from '../../../src/ops/apiKey';
import { call } from './opsHelpers';

let root: string;
before(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-apikey-test-'));
});
after(() => fs.rmSync(root, { recursive: true, force: true }));

/** A key folder and a private temp root per test, so leftovers show. */
function setup(opts: Partial<FakeApiKeyOptions> = {}) {
  const dir = fs.mkdtempSync(path.join(root, 'run-'));
  const tmpRoot = fs.mkdtempSync(path.join(root, 'tmp-'));
  const log = new CallLog();
  const deps = createFakeApiKeyDeps(log, { dir: path.join(dir, 'tovi'), tmpRoot, ...opts });
  return { log, deps, tmpRoot, routes: apiKeyRoutes(deps) };
}

describe('GET /apikey', () => {
  test('no key file: 400 with ok true, exists false, and an error that names the path', async () => {
    const { deps, routes } = setup();
    assert.deepEqual(await call(routes, 'GET', '/apikey'), {
      status: 400,
      body: {
        ok: true,
        path: deps.keyPath,
        exists: false,
        readable: false,
        code: 'ENOENT',
        error: `no key file at ${deps.keyPath} (ENOENT)`,
      },
    });
  });

  test('a key file that cannot be read as text reports exists true and its code', async () => {
    const { deps, routes } = setup();
    fs.mkdirSync(deps.keyPath, { recursive: true });
    const a = await call(routes, 'GET', '/apikey');
    assert.deepEqual(a.body, {
      ok: true,
      path: deps.keyPath,
      exists: true,
      readable: false,
      code: 'EISDIR',
      error: `key file ${deps.keyPath} not readable (EISDIR)`,
    });
  });

  test('a key file without read permission', { skip: process.getuid?.() === 0 && 'root reads every file' }, async () => {
    const { deps, routes } = setup();
    fs.mkdirSync(path.dirname(deps.keyPath), { recursive: true });
    fs.writeFileSync(deps.keyPath, 'k\n', { mode: 0o000 });
    assert.equal((await call(routes, 'GET', '/apikey')).body['code'], 'EACCES');
  });

  const cases: [string, number, boolean, string][] = [
    ['sk-test-123\n', 12, true, fingerprint('sk-test-123')],
    ['  sk-test-123 \n\n', 16, true, fingerprint('sk-test-123')],
    ['\n', 1, false, 'e3b0c442'],
  ];
  for (const [content, size, nonEmpty, sha] of cases) {
    test(`status of ${JSON.stringify(content)}`, async () => {
      const mtime = new Date('2026-01-02T03:04:05.678Z');
      const { deps, routes } = setup({ now: () => mtime.getTime() + 2600 });
      fs.mkdirSync(path.dirname(deps.keyPath), { recursive: true });
      fs.writeFileSync(deps.keyPath, content);
      fs.utimesSync(deps.keyPath, mtime, mtime);
      assert.deepEqual(await call(routes, 'GET', '/apikey'), {
        status: 200,
        body: {
          ok: true,
          path: deps.keyPath,
          exists: true,
          readable: true,
          size,
          nonEmpty,
          mtime: '2026-01-02T03:04:05.678Z',
          ageSeconds: 3,
          sha256_8: sha,
        },
      });
    });
  }
});

describe('POST /apikey', () => {
  test('writes the trimmed key and a line feed; the fingerprint matches the status', async () => {
    const { log, deps, tmpRoot, routes } = setup();
    const a = await call(routes, 'POST', '/apikey', { value: '  sk-new-456 \n' });
    assert.deepEqual(a, {
      status: 200,
      body: { ok: true, path: deps.keyPath, applied: true, size: 11, sha256_8: fingerprint('sk-new-456') },
    });
    assert.equal(fs.readFileSync(deps.keyPath, 'utf8'), 'sk-new-456\n');
    assert.equal(fs.statSync(deps.keyPath).mode & 0o777, 0o644);
    assert.equal((await call(routes, 'GET', '/apikey')).body['sha256_8'], a.body['sha256_8']);
    assert.deepEqual(fs.readdirSync(tmpRoot), [], 'staging removed');
    assert.deepEqual(fs.readdirSync(path.dirname(deps.keyPath)), ['api-key'], 'no half-written file left');
    const [sudo] = log.named('sudo');
    assert.deepEqual((sudo!.args[0] as string[]).slice(0, 3), ['-n', 'sh', '-c']);
    assert.equal(sudo!.args[1], 10_000);
  });

  // The size counts characters, not bytes: the status's byte count differs for these.
  for (const [value, size] of [['ké', 3], ['🔑x', 3]] as const) {
    test(`size of ${value} is its characters and the line feed`, async () => {
      const { deps, routes } = setup();
      assert.equal((await call(routes, 'POST', '/apikey', { value })).body['size'], size);
      assert.equal(fs.readFileSync(deps.keyPath, 'utf8'), `${value}\n`);
    });
  }

  test('a second write replaces the key whole', async () => {
    const { deps, routes } = setup();
    await call(routes, 'POST', '/apikey', { value: 'a-much-longer-first-key' });
    await call(routes, 'POST', '/apikey', { value: 'short' });
    assert.equal(fs.readFileSync(deps.keyPath, 'utf8'), 'short\n');
  });

  for (const value of [undefined, '', '   \n\t', 42, null]) {
    test(`value ${JSON.stringify(value)} is refused and nothing runs`, async () => {
      const { log, routes } = setup();
      assert.deepEqual(await call(routes, 'POST', '/apikey', value === undefined ? {} : { value }), {
        status: 400,
        body: { error: 'missing "value" field (the new api key)' },
      });
      assert.equal(log.calls.length, 0);
    });
  }

  test('sudo wanting a password: its message, and no staged key left behind', async () => {
    const { deps, tmpRoot, routes } = setup({ sudoError: 'sudo: a password is required' });
    assert.deepEqual(await call(routes, 'POST', '/apikey', { value: 'k' }), {
      status: 400,
      body: { error: 'sudo write failed: sudo: a password is required' },
    });
    assert.deepEqual(fs.readdirSync(tmpRoot), []);
    assert.equal(fs.existsSync(deps.keyPath), false);
  });

  test('a staging folder that cannot be made: temp-file error, sudo not run', async () => {
    const { log, routes } = setup({ tmpRoot: path.join(root, 'does-not-exist') });
    const a = await call(routes, 'POST', '/apikey', { value: 'k' });
    assert.equal(a.status, 400);
    assert.match(String(a.body['error']), /^could not write temp file: ENOENT/);
    assert.equal(log.calls.length, 0);
  });

  test('the key is staged in a private folder, file mode 600', async () => {
    const tmpRoot = fs.mkdtempSync(path.join(root, 'tmp-'));
    let seen: { dirMode: number; fileMode: number; content: string } | undefined;
    const deps: ApiKeyDeps = {
      keyPath: '/nonexistent/api-key',
      tmpRoot,
      now: () => Date.now(),
      runSudo: async (args) => {
        const staged = /cp '([^']+)'/.exec(args[2] ?? '')![1]!;
        seen = {
          dirMode: fs.statSync(path.dirname(staged)).mode & 0o777,
          fileMode: fs.statSync(staged).mode & 0o777,
          content: fs.readFileSync(staged, 'utf8'),
        };
        return { code: 0, stderr: '' };
      },
    };
    assert.equal((await call(apiKeyRoutes(deps), 'POST', '/apikey', { value: 'k1' })).status, 200);
    assert.deepEqual(seen, { dirMode: 0o700, fileMode: 0o600, content: 'k1\n' });
    assert.deepEqual(fs.readdirSync(tmpRoot), []);
  });

  test('paths with spaces and quotes stay single words in the shell text', async () => {
    const dir = path.join(root, "it's a dir");
    const { deps, routes } = setup({ dir });
    assert.equal((await call(routes, 'POST', '/apikey', { value: 'q' })).status, 200);
    assert.equal(fs.readFileSync(deps.keyPath, 'utf8'), 'q\n');
    assert.equal(
      installScript('/tmp/x/api-key', '/var/run/tovi/api-key'),
      "mkdir -p '/var/run/tovi' && cp '/tmp/x/api-key' '/var/run/tovi/api-key.new' && " +
        "chmod 644 '/var/run/tovi/api-key.new' && mv -f '/var/run/tovi/api-key.new' '/var/run/tovi/api-key'",
    );
  });
});

describe('runSudo', () => {
  /** A stand-in sudo: records its arguments, then behaves as the body says. */
  function fakeSudo(body: string): string {
    const file = path.join(fs.mkdtempSync(path.join(root, 'sudo-')), 'sudo');
    fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$@" > "$(dirname "$0")/args"\n${body}\n`, { mode: 0o755 });
    return file;
  }

  test('passes -n first and the command without a shell of its own', async () => {
    const sudo = fakeSudo('[ "$1" = -n ] && shift; exec "$@"');
    const out = path.join(root, 'ran');
    const r = await runSudo(['sh', '-c', `echo "$0" > '${out}'`, 'x y'], 5000, sudo);
    assert.deepEqual(r, { code: 0, stderr: '' });
    assert.equal(fs.readFileSync(out, 'utf8'), 'x y\n');
    assert.equal(fs.readFileSync(path.join(path.dirname(sudo), 'args'), 'utf8').split('\n')[0], '-n');
  });

  const failures: [string, string, Partial<{ code: number | null; stderr: string; error: string }>][] = [
    ['password needed', 'echo "sudo: a password is required" >&2; exit 1', { code: 1, stderr: 'sudo: a password is required\n' }],
    ['silent failure', 'exit 3', { code: 3, stderr: '' }],
    ['killed by a signal', 'kill -TERM $$', { code: null, error: 'killed by SIGTERM' }],
  ];
  for (const [name, body, want] of failures) {
    test(name, async () => {
      const r = await runSudo(['true'], 5000, fakeSudo(body));
      for (const [k, v] of Object.entries(want)) assert.deepEqual(r[k as keyof typeof r], v, k);
    });
  }

  test('a hanging sudo is killed at the limit', async () => {
    const r = await runSudo(['true'], 100, fakeSudo('exec sleep 30'));
    assert.deepEqual(r, { code: null, stderr: '', error: 'timed out after 0.1 s' });
  });

  test('a missing sudo is a start failure', async () => {
    const r = await runSudo(['true'], 1000, path.join(root, 'no-such-sudo'));
    assert.equal(r.code, null);
    assert.match(r.error ?? '', /ENOENT/);
  });

  test('an error message reaches the answer when stderr is empty', async () => {
    const deps: ApiKeyDeps = {
      keyPath: path.join(root, 'never', 'api-key'),
      tmpRoot: root,
      now: () => Date.now(),
      runSudo: (args, ms) => runSudo(args, ms, path.join(root, 'no-such-sudo')),
    };
    const a = await call(apiKeyRoutes(deps), 'POST', '/apikey', { value: 'k' });
    assert.match(String(a.body['error']), /^sudo write failed: spawn .*no-such-sudo ENOENT$/);
  });
});
