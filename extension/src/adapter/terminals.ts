// The terminals behind `terminals`, `terminal output` and `terminal run`:
// the window's terminals and their shell integration. The types we build
// against predate shell integration, so the few members used are declared
// here and looked for at run time; an editor without them has it off.
import * as fs from 'node:fs/promises';
import * as vscode from 'vscode';
import { TerminalRecord } from '../ops/terminalRecord';
import { foregroundGroupOf, type TerminalsDeps, type TerminalView } from '../ops/terminals';

export interface ShellExecution {
  readonly commandLine: { readonly value: string };
  readonly cwd: vscode.Uri | undefined;
  read(): AsyncIterable<string>;
}
export interface ShellIntegration {
  readonly cwd: vscode.Uri | undefined;
  executeCommand(commandLine: string): ShellExecution;
}
export interface ShellExecutionStart {
  readonly terminal: vscode.Terminal;
  readonly execution: ShellExecution;
}
export interface ShellExecutionEnd extends ShellExecutionStart {
  readonly exitCode: number | undefined;
}
/** What `vscode.window` has in editors with shell integration (VS Code 1.93 and later). */
export interface ShellIntegrationWindow {
  onDidStartTerminalShellExecution?: vscode.Event<ShellExecutionStart>;
  onDidEndTerminalShellExecution?: vscode.Event<ShellExecutionEnd>;
  onDidChangeTerminalShellIntegration?: vscode.Event<{ terminal: vscode.Terminal }>;
}

export const shellWindow = vscode.window as unknown as ShellIntegrationWindow;

export function shellIntegrationOf(t: vscode.Terminal): ShellIntegration | undefined {
  return (t as unknown as { shellIntegration?: ShellIntegration }).shellIntegration;
}

/** A shell's folder as a path: code-server reports it as a vscode-local: (or vscode-remote:) URI. */
export function shellPathOf(uri: vscode.Uri | undefined): string | null {
  if (uri === undefined) return null;
  if (uri.scheme === 'file') return uri.fsPath;
  return uri.scheme === 'vscode-local' || uri.scheme === 'vscode-remote' ? uri.path : uri.toString();
}
const pathOf = shellPathOf;

/** Keys for terminals and executions, which the API gives as objects only. */
class Keys<T extends object> {
  private readonly keys = new WeakMap<T, number>();
  private next = 1;

  of(o: T): number {
    let k = this.keys.get(o);
    if (k === undefined) {
      k = this.next++;
      this.keys.set(o, k);
    }
    return k;
  }
}

/**
 * Starts the record (from now: output printed earlier cannot be read
 * back) and returns the deps over it. Nothing the terminals print is logged.
 */
export function createTerminalsDeps(context: vscode.ExtensionContext): TerminalsDeps {
  const record = new TerminalRecord();
  const terminalKeys = new Keys<vscode.Terminal>();
  const executionKeys = new Keys<ShellExecution>();
  const byId = new Map<number, vscode.Terminal>();
  const idOf = (t: vscode.Terminal): number => {
    const id = terminalKeys.of(t);
    if (!byId.has(id)) {
      byId.set(id, t);
      record.opened(id);
    }
    return id;
  };
  for (const t of vscode.window.terminals) idOf(t);
  // Output of the commands we run, read from the moment executeCommand returns: a quick
  // command's output can pass before its start event, and read() gives only what follows.
  const early = new Map<number, { chunks: string[]; done: boolean; started: boolean }>();
  const subs: vscode.Disposable[] = [
    vscode.window.onDidOpenTerminal((t) => void idOf(t)),
    vscode.window.onDidCloseTerminal((t) => {
      const id = idOf(t);
      byId.delete(id);
      record.closed(id, t.exitStatus?.code ?? null);
    }),
  ];
  const started = shellWindow.onDidStartTerminalShellExecution;
  if (started !== undefined) {
    subs.push(
      started((e) => {
        const key = executionKeys.of(e.execution);
        const id = idOf(e.terminal);
        record.started(id, key, e.execution.commandLine.value, pathOf(e.execution.cwd));
        const ours = early.get(key);
        if (ours !== undefined) {
          early.delete(key);
          ours.started = true;
          for (const text of ours.chunks) record.data(key, text);
          if (ours.done) record.outputEnded(key);
          return;
        }
        // Read here, at the start: a reader that comes later misses output.
        void (async () => {
          try {
            for await (const text of e.execution.read()) record.data(key, text);
          } catch {
            // The stream broke off: what came is kept.
          }
          record.outputEnded(key);
        })();
      }),
    );
  }
  const ended = shellWindow.onDidEndTerminalShellExecution;
  if (ended !== undefined) {
    subs.push(ended((e) => record.ended(idOf(e.terminal), executionKeys.of(e.execution), e.execution.commandLine.value, pathOf(e.execution.cwd), e.exitCode ?? null)));
  }
  context.subscriptions.push(...subs);

  const terminal = (id: number): vscode.Terminal => {
    const t = byId.get(id);
    if (t === undefined) throw new Error(`terminal ${id} has closed`);
    return t;
  };
  const view = async (t: vscode.Terminal): Promise<TerminalView> => {
    const integration = shellIntegrationOf(t);
    let pid: number | null = null;
    try {
      pid = (await Promise.race([t.processId, new Promise<undefined>((r) => setTimeout(() => r(undefined), 500))])) ?? null;
    } catch {
      pid = null;
    }
    return { id: idOf(t), name: t.name, pid, cwd: pathOf(integration?.cwd), active: vscode.window.activeTerminal === t, shellIntegration: integration !== undefined };
  };
  return {
    record,
    list: () => Promise.all(vscode.window.terminals.map(view)),
    create: async (name, cwd) => {
      const t = vscode.window.createTerminal({ name, cwd });
      t.show(true);
      return idOf(t);
    },
    integration: (id, waitMs) => {
      const t = terminal(id);
      if (shellIntegrationOf(t) !== undefined) return Promise.resolve(true);
      const changed = shellWindow.onDidChangeTerminalShellIntegration;
      if (changed === undefined) return Promise.resolve(false);
      return new Promise((resolve) => {
        const done = (on: boolean): void => {
          sub.dispose();
          clearTimeout(timer);
          resolve(on);
        };
        const sub = changed((e) => {
          if (e.terminal === t) done(true);
        });
        const timer = setTimeout(() => done(shellIntegrationOf(t) !== undefined), waitMs);
      });
    },
    execute: (id, command) => {
      const integration = shellIntegrationOf(terminal(id));
      if (integration === undefined) throw new Error('shell integration went off');
      const execution = integration.executeCommand(command);
      const key = executionKeys.of(execution);
      const buffer = { chunks: [] as string[], done: false, started: false };
      early.set(key, buffer);
      void (async () => {
        try {
          for await (const text of execution.read()) {
            if (buffer.started) record.data(key, text);
            else buffer.chunks.push(text);
          }
        } catch {
          // The stream broke off: what came is kept.
        }
        buffer.done = true;
        if (buffer.started) record.outputEnded(key);
      })();
      return key;
    },
    sendText: (id, text, newLine) => terminal(id).sendText(text, newLine),
    show: (id) => terminal(id).show(true),
    foregroundGroup: async (pid) => {
      try {
        return foregroundGroupOf(await fs.readFile(`/proc/${pid}/stat`, 'utf8'));
      } catch {
        return null;
      }
    },
  };
}
