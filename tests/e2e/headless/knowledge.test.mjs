// What the editor knows, end to end: the program against the real server
// with the language features faked, files real.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { startBridge, tempDir } from './harness.mjs';

const dir = tempDir('tovi-e2e-knowledge-');
const app = path.join(dir, 'app.ts');
fs.writeFileSync(app, 'function add(a: number) {\n  return a;\n}\nadd(1);\n');
const range = (line, character, endCharacter = character + 3) => ({ start: { line, character }, end: { line, character: endCharacter } });

let b;
before(async () => {
  b = await startBridge({
    knowledge: {
      reportOnShow: { [app]: [{ range: range(3, 4, 5), severity: 0, message: "Argument of type 'string'", source: 'ts', code: 2345 }] },
      reportDelayMs: 200,
      references: [
        { path: app, range: range(3, 0) },
        { path: app, range: range(0, 9) },
      ],
      hovers: ['```typescript\nfunction add(a: number): number\n```'],
      tabs: [{ path: '/w/other.ts', label: 'other.ts', dirty: false, active: true, visible: true, group: 0, visibleRanges: [range(0, 0, 0)] }],
      active: { path: '/w/other.ts', selections: [{ range: range(0, 0, 3), text: 'abc' }] },
    },
  });
});
after(() => b.stop());

describe('knowledge', () => {
  test('diagnostics --wait opens the file in the background, waits for its problems, closes it; --fail-on gates', () => {
    const mark = b.mark();
    const abs = b.run(['diagnostics', app, '--wait', '10', '--fail-on', 'error']);
    assert.equal(abs.status, 3, abs.err);
    assert.equal(abs.text, `${app}:4:5: error: Argument of type 'string' [ts 2345]\n1 problem (1 error) in 1 file.\n`);
    const opened = b.since(mark).filter((c) => c.fn === 'showInBackground' || c.fn === 'closeTab');
    assert.deepEqual(opened.slice(-2), [{ fn: 'showInBackground', args: [app] }, { fn: 'closeTab', args: [app] }]);
    const again = b.run(['diagnostics', app, '--wait', '10', '--json']);
    assert.equal(again.status, 0, again.err);
    assert.equal(JSON.parse(again.out).settled, true);
    assert.deepEqual(JSON.parse(again.out).diagnostics, [{ path: app, line: 4, column: 5, endLine: 4, endColumn: 6, severity: 'error', message: "Argument of type 'string'", source: 'ts', code: '2345' }]);
  });

  test('positions: the editor finds one past the end, the program the malformed ones; both exit 2', () => {
    const cases = [
      [`${app}:9:1`, `ERROR: ${app}:9:1: line 9 is past the end (the file has 5 lines)\n`],
      [`${app}:1:99`, `ERROR: ${app}:1:99: column 99 is past the end of the line (25 characters)\n`],
      [`${app}:0:1`, `error: PATH:LINE:COL: '${app}:0:1': lines and columns start at 1`],
      [`${path.join(dir, 'gone.ts')}:1:1`, `ERROR: no such file: ${path.join(dir, 'gone.ts')}\n`],
    ];
    for (const [at, message] of cases) {
      const r = b.run(['definition', at]);
      assert.equal(r.status, 2, at);
      assert.ok(r.errText.startsWith(message), r.errText);
    }
  });

  test('references, hover, editors and selection', () => {
    assert.equal(b.run(['references', `${app}:1:10`]).text, `${app}:1:10: function add(a: number) {\n${app}:4:1: add(1);\n`);
    const cut = b.run(['references', `${app}:1:10`, '--max', '1', '--json']);
    assert.deepEqual([JSON.parse(cut.out).total, JSON.parse(cut.out).truncated], [2, true]);
    assert.equal(b.run(['hover', `${app}:1:10`]).text, 'function add(a: number): number\n');
    assert.equal(b.run(['editors']).text, '* /w/other.ts  visible lines 1-1\n');
    assert.equal(b.run(['selection']).text, '/w/other.ts:1:1-1:4\nabc\n');
  });

  test('health lists the new verbs', () => {
    const h = b.run(['health']);
    for (const verb of ['diagnostics', 'symbols', 'definition', 'references', 'hover', 'editors', 'selection']) {
      assert.match(h.text, new RegExp(`\\b${verb}\\b`));
    }
  });
});
