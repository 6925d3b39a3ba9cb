// Debugging end to end: the program against the real server with the
// editor's debugger faked (a launcher session and a child, scripted stops,
// the program's exit code after the last).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { startBridge, tempDir } from './harness.mjs';

const dir = tempDir('tovi-e2e-debug-');
const app = path.join(dir, 'app.js');
fs.writeFileSync(app, 'for (let i = 0; i < 2; i++) {\n  console.log(i);\n}\n');
const long = 'x'.repeat(300);
const stop = (i) => ({
  reason: 'breakpoint',
  frames: [
    { name: 'loop', path: app, line: 2, column: 3 },
    { name: '', path: app, line: 4 },
  ],
  locals: [
    { name: 'i', value: String(i), type: 'number' },
    { name: 'o', value: '{a: 1}', type: 'Object', children: [{ name: 'a', value: '1', type: 'number' }] },
    { name: 'long', value: long, type: 'string' },
  ],
});

let b;
before(async () => {
  b = await startBridge({
    debug: {
      configs: [{ name: 'Launch App', type: 'node', request: 'launch', folder: dir }],
      stops: [stop(0), stop(1)],
      exitCode: 3,
      evaluate: { 'i + 1': { result: '1', type: 'number' } },
    },
  });
});
after(() => b.stop());

describe('debug', () => {
  test('before any session: the state questions say there is none', () => {
    for (const args of [['debug', 'stack'], ['debug', 'wait', '--timeout', '1'], ['debug', 'continue']]) {
      const r = b.run(args);
      assert.equal(r.status, 1, args.join(' '));
      assert.match(r.errText, /^ERROR: VS Code error: no debug session \(debug start starts one\)/);
    }
    assert.equal(b.run(['debug', 'status']).text, 'No debug sessions.\n');
  });

  test('configs, and breakpoints added, replaced, listed and removed in the editor', () => {
    assert.equal(b.run(['debug', 'configs']).text, 'Launch App  (node, launch)\n');
    const mark = b.mark();
    assert.equal(b.run(['debug', 'break', 'add', `${app}:2`]).status, 0);
    const cond = b.run(['debug', 'break', 'add', `${app}:2`, '--condition', 'i === 1', '--hit', '2']);
    assert.equal(cond.text, `OK: Breakpoint replaced at ${app}:2 if i === 1 at hit 2.\n`);
    assert.deepEqual(
      b.since(mark).filter((c) => c.fn === 'addBreakpoint').map((c) => c.args[0]),
      [
        { path: app, line: 1, column: 0 },
        { path: app, line: 1, column: 0, condition: 'i === 1', hitCondition: '2' },
      ],
    );
    assert.equal(b.run(['debug', 'break', 'list']).text, `${app}:2  if i === 1  hit 2\n`);
    assert.equal(b.run(['debug', 'break', 'add', `${app}:3`, '--log', 'i is {i}']).status, 0);
    assert.equal(b.run(['debug', 'break', 'remove', `${app}:3`]).text, 'OK: Removed 1 breakpoint.\n');
    const nothing = b.run(['debug', 'break', 'remove', `${app}:3`]);
    assert.deepEqual([nothing.status, nothing.errText], [1, `ERROR: VS Code error: no breakpoint at ${app}:3\n`]);
    // Usage errors never reach the editor.
    const cases = [
      [['debug', 'break', 'add', app], 'ERROR: expected PATH:LINE (lines from 1), got '],
      [['debug', 'break', 'add', `${path.join(dir, 'gone.js')}:1`], 'ERROR: no such file: '],
      [['debug', 'break', 'remove'], 'ERROR: give PATH:LINE or --all'],
      [['debug', 'start'], 'ERROR: give a configuration NAME or --program FILE'],
      [['debug', 'start', 'Launch App', 'extra'], 'error: ARGS go with --program'],
      [['debug', 'wait', '--timeout', '0'], 'error: --timeout takes 1 to 86400 seconds'],
    ];
    for (const [args, message] of cases) {
      const before = b.mark();
      const r = b.run(args);
      assert.equal(r.status, 2, args.join(' '));
      assert.ok(r.errText.startsWith(message), r.errText);
      assert.deepEqual(b.requestsSince(before), [], args.join(' '));
    }
  });

  test('start a program and wait for the stop; stack, vars, eval; continue to the next stop; to the end', () => {
    const mark = b.mark();
    const r = b.run(['debug', 'start', '--program', app, '--wait-stopped', '10', '--', '--flag', 'x']);
    assert.equal(r.status, 0, r.errText);
    const [started, ...rest] = r.text.split('\n');
    assert.match(started, /^OK: Started debug session tovi: app\.js \(id session-\d+\)\.$/);
    assert.equal(
      rest.join('\n'),
      `Stopped: breakpoint at ${app}:2:3 (thread 1)\n` +
        `  #0 loop  ${app}:2:3\n` +
        `  #1 (anonymous)  ${app}:4:1\n` +
        'Locals:\n' +
        '  i = 0  (number)\n' +
        '  o = {a: 1}  (Object)\n' +
        '    a = 1  (number)\n' +
        `  long = ${'x'.repeat(200)}…  (string)\n`,
    );
    const [startCall] = b.since(mark).filter((c) => c.fn === 'startDebugging');
    assert.deepEqual(startCall.args[0].config, { type: 'node', request: 'launch', name: 'tovi: app.js', program: app, args: ['--flag', 'x'], cwd: process.cwd(), stopOnEntry: false });

    assert.equal(b.run(['debug', 'stack']).text, `Thread 1:\n  #0 loop  ${app}:2:3\n  #1 (anonymous)  ${app}:4:1\n`);
    assert.equal(b.run(['debug', 'vars', '--depth', '0', '--frame', '1']).text, `Frame 1: (anonymous)  ${app}:4:1\nLocal:\n  i = 0  (number)\n  o = {a: 1}  (Object)\n  long = ${'x'.repeat(200)}…  (string)\n`);
    const vars = JSON.parse(b.run(['debug', 'vars', '--json']).out);
    assert.equal(vars.scopes[0].variables[2].value, long, '--json keeps the whole value');
    assert.equal(b.run(['debug', 'eval', 'i + 1']).text, '1\n');
    const bad = b.run(['debug', 'eval', 'nope']);
    assert.deepEqual([bad.status, bad.errText.split('\n')[0]], [1, 'ERROR: VS Code error: ReferenceError: nope is not defined']);

    const next = b.run(['debug', 'continue', '--wait', '10']);
    assert.equal(next.status, 0, next.errText);
    assert.match(next.text, /^Stopped: breakpoint at .*\n[^]* {2}i = 1 {2}\(number\)\n/);
    assert.match(b.run(['debug', 'status']).text, /^ {2}tovi: app\.js {2}session-\d+ {2}running\n\* {3}tovi: app\.js {2}session-\d+ {2}stopped \(breakpoint\)\n$/);

    const end = b.run(['debug', 'next', '--wait', '10', '--json']);
    assert.equal(end.status, 3, end.errText);
    assert.deepEqual([JSON.parse(end.out).wait.outcome, JSON.parse(end.out).wait.exitCode], ['ended', 3]);
    const after = b.run(['debug', 'wait']);
    assert.deepEqual([after.status, after.text], [3, 'Session tovi: app.js ended (exit code 3).\n']);
    const stack = b.run(['debug', 'stack']);
    assert.deepEqual([stack.status, stack.errText], [1, 'ERROR: VS Code error: debug session tovi: app.js has ended\n']);
  });

  test('start by name, then stop it; an unknown name lists the known ones', () => {
    const unknown = b.run(['debug', 'start', 'Nope']);
    assert.deepEqual([unknown.status, unknown.errText], [1, 'ERROR: VS Code error: no launch configuration "Nope" (known: Launch App)\n']);
    const r = b.run(['debug', 'start', 'Launch App', '--wait-stopped', '10', '--json']);
    assert.equal(r.status, 0, r.errText);
    const answer = JSON.parse(r.out);
    assert.deepEqual([answer.session.name, answer.wait.outcome, answer.wait.locals[0]], ['Launch App', 'stopped', { name: 'i', value: '0', type: 'number' }]);
    const mark = b.mark();
    assert.equal(b.run(['debug', 'stop']).text, 'OK: Stopped debug session Launch App.\n');
    assert.deepEqual(b.since(mark).map((c) => [c.fn, c.args[0]]), [['stopDebugging', answer.session.id]]);
    const again = b.run(['debug', 'wait', '--session', answer.session.id]);
    assert.deepEqual([again.status, again.text], [3, 'Session Launch App ended.\n']);
  });

  test('events on debug: a session started, stopped where and ended with its code, in the queue', () => {
    assert.equal(b.run(['events', 'on', 'debug']).status, 0);
    assert.equal(b.run(['queue', 'clear']).status, 0);
    const r = b.run(['debug', 'start', '--program', app, '--wait-stopped', '10']);
    assert.equal(r.status, 0, r.errText);
    assert.equal(b.run(['debug', 'continue', '--wait', '10']).status, 0);
    assert.equal(b.run(['debug', 'continue', '--wait', '10']).status, 3);
    const pulled = JSON.parse(b.run(['queue', 'pull', '--topic', 'editor', '--type', 'debug', '--wait', '5']).out);
    const seen = pulled.items.map((i) => i.payload).map(({ session, ...rest }) => ({ id: /^session-\d+$/.test(session), ...rest }));
    const where = { reason: 'breakpoint', path: app, line: 2 };
    assert.deepEqual(seen, [
      { id: true, name: 'tovi: app.js', change: 'started' },
      { id: true, name: 'tovi: app.js', change: 'stopped', ...where },
      { id: true, name: 'tovi: app.js', change: 'stopped', ...where },
      { id: true, name: 'tovi: app.js', change: 'ended', exitCode: 3 },
    ]);
    assert.equal(b.run(['events', 'off', 'debug']).status, 0);
  });

  test('health lists the debug verbs', () => {
    const h = b.run(['health']);
    for (const verb of ['debug.configs', 'debug.break.add', 'debug.start', 'debug.wait', 'debug.eval', 'debug.step-out', 'debug.status']) {
      assert.match(h.text, new RegExp(verb.replace('.', '\\.')));
    }
  });
});

describe('debug wait that runs out', () => {
  let hung;
  before(async () => {
    hung = await startBridge({ debug: { hangs: true } });
  });
  after(() => hung.stop());

  test('exit status 124 and a hint', () => {
    const r = hung.run(['debug', 'start', '--program', app, '--wait-stopped', '1']);
    assert.equal(r.status, 124, r.errText);
    assert.equal(r.errText, 'ERROR: The session did not stop within 1 s.\nHint: debug wait --timeout SEC waits longer; debug pause stops it now.\n');
    const paused = hung.run(['debug', 'pause']);
    assert.equal(paused.status, 0, paused.errText);
  });
});
