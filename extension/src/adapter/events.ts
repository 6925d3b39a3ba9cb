// The editor's events behind `events`: saves, the active editor, problem
// counts, terminal and task ends; the choice kept in the workspace state.
import * as vscode from 'vscode';
import type { DebugService } from '../ops/debug';
import type { EventKind, EventPayloads, EventsDeps, ProblemCounts, Subscription } from '../ops/events';
import { shellPathOf, shellWindow } from './terminals';

const CHOICE_KEY = 'tovi-vscode.events';

function pathOf(uri: vscode.Uri): string {
  return uri.scheme === 'file' ? uri.fsPath : uri.toString();
}

function countsOf(uri: vscode.Uri): ProblemCounts {
  const counts: ProblemCounts = { error: 0, warning: 0, information: 0, hint: 0 };
  for (const d of vscode.languages.getDiagnostics(uri)) {
    if (d.severity === vscode.DiagnosticSeverity.Error) counts.error += 1;
    else if (d.severity === vscode.DiagnosticSeverity.Warning) counts.warning += 1;
    else if (d.severity === vscode.DiagnosticSeverity.Information) counts.information += 1;
    else counts.hint += 1;
  }
  return counts;
}

function listen<K extends EventKind>(debug: DebugService, kind: K, emit: (payload: EventPayloads[K]) => void): Subscription {
  const send = emit as (payload: EventPayloads[EventKind]) => void;
  switch (kind) {
    case 'save':
      return vscode.workspace.onDidSaveTextDocument((doc) => send({ path: pathOf(doc.uri) }));
    case 'active':
      return vscode.window.onDidChangeActiveTextEditor((editor) => {
        // Focus moving to a panel or output view is not a new active file.
        if (editor === undefined || editor.document.uri.scheme === 'output') return;
        send({ path: pathOf(editor.document.uri) });
      });
    case 'problems':
      return vscode.languages.onDidChangeDiagnostics((e) => {
        for (const uri of e.uris) send({ path: pathOf(uri), counts: countsOf(uri) });
      });
    case 'terminal-exit':
      return vscode.window.onDidCloseTerminal((t) => send({ name: t.name, exitCode: t.exitStatus?.code ?? null }));
    case 'task-end':
      return vscode.tasks.onDidEndTaskProcess((e) => send({ name: e.execution.task.name, exitCode: e.exitCode ?? null }));
    case 'debug':
      return debug.onEvent(send);
    case 'terminal-command': {
      // Editors without shell integration never see a command end.
      const ended = shellWindow.onDidEndTerminalShellExecution;
      if (ended === undefined) return { dispose: () => undefined };
      return ended((e) =>
        send({ terminal: e.terminal.name, command: e.execution.commandLine.value, cwd: shellPathOf(e.execution.cwd), exitCode: e.exitCode ?? null }),
      );
    }
    default:
      throw new Error(`unknown event kind ${String(kind)}`);
  }
}

/**
 * The workspace state: a reload of this window keeps the choice, and other
 * windows (other folders, each its own queue reader) keep theirs.
 */
export function createEventsDeps(context: vscode.ExtensionContext, debug: DebugService): EventsDeps {
  return {
    listen: (kind, emit) => listen(debug, kind, emit),
    loadChoice: () => context.workspaceState.get<unknown>(CHOICE_KEY),
    saveChoice: async (choice) => {
      await context.workspaceState.update(CHOICE_KEY, choice);
    },
    workspaceFolders: () => (vscode.workspace.workspaceFolders ?? []).filter((f) => f.uri.scheme === 'file').map((f) => f.uri.fsPath),
  };
}
