// The editor's edits, end to end: the program against the real server with
// rename, code actions and the formatter faked, files real.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { startBridge, tempDir } from './harness.mjs';

const dir = tempDir('tovi-e2e-edits-');
const math = path.join(dir, 'math.ts');
const main = path.join(dir, 'main.ts');
const notes = path.join(dir, 'notes.txt');
const dirty = path.join(dir, 'dirty.ts');
const MATH = 'export function add(a: number) {\n  return a;\n}\n';
const MAIN = "import { add } from './math';\nadd(1);\n";
const range = (line, character, endCharacter, endLine = line) => ({ start: { line, character }, end: { line: endLine, character: endCharacter } });
const renameAdd = [
  { path: main, edits: [{ range: range(0, 9, 12), newText: 'sum' }, { range: range(1, 0, 3), newText: 'sum' }] },
  { path: math, edits: [{ range: range(0, 16, 19), newText: 'sum' }] },
];
function reset() {
  fs.writeFileSync(math, MATH);
  fs.writeFileSync(main, MAIN);
  fs.writeFileSync(notes, 'some notes\n');
  fs.writeFileSync(dirty, MATH);
}
reset();

let b;
before(async () => {
  b = await startBridge({
    documents: { unsaved: { [dirty]: 'the person typed this\n' } },
    edits: {
      rename: renameAdd,
      actions: [
        { title: 'Remove unused import', kind: 'quickfix', preferred: true, fixes: ["'add' is declared but its value is never read."], edit: [{ path: main, edits: [{ range: range(0, 0, 0, 1), newText: '' }] }] },
        { title: 'Organize Imports', kind: 'source.organizeImports', edit: [{ path: main, edits: [{ range: range(0, 0, 0, 1), newText: '' }] }] },
      ],
      format: [{ range: range(1, 0, 2), newText: '    ' }],
    },
  });
});
after(() => b.stop());

describe('edits', () => {
  test('rename: applied in both files and saved; --dry-run lists the changes and changes nothing', () => {
    reset();
    const dry = b.run(['rename', `${math}:1:17`, 'sum', '--dry-run']);
    assert.equal(dry.status, 0, dry.err);
    assert.equal(
      dry.text,
      `${main}: 2 changes\n  1:10-1:13 "sum"\n  2:1-2:4 "sum"\n${math}: 1 change\n  1:17-1:20 "sum"\n` +
        'Would rename add to sum: 3 changes in 2 files; nothing changed (--dry-run).\n',
    );
    assert.equal(fs.readFileSync(main, 'utf8'), MAIN);
    const r = b.run(['rename', `${math}:1:17`, 'sum']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, `${main}: 2 changes\n${math}: 1 change\nRenamed add to sum: 3 changes in 2 files, saved.\n`);
    assert.equal(fs.readFileSync(main, 'utf8'), "import { sum } from './math';\nsum(1);\n");
    assert.equal(fs.readFileSync(math, 'utf8'), MATH.replace('add', 'sum'));
  });

  test('a file with unsaved changes in the editor: the command fails naming it and nothing changes', () => {
    reset();
    for (const args of [['format', dirty], ['fix', dirty, '--apply', '1'], ['rename', `${dirty}:1:17`, 'sum']]) {
      const r = b.run(args);
      assert.equal(r.status, 1, args.join(' '));
      assert.equal(r.errText, `ERROR: VS Code error: ${dirty}: unsaved changes in the editor; nothing was changed\nHint: save or undo the changes in the editor, then ask again\n`, args.join(' '));
      assert.equal(fs.readFileSync(dirty, 'utf8'), MATH);
    }
  });

  test('fix lists the actions, applies one by title; format applies and saves', () => {
    reset();
    const list = b.run(['fix', `${main}:1:10`]);
    assert.equal(
      list.text,
      "1. Remove unused import  [quickfix, preferred]\n   fixes: 'add' is declared but its value is never read.\n2. Organize Imports  [source.organizeImports]\n",
    );
    const organized = b.run(['fix', main, '--kind', 'source.organizeImports', '--apply', 'Organize Imports']);
    assert.equal(organized.text, `${main}: 1 change\nApplied "Organize Imports": 1 change in 1 file, saved.\n`);
    assert.equal(fs.readFileSync(main, 'utf8'), 'add(1);\n');
    const formatted = b.run(['format', math, '--json']);
    const answer = JSON.parse(formatted.out);
    assert.deepEqual([answer.applied, answer.changes, answer.files[0].edits], [true, 1, [{ line: 2, column: 1, endLine: 2, endColumn: 3, newText: '    ' }]]);
    assert.equal(fs.readFileSync(math, 'utf8'), MATH.replace('  return', '    return'));
  });

  test('a language without the provider: an error naming the language, status 1', () => {
    reset();
    const cases = [
      [['rename', `${notes}:1:1`, 'x'], `ERROR: VS Code error: the editor has no rename for plaintext files (${notes})\n`],
    ];
    for (const [args, message] of cases) {
      const r = b.run(args);
      assert.deepEqual([r.status, r.errText], [1, message]);
    }
  });
});
