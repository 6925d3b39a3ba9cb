import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeTerminalsDeps, type FakeTerminalsOptions } from '../../fakes/terminals';
import { isOurExecution, plainTerminalText, TerminalRecord } from '../../../src/ops/terminalRecord';
import { shellWord as shellQuote } from '../../../src/ops/shellWord';
import { chooseTerminal, foregroundGroupOf, terminalsRoutes, type TerminalView } from '../../../src/ops/terminals';
import { call, findRoute, trace } from './opsHelpers';

describe('plainTerminalText', () => {
  const cases: [string, string, string][] = [
    ['colours', '\x1b[1;31merror\x1b[0m: x\r\n', 'error: x\n'],
    ['256 and true colour', '\x1b[38;5;196ma\x1b[38:2::1:2:3mb\x1b[m', 'ab'],
    ['cursor moves and erase', 'a\x1b[2K\x1b[1Gb\x1b[3A\x1b[?25lc\x1b[?25h', 'abc'],
    ['title (BEL) and shell-integration marks (ST)', '\x1b]0;title\x07x\x1b]633;D;0\x1b\\y', 'xy'],
    ['progress rewritten with \\r', '10%\r50%\r100%\n', '100%\n'],
    ['a shorter rewrite keeps the tail', 'abcdef\rXY\n', 'XYcdef\n'],
    ['backspace', 'abc\b\bX\n', 'aXc\n'],
    ['other controls vanish, tabs stay', 'a\x07\tb\x00c', 'a\tbc'],
    ['charset and keypad escapes', '\x1b(Ba\x1b=b\x1b>', 'ab'],
    ['DCS string', 'a\x1bPq#0;2\x1b\\b', 'ab'],
    ['unfinished OSC at the end', 'a\x1b]0;half', 'a'],
    ['wide characters survive', 'é漢\x1b[0m字\n', 'é漢字\n'],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.equal(plainTerminalText(input), expected));
  }
});

describe('TerminalRecord', () => {
  test('keeps the last commands and the last bytes of each, cutting between characters', () => {
    let now = 1000;
    const r = new TerminalRecord(() => now, 3, 10);
    r.opened(1);
    for (let k = 1; k <= 5; k++) {
      r.started(1, k, `c${k}`, '/w');
      r.ended(1, k, `c${k}`, '/w', k);
      now += 1;
    }
    assert.deepEqual(r.last(1, 50).map((c) => c.command), ['c3', 'c4', 'c5']);
    assert.equal(r.get(1), undefined);
    r.started(1, 9, 'big', null);
    r.data(9, '0123456789');
    r.data(9, 'éé');
    const c = r.get(9)!;
    assert.ok(Buffer.byteLength(c.output) <= 10);
    assert.equal(c.output, '3456789éé'.slice(-(c.output.length)));
    assert.ok(c.output.endsWith('éé') && !c.output.includes('\ufffd'));
    assert.equal(c.droppedBytes + Buffer.byteLength(c.output), 14);
    assert.equal(r.running(1)?.command, 'big');
  });

  test('an end without its start is kept as a command whose output was missed', () => {
    const r = new TerminalRecord(() => 5);
    r.ended(2, 7, 'make', '/w', 2);
    assert.deepEqual(
      r.last(2, 1).map((c) => [c.command, c.exitCode, c.startMissed, c.startedAt, c.running]),
      [['make', 2, true, null, false]],
    );
    assert.equal(r.since(2), 5);
  });

  test('done fires once both the end and the output are in, in either order', () => {
    const r = new TerminalRecord();
    const done: number[] = [];
    r.onDone((c) => done.push(c.key));
    r.started(1, 1, 'a', null);
    r.ended(1, 1, 'a', null, 0);
    assert.deepEqual(done, []);
    r.outputEnded(1);
    r.started(1, 2, 'b', null);
    r.outputEnded(2);
    assert.deepEqual(done, [1]);
    r.ended(1, 2, 'b', null, 1);
    assert.deepEqual(done, [1, 2]);
  });

  test('a closed terminal takes its record with it', () => {
    const r = new TerminalRecord();
    const closed: [number, number | null][] = [];
    r.onClose((id, code) => closed.push([id, code]));
    r.started(3, 1, 'x', null);
    r.closed(3, 3);
    assert.deepEqual(closed, [[3, 3]]);
    assert.deepEqual(r.last(3, 5), []);
    assert.equal(r.get(1), undefined);
  });
});

describe('isOurExecution', () => {
  const sent = { terminalId: 1, key: 4, command: 'make test', sentAt: 100 };
  const cases: [string, Parameters<typeof isOurExecution>[1], boolean, number | null][] = [
    ['the same execution', { terminalId: 1, key: 4, command: 'other', startedAt: 1 }, true, 4],
    ['another object, same line, started after sending', { terminalId: 1, key: 9, command: ' make test ', startedAt: 100 }, true, null],
    ['same line but started before sending', { terminalId: 1, key: 9, command: 'make test', startedAt: 99 }, false, null],
    ['same line, start missed', { terminalId: 1, key: 9, command: 'make test', startedAt: null }, false, null],
    ['another terminal', { terminalId: 2, key: 9, command: 'make test', startedAt: 200 }, false, null],
    ['another line', { terminalId: 1, key: 9, command: 'make', startedAt: 200 }, false, null],
    ['another execution while ours has its key', { terminalId: 1, key: 9, command: 'other', startedAt: 200 }, false, 4],
  ];
  for (const [name, seen, expected, key] of cases) {
    test(name, () => assert.equal(isOurExecution({ ...sent, key }, seen), expected));
  }
});

describe('chooseTerminal and shellQuote', () => {
  const t = (id: number, name: string, active = false): TerminalView => ({ id, name, pid: null, cwd: null, active, shellIntegration: true });
  const all = [t(1, 'bash'), t(2, 'bash', true), t(3, '7')];
  const cases: [string | undefined, TerminalView[], number | string][] = [
    [undefined, all, 2],
    ['1', all, 1],
    ['7', all, 3],
    ['bash', all, '2 terminals are named "bash"; name one by its id: bash (1), bash (2), 7 (3)'],
    ['zsh', all, 'no terminal "zsh" (terminals: bash (1), bash (2), 7 (3))'],
    [undefined, [], 'the window has no terminals'],
    [undefined, [t(1, 'a')], 'no terminal is active; name one (see tovi-vscode terminals)'],
  ];
  for (const [selector, list, expected] of cases) {
    test(`${selector ?? '(active)'} of ${list.length}`, () => {
      const c = chooseTerminal(list, selector);
      assert.deepEqual('error' in c ? c.error : c.terminal.id, expected);
    });
  }
  test('the foreground group from /proc/PID/stat', () => {
    assert.equal(foregroundGroupOf('4186 (bash) S 4100 4186 4186 34816 4186 4194304 0'), 4186);
    assert.equal(foregroundGroupOf('4186 (my (odd) name) S 4100 4186 4186 34816 5000 4194304'), 5000);
    assert.equal(foregroundGroupOf('4186 (bash) S 4100 4186 4186 0 -1 4194304'), null);
    assert.equal(foregroundGroupOf(''), null);
  });
  test('quoting', () => {
    assert.equal(shellQuote('/w/src'), '/w/src');
    assert.equal(shellQuote("it's here"), `'it'\\''s here'`);
  });
});

function setup(opts: FakeTerminalsOptions) {
  const log = new CallLog();
  return { log, routes: terminalsRoutes(createFakeTerminalsDeps(log, opts)) };
}

describe('routes', () => {
  const terminals = [
    { name: 'bash', active: true, cwd: '/w' },
    { name: 'plain', shellIntegration: false },
  ];
  const history = [
    { terminal: 'bash', command: 'ls', output: 'a\r\n', exitCode: 0 },
    { terminal: 'bash', command: 'make', output: '\x1b[31mfail\x1b[0m\r\n', exitCode: 2 },
  ];

  test('terminals: each with its last finished command', async () => {
    const { routes } = setup({ terminals, history });
    const r = await call(routes, 'GET', '/terminals');
    const list = r.body['terminals'] as Record<string, unknown>[];
    assert.deepEqual(list.map((t) => [t['id'], t['name'], t['active'], t['shellIntegration'], (t['lastCommand'] as Record<string, unknown> | null)?.['exitCode'] ?? null]), [
      [1, 'bash', true, true, 2],
      [2, 'plain', false, false, null],
    ]);
  });

  test('terminal output: the last N, plain unless raw', async () => {
    const { routes } = setup({ terminals, history });
    const plain = await call(routes, 'POST', '/terminal/output', { last: 5 });
    assert.deepEqual((plain.body['commands'] as Record<string, unknown>[]).map((c) => [c['command'], c['output'], c['exitCode']]), [
      ['ls', 'a\n', 0],
      ['make', 'fail\n', 2],
    ]);
    const raw = await call(routes, 'POST', '/terminal/output', { raw: true });
    assert.equal((raw.body['commands'] as Record<string, unknown>[])[0]!['output'], '\x1b[31mfail\x1b[0m\r\n');
    assert.equal((await call(routes, 'POST', '/terminal/output', { terminal: 'nope' })).status, 400);
  });

  test('terminal run --wait: the exit status and output; without integration the text is typed', async () => {
    const { routes, log } = setup({ terminals, commands: { "cd -- '/w/a b' && echo hi; exit 3": { output: 'hi\r\n', exitCode: 3 } } });
    const r = await call(routes, 'POST', '/terminal/run', { command: 'echo hi; exit 3', waitSec: 5, cwd: '/w/a b' });
    assert.deepEqual([r.body['outcome'], r.body['exitCode'], r.body['output']], ['ended', 3, 'hi\n']);
    const sent = await call(routes, 'POST', '/terminal/run', { command: 'ls', terminal: 'plain', waitSec: 5 });
    assert.deepEqual([sent.body['outcome'], sent.body['shellIntegration']], ['sent', false]);
    assert.deepEqual(trace(log, 'executeCommand', 'sendText'), [`executeCommand 1 "cd -- '/w/a b' && echo hi; exit 3"`, 'sendText 2 "ls" true']);
  });

  test('terminal run refuses a busy terminal, a blank or multi-line command', async () => {
    const { routes } = setup({ terminals: [...terminals, { name: 'agent', foreground: 77 }], history: [{ terminal: 'bash', command: 'vim', running: true }] });
    const cases: [Record<string, unknown>, RegExp][] = [
      [{ command: 'ls' }, /still running "vim"; name another terminal or use --new NAME/],
      [{ command: 'ls', terminal: 'agent' }, /^terminal agent \(3\) has another program in the foreground \(process group 77\); name another/],
      [{ command: ' ' }, /missing "command"/],
      [{ command: 'a\nb' }, /one line/],
      [{ command: 'ls', terminal: 'bash', new: 'x' }, /not both/],
    ];
    for (const [params, error] of cases) {
      const r = await call(routes, 'POST', '/terminal/run', params);
      assert.equal(r.status, 400);
      assert.match(r.body['error'] as string, error);
    }
  });

  test('terminal run --new makes a terminal; the time-out leaves the command running; a hang-up interrupts it', async () => {
    const { routes, log } = setup({ terminals, commands: { 'sleep 9': { delayMs: 60000 } } });
    const r = await call(routes, 'POST', '/terminal/run', { command: 'sleep 9', new: 'job', waitSec: 0.05 });
    assert.deepEqual([r.body['outcome'], (r.body['terminal'] as Record<string, unknown>)['name']], ['timeout', 'job']);
    const gone = new AbortController();
    const waiting = findRoute(routes, 'POST', '/terminal/run').handle({ command: 'sleep 9', new: 'job2', waitSec: 60 }, { clientGone: gone.signal });
    setTimeout(() => gone.abort(), 20);
    assert.equal((await waiting)['outcome'], 'interrupted');
    assert.deepEqual(trace(log, 'createTerminal', 'sendText'), ['createTerminal "job" null', 'createTerminal "job2" null', 'sendText 4 "\\u0003" false']);
  });

  test('a shell that exits with the command ends the wait with its status', async () => {
    const { routes } = setup({ terminals, commands: { 'echo bye; exit 4': { output: 'bye\r\n', closes: true, exitCode: 4 } } });
    const r = await call(routes, 'POST', '/terminal/run', { command: 'echo bye; exit 4', waitSec: 5 });
    assert.deepEqual([r.body['outcome'], r.body['exitCode'], r.body['output']], ['closed', 4, 'bye\n']);
  });
});
