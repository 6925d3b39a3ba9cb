// A fake editor for problems, symbols, locations, hovers, tabs and the
// selection: canned answers from the options, files read from disk, and a
// language server that reports a file's problems a moment after its tab
// opens, and drops them when it closes.
import * as fs from 'node:fs/promises';
import type { CallLog } from './callLog';
import { FakeDocuments, type FakeDocumentsOptions } from './documents';
import type { KnowledgeDeps, RawActiveEditor, RawDiagnostic, RawLocation, RawSymbol, RawTab } from '../../src/ops/knowledge';

export interface FakeKnowledgeOptions {
  diagnostics?: { path: string; items: RawDiagnostic[] }[];
  /** Problems reported for a file once it is shown, after `reportDelayMs`. */
  reportOnShow?: Record<string, RawDiagnostic[]>;
  reportDelayMs?: number;
  /** Document symbols by path. */
  symbols?: Record<string, RawSymbol[]>;
  workspaceSymbols?: RawSymbol[];
  definitions?: RawLocation[];
  references?: RawLocation[];
  hovers?: string[];
  tabs?: RawTab[];
  active?: RawActiveEditor;
  /** The editor's documents, when not shared with other fakes. */
  documents?: FakeDocumentsOptions;
}

export function createFakeKnowledgeDeps(
  log: CallLog,
  opts: FakeKnowledgeOptions = {},
  docs = new FakeDocuments(log, opts.documents),
): KnowledgeDeps {
  const held = new Map<string, RawDiagnostic[]>((opts.diagnostics ?? []).map((d) => [d.path, d.items]));
  const listeners = new Set<(paths: string[]) => void>();
  const tabs: RawTab[] = [...(opts.tabs ?? [])];
  return {
    document: (path) => docs.document(path),
    openDocuments: () => docs.openDocuments(),
    reread: (path) => docs.reread(path),
    diagnostics: () => [...held].map(([path, items]) => ({ path, items })),
    onDiagnosticsChange: (listener) => {
      listeners.add(listener);
      return { dispose: () => listeners.delete(listener) };
    },
    showInBackground: async (path) => {
      log.record('showInBackground', path);
      tabs.push({ path, label: path.split('/').pop() ?? path, dirty: false, active: false, visible: false, group: 0, visibleRanges: [] });
      const report = opts.reportOnShow?.[path];
      if (report !== undefined) {
        setTimeout(() => {
          held.set(path, report);
          for (const l of listeners) l([path]);
        }, opts.reportDelayMs ?? 50);
      }
    },
    closeTab: async (path) => {
      log.record('closeTab', path);
      const at = tabs.findIndex((t) => t.path === path);
      if (at >= 0) tabs.splice(at, 1);
      // As TypeScript does: a closed file's problems go with it.
      if (opts.reportOnShow?.[path] !== undefined) held.delete(path);
    },
    documentLines: async (path) => {
      await fs.access(path);
      return docs.text(path).split(/\r?\n/);
    },
    documentSymbols: async (path) => {
      log.record('documentSymbols', path);
      return opts.symbols?.[path] ?? [];
    },
    workspaceSymbols: async (query) => {
      log.record('workspaceSymbols', query);
      return opts.workspaceSymbols ?? [];
    },
    definitions: async (path, at) => {
      log.record('definitions', path, at);
      return opts.definitions ?? [];
    },
    references: async (path, at) => {
      log.record('references', path, at);
      return opts.references ?? [];
    },
    hovers: async (path, at) => {
      log.record('hovers', path, at);
      return opts.hovers ?? [];
    },
    tabs: () => tabs,
    activeEditor: () => opts.active,
  };
}
