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

/** The signatures of the formats above: the route stores images and nothing else. */
const SIGNATURES: Buffer[] = [
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), // PNG
  Buffer.from([0xff, 0xd8, 0xff]), // JPEG
  Buffer.from('GIF87a'),
  Buffer.from('GIF89a'),
  Buffer.from('BM'),
];

/** Whether the bytes begin as one of the image formats the store keeps. */
export function looksLikeImage(data: Buffer): boolean {
  if (SIGNATURES.some((sig) => data.length >= sig.length && data.subarray(0, sig.length).equals(sig))) return true;
  // WebP: a RIFF container whose form type is WEBP.
  return data.length >= 12 && data.toString('latin1', 0, 4) === 'RIFF' && data.toString('latin1', 8, 12) === 'WEBP';
}

function fingerprint(data: Buffer): string {
  return createHash('sha256').update(data).digest('hex');
}

/** The names this store gives its files; nothing else in the folder is ever deleted. */
const SCREENSHOT_NAME = /^screenshot-\d+(-\d+)?\.(png|jpg|webp|gif|bmp)$/;

/**
 * Makes sure the store folder is ours, creating it (mode 700) when absent. A
 * fixed name in /tmp can be taken by anyone first: a symbolic link would
 * point pruning at another folder's files, so it is refused, as is a folder
 * of another user. Throws, naming the folder, when it cannot be used.
 */
export function openScreenshotStore(dir: string): void {
  let st: fs.Stats;
  try {
    st = fs.lstatSync(dir);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'ENOENT') throw err;
    fs.mkdirSync(path.dirname(dir), { recursive: true });
    try {
      fs.mkdirSync(dir, { mode: 0o700 });
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code !== 'EEXIST') throw e;
    }
    st = fs.lstatSync(dir);
  }
  if (st.isSymbolicLink()) throw new Error(`screenshot store ${dir} is a symbolic link: refusing to use it`);
  if (!st.isDirectory()) throw new Error(`screenshot store ${dir} is not a folder: refusing to use it`);
  const uid = process.getuid?.();
  if (uid !== undefined && st.uid !== uid) {
    throw new Error(`screenshot store ${dir} belongs to user ${st.uid}, not to this user (${uid}): refusing to use it`);
  }
  // Ours, made wider by someone (or an older version): only we read the images.
  // In sticky /tmp no other user can swap the folder between the check and this.
  if ((st.mode & 0o077) !== 0) fs.chmodSync(dir, st.mode & 0o700);
}

/** Keeps the 20 newest screenshots that are at most an hour old. */
export function pruneScreenshotStore(dir: string, now: number): void {
  const entries: { file: string; mtimeMs: number }[] = [];
  try {
    for (const name of fs.readdirSync(dir)) {
      if (!SCREENSHOT_NAME.test(name)) continue;
      const file = path.join(dir, name);
      // lstat: a link named like a screenshot is not one, whatever it points to.
      const st = fs.lstatSync(file);
      if (st.isFile()) entries.push({ file, mtimeMs: st.mtimeMs });
    }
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

/**
 * Fingerprints of the files seen, by path, with the size and modification
 * time they had: each stored image is read and hashed once, not on every
 * upload (uploads come without the secret, so anyone on the machine could
 * otherwise make each one re-read twenty large files on the host's thread).
 */
const fingerprints = new Map<string, { size: number; mtimeMs: number; hash: string }>();
const FINGERPRINTS_KEPT = 256;

function remember(file: string, size: number, mtimeMs: number, hash: string): void {
  if (fingerprints.size >= FINGERPRINTS_KEPT) fingerprints.clear();
  fingerprints.set(file, { size, mtimeMs, hash });
}

export function findDuplicateScreenshot(dir: string, body: Buffer, wanted = fingerprint(body)): string | undefined {
  let names: string[];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return undefined;
  }
  for (const name of names) {
    const file = path.join(dir, name);
    if (sameSizeFingerprint(file, body.length) === wanted) return file;
  }
  return undefined;
}

/**
 * The fingerprint of a regular file of exactly `size` bytes, else undefined.
 * The folder lies in /tmp: a FIFO placed there would block the extension
 * host on a plain read, and a big unrelated file is not worth reading.
 */
function sameSizeFingerprint(file: string, size: number): string | undefined {
  let fd: number | undefined;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    const st = fs.fstatSync(fd);
    if (!st.isFile() || st.size !== size) return undefined;
    const known = fingerprints.get(file);
    if (known !== undefined && known.size === st.size && known.mtimeMs === st.mtimeMs) return known.hash;
    const hash = fingerprint(fs.readFileSync(fd));
    remember(file, st.size, st.mtimeMs, hash);
    return hash;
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
      // Only this user reads the images (mode 600 from the first byte).
      fs.writeFileSync(file, body, { flag: 'wx', mode: 0o600 });
      return file;
    } catch (err) {
      if ((err as NodeJS.ErrnoException).code !== 'EEXIST') throw err;
    }
  }
}

export function storePastedScreenshot(body: Buffer, contentType: string | undefined, deps: PasteStoreDeps = {}): StoreAnswer {
  if (body.length === 0) return { status: 400, body: { error: 'empty body' } };
  // Open without the window's secret (the page cannot hold one): it keeps images only.
  if (!looksLikeImage(body)) return { status: 415, body: { error: 'not an image: PNG, JPEG, WebP, GIF or BMP expected' } };
  const dir = path.resolve(deps.dir ?? SCREENSHOT_DIR);
  const now = (deps.now ?? Date.now)();
  try {
    openScreenshotStore(dir);
    pruneScreenshotStore(dir, now);
    const hash = fingerprint(body);
    const duplicate = findDuplicateScreenshot(dir, body, hash);
    if (duplicate !== undefined) return { status: 200, body: { path: duplicate, deduplicated: true } };
    const file = writeNewScreenshot(dir, now, extensionFor(contentType), body);
    // Hashed already: the next upload's search need not read it back.
    const st = fs.statSync(file);
    remember(file, st.size, st.mtimeMs, hash);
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
