// The person's terminals and the workspace's tasks in code-server: what a command typed
// through the page ran and printed, a command run where the page shows it, and tasks from
// tasks.json and package.json run with their exit status.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, sleep, waitFor } from './editor.mjs';
import { runTovi, toviBinary, toviJson } from './tovi.mjs';
import { focusNewTerminal, terminalText, waitForText } from './workbench.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const TASKS = {
  version: '2.0.0',
  tasks: [
    { label: 'fails', type: 'shell', command: 'echo task-out; exit 2', group: 'test', problemMatcher: [] },
    { label: 'passes', type: 'shell', command: 'echo fine', problemMatcher: [] },
    // No process of its own: it only runs its dependencies.
    { label: 'all-passing', dependsOn: ['passes'], problemMatcher: [] },
    { label: 'some-failing', dependsOn: ['passes', 'fails'], dependsOrder: 'sequence', problemMatcher: [] },
  ],
};
const PACKAGE = { name: 'w', version: '1.0.0', scripts: { hello: 'echo hello' } };

let ed;
let page;
const tovi = (args, timeoutMs = 90000) => runTovi(ed, args, { cwd: ed.workspace, timeoutMs });
const json = (args) => toviJson(ed, args, { cwd: ed.workspace, timeoutMs: 90000 });

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({
    vsix,
    files: { '.vscode/tasks.json': JSON.stringify(TASKS, null, 2), 'package.json': JSON.stringify(PACKAGE, null, 2) },
    log: (m) => console.log(`# ${m}`),
  });
  await ed.waitForBridge();
  page = ed.page;
});

after(async () => {
  if (ed) await ed.stop();
});

test('a command typed into a terminal through the page is in terminal output with its output and exit code', async () => {
  await focusNewTerminal(page, (args) => tovi(args));
  const started = Date.now();
  let list;
  await waitFor('shell integration in the new terminal', async () => {
    list = (await json(['terminals', '--json'])).json?.terminals ?? [];
    return list.some((t) => t.active && t.shellIntegration);
  }, { timeoutMs: 20000, intervalMs: 500 }).catch(() => undefined);
  console.log(`# terminals after ${Date.now() - started} ms: ${JSON.stringify(list)}`);
  assert.ok(list.some((t) => t.active && t.shellIntegration), `bash in code-server has no shell integration: ${JSON.stringify(list)}`);

  // Output is read from the command's start event on: what a command prints at once can
  // come before the reader (recorded here for the report, not held to).
  await page.keyboard.type('echo fast\n');
  let last;
  await waitFor('the fast command in the record', async () => {
    last = (await json(['terminal', 'output', '--json'])).json?.commands?.[0];
    return last !== undefined && !last.running && last.command === 'echo fast';
  }, { timeoutMs: 20000, intervalMs: 500 });
  console.log(`# a fast typed command: ${JSON.stringify(last)}`);
  await page.keyboard.type('sleep 1; echo typed-$((40+2)); (exit 5)\n');
  await waitFor('the typed command in the record', async () => {
    last = (await json(['terminal', 'output', '--json'])).json?.commands?.[0];
    return last !== undefined && !last.running && last.command.includes('typed');
  }, { timeoutMs: 20000, intervalMs: 500 });
  assert.equal(last.command, 'sleep 1; echo typed-$((40+2)); (exit 5)');
  assert.equal(last.exitCode, 5, JSON.stringify(last));
  assert.match(last.output, /^typed-42\n/, JSON.stringify(last));
  assert.equal(last.cwd, ed.workspace);
  const text = await tovi(['terminal', 'output']);
  assert.match(text.text, /^\$ sleep 1; echo typed-\$\(\(40\+2\)\); \(exit 5\)\ntyped-42\n/);
  assert.match(text.text, /\[exit 5, in /);
});

test('terminal run --wait shows the command in the visible terminal and exits with its status', async () => {
  // A shell that exits in its first seconds is started again by the editor, without shell
  // integration (it takes the exit for a broken injection): give the terminal time first.
  const ready = await tovi(['terminal', 'run', '--new', 'agent', '--wait', '30', '--', 'echo ready']);
  assert.deepEqual([ready.status, ready.text], [0, 'ready\n']);
  await sleep(8000);
  // `exit 3` ends the terminal's shell and the editor closes the terminal: look while it runs.
  const running = tovi(['terminal', 'run', 'agent', '--show', '--wait', '60', '--', 'echo hi; exit 3']);
  await waitForText('the command in the page', () => terminalText(page), 'echo hi; exit 3', 20000);
  const r = await running;
  console.log(`# terminal run --wait 'echo hi; exit 3': status ${r.status}, ${r.ms} ms, ${JSON.stringify(r.text)}`);
  assert.equal(r.status, 3, r.text);
  assert.match(r.text, /^hi\n/);
});

test('terminal run in a terminal that keeps its shell: output and status', async () => {
  const r = await tovi(['terminal', 'run', '--new', 'keeps', '--wait', '60', '--', 'printf "a\\nb\\n"; (exit 4)']);
  assert.deepEqual([r.status, r.text], [4, 'a\nb\n']);
  await waitForText('the command in the page', () => terminalText(page), 'printf');
});

test('tasks lists the tasks.json task and the npm script; task run --wait exits with the task status, a dependsOn task with its dependencies\' status', async () => {
  let tasks;
  await waitFor('both tasks', async () => {
    tasks = (await json(['tasks', '--json'])).json?.tasks ?? [];
    return tasks.some((t) => t.name === 'fails') && tasks.some((t) => t.source === 'npm' && t.name.includes('hello'));
  }, { timeoutMs: 60000, intervalMs: 1000 });
  const fails = tasks.find((t) => t.name === 'fails');
  assert.deepEqual([fails.source, fails.group, fails.running], ['Workspace', 'test', false]);
  const r = await tovi(['task', 'run', 'fails', '--wait', '60']);
  console.log(`# task run --wait: status ${r.status}, ${r.ms} ms, ${JSON.stringify(r.text)}`);
  assert.equal(r.status, 2, r.text);
  assert.match(r.text, /Task Workspace: fails exited with 2\./);
  for (const [name, status] of [['all-passing', 0], ['some-failing', 2]]) {
    const c = await tovi(['task', 'run', name, '--wait', '60']);
    console.log(`# task run ${name} --wait: status ${c.status}, ${c.ms} ms, ${JSON.stringify(c.text)}`);
    assert.equal(c.status, status, `${name}: ${c.text}`);
  }
});
