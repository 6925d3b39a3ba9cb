// Editor commands for the claude routes.
import * as vscode from 'vscode';
import type { ClaudeDeps } from '../ops/claude';

export function createClaudeDeps(tracker: ClaudeDeps['tracker']): ClaudeDeps {
  return { executeCommand: async (command, ...args) => vscode.commands.executeCommand(command, ...args), tracker };
}
