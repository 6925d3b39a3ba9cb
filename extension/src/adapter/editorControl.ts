// The editor calls behind the editor-control operations and modes.
import * as fs from 'node:fs/promises';
import * as vscode from 'vscode';
import type { EditorControlDeps } from '../ops/editorControl';
import { terminalFindsProgram } from '../ops/terminalPath';
import { executeCommand } from './core';
import { createSettingsDeps } from './settings';

export function createEditorControlDeps(): EditorControlDeps {
  const settings = createSettingsDeps();
  return {
    executeCommand,
    fileUri: (path) => vscode.Uri.file(path),
    untitledUri: (path) => vscode.Uri.file(path).with({ scheme: 'untitled' }),
    pathExists: async (path) => {
      try {
        await fs.stat(path);
        return true;
      } catch {
        return false;
      }
    },
    showAt: async (uri, line, column) => {
      const document = await vscode.workspace.openTextDocument(uri as vscode.Uri);
      // Past the end is clamped to the last line, as the editor's own "Go to Line" does.
      const at = document.validatePosition(new vscode.Position(line, column));
      const range = new vscode.Range(at, at);
      const editor = await vscode.window.showTextDocument(document, { selection: range });
      editor.revealRange(range, vscode.TextEditorRevealType.InCenter);
    },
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
    commandAvailable: async (command) =>
      // An extension not yet activated has not registered its commands, but running one activates it.
      (await vscode.commands.getCommands(true)).includes(command) ||
      vscode.extensions.all.some((ext) => contributesCommand(ext.packageJSON, command)),
    // A new terminal starts the default shell with the host's environment.
    terminalFindsProgram: (name) => terminalFindsProgram(name, vscode.env.shell, process.env),
  };
}

function contributesCommand(manifest: unknown, command: string): boolean {
  const commands = (manifest as { contributes?: { commands?: unknown } } | undefined)?.contributes?.commands;
  return Array.isArray(commands) && commands.some((c) => (c as { command?: unknown } | null)?.command === command);
}
