import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeClaudeDeps } from '../../fakes/claude';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { claudeRoutes, findOnPath } from '../../../src/ops/claude';
import { tempDir } from '../../leftovers';
import { call, trace } from './opsHelpers';

describe('assistant commands', () => {
  test('/claude/new and /claude/context/view run their commands', async () => {
    const log = new CallLog();
    const routes = claudeRoutes(createFakeClaudeDeps(log));
    assert.deepEqual(await call(routes, 'POST', '/claude/new'), { status: 200, body: { ok: true } });
    assert.deepEqual(await call(routes, 'POST', '/claude/context/view', { sessionId: 'abc' }), { status: 200, body: { ok: true } });
    assert.deepEqual(trace(log), [
      'executeCommand "claude-vscode.newConversation"',
      'executeCommand "tovi-vscode.showContextViewer"',
    ]);
  });

  test('/claude/context says whether the claude command is on PATH; findOnPath takes the first executable file', async () => {
    const routes = claudeRoutes(createFakeClaudeDeps(new CallLog(), { commands: { claude: '/opt/bin/claude' } }));
    const r = await call(routes, 'GET', '/claude/context');
    assert.equal(r.body['installed'], true);
    assert.equal(r.body['claudePath'], '/opt/bin/claude');

    const dir = tempDir('tovi-path-');
    fs.mkdirSync(path.join(dir, 'a'));
    fs.mkdirSync(path.join(dir, 'a', 'claude')); // a folder does not count
    fs.mkdirSync(path.join(dir, 'b'));
    fs.writeFileSync(path.join(dir, 'b', 'claude'), '', { mode: 0o644 }); // nor a file that is not executable
    fs.mkdirSync(path.join(dir, 'c'));
    fs.writeFileSync(path.join(dir, 'c', 'claude'), '#!/bin/sh\n', { mode: 0o755 });
    const pathVar = ['', 'a', 'b', 'c'].map((d) => (d === '' ? '' : path.join(dir, d))).join(':');
    assert.equal(await findOnPath('claude', pathVar), path.join(dir, 'c', 'claude'));
    assert.equal(await findOnPath('claude', path.join(dir, 'a')), undefined);
  });

  test('without the assistant extension /claude/new is a 500', async () => {
    const routes = claudeRoutes(createFakeClaudeDeps(new CallLog(), { missingCommands: ['claude-vscode.newConversation'] }));
    assert.deepEqual(await call(routes, 'POST', '/claude/new'), {
      status: 500,
      body: { error: "command 'claude-vscode.newConversation' not found" },
    });
  });
});
