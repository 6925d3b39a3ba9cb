// Watches the assistant's session and transcript folders while the context
// viewer is visible, and refreshes the viewer at most every two seconds.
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
  private watchers: Closable[] = [];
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

  /** Watches the sessions folder and every project folder that exists now. */
  start(): void {
    if (this.running) return;
    const folders = [path.join(this.claudeDir, 'sessions')];
    const projects = path.join(this.claudeDir, 'projects');
    try {
      for (const entry of fs.readdirSync(projects, { withFileTypes: true })) {
        if (entry.isDirectory()) folders.push(path.join(projects, entry.name));
      }
    } catch {
      // no projects yet
    }
    for (const dir of folders) {
      try {
        const w = this.watch(dir, () => {
          this.dirty = true;
        });
        if (w !== undefined) this.watchers.push(w);
      } catch {
        // missing or unwatchable: this folder goes unwatched
      }
    }
    this.timer = setInterval(() => this.tick(), this.intervalMs);
  }

  private tick(): void {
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
    for (const w of this.watchers) {
      try {
        w.close();
      } catch {
        // already closed
      }
    }
    this.watchers = [];
  }
}
