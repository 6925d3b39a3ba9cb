// The editor calls behind the editor-control operations and modes.
import * as vscode from 'vscode';
import type { EditorControlDeps } from '../ops/editorControl';

export function createEditorControlDeps(): EditorControlDeps {
  return {
    executeCommand: async (command, ...args) => vscode.commands.executeCommand(command, ...args),
    fileUri: (path) => vscode.Uri.file(path),
    showMessage: (level, message) => {
      // Not awaited: the answer goes out while the notification is on screen.
      if (level === 'warning') void vscode.window.showWarningMessage(message);
      else if (level === 'error') void vscode.window.showErrorMessage(message);
      else void vscode.window.showInformationMessage(message);
    },
    getSetting: (section, key) => vscode.workspace.getConfiguration(section).get(key),
    updateUserSetting: async (section, key, value) => {
      await vscode.workspace.getConfiguration(section).update(key, value, vscode.ConfigurationTarget.Global);
    },
    createTerminal: (name) => vscode.window.createTerminal({ name }),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
