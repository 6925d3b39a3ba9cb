// The Claude Code assistant's editor commands.
import type { Route } from './routeTypes';

export interface AssistantDeps {
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
}

export function assistantRoutes(deps: AssistantDeps): Route[] {
  return [
    {
      kind: 'json',
      methods: ['POST'],
      path: '/claude/new',
      handle: async () => {
        await deps.executeCommand('claude-vscode.newConversation');
        return { ok: true };
      },
    },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/claude/context/view',
      handle: async () => {
        await deps.executeCommand('tovi-vscode.contextViewer.focus');
        return { ok: true };
      },
    },
  ];
}
