// The editor calls behind the webview pages' actions.
import * as vscode from 'vscode';
import { executeCommand } from './core';
import type { PageActionDeps } from '../views/pageActions';

export function createViewsDeps(): PageActionDeps {
  return {
    executeCommand,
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
