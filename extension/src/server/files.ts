// Where the extension keeps its side files, and how they are written. The
// port file and the registry entries hold the window's secret, and the queue
// holds what agents exchange: the folders are 0700 and every file is 0600
// from its first byte, in a folder that must be this user's own.
import * as fs from 'node:fs';
import * as path from 'node:path';
import { processExists } from '../contextTracker/sessionRegistry';

export const PRIVATE_FOLDER_MODE = 0o700;
export const PRIVATE_FILE_MODE = 0o600;

export interface BridgeFiles {
  dataDir: string;
  portFile: string;
  queueFile: string;
}

/** Paths under the home folder of the user the extension host runs as. */
export function bridgeFiles(home: string): BridgeFiles {
  const dataDir = path.join(home, '.local', 'share', 'tovi-vscode');
  return {
    dataDir,
    portFile: path.join(dataDir, 'port.json'),
    queueFile: path.join(dataDir, 'queue.json'),
  };
}

/** The window registry's folder: one entry per extension host. */
export function windowsDir(dataDir: string): string {
  return path.join(dataDir, 'windows');
}

function ownUid(): number | undefined {
  return process.geteuid?.();
}

/**
 * Why nothing may be written into `dir`, or null. A link could point the
 * writes anywhere, and a folder of another user is theirs to read and
 * replace: both are refused. A missing folder throws ENOENT.
 */
export function folderRefusal(dir: string): string | null {
  const st = fs.lstatSync(dir);
  if (st.isSymbolicLink()) return `${dir} is a symbolic link`;
  if (!st.isDirectory()) return `${dir} is not a folder`;
  const uid = ownUid();
  if (uid !== undefined && st.uid !== uid) return `${dir} belongs to user ${st.uid}, not to this user (${uid})`;
  return null;
}

/**
 * Makes `dir` a folder of this user with mode 0700: created when missing
 * (umask aside), narrowed when wider. Returns why it cannot be, or null.
 */
export function makePrivateFolder(dir: string): string | null {
  let refused: string | null;
  try {
    refused = folderRefusal(dir);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'ENOENT') return `${dir}: ${(err as Error).message}`;
    try {
      fs.mkdirSync(dir, { recursive: true, mode: PRIVATE_FOLDER_MODE });
      refused = folderRefusal(dir);
    } catch (e) {
      return `${dir}: ${(e as Error).message}`;
    }
  }
  if (refused !== null) return refused;
  try {
    // Through a descriptor that cannot follow a link put there meanwhile.
    const fd = fs.openSync(dir, fs.constants.O_RDONLY | fs.constants.O_DIRECTORY | fs.constants.O_NOFOLLOW);
    try {
      if ((fs.fstatSync(fd).mode & 0o777) !== PRIVATE_FOLDER_MODE) fs.fchmodSync(fd, PRIVATE_FOLDER_MODE);
    } finally {
      fs.closeSync(fd);
    }
  } catch (err) {
    return `${dir}: ${(err as Error).message}`;
  }
  return null;
}

/** Narrows a regular file of ours to 0600; anything else is left alone. */
function narrowFile(file: string): void {
  let fd: number | undefined;
  try {
    fd = fs.openSync(file, fs.constants.O_RDONLY | fs.constants.O_NOFOLLOW | fs.constants.O_NONBLOCK);
    const st = fs.fstatSync(fd);
    if (st.isFile() && st.uid === ownUid() && (st.mode & 0o777 & ~PRIVATE_FILE_MODE) !== 0) fs.fchmodSync(fd, PRIVATE_FILE_MODE);
  } catch {
    // missing, a link, or not ours: nothing to narrow
  } finally {
    if (fd !== undefined) fs.closeSync(fd);
  }
}

/**
 * Readies the data folder and the registry folder before anything is
 * written: 0700, this user's own, no links. Files an older version left
 * readable to others are narrowed to 0600. Returns why the folders cannot
 * be used (then nothing may be read from or written there), or null.
 */
export function prepareDataFolders(files: BridgeFiles): string | null {
  const refused = makePrivateFolder(files.dataDir) ?? makePrivateFolder(windowsDir(files.dataDir));
  if (refused !== null) return refused;
  const dir = windowsDir(files.dataDir);
  let entries: string[] = [];
  try {
    entries = fs.readdirSync(dir).map((name) => path.join(dir, name));
  } catch {
    // emptied or gone meanwhile: nothing to narrow
  }
  for (const file of [files.portFile, files.queueFile, ...entries]) narrowFile(file);
  return null;
}

let tempCounter = 0;

/** ".<name>.<pid>.<n>.tmp" beside the file: the pid says whose write it was. */
function nextTempPath(file: string): string {
  tempCounter += 1;
  return path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${tempCounter}.tmp`);
}

function removeQuietly(file: string): void {
  try {
    fs.unlinkSync(file);
  } catch {
    // never created, or already gone
  }
}

/**
 * Removes the temporary files that writes of `file` left behind when their
 * process was killed mid-write. Another live host may be writing its own
 * right now: only ours and those of processes that are gone are removed.
 * Returns how many went.
 */
export function removeStaleTempFiles(file: string): number {
  const dir = path.dirname(file);
  const prefix = `.${path.basename(file)}.`;
  let names: string[];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return 0;
  }
  let removed = 0;
  for (const name of names) {
    if (!name.startsWith(prefix) || !name.endsWith('.tmp')) continue;
    const m = /^(\d+)\.\d+$/.exec(name.slice(prefix.length, -'.tmp'.length));
    if (m === null) continue;
    const pid = Number(m[1]);
    if (pid !== process.pid && processExists(pid)) continue;
    const temp = path.join(dir, name);
    try {
      if (!fs.lstatSync(temp).isFile()) continue;
      fs.unlinkSync(temp);
      removed++;
    } catch {
      // gone already
    }
  }
  return removed;
}

/**
 * Removes a side file while it still names `pid`, as a host does with its own
 * on the way out. A folder that is not ours, and a link, are left alone.
 */
export function removeFileOfPid(file: string, pid: number): void {
  try {
    if (folderRefusal(path.dirname(file)) !== null || !fs.lstatSync(file).isFile()) return;
    const record: unknown = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (record !== null && typeof record === 'object' && (record as { pid?: unknown }).pid === pid) fs.unlinkSync(file);
  } catch {
    // unreadable or already gone: leave it
  }
}

/**
 * Writes a file whole: into a temporary file beside it, then renamed over the
 * old one. A crash of the host or a full disk leaves the last good file.
 * No fsync: once renamed, the file outlives the process however it is killed;
 * only a power loss could take the last write back, and guarding against that
 * would cost milliseconds per write.
 * Throws on failure (after removing the temporary file).
 */
export function writeWholeFileSync(file: string, text: string): void {
  const temp = nextTempPath(file);
  try {
    writeTempSync(file, temp, [Buffer.from(text)]);
    fs.renameSync(temp, file);
  } catch (err) {
    removeQuietly(temp);
    throw err;
  }
}

/**
 * The same without holding up the host. A temporary file of up to
 * `syncBytes` is written at once (a fraction of a millisecond, against three
 * hand-offs to the thread pool); a larger one in the background, from the
 * chunks as they are, with no joined copy. The rename always runs in the
 * background: over an existing file, ext4 starts writing the data out there.
 */
export async function writeWholeFile(file: string, chunks: Buffer[], syncBytes = 0): Promise<void> {
  const temp = nextTempPath(file);
  let size = 0;
  for (const c of chunks) size += c.length;
  try {
    if (size <= syncBytes) writeTempSync(file, temp, chunks);
    else await writeTemp(file, temp, chunks);
    await fs.promises.rename(temp, file);
  } catch (err) {
    removeQuietly(temp);
    throw err;
  }
}

/*
 * Both create the temporary file (and the folder, when missing) and write all
 * the chunks. A write that stops short without an error (the disk filled up
 * midway) is repeated for the rest, so it ends in the error that stopped it.
 * The temporary file is created 0600, never through an existing name or link,
 * in a folder that must be ours (checked on every write: a refused data
 * folder gets nothing).
 */

/** Throws unless `file`'s folder is ours to write in; a missing one is created 0700. */
function checkFolder(file: string): void {
  const dir = path.dirname(file);
  let refused: string | null;
  try {
    refused = folderRefusal(dir);
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'ENOENT') throw err;
    refused = makePrivateFolder(dir);
  }
  if (refused !== null) throw new Error(`not written: ${refused}`);
}

function writeTempSync(file: string, temp: string, chunks: Buffer[]): void {
  checkFolder(file);
  const fd = fs.openSync(temp, 'wx', PRIVATE_FILE_MODE);
  try {
    for (let rest = nonEmpty(chunks); rest.length > 0; ) {
      const written = fs.writevSync(fd, rest);
      if (written === 0) throw new Error(`no progress writing ${temp}`);
      rest = skipBytes(rest, written);
    }
  } catch (err) {
    fs.closeSync(fd);
    throw err;
  }
  fs.closeSync(fd);
}

async function writeTemp(file: string, temp: string, chunks: Buffer[]): Promise<void> {
  checkFolder(file);
  const handle = await fs.promises.open(temp, 'wx', PRIVATE_FILE_MODE);
  try {
    for (let rest = nonEmpty(chunks); rest.length > 0; ) {
      const { bytesWritten } = await handle.writev(rest);
      if (bytesWritten === 0) throw new Error(`no progress writing ${temp}`);
      rest = skipBytes(rest, bytesWritten);
    }
  } catch (err) {
    await handle.close();
    throw err;
  }
  await handle.close();
}

function nonEmpty(chunks: Buffer[]): Buffer[] {
  return chunks.filter((c) => c.length > 0);
}

/** The chunks after the first `n` bytes. */
function skipBytes(chunks: Buffer[], n: number): Buffer[] {
  let i = 0;
  while (i < chunks.length && n >= chunks[i].length) n -= chunks[i++].length;
  const rest = chunks.slice(i);
  if (n > 0) rest[0] = rest[0].subarray(n);
  return rest;
}
