import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { forEachLine, readCompleteLines } from '../../../src/contextTracker/transcriptReader';

function linesOf(text: string): string[] {
  const out: string[] = [];
  forEachLine(text, (l) => out.push(l));
  return out;
}

test('lines split at line feeds, blank ones dropped', () => {
  const cases: [string, string[]][] = [
    ['', []],
    ['a', ['a']],
    ['a\nb', ['a', 'b']],
    ['a\n\n\nb\n', ['a', 'b']],
    ['\n', []],
  ];
  for (const [text, want] of cases) assert.deepEqual(linesOf(text), want, JSON.stringify(text));
});

test('chunked reads give every complete line whole, at any chunk size, and hold back the unfinished one', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'reader-'));
  try {
    const file = path.join(dir, 't.jsonl');
    // Multi-byte characters land on every chunk boundary for small chunk sizes.
    const complete = ['{"a":"héllo wörld 😀"}', '{"b":"' + 'ü'.repeat(40) + '"}', '{"c":1}'];
    const partial = '{"d":"half wri';
    fs.writeFileSync(file, complete.join('\n') + '\n' + partial);
    const size = fs.statSync(file).size;
    const fd = fs.openSync(file, 'r');
    try {
      for (const chunk of [1, 2, 3, 5, 7, 16, 64, 1 << 20]) {
        const got: string[] = [];
        const end = readCompleteLines(fd, 0, size, (l) => got.push(l), chunk);
        assert.deepEqual(got, complete, `chunk ${chunk}`);
        assert.equal(end, size - Buffer.byteLength(partial), `chunk ${chunk}`);
        // Starting where it stopped yields nothing until the line feed arrives.
        const more: string[] = [];
        assert.equal(readCompleteLines(fd, end, size, (l) => more.push(l), chunk), end);
        assert.deepEqual(more, []);
      }
    } finally {
      fs.closeSync(fd);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
