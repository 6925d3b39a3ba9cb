// Every command line the sidebar copies or runs, split as the terminal's
// shell splits it and run by the built program against the headless bridge:
// none may be refused as a usage error (status 2), and each but --help must
// reach the bridge.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import sidebarPage from '../../../extension/out-tsc/src/views/sidebarPage.js';
import commandLine from '../../../extension/out-tsc/src/views/commandLine.js';
import { startBridge } from './harness.mjs';

/**
 * Words as bash splits a simple line: blanks separate, double quotes group.
 * Anything else a shell would read differently is refused, so a line that
 * needs more than this is seen.
 */
function words(line) {
  assert.doesNotMatch(line, /[\\'$`|;&<>()*?]/, `shell syntax this test does not split: ${line}`);
  return [...line.matchAll(/"([^"]*)"|(\S+)/g)].map((m) => m[1] ?? m[2]);
}

// Built for a window with a folder and an installed theme; a run row's
// placeholders filled as the person's answer would fill them.
const lines = sidebarPage
  .sidebarSections({ folder: '/work/project', theme: 'Monokai' })
  .flatMap((s) => s.rows)
  .map((r) => commandLine.fillPlaceholders(r.text, Object.fromEntries(commandLine.placeholders(r.text).map((n) => [n, `sample.${n}`]))))
  .filter((t) => t.startsWith('tovi-vscode '));

let b;
before(async () => {
  b = await startBridge();
});
after(() => b.stop());

test('the sidebar has command lines to check', () => {
  assert.ok(lines.length >= 30, `only ${lines.length} lines found`);
});

for (const line of new Set(lines)) {
  test(line, () => {
    const args = words(line).slice(1);
    const mark = b.mark();
    // `apikey set --stdin` reads its key from standard input.
    const r = b.run(args, { stdin: args.includes('--stdin') ? 'k\n' : '' });
    assert.notEqual(r.status, 2, `usage error:\n${r.errText}`);
    if (!args.includes('--help')) {
      assert.ok(b.requestsSince(mark).length > 0, `reached no route (status ${r.status}):\n${r.text}${r.errText}`);
    }
  });
}
