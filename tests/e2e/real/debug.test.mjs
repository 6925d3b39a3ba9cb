// Debugging a Node.js program through the JavaScript debugger code-server
// ships: a breakpoint in a loop, the stop with its locals, an expression, the
// next iteration, a conditional breakpoint, the session and program stopped;
// the breakpoint in the page's gutter; the same stop and expression through MCP.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, waitFor } from './editor.mjs';
import { runTovi, startMcp, toviBinary, toviJson } from './tovi.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
// Line 4 is inside the loop. The interval keeps the program alive past its
// stops, and running JavaScript: a pause takes effect only when it next runs.
const LOOP = [
  'let total = 0;',
  'for (let i = 0; i < 5; i++) {',
  '  const square = i * i;',
  '  total += square;',
  '}',
  "console.log('total', total);",
  'setInterval(() => {}, 200);',
  '',
].join('\n');

let ed;
let program;
const tovi = (args, timeoutMs = 90000) => runTovi(ed, args, { cwd: ed.workspace, timeoutMs });
const json = (args) => toviJson(ed, args, { cwd: ed.workspace, timeoutMs: 90000 });

/** Node processes running our program, by their command lines. */
function programPids() {
  const pids = [];
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      // The debugger may pass the program as it was given or relative to its folder.
      const args = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split('\0');
      const ours = args.some((a) => a === program || a === 'loop.js' || a.endsWith('/loop.js'));
      if (ours && fs.readlinkSync(`/proc/${pid}/cwd`).startsWith(ed.root)) pids.push(Number(pid));
    } catch {
      // gone meanwhile
    }
  }
  return pids;
}

const local = (wait, name) => wait.locals.find((v) => v.name === name);

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({ vsix, files: { 'loop.js': LOOP }, log: (m) => console.log(`# ${m}`) });
  await ed.waitForBridge();
  program = path.join(ed.workspace, 'loop.js');
});

after(async () => {
  for (const pid of programPids()) process.kill(pid, 'SIGKILL');
  if (ed) await ed.stop();
});

test('a breakpoint in the loop: the stop with i = 0, eval, the next iteration, a conditional breakpoint, stop', async () => {
  assert.equal((await tovi(['open', 'loop.js'])).status, 0);
  const add = await tovi(['debug', 'break', 'add', 'loop.js:4']);
  assert.equal(add.status, 0, add.text);
  await ed.page.waitForSelector('.monaco-editor [class*="codicon-debug-breakpoint"]', { timeout: 20000 });
  assert.match((await tovi(['debug', 'break', 'list'])).text, new RegExp(`^${program}:4\\n$`));

  const started = await json(['debug', 'start', '--program', program, '--wait-stopped', '60', '--json']);
  assert.equal(started.status, 0, started.text);
  const first = started.json.wait;
  assert.equal(first.outcome, 'stopped', started.text);
  assert.equal(first.reason, 'breakpoint');
  assert.deepEqual([first.frames[0].path, first.frames[0].line], [program, 4]);
  assert.deepEqual([local(first, 'i').value, local(first, 'i').type], ['0', 'number']);
  const nodes = () =>
    fs
      .readdirSync('/proc')
      .filter((d) => /^\d+$/.test(d))
      .map((d) => {
        try {
          return fs.readFileSync(`/proc/${d}/cmdline`, 'utf8').replaceAll('\0', ' ');
        } catch {
          return '';
        }
      })
      .filter((c) => c.includes('loop'));
  assert.ok(programPids().length > 0, `the program runs: ${JSON.stringify(nodes())}`);
  console.log(`# session ${started.json.session.id}`);

  const listed = (await json(['debug', 'break', 'list', '--json'])).json.breakpoints;
  assert.deepEqual(listed.map((b) => [b.line, b.verified]), [[4, true]]);

  const ev = await tovi(['debug', 'eval', 'i * 10 + square + 7']);
  assert.deepEqual([ev.status, ev.text], [0, '7\n']);
  const text = await tovi(['debug', 'wait', '--timeout', '5']);
  assert.equal(text.status, 0, text.text);
  assert.match(text.text, new RegExp(`^Stopped: breakpoint at ${program}:4:\\d+ \\(thread \\d+\\)\\n`));
  assert.match(text.text, /^ {2}i = 0 {2}\(number\)$/m);

  const next = await json(['debug', 'continue', '--wait', '30', '--json']);
  assert.equal(next.status, 0, next.text);
  assert.equal(local(next.json.wait, 'i').value, '1');

  assert.equal((await tovi(['debug', 'break', 'add', 'loop.js:4', '--condition', 'i === 3'])).status, 0);
  const third = await json(['debug', 'continue', '--wait', '30', '--json']);
  assert.equal(third.status, 0, third.text);
  assert.deepEqual([local(third.json.wait, 'i').value, local(third.json.wait, 'total').value], ['3', '5']);
  const vars = await tovi(['debug', 'vars', '--depth', '0']);
  assert.match(vars.text, /^ {2}square = 9 {2}\(number\)$/m);
  assert.match((await tovi(['debug', 'stack'])).text, new RegExp(`#0 .*  ${program}:4:\\d+\\n`));

  const stop = await tovi(['debug', 'stop']);
  assert.equal(stop.status, 0, stop.text);
  const ended = await tovi(['debug', 'wait', '--timeout', '30']);
  assert.equal(ended.status, 3, ended.text);
  await waitFor('the program gone', () => programPids().length === 0, { timeoutMs: 20000 });
  const status = (await json(['debug', 'status', '--json'])).json.sessions;
  assert.ok(status.length > 0 && status.every((s) => s.state === 'ended'), JSON.stringify(status));
  assert.equal((await tovi(['debug', 'break', 'remove', '--all'])).status, 0);
});

test('through MCP: start waits for the stop, wait and eval answer; eval is marked destructive', async () => {
  const mcp = startMcp(ed.env(), { cwd: ed.workspace });
  try {
    await mcp.request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'real-editor-test', version: '1' } });
    mcp.notify('notifications/initialized');
    const tools = (await mcp.request('tools/list', {})).result.tools;
    assert.equal(tools.find((t) => t.name === 'debug_eval')?.annotations.destructiveHint, true);

    assert.equal((await mcp.call('debug_break_add', { location: `${program}:4` })).isError, false);
    const started = await mcp.call('debug_start', { program, wait_stopped: 60 });
    assert.equal(started.isError, false, JSON.stringify(started));
    assert.deepEqual([started.structuredContent.wait.outcome, local(started.structuredContent.wait, 'i').value], ['stopped', '0']);
    const waited = await mcp.call('debug_wait', { timeout: 10 });
    assert.deepEqual([waited.isError, waited.structuredContent.frames[0].line], [false, 4]);
    const ev = await mcp.call('debug_eval', { expression: 'i + 41' });
    assert.deepEqual([ev.isError, ev.structuredContent.result], [false, '41']);
    assert.equal((await mcp.call('debug_stop', {})).isError, false);
    await waitFor('the program gone', () => programPids().length === 0, { timeoutMs: 20000 });
    assert.equal((await mcp.call('debug_break_remove', { all: true })).isError, false);
  } finally {
    await mcp.stop();
  }
});

test('pause stops a running program where it waits; wait shows the pause; stop ends it', async () => {
  assert.equal((await json(['debug', 'break', 'list', '--json'])).json.breakpoints.length, 0);
  const started = await tovi(['debug', 'start', '--program', program]);
  assert.equal(started.status, 0, started.text);
  await waitFor('the program running', () => programPids().length > 0, { timeoutMs: 30000 });
  const pause = await tovi(['debug', 'pause']);
  assert.equal(pause.status, 0, pause.text);
  const wait = await json(['debug', 'wait', '--timeout', '30', '--json']);
  assert.equal(wait.status, 0, `${wait.text}\n${pause.text}\n${(await json(['debug', 'status', '--json'])).text}`);
  // js-debug names a pause that lands between two callbacks a step.
  assert.ok(['pause', 'step'].includes(wait.json.reason), wait.text);
  assert.match((await tovi(['debug', 'status'])).text, /stopped \((pause|step)\)/);
  assert.equal((await tovi(['debug', 'stop'])).status, 0);
  await waitFor('the program gone', () => programPids().length === 0, { timeoutMs: 20000 });
});
