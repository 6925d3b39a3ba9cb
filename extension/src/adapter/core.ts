// The editor side of the spine: logging, the contributed commands and the
// bits of the extension context the server needs.
import * as os from 'node:os';
import * as vscode from 'vscode';
import type { Route } from '../server/routeTypes';
import { CONTRIBUTED_COMMANDS, type CommandDeps } from '../contributedCommands';
import type { Logger } from '../server/lifecycle';

/** Runs an editor command; every adapter's executeCommand. */
export async function executeCommand(command: string, ...args: unknown[]): Promise<unknown> {
  return vscode.commands.executeCommand(command, ...args);
}

export interface CoreDeps {
  home: string;
  log: Logger;
}

export function createCoreDeps(context: vscode.ExtensionContext): CoreDeps {
  const channel = vscode.window.createOutputChannel('Tovi VS Code', { log: true });
  context.subscriptions.push(channel);
  return {
    home: os.homedir(),
    // Also to the console, so the lines reach the extension host's log.
    log: {
      info: (m) => {
        channel.info(m);
        console.log(m);
      },
      warn: (m) => {
        channel.warn(m);
        console.warn(m);
      },
      error: (m) => {
        channel.error(m);
        console.error(m);
      },
    },
  };
}

export interface ViewActions {
  showInfoPanel(): void | Promise<void>;
  refreshContextViewer(): Promise<void>;
}

/** Registers the nine contributed commands. */
export function registerContributedCommands(context: vscode.ExtensionContext, routes: Route[], views: ViewActions): void {
  const deps: CommandDeps = {
    routes,
    executeCommand,
    pickFile: async () => {
      const picked = await vscode.window.showOpenDialog({ canSelectMany: false });
      return picked && picked.length > 0 ? picked[0].fsPath : undefined;
    },
    showInfoPanel: () => views.showInfoPanel(),
    refreshContextViewer: () => views.refreshContextViewer(),
  };
  for (const c of CONTRIBUTED_COMMANDS) {
    context.subscriptions.push(vscode.commands.registerCommand(c.command, () => c.run(deps)));
  }
}
