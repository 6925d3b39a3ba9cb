// The nine editor commands the package contributes, as data plus actions.
// Mode and file commands run the same operations as their routes.
import type { Route } from './server/routeTypes';
import { invokeRoute } from './server/router';

export interface CommandDeps {
  routes: Route[];
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  /** The editor's open-file dialog, single selection; undefined when cancelled. */
  pickFile(): Promise<string | undefined>;
  showInfoPanel(): void | Promise<void>;
  refreshContextViewer(): Promise<void>;
}

export interface ContributedCommand {
  command: string;
  title: string;
  run(deps: CommandDeps): Promise<unknown>;
}

export const CONTRIBUTED_COMMANDS: readonly ContributedCommand[] = [
  { command: 'tovi-vscode.showPanel', title: 'Tovi: Show Info Panel', run: async (d) => d.showInfoPanel() },
  {
    command: 'tovi-vscode.openFile',
    title: 'Tovi: Open File',
    run: async (d) => {
      const file = await d.pickFile();
      if (file !== undefined) await invokeRoute(d.routes, 'POST', '/open', { path: file });
    },
  },
  { command: 'tovi-vscode.modeClaudeCode', title: 'Tovi: Claude Code Mode', run: (d) => invokeRoute(d.routes, 'POST', '/mode/claudecode') },
  { command: 'tovi-vscode.modeClaudeTty', title: 'Tovi: Claude TTY Mode', run: (d) => invokeRoute(d.routes, 'POST', '/mode/claudetty') },
  { command: 'tovi-vscode.modeTty', title: 'Tovi: Terminal Mode', run: (d) => invokeRoute(d.routes, 'POST', '/mode/tty') },
  { command: 'tovi-vscode.modeReset', title: 'Tovi: Reset Mode', run: (d) => invokeRoute(d.routes, 'POST', '/mode/reset') },
  {
    command: 'tovi-vscode.toggleSidebar',
    title: 'Tovi: Toggle Sidebar',
    run: (d) => d.executeCommand('workbench.action.toggleSidebarVisibility'),
  },
  { command: 'tovi-vscode.togglePanel', title: 'Tovi: Toggle Panel', run: (d) => d.executeCommand('workbench.action.togglePanel') },
  {
    command: 'tovi-vscode.showContextViewer',
    title: 'Tovi: Claude Context Viewer',
    run: async (d) => {
      await d.executeCommand('tovi-vscode.contextViewer.focus');
      await d.refreshContextViewer();
    },
  },
];
