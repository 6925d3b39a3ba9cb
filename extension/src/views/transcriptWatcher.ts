// Watches the assistant's session and transcript folders while the context
// viewer is visible, and refreshes the viewer at most every two seconds.
// Folders that appear later are picked up at the next look.
import * as fs from 'node:fs';
import * as path from 'node:path';

export const WATCH_REFRESH_MS = 2000;

export interface Closable {
  close(): void;
}

/** Starts watching one folder; undefined (or a throw) when it cannot be watched. */
export type WatchFolder = (dir: string, onChange: () => void) => Closable | undefined;

export const watchFolder: WatchFolder = (dir, onChange) => {
  const watcher = fs.watch(dir, { persistent: false }, () => onChange());
  watcher.on('error', () => watcher.close()); // e.g. the folder was removed: stop watching it
  return watcher;
};

export interface TranscriptWatcherOptions {
  intervalMs?: number;
  watch?: WatchFolder;
}

export class TranscriptWatcher {
  /** Open watchers by folder. */
  private watchers = new Map<string, Closable>();
  private timer: NodeJS.Timeout | undefined;
  private dirty = false;
  private readonly intervalMs: number;
  private readonly watch: WatchFolder;

  constructor(
    private readonly claudeDir: string,
    private readonly refresh: () => unknown,
    opts: TranscriptWatcherOptions = {},
  ) {
    this.intervalMs = opts.intervalMs ?? WATCH_REFRESH_MS;
    this.watch = opts.watch ?? watchFolder;
  }

  get running(): boolean {
    return this.timer !== undefined;
  }

  /** Watches the sessions folder and every project folder, and keeps looking for new ones. */
  start(): void {
    if (this.running) return;
    this.scan();
    this.timer = setInterval(() => this.tick(), this.intervalMs);
  }

  /** The folders worth watching that exist now. */
  private folders(): string[] {
    const folders: string[] = [];
    const sessions = path.join(this.claudeDir, 'sessions');
    if (isFolder(sessions)) folders.push(sessions);
    const projects = path.join(this.claudeDir, 'projects');
    try {
      for (const entry of fs.readdirSync(projects, { withFileTypes: true })) {
        if (entry.isDirectory()) folders.push(path.join(projects, entry.name));
      }
    } catch {
      // no projects yet
    }
    return folders;
  }

  /**
   * Watches folders that appeared since the last look (the first session of
   * a fresh home creates ~/.claude/sessions while the view is open) and lets
   * go of removed ones, so they are watched again when they come back.
   * Returns whether a new folder was taken on.
   */
  private scan(): boolean {
    const now = this.folders();
    const present = new Set(now);
    for (const [dir, w] of this.watchers) {
      if (!present.has(dir)) {
        closeQuietly(w);
        this.watchers.delete(dir);
      }
    }
    let added = false;
    for (const dir of now) {
      if (this.watchers.has(dir)) continue;
      try {
        const w = this.watch(dir, () => {
          this.dirty = true;
        });
        if (w === undefined) continue;
        this.watchers.set(dir, w);
        added = true;
      } catch {
        // unwatchable: tried again at the next look
      }
    }
    return added;
  }

  private tick(): void {
    // A folder that is new to us may already hold what changed.
    if (this.scan()) this.dirty = true;
    if (!this.dirty) return;
    this.dirty = false;
    try {
      void Promise.resolve(this.refresh()).catch(() => undefined);
    } catch {
      // a failed refresh waits for the next change
    }
  }

  stop(): void {
    if (this.timer !== undefined) clearInterval(this.timer);
    this.timer = undefined;
    this.dirty = false;
    for (const w of this.watchers.values()) closeQuietly(w);
    this.watchers.clear();
  }
}

function isFolder(dir: string): boolean {
  try {
    return fs.statSync(dir).isDirectory();
  } catch {
    return false;
  }
}

function closeQuietly(w: Closable): void {
  try {
    w.close();
  } catch {
    // already closed
  }
}
