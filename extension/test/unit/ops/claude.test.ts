import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeClaudeDeps } from '../../fakes/claude';
import { claudeRoutes } from '../../../src/ops/claude';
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

  test('without the assistant extension /claude/new is a 500', async () => {
    const routes = claudeRoutes(createFakeClaudeDeps(new CallLog(), { missingCommands: ['claude-vscode.newConversation'] }));
    assert.deepEqual(await call(routes, 'POST', '/claude/new'), {
      status: 500,
      body: { error: "command 'claude-vscode.newConversation' not found" },
    });
  });
});
