// Where the extension keeps its side files, and how they are written.
import * as fs from 'node:fs';
import * as path from 'node:path';
import { processExists } from '../contextTracker/sessionRegistry';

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
 */

function writeTempSync(file: string, temp: string, chunks: Buffer[]): void {
  let fd: number;
  try {
    fd = fs.openSync(temp, 'wx');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'ENOENT') throw err;
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fd = fs.openSync(temp, 'wx');
  }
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
  let handle: fs.promises.FileHandle;
  try {
    handle = await fs.promises.open(temp, 'wx');
  } catch (err) {
    if ((err as NodeJS.ErrnoException).code !== 'ENOENT') throw err;
    await fs.promises.mkdir(path.dirname(file), { recursive: true });
    handle = await fs.promises.open(temp, 'wx');
  }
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
