// The live assistant sessions and how full their context windows are,
// built from the files the `claude` assistant keeps under ~/.claude.
import * as path from 'node:path';
import { LiveSessionRegistry, processExists, type ProcessExists } from './sessionRegistry';
import { summariseSession } from './sessionSummary';
import { TranscriptCursor } from './transcriptCursor';
import { TranscriptLocator } from './transcriptLocator';
import { catchUpTranscript, DEFAULT_CHUNK_BYTES } from './transcriptReader';
import type { ContextAnswer } from './types';

export interface ListedSession {
  sessionId: string;
  title: string;
  cwd: string;
  jsonlPath: string;
}

export interface ContextTrackerOptions {
  /** The home folder whose ~/.claude is read. */
  homeDir: string;
  processExists?: ProcessExists;
  /** Read size for transcripts. */
  chunkBytes?: number;
}

export class ContextTracker {
  readonly claudeDir: string;
  readonly sessionsDir: string;
  readonly projectsDir: string;
  private readonly registry: LiveSessionRegistry;
  private readonly locator: TranscriptLocator;
  /** Transcript path to its cursor; kept for as long as the extension runs. */
  private readonly cursors = new Map<string, TranscriptCursor>();
  private readonly chunkBytes: number;

  constructor(opts: ContextTrackerOptions) {
    this.claudeDir = path.join(opts.homeDir, '.claude');
    this.sessionsDir = path.join(this.claudeDir, 'sessions');
    this.projectsDir = path.join(this.claudeDir, 'projects');
    this.registry = new LiveSessionRegistry(this.sessionsDir, opts.processExists ?? processExists);
    this.locator = new TranscriptLocator(this.projectsDir);
    this.chunkBytes = opts.chunkBytes ?? DEFAULT_CHUNK_BYTES;
  }

  listSessions(): ListedSession[] {
    this.registry.refresh();
    const listed: ListedSession[] = [];
    for (const entry of this.registry.entries.values()) {
      if (entry.sessionId === '' || entry.cwd === '') continue;
      const jsonlPath = this.locator.find(entry.cwd, entry.sessionId);
      if (jsonlPath === undefined) continue;
      listed.push({
        sessionId: entry.sessionId,
        title: this.cursors.get(jsonlPath)?.info.title ?? '',
        cwd: entry.cwd,
        jsonlPath,
      });
    }
    return listed;
  }

  /** The answer of /claude/context, also drawn by the context viewer. */
  context(): ContextAnswer {
    return {
      sessions: this.listSessions().map((s) => {
        const cursor = this.cursorFor(s.jsonlPath);
        catchUpTranscript(cursor, this.chunkBytes);
        return summariseSession(cursor, s.cwd, s.title);
      }),
    };
  }

  private cursorFor(jsonlPath: string): TranscriptCursor {
    let cursor = this.cursors.get(jsonlPath);
    if (cursor === undefined) {
      cursor = new TranscriptCursor(path.basename(jsonlPath, '.jsonl'), jsonlPath);
      this.cursors.set(jsonlPath, cursor);
    }
    return cursor;
  }
}
