// What the skill documents say the tool prints, checked against what it
// prints: the verb count of `health`, and the members each document gives
// for a command's --json answer (a member it names must be in the answer, and
// every member of the answer must be named).
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBridge, tempDir } from './harness.mjs';

const SKILLS = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'docs', 'skills');
const docs = Object.fromEntries(
  fs.readdirSync(SKILLS).map((name) => [name, fs.readFileSync(path.join(SKILLS, name, 'SKILL.md'), 'utf8')]),
);

/**
 * The member tree of a skeleton such as `{ok, tabs: [{path, label}], total}`:
 * name to its children (null for a leaf). Quotes around names are allowed.
 */
export function skeleton(text) {
  let i = 0;
  const skip = () => {
    while (i < text.length && /\s/.test(text[i])) i++;
  };
  const object = () => {
    assert.equal(text[i], '{', `expected { at ${i} of ${text}`);
    i++;
    const members = {};
    for (;;) {
      skip();
      if (text[i] === '}') {
        i++;
        return members;
      }
      const m = /^"?([A-Za-z_][A-Za-z0-9_]*)"?/.exec(text.slice(i));
      assert.ok(m, `a member name at ${i} of ${text}`);
      i += m[0].length;
      skip();
      let children = null;
      if (text[i] === ':') {
        i++;
        skip();
        if (text[i] === '[') {
          i++;
          skip();
          if (text[i] === '{') children = object();
          while (text[i] !== ']') i++;
          i++;
        } else if (text[i] === '{') {
          children = object();
        } else {
          while (!/[,}]/.test(text[i])) i++;
        }
      }
      members[m[1]] = children;
      skip();
      if (text[i] === ',') i++;
    }
  };
  skip();
  return object();
}

/** The skeleton in backticks that follows `lead` in a document. */
function claimed(doc, lead) {
  const at = docs[doc].indexOf(lead);
  assert.ok(at >= 0, `${doc} no longer says ${JSON.stringify(lead)}: update this table`);
  const open = docs[doc].indexOf('`{', at);
  const close = docs[doc].indexOf('}`', open);
  return skeleton(docs[doc].slice(open + 1, close + 1).replace(/\n/g, ' '));
}

/** Differences between claimed members and an answer, as readable lines. */
function drift(claim, answer, where = '') {
  const out = [];
  for (const [name, children] of Object.entries(claim)) {
    if (!(name in answer)) {
      out.push(`${where}${name}: documented, not in the answer`);
      continue;
    }
    const value = Array.isArray(answer[name]) ? answer[name][0] : answer[name];
    if (children !== null && value !== null && typeof value === 'object') out.push(...drift(children, value, `${where}${name}.`));
  }
  for (const name of Object.keys(answer)) {
    if (!(name in claim)) out.push(`${where}${name}: in the answer, not documented`);
  }
  return out;
}

const dir = tempDir('tovi-e2e-docs-');
const app = path.join(dir, 'app.ts');
fs.writeFileSync(app, 'function add(a: number) {\n  return a;\n}\nadd(1);\n');
const range = (line, character, endCharacter = character + 3) => ({ start: { line, character }, end: { line, character: endCharacter } });

let b;
before(async () => {
  b = await startBridge({
    knowledge: {
      diagnostics: [{ path: app, items: [{ range: range(3, 4, 5), severity: 0, message: 'bad', source: 'ts', code: 1 }] }],
      symbols: { [app]: [{ name: 'add', kind: 11, detail: '', range: range(0, 0), children: [] }] },
      workspaceSymbols: [{ name: 'add', kind: 11, containerName: 'app', path: app, range: range(0, 9) }],
      definitions: [{ path: app, range: range(0, 9) }],
      references: [{ path: app, range: range(3, 0) }],
      hovers: ['function add(a: number): number'],
      tabs: [{ path: app, label: 'app.ts', dirty: false, active: true, visible: true, group: 0, visibleRanges: [range(0, 0, 0)] }],
      active: { path: app, selections: [{ range: range(0, 0, 3), text: 'fun' }] },
    },
  });
});
after(() => b.stop());

describe('skill documents against the tool', () => {
  test('every "(N verbs)" a document quotes is the count health prints', () => {
    const r = b.run(['health']);
    assert.equal(r.status, 0, r.err);
    const count = Number(/\((\d+) verbs\)/.exec(r.text)?.[1]);
    assert.ok(count > 0, r.text);
    for (const [name, text] of Object.entries(docs)) {
      for (const m of text.matchAll(/\((\d+) verbs\)/g)) assert.equal(Number(m[1]), count, `${name} says ${m[0]}`);
    }
  });

  // [document, the words before its skeleton, the command line (--json added)]
  const claims = [
    ['tovi-vscode-code', 'When SEC ran out first, a `Hint:` line says so.', ['diagnostics', app, '--wait', '1']],
    ['tovi-vscode-code', 'JSON, file: ', ['symbols', app]],
    ['tovi-vscode-code', '; workspace: ', ['symbols', '--workspace', 'add']],
    ['tovi-vscode-code', 'the first answer may take\nsome seconds.', ['definition', `${app}:4:1`]],
    ['tovi-vscode-code', '; hover ', ['hover', `${app}:4:1`]],
    ['tovi-vscode-code', 'visible lines\nA-B` for the tabs on screen.', ['editors']],
    ['tovi-vscode-code', 'when there is one (a file that could not be read, an image).', ['selection']],
    ['tovi-vscode-ask', 'kept with the others.', ['events']],
    ['tovi-vscode-extensions', '`claude context --json` prints', ['claude', 'context']],
  ];
  for (const [doc, lead, args] of claims) {
    test(`${doc}: ${args[0]} ${args[1] ?? ''} --json has the members the document gives`, () => {
      const r = b.run([...args, '--json']);
      assert.equal(r.status, 0, r.err);
      assert.deepEqual(drift(claimed(doc, lead), JSON.parse(r.out)), []);
    });
  }

  test('the skeleton reader', () => {
    assert.deepEqual(skeleton('{ok, tabs: [{path, "label"}], n: 3}'), { ok: null, tabs: { path: null, label: null }, n: null });
    assert.deepEqual(drift({ a: null, b: { c: null } }, { a: 1, b: [{ c: 1, d: 2 }], e: 0 }), [
      'b.d: in the answer, not documented',
      'e: in the answer, not documented',
    ]);
  });
});
