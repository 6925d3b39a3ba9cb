// The live assistant sessions: one small file per running `claude` process
// under ~/.claude/sessions. Files of processes that are gone are removed.
import * as fs from 'node:fs';
import * as path from 'node:path';

export interface LiveSession {
  sessionId: string;
  cwd: string;
  mtimeMs: number;
  /** The assistant's process, when the file names one. */
  pid?: number;
}

export type ProcessExists = (pid: number) => boolean;

/** The null signal tests for a process; only "no such process" means it is gone. */
export function processExists(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code !== 'ESRCH';
  }
}

function isObj(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Only a positive integer names one process; 0 and negatives would name process groups. */
function isPid(v: unknown): v is number {
  return typeof v === 'number' && Number.isSafeInteger(v) && v > 0;
}

export class LiveSessionRegistry {
  /** Session file name to what it said, in the order first seen. */
  readonly entries = new Map<string, LiveSession>();

  constructor(
    private readonly sessionsDir: string,
    private readonly exists: ProcessExists = processExists,
  ) {}

  refresh(): void {
    let names: string[];
    try {
      names = fs.readdirSync(this.sessionsDir);
    } catch {
      return; // no sessions folder: leave what we know
    }
    const seen = new Set<string>();
    for (const name of names) {
      if (!name.endsWith('.json')) continue;
      seen.add(name);
      const file = path.join(this.sessionsDir, name);
      try {
        const st = fs.statSync(file);
        if (!st.isFile()) continue; // reading a pipe would block the extension host
        const known = this.entries.get(name);
        if (known !== undefined && known.mtimeMs === st.mtimeMs) {
          // Unchanged file, but a crashed assistant never touches it again.
          if (known.pid !== undefined && !this.exists(known.pid)) this.forget(file, name, seen);
          continue;
        }
        const data: unknown = JSON.parse(fs.readFileSync(file, 'utf8'));
        if (!isObj(data) || typeof data.sessionId !== 'string') continue;
        const pid = isPid(data.pid) ? data.pid : undefined;
        if (pid !== undefined && !this.exists(pid)) {
          this.forget(file, name, seen);
          continue;
        }
        this.entries.set(name, {
          sessionId: data.sessionId,
          cwd: typeof data.cwd === 'string' ? data.cwd : '',
          mtimeMs: st.mtimeMs,
          pid,
        });
      } catch {
        // unreadable or not JSON: skip this file
      }
    }
    for (const name of [...this.entries.keys()]) {
      if (!seen.has(name)) this.entries.delete(name);
    }
  }

  /** The session's process is gone: remove its file and its entry. */
  private forget(file: string, name: string, seen: Set<string>): void {
    try {
      fs.unlinkSync(file);
    } catch {
      // gone already or not ours to delete; the session is over either way
    }
    seen.delete(name);
  }
}
