// Where a session's transcript lives under ~/.claude/projects.
import * as fs from 'node:fs';
import * as path from 'node:path';

/** The folder name made by replacing each "/" of the working directory with "-". */
export function slashProjectFolder(cwd: string): string {
  return cwd.replace(/\//g, '-');
}

/** The folder name the assistant itself makes: every character outside [A-Za-z0-9] becomes "-". */
export function assistantProjectFolder(cwd: string): string {
  return cwd.replace(/[^A-Za-z0-9]/g, '-');
}

function isFile(p: string): boolean {
  try {
    return fs.statSync(p).isFile();
  } catch {
    return false;
  }
}

function usableName(name: string): boolean {
  return name !== '' && name !== '.' && name !== '..' && !name.includes('/') && !name.includes('\0');
}

export class TranscriptLocator {
  /** Session id to the path a folder scan found, so the scan runs once per session. */
  private readonly scanned = new Map<string, string>();

  constructor(private readonly projectsDir: string) {}

  /**
   * The transcript path, or undefined: first the slash-replaced folder,
   * then the assistant's own folder name (long names are cut and hashed by
   * the assistant, so last of all any project folder holding the file).
   */
  find(cwd: string, sessionId: string): string | undefined {
    const file = `${sessionId}.jsonl`;
    if (!usableName(sessionId)) return undefined;
    for (const folder of [slashProjectFolder(cwd), assistantProjectFolder(cwd)]) {
      if (!usableName(folder)) continue;
      const p = path.join(this.projectsDir, folder, file);
      if (isFile(p)) return p;
    }
    const cached = this.scanned.get(sessionId);
    if (cached !== undefined && isFile(cached)) return cached;
    this.scanned.delete(sessionId);
    let folders: string[];
    try {
      folders = fs.readdirSync(this.projectsDir);
    } catch {
      return undefined;
    }
    for (const folder of folders) {
      const p = path.join(this.projectsDir, folder, file);
      if (isFile(p)) {
        this.scanned.set(sessionId, p);
        return p;
      }
    }
    return undefined;
  }
}
