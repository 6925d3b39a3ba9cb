// Editor commands for the assistant routes.
import * as vscode from 'vscode';
import type { AssistantDeps } from '../assistant';

export function createAssistantDeps(_context?: vscode.ExtensionContext): AssistantDeps {
  return { executeCommand: async (command, ...args) => vscode.commands.executeCommand(command, ...args) };
}
