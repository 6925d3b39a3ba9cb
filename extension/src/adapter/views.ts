// The editor calls behind the webview pages' actions.
import * as vscode from 'vscode';
import { executeCommand } from './core';
import { RunTerminal, type PageActionDeps } from '../views/pageActions';

export function createViewsDeps(): PageActionDeps {
  const runTerminal = new RunTerminal((name) => {
    const terminal = vscode.window.createTerminal({ name });
    return {
      alive: () => terminal.exitStatus === undefined && vscode.window.terminals.includes(terminal),
      show: () => terminal.show(),
      sendText: (text) => terminal.sendText(text, true),
    };
  });
  return {
    executeCommand,
    writeClipboard: (text) => Promise.resolve(vscode.env.clipboard.writeText(text)),
    setStatusBarMessage: (text, timeoutMs) => {
      vscode.window.setStatusBarMessage(text, timeoutMs);
    },
    runInTerminal: (text) => runTerminal.run(text),
    openExternal: (url) => Promise.resolve(vscode.env.openExternal(vscode.Uri.parse(url))),
    askText: (prompt, placeHolder) => Promise.resolve(vscode.window.showInputBox({ prompt, placeHolder, ignoreFocusOut: true })),
    confirm: async (message, action) => (await vscode.window.showWarningMessage(message, { modal: true }, action)) === action,
  };
}
