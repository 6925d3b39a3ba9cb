// The screenshot store behind POST /paste-screenshot: images pasted into a
// code-server terminal arrive here from the browser, are kept as files in the
// container, and their path goes back to be pasted instead.
import { createHash } from 'node:crypto';
import * as fs from 'node:fs';
import * as path from 'node:path';
import type { RawRoute, Route } from '../server/routeTypes';
import { UPLOAD_BODY_LIMIT, sendJson } from '../server/router';

export const SCREENSHOT_DIR = '/tmp/shots';
export const KEEP_COUNT = 20;
export const MAX_AGE_MS = 60 * 60 * 1000;

/** Exact match on the whole media type; anything else is stored as .png. */
const EXTENSIONS: Record<string, string> = {
  'image/png': '.png',
  'image/jpeg': '.jpg',
  'image/webp': '.webp',
  'image/gif': '.gif',
  'image/bmp': '.bmp',
};

export interface PasteStoreDeps {
  /** Store folder; /tmp/shots in the editor, a temporary folder in tests. */
  dir?: string;
  now?: () => number;
}

export interface StoreAnswer {
  status: number;
  body: Record<string, unknown>;
}

export function extensionFor(contentType: string | undefined): string {
  const type = contentType === undefined || contentType === '' ? 'image/png' : contentType;
  return Object.prototype.hasOwnProperty.call(EXTENSIONS, type) ? EXTENSIONS[type] : '.png';
}

function fingerprint(data: Buffer): string {
  return createHash('sha256').update(data).digest('hex');
}

/** Keeps the 20 newest entries that are at most an hour old. */
export function pruneScreenshotStore(dir: string, now: number): void {
  let entries: { file: string; mtimeMs: number }[];
  try {
    entries = fs.readdirSync(dir).map((name) => {
      const file = path.join(dir, name);
      return { file, mtimeMs: fs.statSync(file).mtimeMs };
    });
  } catch {
    return; // a store we cannot list is left as it is
  }
  entries.sort((a, b) => b.mtimeMs - a.mtimeMs);
  entries.forEach((entry, rank) => {
    if (rank >= KEEP_COUNT || now - entry.mtimeMs > MAX_AGE_MS) {
      try {
        fs.unlinkSync(entry.file);
      } catch {
        // skipped: the next upload tries again
      }
    }
  });
}

export function findDuplicateScreenshot(dir: string, body: Buffer): string | undefined {
  let names: string[];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return undefined;
  }
  const wanted = fingerprint(body);
  for (const name of names) {
    const file = path.join(dir, name);
    const data = readSameSizeFile(file, body.length);
    if (data !== undefined && fingerprint(data) === wanted) return file;
  }
  return undefined;
}

/**
 * The bytes of a regular file of exactly `size` bytes, else undefined. The
 * folder lies in /tmp: a FIFO placed there would block the extension host on
 * a plain read, and a big unrelated file is not worth reading.
 */
function readSameSizeFile(file: string, size: number): Buffer | undefined {
  let fd: number | undefined;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const st = fs.fstatSync(fd);
    if (!st.isFile() || st.size !== size) return undefined;
    return fs.readFileSync(fd);
  } catch {
    return undefined; // unreadable entries are not candidates
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

/**
 * Writes a new file named after the time in milliseconds. The file is created
 * exclusively: a second upload in the same millisecond gets "-1", "-2", ...
 * instead of replacing the first one's image.
 */
function writeNewScreenshot(dir: string, now: number, ext: string, body: Buffer): string {
  for (let n = 0; ; n++) {
    const file = path.join(dir, `screenshot-${now}${n === 0 ? '' : `-${n}`}${ext}`);
    try {
      fs.writeFileSync(file, body, { flag: 'wx' });
      return file;
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EEXIST') throw err;
    }
  }
}

export function storePastedScreenshot(body: Buffer, contentType: string | undefined, deps: PasteStoreDeps = {}): StoreAnswer {
  if (body.length === 0) return { status: 400, body: { error: 'empty body' } };
  const dir = path.resolve(deps.dir ?? SCREENSHOT_DIR);
  const now = (deps.now ?? Date.now)();
  try {
    fs.mkdirSync(dir, { recursive: true });
    pruneScreenshotStore(dir, now);
    const duplicate = findDuplicateScreenshot(dir, body);
    if (duplicate !== undefined) return { status: 200, body: { path: duplicate, deduplicated: true } };
    const file = writeNewScreenshot(dir, now, extensionFor(contentType), body);
    return { status: 200, body: { ok: true, path: file } };
  } catch (err) {
    return { status: 500, body: { error: err instanceof Error ? err.message : String(err) } };
  }
}

export function pasteStoreRoutes(deps: PasteStoreDeps = {}): Route[] {
  const route: RawRoute = {
    kind: 'raw',
    methods: ['POST'],
    path: '/paste-screenshot',
    verb: 'paste-screenshot',
    maxBodyBytes: UPLOAD_BODY_LIMIT,
    handle(req, res, body) {
      const answer = storePastedScreenshot(body, req.headers['content-type'], deps);
      sendJson(res, answer.status, answer.body);
      return Promise.resolve();
    },
  };
  return [route];
}
