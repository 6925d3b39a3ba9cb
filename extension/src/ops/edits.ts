// Edits the editor knows how to make: the language's rename, its code actions
// (quick fixes, organise imports, fix all) and the document's formatter.
// An edit is applied only to files whose editor text is the disk's, so an
// agent's file on disk and the person's unsaved work are never overwritten;
// changed files are saved. Ranges go out 1-based, converted by toSpan.
import type { Params, Result, Route } from '../server/routeTypes';
import { flagParam, missing, optionalText, requiredText } from '../server/params';
import { inLine } from '../server/outsideText';
import { bringUpToDate, freshness, freshnessReport, syncOpenDocuments, WHY_TEXT } from './freshness';
import { CHECK_SEC, isFile, noSuchFile, positionOf, toSpan, whileChecked, type KnowledgeDeps, type RawPosition, type RawRange, type Span } from './knowledge';

export interface RawTextEdit {
  range: RawRange;
  newText: string;
}
export interface RawFileEdit {
  path: string;
  edits: RawTextEdit[];
}
export interface RawCodeAction {
  title: string;
  kind?: string;
  preferred: boolean;
  /** Why the editor will not apply it, when it will not. */
  disabled?: string;
  /** The messages of the problems it fixes. */
  fixes: string[];
  /** Its edit, when it has one (an unresolved action may get it only when resolved). */
  edit?: RawFileEdit[];
  /** Its command, run after its edit. */
  command?: { title: string; run(): Promise<unknown> };
}

export interface EditsDeps extends KnowledgeDeps {
  /** The editor's language of the file (opening it when needed). */
  languageOf(path: string): Promise<string>;
  /** Where the rename would act; undefined when there is no name there; throws the provider's reason to refuse. */
  prepareRename(path: string, at: RawPosition): Promise<{ range: RawRange; placeholder: string } | undefined>;
  /** Empty when no rename provider answered. */
  rename(path: string, at: RawPosition, newName: string): Promise<RawFileEdit[]>;
  /** The code actions for the range; the first `resolve` of them with their edits resolved. */
  codeActions(path: string, range: RawRange, kind: string | undefined, resolve: number): Promise<RawCodeAction[]>;
  /** Undefined when no formatter changed anything, or none serves the file's language. */
  formatEdits(path: string): Promise<RawTextEdit[] | undefined>;
  /** One edit for every file (one undo step); false when the editor refused it. */
  applyEdit(files: RawFileEdit[]): Promise<boolean>;
  /** Saves the document; false when it could not. */
  save(path: string): Promise<boolean>;
  /** The documents with unsaved changes. */
  dirtyDocuments(): string[];
}

// ---- the JSON form of an edit

export interface EditJson extends Span {
  newText: string;
}
export interface FileChange {
  path: string;
  changes: number | null;
  edits: EditJson[];
}

function byStart(a: RawTextEdit, b: RawTextEdit): number {
  return a.range.start.line - b.range.start.line || a.range.start.character - b.range.start.character;
}

/** One entry a file (sorted by path), its edits in document order, 1-based. */
export function editJson(files: RawFileEdit[]): FileChange[] {
  const merged = new Map<string, RawTextEdit[]>();
  for (const f of files) merged.set(f.path, [...(merged.get(f.path) ?? []), ...f.edits]);
  return [...merged]
    .filter(([, edits]) => edits.length > 0)
    .sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))
    .map(([path, edits]) => {
      const sorted = [...edits].sort(byStart);
      return { path, changes: sorted.length, edits: sorted.map((e) => ({ ...toSpan(e.range), newText: e.newText })) };
    });
}

// ---- applying

function conflict(path: string, why: string, hint: string): Result {
  return { error: `${path}: ${why}; nothing was changed\nHint: ${hint}`, conflict: path };
}

const UNSAVED_HINT = 'save or undo the changes in the editor, then ask again';

/** Refuses unless every file's editor text is its disk's (a clean stale copy is read again first: the edit was made from it, so it is refused too). */
async function refusal(deps: EditsDeps, paths: string[]): Promise<Result | undefined> {
  for (const path of paths) {
    const f = await freshness(deps, path);
    if (f.fresh) continue;
    if (f.why === 'unsaved') return conflict(path, WHY_TEXT.unsaved, UNSAVED_HINT);
    return conflict(path, `${WHY_TEXT['disk-changed']} (the edit was made from the older text)`, 'ask again');
  }
  return undefined;
}

/** Saves each file; the first that would not save fails the answer. */
async function saveAll(deps: EditsDeps, paths: string[]): Promise<string | undefined> {
  for (const path of paths) if (!(await deps.save(path))) return path;
  return undefined;
}

function countOf(changes: FileChange[]): number {
  return changes.reduce((n, c) => n + (c.changes ?? 0), 0);
}

/** Lists the edit (dry run), or applies it as one edit and saves what it changed. */
async function finish(deps: EditsDeps, files: RawFileEdit[], dryRun: boolean, extra: Result = {}): Promise<Result> {
  const changes = editJson(files);
  const paths = changes.map((c) => c.path);
  if (dryRun) return { ok: true, applied: false, ...extra, files: changes, changes: countOf(changes), ...(await freshnessReport(deps, paths)) };
  const refused = await refusal(deps, paths);
  if (refused !== undefined) return refused;
  if (changes.length > 0 && !(await deps.applyEdit(files))) return { error: 'the editor refused the edit; nothing was changed' };
  const unsaved = await saveAll(deps, paths);
  if (unsaved !== undefined) return { error: `${inLine(unsaved)}: the edit was applied but the file could not be saved` };
  return { ok: true, applied: true, ...extra, files: changes, changes: countOf(changes) };
}

/** The file, brought up to the disk with every clean document, or why it cannot be edited. */
async function target(deps: EditsDeps, p: Params): Promise<{ path: string; problem?: undefined } | { problem: Result }> {
  const path = requiredText(p, 'path');
  if (path === undefined) return { problem: missing('path') };
  if (!(await isFile(path))) return { problem: noSuchFile(path) };
  await syncOpenDocuments(deps);
  const { fresh } = await bringUpToDate(deps, path);
  if (!fresh.fresh && !flagParam(p, 'dryRun')) return { problem: conflict(path, WHY_TEXT[fresh.why], UNSAVED_HINT) };
  return { path };
}

// ---- rename

function reason(e: unknown): string {
  return inLine((e instanceof Error ? e.message : String(e)).trim()) || 'no reason given';
}

export async function rename(deps: EditsDeps, p: Params): Promise<Result> {
  const newName = requiredText(p, 'newName');
  if (newName === undefined) return missing('newName');
  const file = await target(deps, p);
  if (file.problem !== undefined) return file.problem;
  const pos = await positionOf(deps, p);
  if (pos.problem !== undefined) return pos.problem;
  const where = `${pos.path}:${pos.at.line + 1}:${pos.at.character + 1}`;
  let found: { range: RawRange; placeholder: string } | undefined;
  try {
    found = await deps.prepareRename(pos.path, pos.at);
  } catch (e) {
    return { error: `cannot rename at ${where}: ${reason(e)}` };
  }
  if (found === undefined) return { error: `cannot rename at ${where}: there is no name there` };
  let files: RawFileEdit[];
  try {
    files = await deps.rename(pos.path, pos.at, newName);
  } catch (e) {
    return { error: `cannot rename at ${where}: ${reason(e)}` };
  }
  // A provider that accepted the place changes at least the name itself.
  if (!files.some((f) => f.edits.length > 0)) return { error: `the editor has no rename for ${await deps.languageOf(pos.path)} files (${pos.path})` };
  return finish(deps, files, flagParam(p, 'dryRun'), { from: found.placeholder, to: newName });
}

// ---- code actions

/** The range to ask about: a position, a whole line, or the whole file. */
async function rangeOf(deps: EditsDeps, path: string, p: Params): Promise<{ range: RawRange; problem?: undefined } | { problem: Result }> {
  if (p['line'] === undefined || p['line'] === null) {
    const lines = await deps.documentLines(path);
    const last = Math.max(0, lines.length - 1);
    return { range: { start: { line: 0, character: 0 }, end: { line: last, character: (lines[last] ?? '').length } } };
  }
  const column = p['column'] === undefined || p['column'] === null;
  const pos = await positionOf(deps, { ...p, column: column ? 1 : p['column'] });
  if (pos.problem !== undefined) return pos;
  if (!column) return { range: { start: pos.at, end: pos.at } };
  const text = (await deps.documentLines(path))[pos.at.line] ?? '';
  return { range: { start: pos.at, end: { line: pos.at.line, character: text.length } } };
}

function actionJson(a: RawCodeAction, index: number): Result {
  return { index: index + 1, title: a.title, kind: a.kind ?? null, preferred: a.preferred, disabled: a.disabled ?? null, fixes: a.fixes };
}

/** The action `apply` names: its number from 1, else its exact title, else its title in any case. */
export function chooseAction(actions: { title: string }[], apply: string): number | undefined {
  if (/^\d+$/.test(apply)) {
    const n = Number(apply);
    return n >= 1 && n <= actions.length ? n - 1 : undefined;
  }
  const exact = actions.findIndex((a) => a.title === apply);
  if (exact >= 0) return exact;
  const folded = actions.map((a, i) => [a.title.toLowerCase(), i] as const).filter(([t]) => t === apply.toLowerCase());
  return folded.length === 1 ? folded[0][1] : undefined;
}

export async function fix(deps: EditsDeps, p: Params): Promise<Result> {
  const file = await target(deps, p);
  if (file.problem !== undefined) return file.problem;
  const { path } = file;
  const at = await rangeOf(deps, path, p);
  if (at.problem !== undefined) return at.problem;
  // Quick fixes answer the problems the editor holds for the range: a file no tab shows may have none yet.
  const shown = deps.tabs().some((t) => t.path === path);
  if (shown) return fixIn(deps, path, at.range, p);
  return whileChecked(deps, [path], [path], CHECK_SEC, () => fixIn(deps, path, at.range, p));
}

async function fixIn(deps: EditsDeps, path: string, range: RawRange, p: Params): Promise<Result> {
  const at = { range };
  const kind = optionalText(p, 'kind');
  const apply = optionalText(p, 'apply');
  const offered = await deps.codeActions(path, at.range, kind, 0);
  const language = await deps.languageOf(path);
  if (apply === undefined) {
    return { ok: true, path, language, actions: offered.map(actionJson), ...(await freshnessReport(deps, [path])) };
  }
  const index = chooseAction(offered, apply);
  if (index === undefined) {
    return { error: `no code action "${apply}" here: ${offered.length === 0 ? 'the editor offers none' : `the editor offers ${offered.length}`}\nHint: list them without --apply` };
  }
  // Resolving fills in the edit that providers compute only on demand.
  const action = (await deps.codeActions(path, at.range, kind, index + 1))[index];
  if (action === undefined || action.title !== offered[index].title) return { error: 'the code actions changed while applying; nothing was changed\nHint: ask again' };
  if (action.disabled !== undefined) return { error: `"${inLine(action.title)}" cannot be applied: ${inLine(action.disabled)}` };
  const extra = { action: action.title, ...(action.command === undefined ? {} : { command: action.command.title }) };
  const dryRun = flagParam(p, 'dryRun');
  if (dryRun || action.command === undefined) {
    const done = await finish(deps, action.edit ?? [], dryRun, extra);
    if (dryRun && action.command !== undefined) done['note'] = 'the action also runs a command, whose changes a dry run cannot list';
    return done;
  }
  // A command makes its own edits, to any file: run it only while nothing
  // holds unsaved work, so what it leaves unsaved is what it changed.
  const before = deps.dirtyDocuments();
  if (before.length > 0) {
    return {
      error: `the action runs a command, which may change any file, and ${before.map(inLine).join(', ')} ${before.length === 1 ? 'has' : 'have'} unsaved changes: nothing was changed\nHint: save or revert ${before.length === 1 ? 'it' : 'them'} first (tovi-vscode editors shows the files with unsaved changes)`,
    };
  }
  const done = await finish(deps, action.edit ?? [], false, extra);
  if (done['error'] !== undefined) return done;
  await action.command.run();
  const changedByCommand = deps.dirtyDocuments();
  const unsaved = await saveAll(deps, changedByCommand);
  if (unsaved !== undefined) return { error: `${inLine(unsaved)}: the action's command changed it but it could not be saved` };
  const files = done['files'] as FileChange[];
  const listed = new Set(files.map((f) => f.path));
  const all = [...files, ...changedByCommand.filter((c) => !listed.has(c)).map((c) => ({ path: c, changes: null, edits: [] }))];
  return { ...done, files: all.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : 0)) };
}

// ---- format

export async function format(deps: EditsDeps, p: Params): Promise<Result> {
  const file = await target(deps, p);
  if (file.problem !== undefined) return file.problem;
  const { path } = file;
  const edits = await deps.formatEdits(path);
  if (edits !== undefined) return finish(deps, [{ path, edits }], flagParam(p, 'dryRun'));
  // The editor answers nothing both when its formatter found nothing to change
  // and when no formatter serves the language: the answer cannot tell them apart.
  const language = await deps.languageOf(path);
  const done = await finish(deps, [], flagParam(p, 'dryRun'), { language });
  return { ...done, note: `no formatting changes: ${path} is formatted already, or no formatter serves ${language} files` };
}

/** A project to load, then many files to change and save (the program reads for 70 s). */
export const EDIT_TIMEOUT_MS = 60000;

export function editsRoutes(deps: EditsDeps): Route[] {
  const language = (): number => EDIT_TIMEOUT_MS;
  return [
    { kind: 'json', methods: ['POST'], path: '/rename', verb: 'rename', timeoutMs: language, handle: (p) => rename(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/fix', verb: 'fix', timeoutMs: language, handle: (p) => fix(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/format', verb: 'format', timeoutMs: language, handle: (p) => format(deps, p) },
  ];
}
