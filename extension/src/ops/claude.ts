// The Claude Code assistant: a new conversation, the context viewer, and the
// context usage of its live sessions.
import * as fs from 'node:fs/promises';
import * as path from 'node:path';
import type { ContextTracker } from '../contextTracker/contextTracker';
import { optionalText } from '../server/params';
import type { Route } from '../server/routeTypes';

export interface ClaudeDeps {
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  /** Session context, shared with the context viewer; `sessionsDir` is where live sessions register. */
  tracker: Pick<ContextTracker, 'context' | 'sessionsDir'>;
  /** The full path of an executable of that name on the extension host's PATH. */
  findCommand(name: string): Promise<string | undefined>;
}

/** The first executable file called `name` in the folders of `pathVar`. */
export async function findOnPath(name: string, pathVar: string): Promise<string | undefined> {
  for (const dir of pathVar.split(':')) {
    if (dir === '') continue;
    const file = path.join(dir, name);
    try {
      await fs.access(file, fs.constants.X_OK);
      if ((await fs.stat(file)).isFile()) return file;
    } catch {
      // not here
    }
  }
  return undefined;
}

async function isFolder(p: string): Promise<boolean> {
  try {
    return (await fs.stat(p)).isDirectory();
  } catch {
    return false;
  }
}

export function claudeRoutes(deps: ClaudeDeps): Route[] {
  return [
    {
      kind: 'json',
      methods: ['POST'],
      path: '/claude/new',
      verb: 'claude.new',
      handle: async () => {
        await deps.executeCommand('claude-vscode.newConversation');
        return { ok: true };
      },
    },
    {
      kind: 'json',
      methods: ['POST'],
      // `claude context` without --json: the same verb, shown in the viewer.
      path: '/claude/context/view',
      verb: 'claude.context',
      handle: async () => {
        // Focus and refresh: focusing a view that is already open shows whatever it last read.
        await deps.executeCommand('tovi-vscode.showContextViewer');
        return { ok: true };
      },
    },
    {
      kind: 'json',
      methods: ['GET', 'POST'],
      path: '/claude/context',
      verb: 'claude.context',
      handle: async (p) => {
        // An empty list can mean no assistant, no session yet, or none live: say which.
        const claude = await deps.findCommand('claude');
        const sessionsFolder = deps.tracker.sessionsDir;
        const state = { installed: claude !== undefined, claudePath: claude ?? null, sessionsFolder, sessionsFolderExists: await isFolder(sessionsFolder) };
        const all = deps.tracker.context().sessions;
        const wanted = optionalText(p, 'sessionId');
        if (wanted === undefined) return { ok: true, ...state, sessions: all };
        const sessions = all.filter((s) => s.sessionId === wanted);
        if (sessions.length === 0) {
          return { error: `no live Claude Code session has the id ${wanted}\nHint: tovi-vscode claude context --json lists the live sessions` };
        }
        return { ok: true, ...state, sessions };
      },
    },
  ];
}
