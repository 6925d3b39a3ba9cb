// The editor calls behind rename, code actions and formatting, and applying
// and saving their edits.
import * as vscode from 'vscode';
import type { EditsDeps, RawCodeAction, RawFileEdit, RawTextEdit } from '../ops/edits';
import type { RawPosition, RawRange } from '../ops/knowledge';
import { createKnowledgeDeps } from './knowledge';

const fileUri = (path: string): vscode.Uri => vscode.Uri.file(path);
const position = (at: RawPosition): vscode.Position => new vscode.Position(at.line, at.character);
const range = (r: RawRange): vscode.Range => new vscode.Range(position(r.start), position(r.end));

function raw(r: vscode.Range): RawRange {
  return { start: { line: r.start.line, character: r.start.character }, end: { line: r.end.line, character: r.end.character } };
}

function textEdit(e: vscode.TextEdit): RawTextEdit {
  return { range: raw(e.range), newText: e.newText };
}

/** The text edits of a workspace edit, by file (file operations and other schemes are not ours to apply). */
function fileEdits(edit: vscode.WorkspaceEdit): RawFileEdit[] {
  return edit
    .entries()
    .filter(([uri]) => uri.scheme === 'file')
    .map(([uri, edits]) => ({ path: uri.fsPath, edits: edits.map(textEdit) }));
}

function workspaceEdit(files: RawFileEdit[]): vscode.WorkspaceEdit {
  const edit = new vscode.WorkspaceEdit();
  for (const f of files) edit.set(fileUri(f.path), f.edits.map((e) => new vscode.TextEdit(range(e.range), e.newText)));
  return edit;
}

function problemText(d: vscode.Diagnostic): string {
  return d.message;
}

function codeAction(a: vscode.CodeAction | vscode.Command): RawCodeAction {
  if (typeof (a as vscode.Command).command === 'string') {
    // A bare command, as older providers offer.
    const c = a as vscode.Command;
    return { title: c.title, preferred: false, fixes: [], command: { title: c.title, run: async () => vscode.commands.executeCommand(c.command, ...(c.arguments ?? [])) } };
  }
  const action = a as vscode.CodeAction;
  const command = action.command;
  return {
    title: action.title,
    kind: action.kind?.value,
    preferred: action.isPreferred === true,
    disabled: action.disabled?.reason,
    fixes: (action.diagnostics ?? []).map(problemText),
    edit: action.edit === undefined ? undefined : fileEdits(action.edit),
    command: command === undefined ? undefined : { title: command.title, run: async () => vscode.commands.executeCommand(command.command, ...(command.arguments ?? [])) },
  };
}

async function openDocument(path: string): Promise<vscode.TextDocument> {
  return vscode.workspace.openTextDocument(fileUri(path));
}

/** The formatting options the editor would use for the document: its editor's when shown, else the settings. */
function formattingOptions(doc: vscode.TextDocument): vscode.FormattingOptions {
  const shown = vscode.window.visibleTextEditors.find((e) => e.document === doc);
  if (shown !== undefined && typeof shown.options.tabSize === 'number' && typeof shown.options.insertSpaces === 'boolean') {
    return { tabSize: shown.options.tabSize, insertSpaces: shown.options.insertSpaces };
  }
  const config = vscode.workspace.getConfiguration('editor', doc);
  return { tabSize: config.get<number>('tabSize', 4), insertSpaces: config.get<boolean>('insertSpaces', true) };
}

export function createEditsDeps(): EditsDeps {
  return {
    ...createKnowledgeDeps(),
    languageOf: async (path) => (await openDocument(path)).languageId,
    prepareRename: async (path, at) => {
      await openDocument(path);
      const got = await vscode.commands.executeCommand<{ range: vscode.Range; placeholder: string } | undefined>('vscode.prepareRename', fileUri(path), position(at));
      if (got === undefined || got === null) return undefined;
      // A range alone (some providers answer so) names its own text.
      if (got instanceof vscode.Range) return { range: raw(got), placeholder: (await openDocument(path)).getText(got) };
      return { range: raw(got.range), placeholder: got.placeholder };
    },
    rename: async (path, at, newName) => {
      const edit = await vscode.commands.executeCommand<vscode.WorkspaceEdit | undefined>('vscode.executeDocumentRenameProvider', fileUri(path), position(at), newName);
      return edit === undefined || edit === null ? [] : fileEdits(edit);
    },
    codeActions: async (path, r, kind, resolve) => {
      await openDocument(path);
      const got = await vscode.commands.executeCommand<(vscode.CodeAction | vscode.Command)[] | undefined>(
        'vscode.executeCodeActionProvider', fileUri(path), range(r), kind, resolve,
      );
      return (got ?? []).filter((a) => a !== undefined && a !== null).map(codeAction);
    },
    formatEdits: async (path) => {
      const doc = await openDocument(path);
      const edits = await vscode.commands.executeCommand<vscode.TextEdit[] | undefined>('vscode.executeFormatDocumentProvider', doc.uri, formattingOptions(doc));
      return edits === undefined || edits === null ? undefined : edits.map(textEdit);
    },
    applyEdit: async (files) => vscode.workspace.applyEdit(workspaceEdit(files)),
    save: async (path) => {
      const doc = await openDocument(path);
      return doc.isDirty ? doc.save() : true;
    },
    dirtyDocuments: () => vscode.workspace.textDocuments.filter((d) => d.isDirty && d.uri.scheme === 'file').map((d) => d.uri.fsPath),
  };
}
