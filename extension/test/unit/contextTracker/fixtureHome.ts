// A throw-away home folder with a ~/.claude laid out like the assistant's.
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';

export class FixtureHome {
  readonly dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tracker-home-'));
  readonly sessions = path.join(this.dir, '.claude', 'sessions');
  readonly projects = path.join(this.dir, '.claude', 'projects');

  /** Writes ~/.claude/sessions/<name>.json; returns its path. */
  session(name: string, data: Record<string, unknown>): string {
    fs.mkdirSync(this.sessions, { recursive: true });
    const p = path.join(this.sessions, `${name}.json`);
    fs.writeFileSync(p, JSON.stringify({ startedAt: 1767607200000, updatedAt: 1767607200000, ...data }));
    return p;
  }

  /** Writes (or replaces) a transcript in the given project folder; returns its path. */
  transcript(folder: string, sessionId: string, lines: string[], trailingNewline = true): string {
    const dir = path.join(this.projects, folder);
    fs.mkdirSync(dir, { recursive: true });
    const p = path.join(dir, `${sessionId}.jsonl`);
    fs.writeFileSync(p, lines.join('\n') + (trailingNewline && lines.length > 0 ? '\n' : ''));
    return p;
  }

  remove(): void {
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}
