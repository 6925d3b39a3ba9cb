// The shell runner on its own: a slow reader's pause after the shell exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell } from '../../../src/ops/execShell';
import { shellEnv } from './processHelpers';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

test('a paused reader stays paused after the shell exits, with a background writer on the pipe', async () => {
  let received = 0;
  const run = startShell({
    command: 'yes & sleep 0.3',
    env: shellEnv,
    drainGraceMs: 100,
    onStdout: (b) => (received += b.length),
    onStderr: () => {},
  });
  try {
    run.pauseOutput();
    while (!run.exited) await sleep(20);
    await sleep(400);
    // Node resumes a child's pipes at its exit; `yes` would pour gigabytes into memory.
    assert.ok(received < 1_048_576, `read ${received} bytes while paused`);
    run.resumeOutput();
    assert.deepEqual(await run.done, { kind: 'exited', exitCode: 0, signal: null });
  } finally {
    // `yes` outlives the shell in its group, also when an assertion fails.
    run.signalGroup('SIGKILL');
  }
});

test('output a paused reader has not read yet is kept: the grace period runs only while reading', async (t) => {
  // A fake clock: the grace period passes ten times over while the reader is paused.
  t.mock.timers.enable({ apis: ['setTimeout'] });
  let received = 0;
  let shellExited!: () => void;
  const exited = new Promise<void>((resolve) => (shellExited = resolve));
  const run = startShell({
    command: '(sleep 0.3; head -c 30000 /dev/zero) & exit 0',
    env: shellEnv,
    drainGraceMs: 100,
    onStdout: (b) => (received += b.length),
    onStderr: () => {},
    onExit: () => shellExited(),
  });
  try {
    run.pauseOutput();
    await exited;
    for (let i = 0; i < 10; i++) t.mock.timers.tick(100);
    run.resumeOutput();
    assert.deepEqual(await run.done, { kind: 'exited', exitCode: 0, signal: null });
    assert.equal(received, 30_000, 'the background output, written while the reader was paused');
  } finally {
    run.signalGroup('SIGKILL');
  }
});
