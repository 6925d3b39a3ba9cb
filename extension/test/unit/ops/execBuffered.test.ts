// POST /exec against real shells.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { isAlive, shellEnv, waitGone } from './processHelpers';
import { killMarked } from '../../leftovers';
import { execRoutes, type ExecDeps } from '../../../src/ops/exec';
import type { JsonRoute, Params, Result } from '../../../src/server/routeTypes';

const deps: ExecDeps = { env: shellEnv, drainGraceMs: 200, killGraceMs: 300 };

function route(d: ExecDeps = deps): JsonRoute {
  return execRoutes(d).find((r) => r.path === '/exec') as JsonRoute;
}

function exec(params: Params, d?: ExecDeps): Promise<Result> {
  return route(d).handle(params);
}

// Whatever a run left (its group not signalled, a background process) goes with its test.
afterEach(() => {
  killMarked();
});

test('exit status and the two output streams', async () => {
  const cases: [string, Params, Result][] = [
    ['success', { command: 'echo out; echo err >&2' }, { ok: true, exitCode: 0, timedOut: false, outputCapped: false, stdout: 'out\n', stderr: 'err\n' }],
    ['status 3, no output', { command: 'exit 3' }, { ok: false, exitCode: 3, timedOut: false, outputCapped: false, stdout: '', stderr: '' }],
    ['cwd is used', { command: 'pwd', cwd: '/tmp' }, { ok: true, exitCode: 0, timedOut: false, outputCapped: false, stdout: '/tmp\n', stderr: '' }],
    [
      'missing cwd: failed start, no reason, no output',
      { command: 'echo hi', cwd: '/no/such/dir' },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '' },
    ],
    [
      'cwd that is a file',
      { command: 'echo hi', cwd: '/etc/passwd' },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '' },
    ],
    [
      'NUL byte in the command cannot start',
      { command: 'echo a\0b' },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '' },
    ],
    [
      'ended by a signal names it',
      { command: 'kill -KILL $$' },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '', signal: 'SIGKILL' },
    ],
    ['blank command', { command: '   ' }, { ok: false, error: "missing 'command'" }],
    ['command not a string', { command: 42 }, { ok: false, error: "missing 'command'" }],
  ];
  for (const [name, params, want] of cases) assert.deepEqual(await exec(params), want, name);
});

test('HOME falls back when the host has none', async () => {
  const r = await exec({ command: 'printf %s "$HOME"' }, { ...deps, env: { ...process.env, HOME: '' } });
  assert.equal(r.stdout, '/home/tovi');
});

test('only the last 64,000 characters of each stream come back', async () => {
  const r = await exec({ command: "head -c 100000 /dev/zero | tr '\\0' a; printf END" });
  assert.equal(r.exitCode, 0);
  assert.equal((r.stdout as string).length, 64_000);
  assert.ok((r.stdout as string).endsWith('aEND'));
});

test('time-out stops the whole pipeline, not just bash', async () => {
  const started = Date.now();
  const r = await exec({ command: 'sleep 60 | grep x & echo $!; wait', timeoutSec: 1 });
  const grep = Number((r.stdout as string).trim());
  assert.ok(Date.now() - started < 4000, 'answered soon after the limit');
  assert.deepEqual({ ...r, stdout: '' }, {
    ok: false,
    exitCode: null,
    timedOut: true,
    outputCapped: false,
    stdout: '',
    stderr: '',
    signal: 'SIGTERM',
  });
  assert.ok(grep > 1);
  assert.ok(await waitGone(grep), 'the background pipeline is gone');
});

test('a command that ignores SIGTERM is killed after a grace period', async () => {
  const r = await exec({ command: "trap '' TERM; sleep 30 & echo $!; wait; sleep 30", timeoutSec: 1 });
  const sleeper = Number((r.stdout as string).trim());
  assert.equal(r.timedOut, true);
  assert.equal(r.exitCode, null);
  assert.equal(r.signal, 'SIGKILL');
  assert.ok(await waitGone(sleeper));
});

test('a command reading its input waits for its time limit', async () => {
  const r = await exec({ command: 'read line; echo "got $line"', timeoutSec: 1 });
  assert.equal(r.timedOut, true);
  assert.equal(r.stdout, '');
});

test('output over the cap stops an endless writer and says so', async () => {
  const r = await exec({ command: 'yes' });
  assert.equal(r.ok, false);
  assert.equal(r.exitCode, null);
  assert.equal(r.timedOut, false);
  assert.equal(r.outputCapped, true);
  assert.equal(r.stdout, 'y\n'.repeat(32_000));
});

test('a background process holding the pipes does not hold the answer', async () => {
  const started = Date.now();
  const r = await exec({ command: 'sleep 30 & echo $!; echo done >&2' });
  const sleeper = Number((r.stdout as string).trim());
  assert.ok(Date.now() - started < 5000, 'answered without waiting for the background process');
  assert.equal(r.ok, true);
  assert.equal(r.stderr, 'done\n');
  // It was started to outlive the command; it is not stopped (afterEach does).
  assert.ok(isAlive(sleeper));
});
