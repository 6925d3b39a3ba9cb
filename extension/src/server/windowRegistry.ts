// The window registry: one file per extension host (one per editor window)
// under <dataDir>/windows/<port>.json, so callers can tell the windows apart
// and reach the one they mean. The window that gains focus also rewrites the
// port file, which so names the window the person last looked at. Each entry
// holds its server's secret, so entries are written 0600 in a 0700 folder.
import { randomBytes } from 'node:crypto';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { removeFileOfPid, windowsDir, writeWholeFileSync } from './files';
import { portRecord, writePortFile } from './portFile';

export { windowsDir };

/** The variable terminals and commands of a window carry its id in. */
export const WINDOW_VARIABLE = 'TOVI_VSCODE_WINDOW';

export interface WindowRecord {
  id: string;
  port: number;
  pid: number;
  folders: string[];
  focused: boolean;
  focusedAt: string | null;
  startedAt: string;
  version: string;
  /** The server's secret, which the program sends on every request to this window. */
  secret: string;
}

const ID_LETTERS = 'abcdefghijkmnpqrstuvwxyz23456789';

/** "w" and five letters or digits: short, never all digits, never a path. */
export function newWindowId(): string {
  const bytes = randomBytes(5);
  let id = 'w';
  for (const b of bytes) id += ID_LETTERS[b % ID_LETTERS.length];
  return id;
}

export function isWindowId(text: unknown): text is string {
  return typeof text === 'string' && /^w[a-z0-9]{5}$/.test(text);
}

function pidRuns(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return (err as NodeJS.ErrnoException).code === 'EPERM';
  }
}

/** The records of the folder that parse; unreadable ones are skipped. */
export function readWindowRecords(dir: string): WindowRecord[] {
  let names: string[];
  try {
    names = fs.readdirSync(dir);
  } catch {
    return [];
  }
  const records: WindowRecord[] = [];
  for (const name of names) {
    if (name.startsWith('.') || !name.endsWith('.json')) continue;
    try {
      const r = JSON.parse(fs.readFileSync(path.join(dir, name), 'utf8')) as Partial<WindowRecord>;
      if (typeof r.id === 'string' && typeof r.pid === 'number' && typeof r.port === 'number') records.push(r as WindowRecord);
    } catch {
      // half-written by nobody (writes are renames), or not ours: skip
    }
  }
  return records;
}

/**
 * The id this window keeps: the one it had before a reload (read back from
 * the editor's persisted state), unless another running host holds it, as a
 * second window on the same folder does; then a fresh one.
 */
export function chooseWindowId(remembered: unknown, dir: string, pid = process.pid): string {
  const taken = new Set(readWindowRecords(dir).filter((r) => r.pid !== pid && pidRuns(r.pid)).map((r) => r.id));
  if (isWindowId(remembered) && !taken.has(remembered)) return remembered;
  for (;;) {
    const id = newWindowId();
    if (!taken.has(id)) return id;
  }
}

export interface WindowRegistrationOptions {
  dataDir: string;
  portFile: string;
  id: string;
  version: string;
  folders: string[];
  focused: boolean;
  pid?: number;
  now?: () => Date;
}

export class WindowRegistration {
  private record: WindowRecord | undefined;
  private stopped = false;
  private readonly now: () => Date;
  private readonly pid: number;
  private folders: string[];
  private focused: boolean;
  private focusedAt: string | null;

  constructor(private readonly opts: WindowRegistrationOptions) {
    this.now = opts.now ?? (() => new Date());
    this.pid = opts.pid ?? process.pid;
    this.folders = [...opts.folders];
    this.focused = opts.focused;
    this.focusedAt = opts.focused ? this.now().toISOString() : null;
  }

  get id(): string {
    return this.opts.id;
  }

  get file(): string | undefined {
    return this.record ? path.join(windowsDir(this.opts.dataDir), `${this.record.port}.json`) : undefined;
  }

  /** Registers once the server listens on `port` with `secret`. */
  start(port: number, secret: string): void {
    if (this.stopped) return;
    this.record = {
      id: this.opts.id,
      port,
      pid: this.pid,
      folders: this.folders,
      focused: this.focused,
      focusedAt: this.focusedAt,
      startedAt: this.now().toISOString(),
      version: this.opts.version,
      secret,
    };
    this.write();
    if (this.focused) this.claimPortFile();
  }

  setFocused(focused: boolean): void {
    if (focused === this.focused) return;
    this.focused = focused;
    if (focused) this.focusedAt = this.now().toISOString();
    if (!this.record) return;
    this.record = { ...this.record, focused, focusedAt: this.focusedAt };
    this.write();
    if (focused) this.claimPortFile();
  }

  setFolders(folders: string[]): void {
    this.folders = [...folders];
    if (!this.record) return;
    this.record = { ...this.record, folders: this.folders };
    this.write();
  }

  /** Removes the file while it still names this process; safe to call twice. */
  dispose(): void {
    if (this.stopped) return;
    this.stopped = true;
    const file = this.file;
    if (file !== undefined) removeFileOfPid(file, this.pid);
  }

  private write(): void {
    const file = this.file;
    if (this.stopped || !this.record || file === undefined) return;
    try {
      writeWholeFileSync(file, JSON.stringify(this.record));
    } catch {
      // callers fall back on the port file
    }
  }

  private claimPortFile(): void {
    if (this.stopped || !this.record) return;
    const { port, secret, startedAt } = this.record;
    writePortFile(this.opts.portFile, { ...portRecord(port, this.opts.version, secret, this.pid), startedAt });
  }
}
