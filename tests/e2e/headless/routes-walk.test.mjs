// Every command that reaches the editor (every tool `tovi-vscode mcp` lists)
// run once against the headless bridge: each must reach a route it serves
// (a 404 or 405 never reaches an operation, so it records no request), and
// every method and path the bridge serves must be reached by some command or
// be listed in contract/bridge.json's apiOnly with its reason.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { BINARY, marked, startBridge, tempDir } from './harness.mjs';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const contract = JSON.parse(fs.readFileSync(path.join(root, 'contract', 'bridge.json'), 'utf8'));

const work = tempDir('tovi-walk-');
const file = path.join(work, 'a.md');
fs.writeFileSync(file, '# a\n');
const proposed = path.join(work, 'b.md');
fs.writeFileSync(proposed, '# b\n');

// Valid arguments for each tool; a tool missing here fails the walk, so a new
// command gets its row. Questions get a dismissal from the fake person.
const lines = {
  open: ['open', file],
  reveal: ['reveal', work],
  preview: ['preview', file],
  extensions_search: ['extensions', 'search', 'python'],
  extensions_install: ['extensions', 'install', 'a.b'],
  extensions_list: ['extensions', 'list'],
  extensions_status: ['extensions', 'status', 'a.b'],
  extensions_update: ['extensions', 'update', 'a.b'],
  claude_new: ['claude', 'new'],
  claude_context: ['claude', 'context'],
  mode_claudecode: ['mode', 'claudecode'],
  mode_claudetty: ['mode', 'claudetty'],
  mode_tty: ['mode', 'tty'],
  mode_reset: ['mode', 'reset'],
  sidebar_show: ['sidebar', 'show'],
  sidebar_hide: ['sidebar', 'hide'],
  sidebar_toggle: ['sidebar', 'toggle'],
  panel_show: ['panel', 'show'],
  panel_hide: ['panel', 'hide'],
  panel_toggle: ['panel', 'toggle'],
  terminal_show: ['terminal', 'show'],
  terminal_hide: ['terminal', 'hide'],
  terminal_toggle: ['terminal', 'toggle'],
  terminal_new: ['terminal', 'new'],
  activity_bar_show: ['activity-bar', 'show'],
  activity_bar_hide: ['activity-bar', 'hide'],
  activity_bar_toggle: ['activity-bar', 'toggle'],
  reload: ['reload'],
  command: ['command', 'x.y'],
  notify: ['notify', 'hello'],
  config_get: ['config', 'get', 'editor.fontSize'],
  config_set: ['config', 'set', 'editor.fontSize', '14'],
  theme_get: ['theme', 'get'],
  theme_set: ['theme', 'set', 'Tovi Dark'],
  font_get: ['font', 'get'],
  font_set: ['font', 'set', '--editor-size', '14'],
  font_size_get: ['font-size', 'get'],
  font_size_set: ['font-size', 'set', '--editor', '14'],
  exec: ['exec', 'true'],
  queue_push: ['queue', 'push', 'walk'],
  queue_pull: ['queue', 'pull'],
  queue_status: ['queue', 'status'],
  queue_clear: ['queue', 'clear'],
  ask_confirm: ['ask', 'confirm', 'Go?'],
  ask_pick: ['ask', 'pick', 'a', 'b'],
  ask_input: ['ask', 'input', 'Name?'],
  review: ['review', file, '--proposed', proposed],
  events: ['events'],
  container: ['container'],
  apikey_status: ['apikey', 'status'],
  apikey_set: ['apikey', 'set', 'k'],
  health: ['health'],
  diagnostics: ['diagnostics'],
  symbols: ['symbols', file],
  definition: ['definition', `${file}:1:1`],
  references: ['references', `${file}:1:1`],
  hover: ['hover', `${file}:1:1`],
  editors: ['editors'],
  selection: ['selection'],
  doctor: ['doctor'],
  debug_configs: ['debug', 'configs'],
  debug_break_add: ['debug', 'break', 'add', `${file}:1`],
  debug_break_list: ['debug', 'break', 'list'],
  debug_break_remove: ['debug', 'break', 'remove', '--all'],
  debug_start: ['debug', 'start', '--program', file],
  debug_wait: ['debug', 'wait', '--timeout', '1'],
  debug_stack: ['debug', 'stack'],
  debug_vars: ['debug', 'vars'],
  debug_eval: ['debug', 'eval', '1'],
  debug_continue: ['debug', 'continue'],
  debug_next: ['debug', 'next'],
  debug_step_in: ['debug', 'step-in'],
  debug_step_out: ['debug', 'step-out'],
  debug_pause: ['debug', 'pause'],
  debug_stop: ['debug', 'stop'],
  debug_status: ['debug', 'status'],
  terminals: ['terminals'],
  terminal_output: ['terminal', 'output'],
  terminal_run: ['terminal', 'run', '--', 'true'],
  tasks: ['tasks'],
  task_run: ['task', 'run', 'build'],
  rename: ['rename', `${file}:1:1`, 'x'],
  fix: ['fix', file],
  format: ['format', file],
};
// Other forms of a command that reach another route.
const moreLines = [
  ['exec', '--json', 'true'],
  ['claude', 'context', '--json'],
];
// Tools that read only this machine's files, never the editor.
const local = new Set(['windows']);

/** The tools a fresh `tovi-vscode mcp` lists. */
function listTools() {
  const messages = [
    { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'walk', version: '1' } } },
    { jsonrpc: '2.0', method: 'notifications/initialized' },
    { jsonrpc: '2.0', id: 2, method: 'tools/list' },
  ];
  const r = spawnSync(BINARY, ['mcp'], {
    input: messages.map((m) => JSON.stringify(m)).join('\n') + '\n',
    env: marked({ PATH: process.env.PATH, HOME: work }),
    encoding: 'utf8',
    timeout: 20000,
  });
  const answer = r.stdout
    .split('\n')
    .filter((l) => l.trim() !== '')
    .map((l) => JSON.parse(l))
    .find((m) => m.id === 2);
  assert.ok(answer?.result?.tools, `no tools/list answer: ${r.stdout}${r.stderr}`);
  return answer.result.tools.map((t) => t.name);
}

let b;
const reached = new Set();
before(async () => {
  b = await startBridge({ ask: { answers: Array.from({ length: 8 }, () => ({ dismiss: true })) } });
});
after(() => b.stop());

test('every tool has a command line here, and nothing here is not a tool', () => {
  const tools = listTools().filter((t) => !local.has(t));
  assert.deepEqual(
    { withoutLine: tools.filter((t) => !(t in lines)), notATool: Object.keys(lines).filter((t) => !tools.includes(t)) },
    { withoutLine: [], notATool: [] },
  );
});

for (const args of [...Object.values(lines), ...moreLines]) {
  test(`${args.join(' ')} reaches a served route`, () => {
    const mark = b.mark();
    const r = b.run(args);
    const sent = b.requestsSince(mark);
    assert.ok(sent.length > 0, `no request reached an operation (404 or 405?)\nstatus ${r.status}\nstdout: ${r.text}\nstderr: ${r.errText}`);
    for (const s of sent) reached.add(`${s.method} ${s.path}`);
  });
}

test('every served method and path is reached by a command or is API-only', () => {
  const served = contract.routes.flatMap((r) => r.methods.map((m) => `${m} ${r.path}`));
  const apiOnly = Object.keys(contract.apiOnly);
  assert.deepEqual(
    {
      unreached: served.filter((s) => !reached.has(s) && !apiOnly.includes(s)),
      apiOnlyButReached: apiOnly.filter((s) => reached.has(s)),
    },
    { unreached: [], apiOnlyButReached: [] },
  );
});
