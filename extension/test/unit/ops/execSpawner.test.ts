// Starting shells: the spawner's protocol, and the same runs through Node's
// spawn and through the spawner, which must not differ in what a command sees.
import { afterEach, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { nodeStarter, startShell, type ShellEnd, type ShellStarter } from '../../../src/ops/execShell';
import { envBlock, parseSpawnerLine, runLine, SpawnerStarter, spawnerBinary, startError } from '../../../src/ops/execSpawner';
import { groupMembers, isAlive, shellEnv, waitGone, waitGroupGone } from './processHelpers';
import { killMarked, marked, tempDir } from '../../leftovers';

// Built by esbuild.mjs (npm run build) next to the bundle.
const BINARY = process.env.TOVI_SPAWNER ?? spawnerBinary(path.resolve(__dirname, '../../../..'));

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Whatever a run left (its group not signalled, a background process) goes with its test.
afterEach(() => {
  killMarked();
});

const scratch = tempDir('tovi-spawner-test-');

test('spawner lines: what is read and what is ignored', () => {
  const cases: Array<[string, unknown]> = [
    ['hello 12 5', { kind: 'hello', pid: 12, pipeFd: 5 }],
    ['started 3 4567 8 9', { kind: 'started', id: 3, pid: 4567, outFd: 8, errFd: 9 }],
    ['fail 3 2', { kind: 'fail', id: 3, errno: 2 }],
    ['exit 3 0 -', { kind: 'exit', id: 3, exitCode: 0, signal: null }],
    ['exit 3 255 -', { kind: 'exit', id: 3, exitCode: 255, signal: null }],
    ['exit 3 - 9', { kind: 'exit', id: 3, exitCode: null, signal: 'SIGKILL' }],
    ['exit 3 - 15', { kind: 'exit', id: 3, exitCode: null, signal: 'SIGTERM' }],
    ['exit 3 - -', undefined],
    ['exit 3 1 9', undefined],
    ['exit 3 - 999', undefined],
    ['started 3 4567 8', undefined],
    ['started 3 4567 8 9 10', undefined],
    ['started 3 -1 8 9', undefined],
    ['fail x 2', undefined],
    ['hello', undefined],
    ['', undefined],
    ['what 1 2', undefined],
  ];
  for (const [line, want] of cases) assert.deepEqual(parseSpawnerLine(line), want, JSON.stringify(line));
});

test('a run request: hex fields, "-" for empty, and NUL bytes left to Node to refuse', () => {
  assert.equal(
    runLine(7, { command: 'echo é', cwd: '/tmp', env: { A: '1', B: undefined, C: 'x y' } }),
    `run 7 ${Buffer.from('echo é').toString('hex')} ${Buffer.from('/tmp').toString('hex')} ${Buffer.from('A=1\0C=x y\0').toString('hex')}\n`,
  );
  assert.equal(runLine(1, { command: 'true', env: {} }), `run 1 ${Buffer.from('true').toString('hex')} - -\n`);
  assert.equal(envBlock({ A: '', B: 'b' }), 'A=\0B=b\0');
  for (const request of [
    { command: 'a\0b', env: {} },
    { command: 'true', cwd: '/tmp\0x', env: {} },
    { command: 'true', env: { A: 'x\0y' } },
    { command: 'true', env: { 'A\0B': 'x' } },
  ]) {
    assert.equal(runLine(1, request), undefined, JSON.stringify(request));
  }
  const err = startError(os.constants.errno.ENOENT);
  assert.equal(err.code, 'ENOENT');
  assert.equal(err.message, 'spawn /bin/bash ENOENT');
});

interface Outcome {
  end: ShellEnd;
  stdout: string;
  stderr: string;
}

function runWith(starter: ShellStarter, command: string, opts: { cwd?: string; env?: NodeJS.ProcessEnv } = {}): Promise<Outcome> {
  let stdout = '';
  let stderr = '';
  const run = startShell({
    command,
    cwd: opts.cwd,
    env: opts.env ?? shellEnv,
    drainGraceMs: 200,
    starter,
    onStdout: (b) => (stdout += b.toString()),
    onStderr: (b) => (stderr += b.toString()),
  });
  return run.done.then((end) => ({ end, stdout, stderr }));
}

async function startedSpawner(): Promise<SpawnerStarter> {
  assert.ok(fs.existsSync(BINARY), `${BINARY} is missing: run npm run build first`);
  const starter = new SpawnerStarter(BINARY);
  assert.equal(await starter.warmUp(), true, 'the spawner did not start');
  return starter;
}

const notAFolder = path.join(scratch, 'a-file');
fs.writeFileSync(notAFolder, '');

const exited = (exitCode: number | null, signal: NodeJS.Signals | null = null): ShellEnd => ({ kind: 'exited', exitCode, signal });

// What a command sees and how its run ends, the same whichever starts it.
const RUNS: Array<{ name: string; command: string; cwd?: string; env?: NodeJS.ProcessEnv; want: Partial<Outcome> }> = [
  { name: 'exit status and both streams', command: 'echo out; echo err >&2; exit 3', want: { end: exited(3), stdout: 'out\n', stderr: 'err\n' } },
  { name: 'ended by a signal', command: 'kill -TERM $$', want: { end: exited(null, 'SIGTERM'), stdout: '' } },
  { name: 'the working directory', command: 'pwd', cwd: os.tmpdir(), want: { end: exited(0), stdout: `${fs.realpathSync(os.tmpdir())}\n` } },
  {
    name: 'a missing working directory',
    command: 'true',
    cwd: '/no/such/dir',
    want: { end: { kind: 'failed', error: 'working directory not found: /no/such/dir (ENOENT)' } },
  },
  {
    name: 'a file as working directory',
    command: 'true',
    cwd: notAFolder,
    want: { end: { kind: 'failed', error: `working directory is not a directory: ${notAFolder} (ENOTDIR)` } },
  },
  {
    name: 'the environment, byte for byte',
    command: 'printf "%s|" "$TOVI_A" "$TOVI_B" "${TOVI_C-unset}"',
    env: { ...shellEnv, TOVI_A: 'a b\nc', TOVI_B: 'é ✓ "q"', TOVI_C: undefined },
    want: { end: exited(0), stdout: 'a b\nc|é ✓ "q"|unset|' },
  },
  { name: 'quotes and UTF-8 in the command', command: `printf '%s' "it's ✓"`, want: { end: exited(0), stdout: "it's ✓" } },
  // stdin stays open with nobody writing: a read waits (status > 128), it does not see end of file (1).
  { name: 'stdin open and silent', command: 'read -t 0.3 line; echo $?', want: { end: exited(0), stdout: '142\n' } },
  { name: 'no signal blocked or ignored', command: 'grep -E "^Sig(Blk|Ign)" /proc/$$/status', want: { stdout: 'SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n' } },
  { name: 'its own session and process group', command: 'ps -o sid=,pgid= -p $$ | awk \'{print ($1 == $2) ? "leader" : "not"}\'', want: { stdout: 'leader\n' } },
  { name: 'a NUL byte refused', command: 'a\0b', want: { end: { kind: 'failed', error: "The argument 'args[2]' must be a string without null bytes. Received 'a\\x00b'" } } },
  // Not options of bash's: "-h" alone would be refused by bash with status 2, "-x; ..." would turn on tracing.
  { name: 'a command that begins with "-"', command: '-h', want: { end: exited(127) } },
  { name: 'a dash word, then more', command: '-x 2>/dev/null; echo ran $-', want: { end: exited(0), stdout: 'ran hBc\n' } },
  { name: 'a lone "--"', command: '--', want: { end: exited(127), stdout: '' } },
];

for (const [label, makeStarter] of [
  ['Node spawn', async () => nodeStarter],
  ['spawner', startedSpawner],
] as const) {
  test(`shell runs through ${label}`, async (t) => {
    const starter = await makeStarter();
    try {
      for (const c of RUNS) {
        await t.test(c.name, async () => {
          const got = await runWith(starter, c.command, { cwd: c.cwd, env: c.env });
          const shown: Partial<Outcome> = {};
          for (const k of Object.keys(c.want) as Array<keyof Outcome>) Object.assign(shown, { [k]: got[k] });
          assert.deepEqual(shown, c.want);
        });
      }
    } finally {
      if (starter instanceof SpawnerStarter) starter.dispose();
    }
  });
}

test('the spawner: many runs at once each get their own output and status', async () => {
  const starter = await startedSpawner();
  try {
    const runs = await Promise.all(
      Array.from({ length: 24 }, (_, i) => runWith(starter, `sleep 0.0$((RANDOM % 9)); head -c ${1000 * i} /dev/zero | tr '\\0' ${i % 10}; exit ${i}`)),
    );
    runs.forEach((r, i) => {
      assert.deepEqual(r.end, exited(i));
      assert.equal(r.stdout, String(i % 10).repeat(1000 * i));
    });
  } finally {
    starter.dispose();
  }
});

test('the spawner: output written through /dev/stdout arrives (Node spawn gives sockets, where that fails)', async () => {
  const starter = await startedSpawner();
  try {
    assert.deepEqual(await runWith(starter, 'echo via >/dev/stdout; echo err >/dev/stderr'), { end: exited(0), stdout: 'via\n', stderr: 'err\n' });
  } finally {
    starter.dispose();
  }
});

test('the spawner: a group signal reaches background processes; a paused reader stays paused', async () => {
  const starter = await startedSpawner();
  try {
    let received = 0;
    const pidFile = path.join(scratch, 'bg.pid');
    const run = startShell({
      command: `sleep 30 & echo $! > ${pidFile}; yes`,
      env: shellEnv,
      drainGraceMs: 100,
      starter,
      onStdout: (b) => (received += b.length),
      onStderr: () => {},
    });
    run.pauseOutput();
    await sleep(300);
    const bg = Number(fs.readFileSync(pidFile, 'utf8'));
    assert.ok(received < 1_048_576, `read ${received} bytes while paused`);
    assert.ok(bg > 1 && isAlive(bg));
    run.signalGroup('SIGKILL');
    run.resumeOutput();
    assert.deepEqual(await run.done, exited(null, 'SIGKILL'));
    assert.ok(await waitGone(bg), 'the background sleep outlived its group');
  } finally {
    starter.dispose();
  }
});

test('the spawner: when it dies, its running shells are stopped and reported, and the next run starts a new one', async () => {
  const starter = await startedSpawner();
  try {
    let pid = 0;
    const run = startShell({
      command: 'trap "" TERM HUP; echo $$; sleep 30',
      env: shellEnv,
      drainGraceMs: 100,
      starter,
      onStdout: (b) => (pid = Number(b.toString())),
      onStderr: () => {},
    });
    for (const until = Date.now() + 5000; pid === 0 && Date.now() < until; ) await sleep(10);
    assert.ok(pid > 0, 'the shell did not start');
    const spawnerPid = Number(fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1]);
    process.kill(spawnerPid, 'SIGKILL');
    assert.deepEqual(await run.done, { kind: 'failed', error: 'the process that started the command stopped' });
    assert.ok(await waitGroupGone(pid), `the shell's group outlived its spawner: ${groupMembers(pid).join(' ')}`);
    // The next start goes through Node while a new spawner starts, then through it.
    assert.deepEqual((await runWith(starter, 'echo again')).stdout, 'again\n');
    for (const until = Date.now() + 5000; !starter.active && Date.now() < until; ) await sleep(10);
    assert.ok(starter.active, 'no new spawner within 5 s');
    assert.deepEqual((await runWith(starter, 'echo later')).stdout, 'later\n');
  } finally {
    starter.dispose();
  }
});

test('the spawner: a missing program means Node spawn, not a failure', async () => {
  const starter = new SpawnerStarter(path.join(os.tmpdir(), 'no-such-tovi-spawner'));
  assert.equal(await starter.warmUp(), false);
  assert.deepEqual(await runWith(starter, 'echo fine'), { end: exited(0), stdout: 'fine\n', stderr: '' });
});

// A host killed outright (no dispose, no exit handler) started the spawner
// and a shell running argv[5]; the spawner sees its stdin close.
const HOST = `
const { SpawnerStarter } = require(process.argv[1]);
const { startShell } = require(process.argv[2]);
const starter = new SpawnerStarter(process.argv[3]);
setInterval(() => {}, 1000); // alive until killed, whether or not the run has ended
void starter.warmUp().then((ok) => {
  if (!ok) return console.log('no spawner');
  startShell({
    command: process.argv[5],
    env: { ...process.env, HOME: process.argv[4] },
    drainGraceMs: 100,
    starter,
    onStdout: (b) => process.stdout.write(b),
    onStderr: () => {},
  });
});
`;

// What a host killed with SIGKILL started is gone: a running shell that
// ignores SIGTERM, and the background job of a command that has ended (its
// run over and released, the job left to the spawner).
const LEFT_BEHIND: { name: string; command: string; settleMs: number }[] = [
  { name: 'a running shell that ignores SIGTERM', command: 'trap "" TERM HUP; echo $$; sleep 1000', settleMs: 0 },
  { name: 'the background job of an ended command', command: 'trap "" TERM HUP; sleep 1000 >/dev/null 2>&1 & echo $$', settleMs: 500 },
];
for (const c of LEFT_BEHIND) {
  test(`the spawner: a host killed with SIGKILL leaves nothing behind: ${c.name}`, async () => {
    assert.ok(fs.existsSync(BINARY), `${BINARY} is missing: run npm run build first`);
    const host = spawn(
      process.execPath,
      ['-e', HOST, require.resolve('../../../src/ops/execSpawner'), require.resolve('../../../src/ops/execShell'), BINARY, shellEnv.HOME ?? '/', c.command],
      { stdio: ['ignore', 'pipe', 'inherit'], detached: true, env: marked() },
    );
    try {
      const first = await new Promise<string>((resolve) => {
        let text = '';
        host.stdout.setEncoding('utf8');
        host.stdout.on('data', (chunk: string) => {
          text += chunk;
          if (text.includes('\n')) resolve(text);
        });
        host.on('exit', () => resolve(text));
      });
      const shell = Number(first.trim());
      assert.ok(shell > 1, `no shell started: ${JSON.stringify(first)}`);
      await new Promise((r) => setTimeout(r, c.settleMs));
      assert.ok(groupMembers(shell).length > 0, 'something of the run is alive');
      process.kill(host.pid as number, 'SIGKILL');
      // SIGTERM is ignored, so this takes the spawner's grace and its SIGKILL.
      assert.ok(await waitGroupGone(shell, 5000), `left behind: ${groupMembers(shell).join(' ')}`);
    } finally {
      if (host.exitCode === null && host.signalCode === null) host.kill('SIGKILL');
    }
  });
}
