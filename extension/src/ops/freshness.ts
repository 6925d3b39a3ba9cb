// Whether the editor's copy of a file is the file on disk. Agents write files
// on disk and then ask the editor; an answer from an older copy is worse than
// none, so every answer says which copy it came from, and a copy without
// unsaved changes is brought up to the disk's bytes before asking.
import * as fs from 'node:fs/promises';

/** The editor's document of a file, when it holds one. */
export interface DocState {
  dirty: boolean;
  text: string;
  /** The editor's language of the document, e.g. `typescript`. */
  languageId: string;
}

export interface DocumentsDeps {
  /** The editor's document of the file; undefined when the editor holds none (it reads the disk when it opens it). */
  document(path: string): DocState | undefined;
  /** The files of every document the editor holds. */
  openDocuments(): string[];
  /** Makes the editor read the file again from disk (only for a document without unsaved changes). */
  reread(path: string): Promise<void>;
}

/** Why the editor's text is not the disk's. */
export type StaleWhy = 'unsaved' | 'disk-changed';

export const WHY_TEXT: Record<StaleWhy, string> = {
  unsaved: 'unsaved changes in the editor',
  'disk-changed': 'the file on disk changed after the editor read it',
};

export type Freshness = { fresh: true } | { fresh: false; why: StaleWhy; reread: boolean };

/**
 * The rule: a file the editor does not hold is fresh (it reads the disk when
 * it opens it); unsaved changes are never overwritten; a clean copy that
 * differs from the disk (or a file gone from disk) may be read again.
 */
export function freshnessOf(doc: DocState | undefined, disk: string | undefined): Freshness {
  if (doc === undefined) return { fresh: true };
  if (doc.dirty) return { fresh: false, why: 'unsaved', reread: false };
  if (disk === undefined) return { fresh: false, why: 'disk-changed', reread: false };
  // The editor keeps a byte order mark out of the text.
  const bytes = disk.startsWith('\uFEFF') ? disk.slice(1) : disk;
  if (doc.text === bytes) return { fresh: true };
  return { fresh: false, why: 'disk-changed', reread: true };
}

async function diskText(path: string): Promise<string | undefined> {
  try {
    return await fs.readFile(path, 'utf8');
  } catch {
    return undefined;
  }
}

export async function freshness(deps: DocumentsDeps, path: string): Promise<Freshness> {
  const doc = deps.document(path);
  return freshnessOf(doc, doc === undefined ? undefined : await diskText(path));
}

/** Brings a clean copy up to the disk's bytes; what is left stale says why. */
export async function bringUpToDate(deps: DocumentsDeps, path: string): Promise<{ fresh: Freshness; reread: boolean }> {
  const before = await freshness(deps, path);
  if (before.fresh || !before.reread) return { fresh: before, reread: false };
  await deps.reread(path);
  return { fresh: await freshness(deps, path), reread: true };
}

/**
 * Brings every clean document the editor holds up to the disk before a
 * question: a language server answers from the editor's copies of open files
 * (and the disk's for the rest), so one stale copy skews answers about others.
 */
export async function syncOpenDocuments(deps: DocumentsDeps): Promise<string[]> {
  const reread: string[] = [];
  for (const path of deps.openDocuments()) if ((await bringUpToDate(deps, path)).reread) reread.push(path);
  return reread;
}

export interface StaleFile {
  path: string;
  why: StaleWhy;
}

/** `fresh` and the files that were not, each once, in the order given. */
export async function freshnessReport(deps: DocumentsDeps, paths: Iterable<string>): Promise<{ fresh: boolean; stale: StaleFile[] }> {
  const stale: StaleFile[] = [];
  for (const path of new Set(paths)) {
    const f = await freshness(deps, path);
    if (!f.fresh) stale.push({ path, why: f.why });
  }
  return { fresh: stale.length === 0, stale };
}
