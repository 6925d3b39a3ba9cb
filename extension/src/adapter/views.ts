// The editor calls behind the webview pages' actions.
import * as vscode from 'vscode';
import type { PageActionDeps } from '../views/pageActions';

export function createViewsDeps(): PageActionDeps {
  return {
    executeCommand: (command, ...args) => Promise.resolve(vscode.commands.executeCommand(command, ...args)),
    writeClipboard: (text) => Promise.resolve(vscode.env.clipboard.writeText(text)),
    setStatusBarMessage: (text, timeoutMs) => {
      vscode.window.setStatusBarMessage(text, timeoutMs);
    },
    runInNewTerminal: (name, text) => {
      const terminal = vscode.window.createTerminal({ name });
      terminal.show();
      terminal.sendText(text, true);
    },
    openExternal: (url) => Promise.resolve(vscode.env.openExternal(vscode.Uri.parse(url))),
  };
}
