// The editor calls behind problems, symbols, definitions, references,
// hovers, tabs and the selection.
import * as vscode from 'vscode';
import { createDocumentsDeps } from './documents';
import type { KnowledgeDeps, RawLocation, RawPosition, RawRange, RawSymbol, RawTab } from '../ops/knowledge';

/** A file's path, or the URI text of anything else (untitled, virtual). */
function pathOf(uri: vscode.Uri): string {
  return uri.scheme === 'file' || isUntitledFile(uri) ? uri.fsPath : uri.toString();
}

/** A new document for a file that saving creates (`untitled:` with a path, as `open` makes them). */
function isUntitledFile(uri: vscode.Uri): boolean {
  return uri.scheme === 'untitled' && uri.path.startsWith('/');
}

function tabUri(tab: vscode.Tab): vscode.Uri | undefined {
  const input = tab.input;
  if (input instanceof vscode.TabInputText || input instanceof vscode.TabInputCustom || input instanceof vscode.TabInputNotebook) return input.uri;
  if (input instanceof vscode.TabInputTextDiff) return input.modified;
  return undefined;
}

function raw(r: vscode.Range): RawRange {
  return { start: { line: r.start.line, character: r.start.character }, end: { line: r.end.line, character: r.end.character } };
}

function location(l: vscode.Location | vscode.LocationLink): RawLocation {
  if ('targetUri' in l) return { path: pathOf(l.targetUri), range: raw(l.targetSelectionRange ?? l.targetRange) };
  return { path: pathOf(l.uri), range: raw(l.range) };
}

function symbol(s: vscode.DocumentSymbol | vscode.SymbolInformation): RawSymbol {
  if ('children' in s) return { name: s.name, kind: s.kind, detail: s.detail, range: raw(s.range), children: s.children.map(symbol) };
  return { name: s.name, kind: s.kind, containerName: s.containerName, path: pathOf(s.location.uri), range: raw(s.location.range) };
}

function markdown(c: vscode.MarkdownString | vscode.MarkedString): string {
  if (typeof c === 'string') return c;
  if ('language' in c) return '```' + c.language + '\n' + c.value + '\n```';
  return c.value;
}

const position = (at: RawPosition): vscode.Position => new vscode.Position(at.line, at.character);
const fileUri = (path: string): vscode.Uri => vscode.Uri.file(path);

async function provided<T>(command: string, ...args: unknown[]): Promise<T[]> {
  const got = await vscode.commands.executeCommand<T[] | undefined>(command, ...args);
  return Array.isArray(got) ? got.filter((x) => x !== undefined && x !== null) : [];
}

function tabPath(tab: vscode.Tab): string | undefined {
  const uri = tabUri(tab);
  return uri === undefined ? undefined : pathOf(uri);
}

function tabs(): RawTab[] {
  const activeGroup = vscode.window.tabGroups.activeTabGroup;
  const out: RawTab[] = [];
  vscode.window.tabGroups.all.forEach((group, index) => {
    for (const tab of group.tabs) {
      const path = tabPath(tab);
      const shownIn = tab.isActive && path !== undefined
        ? vscode.window.visibleTextEditors.find((e) => e.viewColumn === group.viewColumn && pathOf(e.document.uri) === path)
        : undefined;
      out.push({
        path,
        label: tab.label,
        dirty: tab.isDirty,
        active: tab.isActive && group === activeGroup,
        visible: tab.isActive,
        untitled: (() => {
          const uri = tabUri(tab);
          return uri !== undefined && isUntitledFile(uri);
        })(),
        group: index,
        visibleRanges: shownIn?.visibleRanges.map(raw) ?? [],
      });
    }
  });
  return out;
}

export function createKnowledgeDeps(): KnowledgeDeps {
  return {
    ...createDocumentsDeps(),
    diagnostics: () => vscode.languages.getDiagnostics().map(([uri, items]) => ({
      path: pathOf(uri),
      items: items.map((d) => ({ range: raw(d.range), severity: d.severity, message: d.message, source: d.source, code: d.code })),
    })),
    onDiagnosticsChange: (listener) => vscode.languages.onDidChangeDiagnostics((e) => listener(e.uris.map(pathOf))),
    showInBackground: async (path) => {
      // A tab opened with `background` gets no problems from TypeScript (it
      // asks only for what is on screen): shown as a preview, keyboard focus kept.
      await vscode.commands.executeCommand('vscode.open', fileUri(path), { preserveFocus: true, preview: true });
    },
    closeTab: async (path) => {
      const mine = vscode.window.tabGroups.all.flatMap((g) => g.tabs).filter((t) => tabPath(t) === path && !t.isDirty);
      if (mine.length > 0) await vscode.window.tabGroups.close(mine, true);
    },
    documentLines: async (path) => {
      const doc = await vscode.workspace.openTextDocument(fileUri(path));
      const lines: string[] = [];
      for (let i = 0; i < doc.lineCount; i++) lines.push(doc.lineAt(i).text);
      return lines;
    },
    documentSymbols: async (path) =>
      (await provided<vscode.DocumentSymbol | vscode.SymbolInformation>('vscode.executeDocumentSymbolProvider', fileUri(path))).map(symbol),
    workspaceSymbols: async (query) => (await provided<vscode.SymbolInformation>('vscode.executeWorkspaceSymbolProvider', query)).map(symbol),
    definitions: async (path, at) =>
      (await provided<vscode.Location | vscode.LocationLink>('vscode.executeDefinitionProvider', fileUri(path), position(at))).map(location),
    references: async (path, at) =>
      (await provided<vscode.Location>('vscode.executeReferenceProvider', fileUri(path), position(at))).map(location),
    hovers: async (path, at) =>
      (await provided<vscode.Hover>('vscode.executeHoverProvider', fileUri(path), position(at))).flatMap((h) => h.contents.map(markdown)),
    tabs,
    activeEditor: () => {
      const editor = vscode.window.activeTextEditor;
      if (editor === undefined) return undefined;
      return {
        path: pathOf(editor.document.uri),
        untitled: isUntitledFile(editor.document.uri),
        selections: editor.selections.map((s) => ({ range: raw(s), text: editor.document.getText(s) })),
      };
    },
  };
}
