// What the editor knows, from the language features code-server ships (TypeScript, JSON):
// problems, symbols, definition, references, hover, the open tabs and the selection.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, waitFor } from './editor.mjs';
import { runTovi, toviBinary, toviJson } from './tovi.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const MATH = [
  'export function add(a: number, b: number): number {',
  '  return a + b;',
  '}',
  '',
  'const unused = 1;',
  'export const total: number = add(1, 2);',
  'export const wrong: string = add(3, 4);',
  '',
].join('\n');
const MAIN = "import { add } from './math';\nadd(5, 6);\nadd(7, 8);\n";

let ed;
const tovi = (args) => runTovi(ed, args, { cwd: ed.workspace, timeoutMs: 90000 });
const json = (args) => toviJson(ed, args, { cwd: ed.workspace, timeoutMs: 90000 });

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({
    vsix,
    files: { 'src/math.ts': MATH, 'src/main.ts': MAIN, 'data.json': '{ "a": 1,, }\n' },
    log: (m) => console.log(`# ${m}`),
  });
  await ed.waitForBridge();
});

after(async () => {
  if (ed) await ed.stop();
});

/** Asks until the language server has loaded the project and answers something. */
async function answered(args, member) {
  let last;
  await waitFor(`an answer to ${args.join(' ')}`, async () => {
    last = await json(args);
    return last.status === 0 && last.json[member].length > 0;
  }, { timeoutMs: 60000, intervalMs: 1000 });
  return last.json;
}

test('diagnostics --wait: the type error at its place with its code, --fail-on gates, the tab we opened is closed', async () => {
  const r = await tovi(['diagnostics', 'src/math.ts', '--wait', '60', '--fail-on', 'error']);
  const file = path.join(ed.workspace, 'src/math.ts');
  assert.equal(r.status, 3, r.text);
  assert.match(r.text, new RegExp(`^${file}:7:14: error: Type 'number' is not assignable to type 'string'\\. \\[ts 2322\\]$`, 'm'));
  assert.match(r.text, new RegExp(`^${file}:5:7: hint: 'unused' is declared but its value is never read\\. \\[ts 6133\\]$`, 'm'));
  console.log(`# diagnostics --wait on a file just opened: ${r.ms} ms`);
  const tabs = (await json(['editors', '--json'])).json.tabs;
  assert.ok(!tabs.some((t) => t.path === file), JSON.stringify(tabs));

  fs.writeFileSync(file, MATH.replace('wrong: string', 'wrong: number'));
  const fixed = await tovi(['diagnostics', 'src/math.ts', '--wait', '60', '--fail-on', 'error']);
  assert.equal(fixed.status, 0, fixed.text);
  assert.doesNotMatch(fixed.text, /error:/);
});

test('diagnostics: the JSON syntax error', async () => {
  const r = await json(['diagnostics', 'data.json', '--wait', '60', '--json']);
  assert.equal(r.status, 0, r.text);
  const errors = r.json.diagnostics.filter((d) => d.severity === 'error');
  assert.ok(errors.length > 0 && errors.every((d) => d.path === path.join(ed.workspace, 'data.json') && d.line === 1), JSON.stringify(r.json));
});

test('symbols, definition, references and hover from the TypeScript server', async () => {
  const math = path.join(ed.workspace, 'src/math.ts');
  const symbols = await answered(['symbols', 'src/math.ts', '--json'], 'symbols');
  assert.ok(symbols.symbols.some((s) => s.kind === 'function' && s.name === 'add' && s.line === 1 && s.endLine === 3), JSON.stringify(symbols));
  assert.match((await tovi(['symbols', 'src/math.ts'])).text, /^function add {2}1-3$/m);

  const def = await answered(['definition', 'src/main.ts:2:1', '--json'], 'locations');
  assert.deepEqual(def.locations.map((l) => [l.path, l.line, l.column]), [[math, 1, 17]]);
  assert.match((await tovi(['definition', 'src/main.ts:2:1'])).text, new RegExp(`^${math}:1:17: export function add`));

  const refs = (await answered(['references', 'src/math.ts:1:17', '--json'], 'locations')).locations.map((l) => `${path.basename(l.path)}:${l.line}:${l.column}`);
  for (const call of ['main.ts:2:1', 'main.ts:3:1', 'math.ts:6:30', 'math.ts:7:30']) assert.ok(refs.includes(call), `${call} in ${refs}`);

  const hover = await answered(['hover', 'src/math.ts:1:17', '--json'], 'contents');
  assert.match(hover.text, /function add\(a: number, b: number\): number/);

  const past = await tovi(['hover', 'src/math.ts:99:1']);
  assert.equal(past.status, 2, past.text);
  assert.match(past.text, /line 99 is past the end/);
});

test('editors and selection after selecting a range through editor commands', async () => {
  const main = path.join(ed.workspace, 'src/main.ts');
  assert.equal((await tovi(['open', 'src/main.ts'])).status, 0);
  await waitFor('main.ts active', async () => (await json(['selection', '--json'])).json?.path === main);
  const empty = (await json(['selection', '--json'])).json;
  assert.deepEqual(empty.selections.map((s) => s.empty), [true]);
  assert.equal((await tovi(['command', 'cursorMove', '--args', '[{"to":"down","by":"line","value":1}]'])).status, 0);
  assert.equal((await tovi(['command', 'cursorEndSelect'])).status, 0);
  const sel = await json(['selection', '--json']);
  assert.deepEqual(sel.json.selections, [{ line: 2, column: 1, endLine: 2, endColumn: 11, text: 'add(5, 6);', empty: false }]);
  assert.equal((await tovi(['selection'])).text, `${main}:2:1-2:11\nadd(5, 6);\n`);

  const tab = (await json(['editors', '--json'])).json.tabs.find((t) => t.path === main);
  assert.equal(tab.active, true);
  assert.equal(tab.visible, true);
  assert.equal(tab.dirty, false);
  assert.equal(tab.visibleRanges[0].line, 1);
});
