// The Claude Code assistant: a new conversation, the context viewer, and the
// context usage of its live sessions.
import type { ContextTracker } from '../contextTracker/contextTracker';
import type { Route } from '../server/routeTypes';

export interface ClaudeDeps {
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  /** Session context, shared with the context viewer. */
  tracker: Pick<ContextTracker, 'context'>;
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
      handle: async () => {
        const answer = deps.tracker.context();
        return { ok: true, sessions: answer.sessions };
      },
    },
  ];
}
