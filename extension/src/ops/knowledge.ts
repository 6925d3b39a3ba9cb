// What the editor's language features know: problems, symbols, definitions,
// references, hovers, the open tabs and the selection. The editor hands over
// 0-based ranges; every answer carries 1-based lines and columns, converted
// here and nowhere else.
import * as fs from 'node:fs/promises';
import type { Params, Result, Route } from '../server/routeTypes';
import { missing, numberParam, requiredText } from '../server/params';
import { inLine } from '../server/outsideText';
import { bringUpToDate, freshnessReport, syncOpenDocuments, type DocumentsDeps } from './freshness';

export interface RawPosition {
  line: number;
  character: number;
}
export interface RawRange {
  start: RawPosition;
  end: RawPosition;
}
export interface RawDiagnostic {
  range: RawRange;
  /** 0 error, 1 warning, 2 information, 3 hint. */
  severity: number;
  message: string;
  source?: string;
  /** A number, a string or `{value, target}`, as the editor keeps it. */
  code?: unknown;
}
export interface RawLocation {
  path: string;
  range: RawRange;
}
export interface RawSymbol {
  name: string;
  /** The editor's SymbolKind number. */
  kind: number;
  detail?: string;
  containerName?: string;
  /** Workspace symbols only: where it is. */
  path?: string;
  range: RawRange;
  children?: RawSymbol[];
}
export interface RawTab {
  /** File path, or the URI text of a non-file document; undefined for tabs without a document. */
  path?: string;
  label: string;
  dirty: boolean;
  /** The active tab of the active group. */
  active: boolean;
  /** Shown in its group (its group's active tab). */
  visible: boolean;
  /** A new document for `path` that saving creates: the file does not exist yet. */
  untitled?: boolean;
  group: number;
  /** What the editor showing it has on screen (visible tabs only). */
  visibleRanges: RawRange[];
}
export interface RawActiveEditor {
  path: string;
  /** As for a tab: the file does not exist yet. */
  untitled?: boolean;
  selections: { range: RawRange; text: string }[];
}

export interface Disposable {
  dispose(): void;
}

/** What these operations need from the editor. */
export interface KnowledgeDeps extends DocumentsDeps {
  /** Every file's problems as the editor holds them. */
  diagnostics(): { path: string; items: RawDiagnostic[] }[];
  /** Called with the paths whose problems changed. */
  onDiagnosticsChange(listener: (paths: string[]) => void): Disposable;
  /** Shows the file in a preview tab without taking the keyboard focus. */
  showInBackground(path: string): Promise<void>;
  closeTab(path: string): Promise<void>;
  /** The editor's text of the file, by line (unsaved changes included). */
  documentLines(path: string): Promise<string[]>;
  documentSymbols(path: string): Promise<RawSymbol[]>;
  workspaceSymbols(query: string): Promise<RawSymbol[]>;
  definitions(path: string, at: RawPosition): Promise<RawLocation[]>;
  references(path: string, at: RawPosition): Promise<RawLocation[]>;
  /** Each hover part as Markdown. */
  hovers(path: string, at: RawPosition): Promise<string[]>;
  tabs(): RawTab[];
  activeEditor(): RawActiveEditor | undefined;
}

// ---- ranges: the one place 0-based becomes 1-based

export interface Span {
  line: number;
  column: number;
  endLine: number;
  endColumn: number;
}

export function toSpan(r: RawRange): Span {
  return { line: r.start.line + 1, column: r.start.character + 1, endLine: r.end.line + 1, endColumn: r.end.character + 1 };
}

// ---- problems

export const SEVERITIES = ['error', 'warning', 'info', 'hint'] as const;
export type Severity = (typeof SEVERITIES)[number];

export interface Problem extends Span {
  path: string;
  severity: Severity;
  message: string;
  source: string | null;
  code: string | null;
}

function codeText(code: unknown): string | null {
  if (typeof code === 'string' || typeof code === 'number') return String(code);
  if (code !== null && typeof code === 'object' && 'value' in code) return codeText((code as { value: unknown }).value);
  return null;
}

/** Problems under any of `paths` (a file, or a folder and what it holds), sorted by path and position. */
export function collectProblems(all: { path: string; items: RawDiagnostic[] }[], paths: string[] | undefined): Problem[] {
  const wanted = (p: string): boolean => paths === undefined || paths.some((w) => p === w || p.startsWith(w.endsWith('/') ? w : `${w}/`));
  const out: Problem[] = [];
  for (const file of all) {
    if (!wanted(file.path)) continue;
    for (const d of file.items) {
      out.push({
        path: file.path,
        ...toSpan(d.range),
        severity: SEVERITIES[d.severity] ?? 'error',
        message: d.message,
        source: d.source ?? null,
        code: codeText(d.code),
      });
    }
  }
  return out.sort((a, b) => (a.path < b.path ? -1 : a.path > b.path ? 1 : a.line - b.line || a.column - b.column));
}

/** How long the problems of the waited-for files must stay unchanged to count as settled. */
export const QUIET_MS = 1500;
/**
 * How long, once the language server answers for the files, a file just
 * opened (or read again) may stay without a report before its check counts as
 * finished without problems: a server need not report a file that has none.
 * At least as long as the server took to answer: a server slow to load the
 * project (a busy machine) is as slow to send the problems that follow, and
 * a file with a type error must never read as clean.
 */
export const FIRST_REPORT_MS = 2000;

/**
 * Waits until no problem of `paths` has changed for `quietMs` after `ready`,
 * or `limitMs` passed. A file the editor just opened has no problems yet: it
 * must see its first report, or `firstReportMs` of silence after `ready`,
 * before its silence counts.
 */
export function settle(
  deps: KnowledgeDeps,
  paths: string[],
  fresh: string[],
  limitMs: number,
  quietMs = QUIET_MS,
  ready: Promise<unknown> = Promise.resolve(),
  firstReportMs = FIRST_REPORT_MS,
): Promise<boolean> {
  const asked = Date.now();
  return new Promise((resolve) => {
    const waiting = new Set(fresh);
    let quiet: NodeJS.Timeout | undefined;
    let firstReport: NodeJS.Timeout | undefined;
    let started = false;
    let done = false;
    const finish = (settled: boolean): void => {
      if (done) return;
      done = true;
      clearTimeout(quiet);
      clearTimeout(firstReport);
      clearTimeout(limit);
      sub.dispose();
      resolve(settled);
    };
    const restart = (): void => {
      clearTimeout(quiet);
      if (started && waiting.size === 0) quiet = setTimeout(() => finish(true), quietMs);
    };
    const limit = setTimeout(() => finish(false), limitMs);
    const sub = deps.onDiagnosticsChange((changed) => {
      if (!changed.some((c) => paths.includes(c))) return;
      for (const c of changed) waiting.delete(c);
      restart();
    });
    const go = (): void => {
      started = true;
      if (waiting.size > 0) {
        firstReport = setTimeout(
          () => {
            waiting.clear();
            restart();
          },
          Math.max(firstReportMs, Date.now() - asked),
        );
      }
      restart();
    };
    ready.then(go, go);
  });
}

export async function isFile(path: string): Promise<boolean | undefined> {
  try {
    return (await fs.stat(path)).isFile();
  } catch {
    return undefined;
  }
}

export function noSuchFile(path: string): Result {
  return { error: `no such file: ${path}` };
}

/** The paths asked for; undefined for every file, null when the member is not a list of paths. */
function pathList(p: Params): string[] | undefined | null {
  const v = p['paths'];
  if (v === undefined || v === null || (Array.isArray(v) && v.length === 0)) return undefined;
  if (!Array.isArray(v) || !v.every((x) => typeof x === 'string' && x !== '')) return null;
  return v as string[];
}

/**
 * How long a plain `diagnostics FILE` checks a named file that no tab shows
 * (or whose text was just read again from disk): the language server may hold
 * nothing for it, and "no problems" would be a guess.
 */
export const CHECK_SEC = 10;

export async function diagnostics(deps: KnowledgeDeps, p: Params): Promise<Result> {
  const paths = pathList(p);
  if (paths === null) return { error: '"paths" must be a list of paths' };
  for (const path of paths ?? []) {
    if ((await isFile(path)) === undefined) return noSuchFile(path);
  }
  const asked = numberParam(p, 'wait', 0, 0, MAX_WAIT_SEC);
  const found = (): Problem[] => collectProblems(deps.diagnostics(), paths);
  const reread = await syncOpenDocuments(deps);
  if (paths === undefined) return { ok: true, diagnostics: found(), ...(await freshnessReport(deps, found().map((d) => d.path))) };
  const files: string[] = [];
  for (const path of paths) {
    if (!(await isFile(path))) continue;
    files.push(path);
    if ((await bringUpToDate(deps, path)).reread) reread.push(path);
  }
  const shown = new Set(deps.tabs().map((t) => t.path));
  const unchecked = files.filter((f) => !shown.has(f) || reread.includes(f));
  const waitSec = asked > 0 ? asked : unchecked.length > 0 ? CHECK_SEC : 0;
  const report = async (settled?: boolean): Promise<Result> => ({
    ok: true,
    diagnostics: found(),
    ...(settled === undefined ? {} : { settled }),
    checked: asked > 0 ? files : unchecked,
    ...(await freshnessReport(deps, [...files, ...found().map((d) => d.path)])),
  });
  if (waitSec === 0) return report();
  // Only what --wait names is waited for; otherwise only the files without a check.
  const waited = asked > 0 ? files : unchecked;
  // Read before closing: a closed file's problems are dropped by its language server.
  return whileChecked(deps, waited, unchecked, waitSec, (settled) => report(settled));
}

/**
 * Runs `then` once the problems of `files` have settled (or `waitSec` ran
 * out), with every file shown in a tab meanwhile: TypeScript reports problems
 * only for files shown in a tab, and drops them when the tab closes. Files
 * in `unchecked` must get their first report first. Tabs opened here are
 * closed afterwards.
 */
export async function whileChecked<T>(
  deps: KnowledgeDeps,
  files: string[],
  unchecked: string[],
  waitSec: number,
  then: (settled: boolean) => Promise<T>,
): Promise<T> {
  const shown = new Set(deps.tabs().map((t) => t.path));
  const toShow = files.filter((f) => !shown.has(f));
  const opened: string[] = [];
  let shownAll: () => void = () => undefined;
  const shownNow = new Promise<void>((resolve) => (shownAll = resolve));
  // A language server answers once it has loaded the project; its problems follow soon after.
  // Symbols, hovers, definitions may come from a syntax-only server (TypeScript has one) long
  // before; references need the whole project.
  const start = { line: 0, character: 0 };
  const ready = shownNow.then(() => Promise.allSettled(files.flatMap((f) => [deps.documentSymbols(f), deps.references(f, start)])));
  const waiting = settle(deps, files, unchecked, waitSec * 1000, QUIET_MS, ready);
  try {
    for (const f of toShow) {
      await deps.showInBackground(f);
      opened.push(f);
    }
    shownAll();
    return await then(await waiting);
  } finally {
    for (const f of opened) await deps.closeTab(f);
  }
}

export const MAX_WAIT_SEC = 600;
/** Room for the answer after the wait. */
export const WAIT_MARGIN_MS = 5000;
/** Language servers may first have to load the project. */
export const LANGUAGE_TIMEOUT_MS = 15000;

// ---- positions

/** Where a position points, checked against the editor's text; a usage problem otherwise. */
export async function positionOf(deps: Pick<KnowledgeDeps, 'documentLines'>, p: Params): Promise<{ path: string; at: RawPosition; problem?: undefined } | { problem: Result }> {
  const path = requiredText(p, 'path');
  if (path === undefined) return { problem: missing('path') };
  const line = p['line'];
  const column = p['column'];
  if (!Number.isInteger(line) || !Number.isInteger(column) || (line as number) < 1 || (column as number) < 1) {
    return { problem: { error: '"line" and "column" must be whole numbers from 1' } };
  }
  if (!(await isFile(path))) return { problem: noSuchFile(path) };
  const lines = await deps.documentLines(path);
  const l = line as number;
  const c = column as number;
  const where = `${path}:${l}:${c}`;
  if (l > lines.length) {
    return { problem: { ok: false, badPosition: `${where}: line ${l} is past the end (the file has ${lines.length} line${lines.length === 1 ? '' : 's'})` } };
  }
  const length = (lines[l - 1] ?? '').length;
  if (c > length + 1) {
    return { problem: { ok: false, badPosition: `${where}: column ${c} is past the end of the line (${length} character${length === 1 ? '' : 's'})` } };
  }
  return { path, at: { line: l - 1, character: c - 1 } };
}

/** Each location with the text of its line (read once per file). */
async function described(deps: KnowledgeDeps, locations: RawLocation[]): Promise<Result[]> {
  const files = new Map<string, Promise<string[]>>();
  const linesOf = (path: string): Promise<string[]> => {
    let got = files.get(path);
    if (got === undefined) {
      got = deps.documentLines(path).catch(() => []);
      files.set(path, got);
    }
    return got;
  };
  const out: Result[] = [];
  for (const loc of locations) {
    const lines = await linesOf(loc.path);
    out.push({ path: loc.path, ...toSpan(loc.range), text: (lines[loc.range.start.line] ?? '').trim() });
  }
  return out;
}

function byPlace(a: RawLocation, b: RawLocation): number {
  return a.path < b.path ? -1 : a.path > b.path ? 1 : a.range.start.line - b.range.start.line || a.range.start.character - b.range.start.character;
}

export const DEFAULT_MAX = 100;
const MAX_CAP = 100000;

/** The position, asked after every clean document was brought up to the disk. */
async function freshPosition(deps: KnowledgeDeps, p: Params): ReturnType<typeof positionOf> {
  await syncOpenDocuments(deps);
  return positionOf(deps, p);
}

export async function definition(deps: KnowledgeDeps, p: Params): Promise<Result> {
  const pos = await freshPosition(deps, p);
  if (pos.problem !== undefined) return pos.problem;
  const found = (await deps.definitions(pos.path, pos.at)).sort(byPlace);
  return { ok: true, locations: await described(deps, found), ...(await freshnessReport(deps, [pos.path, ...found.map((l) => l.path)])) };
}

export async function references(deps: KnowledgeDeps, p: Params): Promise<Result> {
  const pos = await freshPosition(deps, p);
  if (pos.problem !== undefined) return pos.problem;
  const max = numberParam(p, 'max', DEFAULT_MAX, 1, MAX_CAP);
  const found = (await deps.references(pos.path, pos.at)).sort(byPlace);
  const shown = found.slice(0, max);
  return {
    ok: true,
    locations: await described(deps, shown),
    total: found.length,
    truncated: found.length > max,
    ...(await freshnessReport(deps, [pos.path, ...shown.map((l) => l.path)])),
  };
}

/** Hover Markdown as plain text: code fences dropped (their code kept), escapes undone. */
export function plainHover(markdown: string): string {
  return markdown
    .split('\n')
    .filter((l) => !/^\s*```/.test(l))
    .join('\n')
    .replace(/&nbsp;/g, ' ')
    .replace(/\\([\\`*_{}[\]()#+\-.!<>|])/g, '$1')
    .replace(/\n{3,}/g, '\n\n')
    .trim();
}

export async function hover(deps: KnowledgeDeps, p: Params): Promise<Result> {
  const pos = await freshPosition(deps, p);
  if (pos.problem !== undefined) return pos.problem;
  const parts = (await deps.hovers(pos.path, pos.at)).map(plainHover).filter((t) => t !== '');
  return { ok: true, text: parts.join('\n\n'), contents: parts, ...(await freshnessReport(deps, [pos.path])) };
}

// ---- symbols

const SYMBOL_KINDS = [
  'file', 'module', 'namespace', 'package', 'class', 'method', 'property', 'field', 'constructor', 'enum',
  'interface', 'function', 'variable', 'constant', 'string', 'number', 'boolean', 'array', 'object', 'key',
  'null', 'enum member', 'struct', 'event', 'operator', 'type parameter',
];

export function kindName(kind: number): string {
  return SYMBOL_KINDS[kind] ?? 'symbol';
}

interface SymbolNode {
  name: string;
  kind: string;
  detail: string | null;
  line: number;
  endLine: number;
  children: SymbolNode[];
}

/** The tree in source order, cut after `max` symbols (counted in reading order). */
export function symbolTree(raw: RawSymbol[], max: number): { symbols: SymbolNode[]; total: number } {
  let total = 0;
  const walk = (list: RawSymbol[]): SymbolNode[] => {
    const out: SymbolNode[] = [];
    const ordered = [...list].sort((a, b) => a.range.start.line - b.range.start.line || a.range.start.character - b.range.start.character);
    for (const s of ordered) {
      total++;
      if (total > max) {
        walk(s.children ?? []);
        continue;
      }
      const span = toSpan(s.range);
      out.push({ name: s.name, kind: kindName(s.kind), detail: s.detail || null, line: span.line, endLine: span.endLine, children: walk(s.children ?? []) });
    }
    return out;
  };
  const symbols = walk(raw);
  return { symbols, total };
}

export async function symbols(deps: KnowledgeDeps, p: Params): Promise<Result> {
  const max = numberParam(p, 'max', DEFAULT_MAX, 1, MAX_CAP);
  const query = p['query'];
  await syncOpenDocuments(deps);
  if (typeof query === 'string') {
    const found = (await deps.workspaceSymbols(query)).sort((a, b) => byPlace({ path: a.path ?? '', range: a.range }, { path: b.path ?? '', range: b.range }));
    const shown = found.slice(0, max).map((s) => ({
      name: s.name,
      kind: kindName(s.kind),
      container: s.containerName || null,
      path: s.path ?? null,
      ...toSpan(s.range),
    }));
    const used = shown.flatMap((s) => (s.path === null ? [] : [s.path]));
    return { ok: true, query, symbols: shown, total: found.length, truncated: found.length > max, ...(await freshnessReport(deps, used)) };
  }
  const path = requiredText(p, 'path');
  if (path === undefined) return missing('path');
  if (!(await isFile(path))) return noSuchFile(path);
  const tree = symbolTree(await deps.documentSymbols(path), max);
  return { ok: true, path, symbols: tree.symbols, total: tree.total, truncated: tree.total > max, ...(await freshnessReport(deps, [path])) };
}

// ---- tabs and the selection

export function editors(deps: KnowledgeDeps): Result {
  const tabs = deps.tabs().map((t) => ({
    path: t.path ?? null,
    label: t.label,
    dirty: t.dirty,
    active: t.active,
    visible: t.visible,
    untitled: t.untitled === true,
    group: t.group + 1,
    visibleRanges: t.visibleRanges.map((r) => ({ line: r.start.line + 1, endLine: r.end.line + 1 })),
  }));
  return { ok: true, tabs };
}

export const NO_ACTIVE_EDITOR = 'no active editor: no text file has the focus in VS Code\nHint: tovi-vscode open PATH';

export function selection(deps: KnowledgeDeps): Result {
  const active = deps.activeEditor();
  if (active === undefined) {
    // Say what `editors` calls active, so the two answers tell one story.
    const tab = deps.tabs().find((t) => t.active);
    if (tab === undefined) return { error: NO_ACTIVE_EDITOR };
    return { error: `no active text editor: the active tab, ${inLine(tab.path ?? tab.label)}, shows no text (a file that could not be read, or not a text file)\nHint: tovi-vscode open PATH` };
  }
  const selections = active.selections.map((s) => ({ ...toSpan(s.range), text: s.text, empty: s.text === '' && s.range.start.line === s.range.end.line && s.range.start.character === s.range.end.character }));
  return { ok: true, path: active.path, untitled: active.untitled === true, selections };
}

export function knowledgeRoutes(deps: KnowledgeDeps): Route[] {
  const language = (): number => LANGUAGE_TIMEOUT_MS;
  return [
    {
      kind: 'json',
      methods: ['POST'],
      path: '/diagnostics',
      verb: 'diagnostics',
      // Named files without a current check are checked first, for up to CHECK_SEC.
      timeoutMs: (p) => {
        const named = Array.isArray(p['paths']) && p['paths'].length > 0;
        return Math.max(numberParam(p, 'wait', 0, 0, MAX_WAIT_SEC), named ? CHECK_SEC : 0) * 1000 + WAIT_MARGIN_MS;
      },
      handle: (p) => diagnostics(deps, p),
    },
    { kind: 'json', methods: ['POST'], path: '/symbols', verb: 'symbols', timeoutMs: language, handle: (p) => symbols(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/definition', verb: 'definition', timeoutMs: language, handle: (p) => definition(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/references', verb: 'references', timeoutMs: language, handle: (p) => references(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/hover', verb: 'hover', timeoutMs: language, handle: (p) => hover(deps, p) },
    { kind: 'json', methods: ['GET'], path: '/editors', verb: 'editors', handle: async () => editors(deps) },
    { kind: 'json', methods: ['GET'], path: '/selection', verb: 'selection', handle: async () => selection(deps) },
  ];
}
