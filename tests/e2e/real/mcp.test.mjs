// `tovi-vscode mcp` against the real extension host: tools called the way an agent's MCP
// client calls them, their effect checked in the page.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';
import { Editor } from './editor.mjs';
import { startMcp, toviBinary } from './tovi.mjs';
import { tabs, waitForText } from './workbench.mjs';

const vsix = path.join(path.dirname(toviBinary()), 'extension/tovi-vscode.vsix');

const BAD_TS = 'export const wrong: string = 1;\n';

let ed;
let server;

before(async () => {
  assert.ok(fs.existsSync(vsix), `no package beside the program: ${vsix}`);
  ed = await Editor.start({ vsix, files: { 'src/bad.ts': BAD_TS }, log: (m) => console.log(`# ${m}`) });
  await ed.waitForBridge();
  server = startMcp(ed.env());
  const init = await server.request('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'real-editor-test', version: '1' } });
  assert.equal(init.result.protocolVersion, '2025-11-25');
  server.notify('notifications/initialized');
});

after(async () => {
  await server?.stop();
  if (ed) await ed.stop();
});

test('open through MCP shows the file in a tab', async () => {
  const file = path.join(ed.workspace, 'README.md');
  const result = await server.call('open', { path: file });
  assert.equal(result.isError, false, JSON.stringify(result));
  await waitForText('README.md tab', () => tabs(ed.page), /README\.md.*\[active\]/);
});

test('exec through MCP streams its output as progress and returns the exit code', async () => {
  const result = await server.call('exec', { command: 'echo one; sleep 0.3; echo two; exit 4', cwd: ed.workspace }, { progressToken: 'p1' });
  assert.equal(result.isError, true);
  assert.deepEqual(result.structuredContent, { ok: false, exitCode: 4, stdout: 'one\ntwo\n', stderr: '', cut: false });
  const mine = server.progress.filter((p) => p.progressToken === 'p1');
  assert.ok(mine.length >= 2, JSON.stringify(mine));
  assert.equal(mine.map((p) => p.message).join(''), 'one\ntwo\n');
});

test('diagnostics through MCP: the type error as structured content', async () => {
  const file = path.join(ed.workspace, 'src/bad.ts');
  // The TypeScript server loads the project first: --wait opens the file and waits for it.
  const result = await server.call('diagnostics', { paths: [file], wait: 60 });
  assert.equal(result.isError, false, JSON.stringify(result));
  const errors = result.structuredContent.diagnostics.filter((d) => d.severity === 'error');
  assert.ok(
    errors.some((d) => d.path === file && d.line === 1 && d.column === 14 && String(d.code) === '2322'),
    JSON.stringify(result.structuredContent),
  );
  assert.deepEqual(JSON.parse(result.content[0].text), result.structuredContent);
});
