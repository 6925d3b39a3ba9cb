// A fake editor for rename, code actions and formatting: canned edits from
// the options, applied to the fake documents and written to disk on save.
import type { CallLog } from './callLog';
import { FakeDocuments, languageOf, type FakeDocumentsOptions } from './documents';
import type { EditsDeps, RawFileEdit, RawTextEdit } from '../../src/ops/edits';
import type { KnowledgeDeps, RawRange, RawTab } from '../../src/ops/knowledge';
import { createFakeKnowledgeDeps } from './knowledge';

export interface FakeCodeAction {
  title: string;
  kind?: string;
  preferred?: boolean;
  disabled?: string;
  fixes?: string[];
  edit?: RawFileEdit[];
  /** Edits its command makes when it runs (the action then has a command). */
  commandEdit?: RawFileEdit[];
}

export interface FakeEditsOptions {
  /** What the rename provider answers when asked in one of these files; elsewhere (or none): no rename provider. */
  rename?: RawFileEdit[];
  /** The rename provider's refusal at any position. */
  renameRefusal?: string;
  actions?: FakeCodeAction[];
  /** The formatter's edits; none: the language has no formatter. */
  format?: RawTextEdit[];
  /** The tabs the editor shows (a file no tab shows is checked before its code actions are asked). */
  tabs?: RawTab[];
  /** The editor refuses every edit. */
  refuseEdits?: boolean;
  /** The editor's documents, when not shared with other fakes. */
  documents?: FakeDocumentsOptions;
}

function offsetOf(text: string, line: number, character: number): number {
  let at = 0;
  for (let l = 0; l < line; l++) {
    const next = text.indexOf('\n', at);
    if (next < 0) return text.length;
    at = next + 1;
  }
  return Math.min(at + character, text.length);
}

/** The text with the edits made (they must not overlap). */
export function applyTextEdits(text: string, edits: RawTextEdit[]): string {
  const ordered = [...edits].sort((a, b) => b.range.start.line - a.range.start.line || b.range.start.character - a.range.start.character);
  let out = text;
  for (const e of ordered) {
    out = out.slice(0, offsetOf(out, e.range.start.line, e.range.start.character)) + e.newText + out.slice(offsetOf(out, e.range.end.line, e.range.end.character));
  }
  return out;
}

export function createFakeEditsDeps(
  log: CallLog,
  opts: FakeEditsOptions = {},
  docs = new FakeDocuments(log, opts.documents),
  knowledge: KnowledgeDeps = createFakeKnowledgeDeps(log, { tabs: opts.tabs }, docs),
): EditsDeps {
  const apply = (files: RawFileEdit[]): void => {
    for (const f of files) docs.edit(f.path, applyTextEdits(docs.text(f.path), f.edits));
  };
  return {
    ...knowledge,
    languageOf: async (path) => languageOf(path),
    prepareRename: async (path, at) => {
      log.record('prepareRename', path, at);
      if (opts.renameRefusal !== undefined) throw new Error(opts.renameRefusal);
      const line = docs.text(path).split('\n')[at.line] ?? '';
      const word = /\w+/g;
      for (let m = word.exec(line); m !== null; m = word.exec(line)) {
        if (at.character >= m.index && at.character <= m.index + m[0].length) {
          const range: RawRange = { start: { line: at.line, character: m.index }, end: { line: at.line, character: m.index + m[0].length } };
          return { range, placeholder: m[0] };
        }
      }
      return undefined;
    },
    rename: async (path, at, newName) => {
      log.record('rename', path, at, newName);
      // The provider serves the language of the files it changes.
      return (opts.rename ?? []).some((f) => f.path === path) ? (opts.rename ?? []) : [];
    },
    codeActions: async (path, range, kind, resolve) => {
      log.record('codeActions', path, range, kind ?? null, resolve);
      return (opts.actions ?? [])
        .filter((a) => kind === undefined || a.kind === kind || (a.kind ?? '').startsWith(`${kind}.`))
        .map((a) => ({
          title: a.title,
          kind: a.kind,
          preferred: a.preferred === true,
          disabled: a.disabled,
          fixes: a.fixes ?? [],
          edit: a.edit,
          command: a.commandEdit === undefined ? undefined : {
            title: `run ${a.title}`,
            run: async () => {
              log.record('runCommand', a.title);
              apply(a.commandEdit ?? []);
            },
          },
        }));
    },
    formatEdits: async (path) => {
      log.record('formatEdits', path);
      return opts.format;
    },
    applyEdit: async (files) => {
      log.record('applyEdit', files.map((f) => f.path));
      if (opts.refuseEdits === true) return false;
      apply(files);
      return true;
    },
    save: async (path) => {
      log.record('save', path);
      docs.save(path);
      return true;
    },
    dirtyDocuments: () => docs.dirty(),
  };
}
