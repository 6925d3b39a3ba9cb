// The editor calls behind the editor-control operations and modes.
import * as vscode from 'vscode';
import type { EditorControlDeps } from '../ops/editorControl';
import { executeCommand } from './core';
import { createSettingsDeps } from './settings';

export function createEditorControlDeps(): EditorControlDeps {
  const settings = createSettingsDeps();
  return {
    executeCommand,
    fileUri: (path) => vscode.Uri.file(path),
    showMessage: (level, message) => {
      // Not awaited: the answer goes out while the notification is on screen.
      if (level === 'warning') void vscode.window.showWarningMessage(message);
      else if (level === 'error') void vscode.window.showErrorMessage(message);
      else void vscode.window.showInformationMessage(message);
    },
    getSetting: settings.getSetting,
    updateUserSetting: settings.updateUserSetting,
    createTerminal: (name) => vscode.window.createTerminal({ name }),
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
  };
}
