import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { handlePageMessage } from '../../../src/views/pageActions';
import { CallLog } from '../../fakes/callLog';
import { createFakeViewsDeps, type FakeViewsOptions } from '../../fakes/views';
import { trace } from '../ops/opsHelpers';

test('"run" clicks share one terminal named tovi-vscode while it lives, then a new one', async () => {
  const log = new CallLog();
  const deps = createFakeViewsDeps(log);
  const click = () => handlePageMessage({ type: 'run', text: 'tovi-vscode queue pull --peek' }, deps);
  await click();
  await click();
  deps.closeTerminal(1);
  await click();
  assert.deepEqual(trace(log, 'createTerminal', 'terminal.sendText'), [
    'createTerminal "tovi-vscode"',
    'terminal.sendText "tovi-vscode" 1 "tovi-vscode queue pull --peek"',
    'terminal.sendText "tovi-vscode" 1 "tovi-vscode queue pull --peek"',
    'createTerminal "tovi-vscode"',
    'terminal.sendText "tovi-vscode" 2 "tovi-vscode queue pull --peek"',
  ]);
});

describe('run rows that need the person first', () => {
  const cases: { name: string; text: string; opts: FakeViewsOptions; asked: string[]; runs?: string }[] = [
    {
      name: 'a placeholder is asked for and quoted for the shell',
      text: 'tovi-vscode open <file>',
      opts: { answers: ["/tmp/it's here.txt"] },
      asked: ['showInputBox "<file> in: tovi-vscode open <file>" "file"'],
      runs: `tovi-vscode open '/tmp/it'\\''s here.txt'`,
    },
    { name: 'a dismissed input box runs nothing', text: 'tovi-vscode reveal <path>', opts: { answers: [undefined] }, asked: ['showInputBox "<path> in: tovi-vscode reveal <path>" "path"'] },
    { name: 'an empty answer runs nothing', text: 'tovi-vscode preview <file.md>', opts: { answers: ['  '] }, asked: ['showInputBox "<file.md> in: tovi-vscode preview <file.md>" "file.md"'] },
    {
      name: 'an install runs once confirmed',
      text: 'tovi-vscode extensions install ms-python.python',
      opts: { confirms: true },
      asked: ['showWarningMessage "Run \\"tovi-vscode extensions install ms-python.python\\"? It installs from the extension registry." "Install"'],
      runs: 'tovi-vscode extensions install ms-python.python',
    },
    {
      name: 'an install not confirmed runs nothing',
      text: 'tovi-vscode extensions install ms-python.python',
      opts: { confirms: false },
      asked: ['showWarningMessage "Run \\"tovi-vscode extensions install ms-python.python\\"? It installs from the extension registry." "Install"'],
    },
    { name: 'a plain line runs at once', text: 'tovi-vscode notify hello', opts: {}, asked: [], runs: 'tovi-vscode notify hello' },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const log = new CallLog();
      await handlePageMessage({ type: 'run', text: c.text }, createFakeViewsDeps(log, c.opts));
      assert.deepEqual(trace(log, 'showInputBox', 'showWarningMessage'), c.asked);
      assert.deepEqual(log.named('terminal.sendText').map((x) => x.args[2]), c.runs === undefined ? [] : [c.runs]);
    });
  }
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
