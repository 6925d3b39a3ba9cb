// The editor's side of the window registry: the id remembered across a
// reload, the workspace folders and the window's focus.
import * as vscode from 'vscode';
import { WINDOW_VARIABLE } from '../server/windowRegistry';

/**
 * The id this window had before a reload. The environment variable
 * collection is persisted by the editor and read back at activation, so the
 * value set by the previous host of this window is here.
 */
export function rememberedWindowId(context: vscode.ExtensionContext): unknown {
  return context.environmentVariableCollection.get(WINDOW_VARIABLE)?.value;
}

/** Every terminal opened from now on (and relaunched ones) gets the id. */
export function publishWindowId(context: vscode.ExtensionContext, id: string): void {
  context.environmentVariableCollection.replace(WINDOW_VARIABLE, id);
}

export function workspaceFolderPaths(): string[] {
  return (vscode.workspace.workspaceFolders ?? []).filter((f) => f.uri.scheme === 'file').map((f) => f.uri.fsPath);
}

export function windowFocused(): boolean {
  return vscode.window.state.focused;
}

export interface WindowWatcher {
  setFocused(focused: boolean): void;
  setFolders(folders: string[]): void;
}

export function watchWindow(context: vscode.ExtensionContext, watcher: WindowWatcher): void {
  context.subscriptions.push(
    vscode.window.onDidChangeWindowState((s) => watcher.setFocused(s.focused)),
    vscode.workspace.onDidChangeWorkspaceFolders(() => watcher.setFolders(workspaceFolderPaths())),
  );
}
