// Several editor windows: headless bridges sharing one home, each registered
// like an editor window with its own folders and focus.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { BINARY, BRIDGE_JS, marked, plain, runProgram, tempDir } from './harness.mjs';

/** A bridge in `home` with the given registration options; resolves once it listens. */
async function startWindow(home, { folders = [], focused = false, windowId } = {}) {
  const calls = path.join(tempDir('tovi-win-rec-'), 'calls.json');
  const args = [BRIDGE_JS, '--home', home, '--calls', calls];
  for (const f of folders) args.push('--folder', f);
  if (focused) args.push('--focused');
  if (windowId) args.push('--window-id', windowId);
  const child = spawn(process.execPath, args, { stdio: ['ignore', 'pipe', 'inherit'], env: marked() });
  const ready = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out.slice(0, out.indexOf('\n'))));
    });
    child.on('exit', (code) => reject(new Error(`bridge exited with ${code}`)));
  });
  return {
    ...ready,
    child,
    calls: () => JSON.parse(fs.readFileSync(calls, 'utf8')),
    stop: (signal = 'SIGTERM') =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', () => resolve());
        child.kill(signal);
      }),
  };
}

/** The program run from the folder `cwd`. */
function runIn(cwd, args, env) {
  const r = spawnSync(BINARY, args, { env: marked({ PATH: process.env.PATH, ...env }), cwd, encoding: 'utf8', timeout: 60000 });
  return { status: r.status, out: r.stdout, err: r.stderr, text: plain(r.stdout), errText: plain(r.stderr) };
}

/** The port that answered `health`, from its output. */
function healthPort(r) {
  const m = /running on port (\d+)/.exec(r.text);
  return m ? Number(m[1]) : undefined;
}

const running = [];
after(async () => {
  for (const w of running) await w.stop();
});

describe('several windows', () => {
  const home = tempDir('tovi-windows-');
  const folderA = path.join(home, 'proj-a');
  const folderB = path.join(home, 'proj-b');
  fs.mkdirSync(path.join(folderA, 'src'), { recursive: true });
  fs.mkdirSync(folderB, { recursive: true });
  let a;
  let b;
  let c;
  const run = (args, env = {}) => runProgram(args, { HOME: home, ...env });

  test('start three windows: A focused last, B focused before, C never', async () => {
    b = await startWindow(home, { folders: [folderB], focused: true });
    running.push(b);
    await new Promise((r) => setTimeout(r, 20));
    a = await startWindow(home, { folders: [folderA], focused: true });
    running.push(a);
    // The window that took the focus last names itself in the port file.
    assert.equal(JSON.parse(fs.readFileSync(path.join(home, '.local/share/tovi-vscode/port.json'), 'utf8')).port, a.port);
    c = await startWindow(home, { folders: [] });
    running.push(c);
    assert.deepEqual(fs.readdirSync(path.join(home, '.local/share/tovi-vscode/windows')).sort(), [a, b, c].map((w) => `${w.port}.json`).sort());
  });

  test('windows lists them, most recently focused first, marking the one reached', () => {
    const r = run(['windows']);
    assert.equal(r.status, 0, r.err);
    const lines = r.text.trimEnd().split('\n');
    assert.equal(lines.length, 3);
    assert.match(lines[0], new RegExp(`^\\* ${a.windowId}  ${a.port} +focused +\\d+s ago +${folderA}$`));
    assert.match(lines[1], new RegExp(`^  ${b.windowId}  ${b.port} +focused +\\d+s ago +${folderB}$`));
    assert.match(lines[2], new RegExp(`^  ${c.windowId}  ${c.port} +- +never +\\(no folder\\)$`));

    const j = run(['windows', '--json', '--window', folderB]);
    assert.equal(j.status, 0, j.err);
    const list = JSON.parse(j.out);
    assert.deepEqual(
      list.map((w) => [w.id, w.port, w.folders, w.focused, w.focusedAt === null, w.selected]),
      [
        [a.windowId, a.port, [folderA], true, false, false],
        [b.windowId, b.port, [folderB], true, false, true],
        [c.windowId, c.port, [], false, true, false],
      ],
    );

    // What shell completions offer after --window; a window being waited for does not hold it up.
    const ids = run(['windows', '--ids'], { TOVI_VSCODE_WINDOW: 'wgone1' });
    assert.equal(ids.status, 0, ids.err);
    assert.equal(ids.out, `${a.windowId}\n${b.windowId}\n${c.windowId}\n`);
    assert.deepEqual(Object.keys(list[0]).sort(), ['focused', 'focusedAt', 'folders', 'id', 'pid', 'port', 'selected']);
  });

  test('each source of the choice beats the next', () => {
    const cases = [
      // [args before the command, environment, expected window]
      [['--window', String(c.port)], { TOVI_VSCODE_PORT: String(b.port), TOVI_VSCODE_WINDOW: b.windowId }, () => c],
      [['--window', c.windowId], {}, () => c],
      [['--window', path.join(folderB, 'x', 'y.md')], {}, () => b],
      [[], { TOVI_VSCODE_PORT: String(b.port), TOVI_VSCODE_WINDOW: c.windowId }, () => b],
      [[], { TOVI_VSCODE_WINDOW: c.windowId }, () => c],
      [[], {}, () => a],
    ];
    for (const [pre, env, expected] of cases) {
      const r = run([...pre, 'health'], env);
      assert.equal(r.status, 0, `${pre} ${JSON.stringify(env)}: ${r.err}`);
      assert.equal(healthPort(r), expected().port, `${pre} ${JSON.stringify(env)}`);
    }
    // The option may also follow the command's own words.
    assert.equal(healthPort(run(['health', `--window=${b.windowId}`])), b.port);
  });

  test('a path selector is read from the working folder', () => {
    const r = runIn(path.join(folderA, 'src'), ['health', '--window', '.'], { HOME: home });
    assert.equal(healthPort(r), a.port, r.err);
  });

  test('selectors that name no window fail and reach none', () => {
    const before = [a, b, c].map((w) => w.calls().length);
    const cases = [
      [['--window', 'nowhere', 'notify', 'hi'], {}, /^ERROR: No live VS Code window matches 'nowhere'\.$/m],
      [['--window', '1', 'notify', 'hi'], {}, /matches '1'/],
      [['notify', 'hi'], { TOVI_VSCODE_WINDOW: 'wzzzzz', TOVI_VSCODE_WINDOW_WAIT: '0.5' }, /^ERROR: VS Code window 'wzzzzz' did not come back within 0\.5 s\.$/m],
    ];
    for (const [args, env, message] of cases) {
      const r = run(args, env);
      assert.equal(r.status, 1, args.join(' '));
      assert.match(r.errText, message);
      assert.match(r.errText, /Hint: Run tovi-vscode windows to list the open windows\./);
    }
    assert.deepEqual([a, b, c].map((w) => w.calls().length), before);
    const usage = run(['notify', 'hi', '--window']);
    assert.equal(usage.status, 2);
  });

  test('two windows on one folder: a path there is ambiguous, their ids are not', async () => {
    const twin = await startWindow(home, { folders: [folderB] });
    running.push(twin);
    const r = run(['--window', folderB, 'health']);
    assert.equal(r.status, 1);
    const ids = [b.windowId, twin.windowId].sort().join(', ');
    assert.match(r.errText, new RegExp(`Several VS Code windows match '${folderB}' equally: ${ids}\\.`));
    assert.equal(healthPort(run(['--window', twin.windowId, 'health'])), twin.port);
    await twin.stop();
  });

  test('a command run by exec in a window reaches that window', () => {
    // The bridge gives its commands TOVI_VSCODE_WINDOW; the program inside finds its way back.
    const r = run(['--window', b.windowId, 'exec', '--json', 'echo "$TOVI_VSCODE_WINDOW"']);
    assert.equal(r.status, 0, r.err);
    assert.ok(r.out.includes(b.windowId), r.out);
  });

  test('a reloading window is waited for; the focused one is never reached meanwhile', async () => {
    const id = b.windowId;
    await b.stop();
    const before = a.calls().length;
    const waiting = new Promise((resolve) => {
      const child = spawn(BINARY, ['health'], {
        env: marked({ PATH: process.env.PATH, HOME: home, TOVI_VSCODE_WINDOW: id, TOVI_VSCODE_WINDOW_WAIT: '30' }),
      });
      let out = '';
      let err = '';
      child.stdout.on('data', (d) => (out += d));
      child.stderr.on('data', (d) => (err += d));
      child.on('exit', (status) => resolve({ status, out, err }));
    });
    await new Promise((r) => setTimeout(r, 1000));
    b = await startWindow(home, { folders: [folderB], windowId: id });
    running.push(b);
    const r = await waiting;
    assert.equal(r.status, 0, r.err);
    assert.match(r.err, new RegExp(`^Waiting up to 30 s for VS Code window '${id}' to come back \\(TOVI_VSCODE_WINDOW\\)\\.\\.\\.\\n$`));
    assert.match(r.out, new RegExp(`running on port .*${b.port}`));
    assert.equal(a.calls().length, before);
  });

  test('a crashed window leaves an entry that readers remove', async () => {
    await c.stop('SIGKILL');
    const file = path.join(home, '.local/share/tovi-vscode/windows', `${c.port}.json`);
    assert.ok(fs.existsSync(file));
    const r = run(['windows', '--json']);
    assert.equal(r.status, 0, r.err);
    assert.ok(!JSON.parse(r.out).some((w) => w.id === c.windowId));
    assert.equal(fs.existsSync(file), false);
    assert.equal(JSON.parse(r.out).filter((w) => w.selected).length, 1);
  });

  test('no live window: windows fails and says what it looked for', async () => {
    for (const w of [a, b]) await w.stop();
    const r = run(['windows'], { TOVI_VSCODE_PORT: '1' });
    assert.equal(r.status, 1, r.out);
    assert.match(r.errText, /^ERROR: No VS Code window on port 1 is registered for this user \(looked in .*\/\.local\/share\/tovi-vscode\/windows\)/);
    const none = run(['windows']);
    assert.equal(none.status, 1, none.out);
    assert.match(none.errText, /^ERROR: No VS Code window is registered for this user/);
    const ids = run(['windows', '--ids']);
    assert.equal(ids.status, 1);
    assert.equal(ids.out, '');
  });
});
