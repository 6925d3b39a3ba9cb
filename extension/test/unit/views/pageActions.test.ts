import { test } from 'node:test';
import assert from 'node:assert/strict';
import { handlePageMessage } from '../../../src/views/pageActions';
import { CallLog } from '../../fakes/callLog';
import { createFakeViewsDeps } from '../../fakes/views';

test('each "run" click opens a fresh terminal named tovi-vscode running the line', async () => {
  const log = new CallLog();
  const deps = createFakeViewsDeps(log);
  await handlePageMessage({ type: 'run', text: 'tovi-vscode queue pull --peek' }, deps);
  await handlePageMessage({ type: 'run', text: 'tovi-vscode queue pull --peek' }, deps);
  assert.deepEqual(log.named('createTerminal').map((c) => c.args), [['tovi-vscode'], ['tovi-vscode']]);
  assert.deepEqual(log.named('terminal.sendText')[0].args, ['tovi-vscode', 'tovi-vscode queue pull --peek', true]);
});

test('copy, terminal, chat and external links reach the editor as documented', async () => {
  const cases: [unknown, [string, ...unknown[]][]][] = [
    [{ type: 'copy', text: 'tovi-vscode mode tty' }, [['clipboard.writeText', 'tovi-vscode mode tty'], ['setStatusBarMessage', 'Copied: tovi-vscode mode tty', 2000]]],
    [{ type: 'openTerminal' }, [['executeCommand', 'workbench.action.terminal.new']]],
    [{ type: 'newChat' }, [['executeCommand', 'claude-vscode.newConversation']]],
    [{ type: 'openUrl', url: 'https://ws.example/?mode=tty&folder=/home/tovi/project' }, [['openExternal', 'https://ws.example/?mode=tty&folder=/home/tovi/project']]],
    // Only web pages leave the editor.
    [{ type: 'openUrl', url: 'command:workbench.action.terminal.new' }, []],
    [{ type: 'openUrl', url: 'file:///etc/passwd' }, []],
    // Malformed messages are ignored.
    [{ type: 'run' }, []],
    [{ type: 'copy', text: 42 }, []],
    [{ type: 'delete-everything' }, []],
    ['run', []],
    [null, []],
  ];
  for (const [message, calls] of cases) {
    const log = new CallLog();
    await handlePageMessage(message, createFakeViewsDeps(log));
    assert.deepEqual(log.calls.map((c) => [c.fn, ...c.args]), calls, JSON.stringify(message));
  }
});

test('failures from clicks are swallowed', async () => {
  const log = new CallLog();
  await handlePageMessage({ type: 'newChat' }, createFakeViewsDeps(log, { failing: true }));
  await handlePageMessage({ type: 'copy', text: 'x' }, createFakeViewsDeps(log, { failing: true }));
  assert.equal(log.named('executeCommand').length, 1);
});

test('font check answers go to the fonts operation, normalised', async () => {
  const got: unknown[] = [];
  const sink = { handleResult: (m: unknown) => got.push(m) };
  await handlePageMessage({ type: 'fontsResult', id: 7, results: [{ family: 'Inter', available: 1 }, { nope: true }] }, createFakeViewsDeps(new CallLog()), sink);
  await handlePageMessage({ type: 'fontsResult', id: 'x', results: [] }, createFakeViewsDeps(new CallLog()), sink);
  assert.deepEqual(got, [{ type: 'fontsResult', id: 7, results: [{ family: 'Inter', available: true }] }]);
});
