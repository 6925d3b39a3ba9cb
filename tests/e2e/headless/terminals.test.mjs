// The person's terminals and the workspace's tasks, end to end: the program
// against the real server with terminals and tasks that play their commands.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { BINARY, marked, plain, startBridge } from './harness.mjs';

let b;
before(async () => {
  b = await startBridge({
    terminals: {
      terminals: [
        { name: 'bash', active: true, cwd: '/w', pid: 4321 },
        { name: 'sh', shellIntegration: false },
      ],
      history: [
        { terminal: 'bash', command: 'make', output: '\x1b[31merror:\x1b[0m bad\r\n\x1b]0;evil title\x07', exitCode: 2 },
        { terminal: 'bash', command: 'ls', output: 'a  b\r\n', exitCode: 0 },
      ],
      commands: {
        'echo hi; exit 3': { output: 'hi\r\n', exitCode: 3 },
        'sleep 100': { delayMs: 100000 },
      },
    },
    tasks: {
      tasks: [
        {
          name: 'build', group: 'build', matchesProblems: true, exitCode: 2,
          problems: [{ path: '/w/a.c', line: 3, column: 5, severity: 'error', message: 'boom', source: 'gcc' }],
        },
        { name: 'test', source: 'npm', group: 'test' },
        { name: 'watch', running: true },
        { name: 'slow', delayMs: 100000 },
      ],
    },
  });
});
after(() => b.stop());

describe('terminals', () => {
  test('terminals lists each with its last finished command', () => {
    const r = b.run(['terminals']);
    assert.equal(r.status, 0, r.err);
    assert.match(r.text, /^\* 1 {2}bash {2}pid 4321 {2}\/w {2}last: ls \(exit 0, \d{4}-[^)]+\)\n {2}2 {2}sh {2}pid 1002 {2}\(no shell integration\)\n$/);
    assert.deepEqual(JSON.parse(b.run(['terminals', '--json']).out).limits, { commands: 50, outputBytes: 1048576 });
  });

  test('terminal output: plain text; --raw keeps colours only; the title the output set never reaches the caller', () => {
    const r = b.run(['terminal', 'output', '--last', '2']);
    assert.equal(r.status, 0, r.err);
    assert.match(r.text, /^\$ make\nerror: bad\n\[exit 2, in \/w, started [^\]]+\]\n\$ ls\na {2}b\n\[exit 0, in \/w, /);
    const raw = b.run(['terminal', 'output', 'bash', '--last', '2', '--raw']);
    assert.ok(raw.out.includes('\x1b[31merror:\x1b[0m bad\n'), JSON.stringify(raw.out));
    assert.ok(raw.out.includes('\\x1b]0;evil title\\x07'), JSON.stringify(raw.out));
    assert.ok(!raw.out.includes('\x1b]0;'));
    const empty = b.run(['terminal', 'output', 'sh']);
    assert.match(empty.text, /^No commands recorded in terminal sh \(2\) since /);
    assert.match(empty.errText, /Shell integration is off in this terminal/);
  });

  test('failures: an unknown terminal, --last out of range', () => {
    const cases = [
      [['terminal', 'output', 'zsh'], 1, 'no terminal "zsh" (terminals: bash (1), sh (2))'],
      [['terminal', 'output', '--last', '0'], 2, '--last must be 1 to 50'],
      [['terminal', 'run', 'bash', '--new', 'x', '--', 'ls'], 2, 'name a TERMINAL or --new NAME, not both'],
      [['task', 'run', 'nope'], 1, 'no task "nope" (see tovi-vscode tasks)'],
      [['task', 'run', 'watch'], 1, 'task "Workspace: watch" is already running; not started again'],
    ];
    for (const [args, status, message] of cases) {
      const r = b.run(args);
      assert.equal(r.status, status, args.join(' '));
      assert.ok(r.errText.includes(message), r.errText);
    }
  });

  test('terminal run --wait prints the output and exits with the status; without integration it says so', () => {
    const r = b.run(['terminal', 'run', '--wait', '10', '--', 'echo hi; exit 3']);
    assert.deepEqual([r.status, r.text], [3, 'hi\n']);
    const started = b.run(['terminal', 'run', '--show', '--', 'ls']);
    assert.equal(started.status, 0, started.err);
    assert.match(started.text, /^OK: Running in terminal bash \(1\): ls\n/);
    const sent = b.run(['terminal', 'run', 'sh', '--wait', '5', '--', 'ls']);
    assert.equal(sent.status, 1);
    assert.match(sent.errText, /Shell integration is off in terminal sh \(2\): the command was typed there, but its end cannot be seen/);
    const calls = b.calls().filter((c) => ['executeCommand', 'sendText', 'showTerminal'].includes(c.fn));
    assert.deepEqual(calls, [
      { fn: 'executeCommand', args: [1, 'echo hi; exit 3'] },
      { fn: 'showTerminal', args: [1] },
      { fn: 'executeCommand', args: [1, 'ls'] },
      { fn: 'sendText', args: [2, 'ls', true] },
    ]);
  });

  test('terminal run --wait: 124 when the wait passes first, the command goes on', () => {
    const r = b.run(['terminal', 'run', '--new', 'job', '--wait', '1', '--', 'sleep 100']);
    assert.equal(r.status, 124);
    assert.match(r.errText, /Still running after 1 s in terminal job \(\d\); it goes on there/);
  });

  test('Ctrl+C of terminal run --wait interrupts the command in the terminal', async () => {
    const child = spawn(BINARY, ['terminal', 'run', '--new', 'ctrl-c', '--wait', '60', '--', 'sleep 100'], {
      env: marked({ PATH: process.env.PATH, HOME: b.home }),
    });
    const mark = b.mark();
    // Wait until the command runs, then interrupt the program as a terminal would.
    for (let i = 0; i < 100 && !b.since(mark).some((c) => c.fn === 'executeCommand'); i++) await new Promise((r) => setTimeout(r, 50));
    child.kill('SIGINT');
    await new Promise((r) => child.once('exit', r));
    let sent;
    for (let i = 0; i < 100 && !(sent = b.since(mark).find((c) => c.fn === 'sendText')); i++) await new Promise((r) => setTimeout(r, 50));
    const term = b.since(mark).find((c) => c.fn === 'executeCommand').args[0];
    assert.deepEqual(sent, { fn: 'sendText', args: [term, '\x03', false] });
  });

  test('events on terminal-command is a kind', () => {
    const r = b.run(['events', 'on', 'terminal-command', '--json']);
    assert.equal(r.status, 0, r.err);
    assert.deepEqual(JSON.parse(r.out).enabled, ['terminal-command']);
    fs.appendFileSync(path.join(b.home, 'editor-events.jsonl'), JSON.stringify({ kind: 'terminal-command', terminal: 'bash', command: 'make', cwd: '/w', exitCode: 2 }) + '\n');
    const pulled = b.run(['queue', 'pull', '--topic', 'editor', '--wait', '5']);
    assert.deepEqual(JSON.parse(pulled.out).items.map((i) => [i.type, i.payload]), [['terminal-command', { terminal: 'bash', command: 'make', cwd: '/w', exitCode: 2 }]]);
    b.run(['events', 'off']);
  });
});

describe('tasks', () => {
  test('tasks lists source, name, group and what runs', () => {
    const r = b.run(['tasks']);
    assert.equal(r.text, '  Workspace: build  [build]\n  npm: test  [test]\n* Workspace: watch  running\n  Workspace: slow\n');
  });

  test('task run: started; --wait exits with its status and prints its problems; 124 when the wait passes', () => {
    const started = b.run(['task', 'run', 'npm: test']);
    assert.deepEqual([started.status, plain(started.out)], [0, 'OK: Started task npm: test.\n']);
    const ended = b.run(['task', 'run', 'build', '--wait', '10']);
    assert.deepEqual([ended.status, ended.text], [2, '/w/a.c:3:5: error: boom [gcc]\nTask Workspace: build exited with 2.\n']);
    const slow = b.run(['task', 'run', 'slow', '--wait', '1']);
    assert.equal(slow.status, 124);
    assert.match(slow.errText, /Task Workspace: slow still running after 1 s; it goes on/);
  });
});
