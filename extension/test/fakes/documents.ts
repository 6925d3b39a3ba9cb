// The editor's documents of files as a fake: a document is the disk's text
// until it is given one of its own (unsaved changes, or an older copy the
// editor has not read again); edits change a document, saving writes it.
import * as fs from 'node:fs';
import type { CallLog } from './callLog';
import type { DocState, DocumentsDeps } from '../../src/ops/freshness';

export interface FakeDocumentsOptions {
  /** Documents with unsaved changes: their text. */
  unsaved?: Record<string, string>;
  /** Clean documents the editor read before the disk changed: their older text, until read again. */
  older?: Record<string, string>;
  /** Documents the editor holds with the disk's text. */
  open?: string[];
}

interface Doc {
  dirty: boolean;
  /** Undefined: the disk's text. */
  text?: string;
}

export class FakeDocuments implements DocumentsDeps {
  private readonly docs = new Map<string, Doc>();

  constructor(private readonly log: CallLog, opts: FakeDocumentsOptions = {}) {
    for (const path of opts.open ?? []) this.docs.set(path, { dirty: false });
    for (const [path, text] of Object.entries(opts.older ?? {})) this.docs.set(path, { dirty: false, text });
    for (const [path, text] of Object.entries(opts.unsaved ?? {})) this.docs.set(path, { dirty: true, text });
  }

  document(path: string): DocState | undefined {
    const doc = this.docs.get(path);
    if (doc === undefined) return undefined;
    return { dirty: doc.dirty, text: doc.text ?? fs.readFileSync(path, 'utf8'), languageId: languageOf(path) };
  }

  openDocuments(): string[] {
    return [...this.docs.keys()];
  }

  async reread(path: string): Promise<void> {
    this.log.record('reread', path);
    const doc = this.docs.get(path);
    if (doc !== undefined && !doc.dirty) doc.text = undefined;
  }

  /** The editor's text, opening the document as the editor does when asked about a file. */
  text(path: string): string {
    if (!this.docs.has(path)) this.docs.set(path, { dirty: false });
    return this.document(path)?.text ?? '';
  }

  edit(path: string, text: string): void {
    this.docs.set(path, { dirty: true, text });
  }

  save(path: string): void {
    const doc = this.docs.get(path);
    if (doc === undefined || !doc.dirty) return;
    fs.writeFileSync(path, doc.text ?? '');
    this.docs.set(path, { dirty: false });
  }

  dirty(): string[] {
    return [...this.docs].filter(([, d]) => d.dirty).map(([p]) => p);
  }
}

export function languageOf(path: string): string {
  const ext = path.slice(path.lastIndexOf('.') + 1);
  return ({ ts: 'typescript', js: 'javascript', json: 'json', md: 'markdown', py: 'python' } as Record<string, string>)[ext] ?? 'plaintext';
}
