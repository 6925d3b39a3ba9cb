// Where the extension keeps its side files, and how they are written.
import * as fs from 'node:fs';
import * as path from 'node:path';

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

/**
 * Writes a file whole: into a temporary file beside it, then renamed over the
 * old one. A crash of the host or a full disk leaves the last good file.
 * No fsync: it would stall the extension host's only thread for milliseconds
 * on every queue change, and these side files are kept on a best-effort basis.
 * Throws on failure (after removing the temporary file).
 */
export function writeWholeFileSync(file: string, text: string): void {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  tempCounter += 1;
  const temp = path.join(path.dirname(file), `.${path.basename(file)}.${process.pid}.${tempCounter}.tmp`);
  let fd: number | undefined;
  try {
    fd = fs.openSync(temp, 'wx');
    fs.writeFileSync(fd, text);
    fs.closeSync(fd);
    fd = undefined;
    fs.renameSync(temp, file);
  } catch (err) {
    if (fd !== undefined) {
      try {
        fs.closeSync(fd);
      } catch {
        // already failing
      }
    }
    try {
      fs.unlinkSync(temp);
    } catch {
      // never created
    }
    throw err;
  }
}
