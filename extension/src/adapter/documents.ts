// The editor's documents of files: whether it holds one, its text, and
// reading one again from disk.
import * as vscode from 'vscode';
import type { DocState, DocumentsDeps } from '../ops/freshness';

function fileDocument(path: string): vscode.TextDocument | undefined {
  return vscode.workspace.textDocuments.find((d) => d.uri.scheme === 'file' && d.uri.fsPath === path);
}

function document(path: string): DocState | undefined {
  const doc = fileDocument(path);
  return doc === undefined ? undefined : { dirty: doc.isDirty, text: doc.getText(), languageId: doc.languageId };
}

function tabsOf(path: string): vscode.Tab[] {
  return vscode.window.tabGroups.all
    .flatMap((g) => g.tabs)
    .filter((t) => t.input instanceof vscode.TabInputText && t.input.uri.scheme === 'file' && t.input.uri.fsPath === path);
}

/**
 * The editor's revert acts on the active editor only: show the document in a
 * preview without taking the focus, revert it when it is still the active one
 * and still clean (revert drops unsaved changes), then put back what was shown.
 */
async function reread(path: string): Promise<void> {
  const doc = fileDocument(path);
  if (doc === undefined || doc.isDirty) return;
  const before = vscode.window.activeTextEditor;
  const hadTab = tabsOf(path).length > 0;
  await vscode.window.showTextDocument(doc, { preserveFocus: true, preview: !hadTab });
  const active = vscode.window.activeTextEditor?.document;
  if (active === doc && !doc.isDirty) await vscode.commands.executeCommand('workbench.action.files.revert');
  if (!hadTab) {
    const mine = tabsOf(path).filter((t) => !t.isDirty);
    if (mine.length > 0) await vscode.window.tabGroups.close(mine, true);
  }
  if (before !== undefined && before.document !== doc && !before.document.isClosed) {
    await vscode.window.showTextDocument(before.document, { viewColumn: before.viewColumn, preserveFocus: true });
  }
}

export function createDocumentsDeps(): DocumentsDeps {
  return {
    document,
    openDocuments: () => vscode.workspace.textDocuments.filter((d) => d.uri.scheme === 'file').map((d) => d.uri.fsPath),
    reread,
  };
}
