// The edits the editor makes, from the TypeScript support code-server ships:
// rename across files, organize imports, a quick fix, format; and an agent's
// loop of writing a file on disk and asking for its problems.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor, REPO_ROOT, waitFor } from './editor.mjs';
import { runTovi, toviBinary, toviJson } from './tovi.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');
const TSC = path.join(REPO_ROOT, 'extension/node_modules/typescript/lib/tsc.js');
const MATH = 'export function add(a: number, b: number): number {\n  return a + b;\n}\n';
const MAIN = "import { add } from './math';\nexport const three: number = add(1, 2);\n";
const USES = "import { add } from './math';\nexport const seven = add(3, 4);\n";
const MUL = 'export function mul(a: number, b: number): number {\n  return a * b;\n}\n';
const IMPORTS = "import { mul } from './mul';\nimport { three } from './main';\nexport const x = three;\n";
const QUICK = 'export const z: number = mul(2, 3);\n';
const UGLY = 'export function f(x: number): number {\nif (x > 1) {\n        return 1;\n  }\n      return 2;\n}\n';
const PRETTY = 'export function f(x: number): number {\n    if (x > 1) {\n        return 1;\n    }\n    return 2;\n}\n';
const LOOP_OK = (i) => `export const n${i}: number = ${i};\n`;
const LOOP_BAD = (i) => `export const n${i}: string = ${i};\n`;

let ed;
const tovi = (args) => runTovi(ed, args, { cwd: ed.workspace, timeoutMs: 120000 });
const json = (args) => toviJson(ed, args, { cwd: ed.workspace, timeoutMs: 120000 });
const read = (rel) => fs.readFileSync(path.join(ed.workspace, rel), 'utf8');

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({
    vsix,
    files: {
      'tsconfig.json': JSON.stringify({ compilerOptions: { strict: true, noEmit: true, target: 'es2020', module: 'commonjs' }, include: ['src'] }),
      'src/math.ts': MATH,
      'src/main.ts': MAIN,
      'src/uses.ts': USES,
      'src/mul.ts': MUL,
      'src/imports.ts': IMPORTS,
      'src/quick.ts': QUICK,
      'src/ugly.ts': UGLY,
      'src/loop.ts': LOOP_OK(0),
    },
    log: (m) => console.log(`# ${m}`),
  });
  await ed.waitForBridge();
  // The language server has loaded the project once references reach across files.
  await waitFor('the TypeScript project', async () => {
    const refs = (await json(['references', 'src/math.ts:1:17', '--json'])).json?.locations ?? [];
    return refs.some((l) => l.path.endsWith('uses.ts'));
  }, { timeoutMs: 120000, intervalMs: 1000 });
});

after(async () => {
  if (ed) await ed.stop();
});

test('rename a function used in two files: every file changed on disk, the project type-checks', async () => {
  const dry = await json(['rename', 'src/math.ts:1:17', 'sum', '--dry-run', '--json']);
  assert.equal(dry.status, 0, dry.text);
  assert.deepEqual(dry.json.files.map((f) => path.basename(f.path)), ['main.ts', 'math.ts', 'uses.ts']);
  assert.equal(read('src/main.ts'), MAIN);
  const r = await tovi(['rename', 'src/math.ts:1:17', 'sum']);
  assert.equal(r.status, 0, r.text);
  assert.match(r.text, /^Renamed add to sum: \d+ changes in 3 files, saved\.$/m);
  assert.equal(read('src/math.ts'), MATH.replace('add', 'sum'));
  assert.equal(read('src/main.ts'), MAIN.replaceAll('add', 'sum'));
  assert.equal(read('src/uses.ts'), USES.replaceAll('add', 'sum'));
  const tsc = spawnSync(process.execPath, [TSC, '--noEmit', '--strict', 'src/math.ts', 'src/main.ts', 'src/uses.ts'], { cwd: ed.workspace, encoding: 'utf8' });
  assert.equal(tsc.status, 0, tsc.stdout + tsc.stderr);
  // `number`, a keyword of the language: nothing to rename there.
  const refused = await tovi(['rename', 'src/math.ts:1:24', 'x']);
  assert.equal(refused.status, 1, refused.text);
  assert.match(refused.text, /^ERROR: VS Code error: cannot rename at .*math\.ts:1:24: /m);
});

test('an unused import removed through fix --kind source.organizeImports', async () => {
  const list = await json(['fix', 'src/imports.ts', '--kind', 'source.organizeImports', '--json']);
  assert.equal(list.status, 0, list.text);
  assert.ok(list.json.actions.length >= 1, JSON.stringify(list.json));
  const r = await tovi(['fix', 'src/imports.ts', '--kind', 'source.organizeImports', '--apply', '1']);
  assert.equal(r.status, 0, r.text);
  assert.equal(read('src/imports.ts'), "import { three } from './main';\nexport const x = three;\n");
});

test('a quick fix offered for a missing import, applied', async () => {
  const list = await json(['fix', 'src/quick.ts:1:26', '--json']);
  assert.equal(list.status, 0, list.text);
  const offered = list.json.actions.find((a) => a.kind?.startsWith('quickfix') && /import/i.test(a.title));
  assert.ok(offered, JSON.stringify(list.json.actions));
  console.log(`# quick fix offered: ${offered.title}`);
  const r = await tovi(['fix', 'src/quick.ts:1:26', '--apply', String(offered.index)]);
  assert.equal(r.status, 0, r.text);
  assert.match(read('src/quick.ts'), /^import \{ mul \} from ["']\.\/mul["'];?\n/);
  const check = await tovi(['diagnostics', 'src/quick.ts', '--wait', '60', '--fail-on', 'error']);
  assert.equal(check.status, 0, check.text);
});

test('format a badly indented file', async () => {
  const dry = await json(['format', 'src/ugly.ts', '--dry-run', '--json']);
  assert.equal(dry.status, 0, dry.text);
  assert.ok(dry.json.changes > 0);
  assert.equal(read('src/ugly.ts'), UGLY);
  const r = await tovi(['format', 'src/ugly.ts']);
  assert.equal(r.status, 0, r.text);
  assert.equal(read('src/ugly.ts'), PRETTY);
  assert.match((await tovi(['format', 'src/ugly.ts'])).text, /^No formatting changes: .*ugly\.ts is formatted already/m);
});

test('a file with unsaved changes in the editor is never edited; its answers say so', async () => {
  const file = path.join(ed.workspace, 'src/mul.ts');
  assert.equal((await tovi(['open', 'src/mul.ts'])).status, 0);
  await waitFor('mul.ts active', async () => (await json(['selection', '--json'])).json?.path === file);
  assert.equal((await tovi(['command', 'type', '--args', '[{"text":"// typed\\n"}]'])).status, 0);
  await waitFor('mul.ts modified', async () => (await json(['editors', '--json'])).json.tabs.some((t) => t.path === file && t.dirty));
  const r = await tovi(['format', 'src/mul.ts']);
  assert.equal(r.status, 1, r.text);
  assert.match(r.text, /unsaved changes in the editor; nothing was changed/);
  assert.equal(read('src/mul.ts'), MUL);
  const hover = await json(['hover', 'src/mul.ts:2:17', '--json']);
  assert.deepEqual([hover.json.fresh, hover.json.stale], [false, [{ path: file, why: 'unsaved' }]]);
  assert.equal((await tovi(['command', 'workbench.action.files.revert'])).status, 0);
});

test('a file without problems is settled at once; one not checked is checked, never "No problems."', async () => {
  const clean = await json(['diagnostics', 'src/main.ts', '--wait', '30', '--json']);
  assert.equal(clean.status, 0, clean.text);
  assert.deepEqual([clean.json.settled, clean.json.diagnostics.filter((d) => d.severity === 'error')], [true, []]);
  console.log(`# diagnostics --wait 30 on a file without problems: ${clean.ms} ms`);
  fs.writeFileSync(path.join(ed.workspace, 'src/loop.ts'), LOOP_BAD(0));
  const waited = await tovi(['diagnostics', 'src/loop.ts', '--wait', '40', '--fail-on', 'error']);
  assert.equal(waited.status, 3, waited.text);
  const plain = await tovi(['diagnostics', 'src/loop.ts', '--fail-on', 'error']);
  assert.equal(plain.status, 3, plain.text);
  assert.doesNotMatch(plain.text, /No problems/);
});

test('the agent loop: rewrite on disk, --wait reports the new error, fix on disk, --fail-on passes; 10 times', async () => {
  const file = path.join(ed.workspace, 'src/loop.ts');
  let stale = 0;
  for (let i = 1; i <= 10; i++) {
    fs.writeFileSync(file, LOOP_BAD(i));
    const bad = await json(['diagnostics', 'src/loop.ts', '--wait', '30', '--json']);
    const errors = bad.json.diagnostics.filter((d) => d.severity === 'error');
    // The new error names the new line's constant; an answer from the older text would not.
    const current = errors.length === 1 && errors[0].line === 1 && /not assignable to type 'string'/.test(errors[0].message) && bad.json.fresh === true;
    if (!current) {
      stale++;
      console.log(`# round ${i}: stale answer after the error was written: ${JSON.stringify(bad.json)}`);
    }
    fs.writeFileSync(file, LOOP_OK(i));
    const good = await tovi(['diagnostics', 'src/loop.ts', '--wait', '30', '--fail-on', 'error']);
    if (good.status !== 0) {
      stale++;
      console.log(`# round ${i}: stale answer after the fix was written: ${good.text}`);
    }
  }
  console.log(`# agent loop: ${stale} stale answers in 10 rounds (20 answers)`);
  assert.equal(stale, 0);
});
