// The shell runner on its own: a slow reader's pause after the shell exits.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { startShell } from '../../../src/ops/execShell';
import { shellEnv } from './processHelpers';

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

test('a paused reader stays paused after the shell exits, with a background writer on the pipe', async () => {
  let received = 0;
  let writer = 0;
  const run = startShell({
    command: 'yes & echo $! >&2; sleep 0.3',
    env: shellEnv,
    drainGraceMs: 100,
    onStdout: (b) => (received += b.length),
    onStderr: (b) => (writer = Number(b.toString())),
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
    if (writer > 1) process.kill(writer, 'SIGKILL');
  }
});
