// The editor's debugging behind `debug`: launch configurations, the
// breakpoints the person sees in the gutter, sessions and their adapters'
// messages (through a tracker on every debugger), requests to the adapter.
import * as vscode from 'vscode';
import type { DebugDeps, LaunchConfig, RawBreakpoint } from '../ops/debug';

function configsOf(scope: vscode.WorkspaceFolder | undefined): LaunchConfig[] {
  const list = vscode.workspace.getConfiguration('launch', scope?.uri).get<unknown[]>('configurations') ?? [];
  const out: LaunchConfig[] = [];
  for (const c of list) {
    if (c === null || typeof c !== 'object') continue;
    const { name, type, request } = c as Record<string, unknown>;
    if (typeof name !== 'string') continue;
    out.push({ name, type: typeof type === 'string' ? type : '', request: typeof request === 'string' ? request : '', folder: scope?.uri.fsPath ?? null });
  }
  return out;
}

function session(id: string): vscode.DebugSession | undefined {
  return sessions.get(id);
}

/** Live sessions by id: the API lists only the active one. */
const sessions = new Map<string, vscode.DebugSession>();

async function verifiedOf(bp: vscode.Breakpoint): Promise<boolean | null> {
  const live = [...sessions.values()];
  if (live.length === 0) return null;
  for (const s of live) {
    try {
      const p = await s.getDebugProtocolBreakpoint(bp);
      if (p !== undefined && (p as { verified?: unknown }).verified === true) return true;
    } catch {
      // A session on its way out answers nothing.
    }
  }
  return false;
}

export function createDebugDeps(context: vscode.ExtensionContext): DebugDeps {
  return {
    watch: (sink) => {
      const subs: vscode.Disposable[] = [
        vscode.debug.onDidStartDebugSession((s) => {
          sessions.set(s.id, s);
          sink.started(s.id, s.name, s.type, s.parentSession?.id ?? null);
        }),
        vscode.debug.onDidTerminateDebugSession((s) => {
          sessions.delete(s.id);
          sink.ended(s.id);
        }),
        vscode.debug.registerDebugAdapterTrackerFactory('*', {
          createDebugAdapterTracker: (s) => {
            // The tracker is made before the start event: the session is known from its first message.
            sessions.set(s.id, s);
            sink.started(s.id, s.name, s.type, s.parentSession?.id ?? null);
            return { onDidSendMessage: (m: unknown) => sink.message(s.id, m) };
          },
        }),
      ];
      const d = vscode.Disposable.from(...subs);
      context.subscriptions.push(d);
      return d;
    },
    configs: () => {
      const folders = vscode.workspace.workspaceFolders ?? [];
      return folders.length === 0 ? configsOf(undefined) : folders.flatMap((f) => configsOf(f));
    },
    breakpoints: async () => {
      const out: RawBreakpoint[] = [];
      for (const b of vscode.debug.breakpoints) {
        if (!(b instanceof vscode.SourceBreakpoint)) continue;
        const uri = b.location.uri;
        out.push({
          id: b.id,
          path: uri.scheme === 'file' ? uri.fsPath : uri.toString(),
          line: b.location.range.start.line,
          column: b.location.range.start.character,
          enabled: b.enabled,
          condition: b.condition,
          hitCondition: b.hitCondition,
          logMessage: b.logMessage,
          verified: await verifiedOf(b),
        });
      }
      return out;
    },
    addBreakpoint: (bp) => {
      const at = new vscode.Location(vscode.Uri.file(bp.path), new vscode.Position(bp.line, bp.column));
      vscode.debug.addBreakpoints([new vscode.SourceBreakpoint(at, true, bp.condition, bp.hitCondition, bp.logMessage)]);
    },
    removeBreakpoints: (ids) => {
      vscode.debug.removeBreakpoints(vscode.debug.breakpoints.filter((b) => ids.includes(b.id)));
    },
    start: async (what) => {
      if ('config' in what) {
        return vscode.debug.startDebugging(vscode.workspace.workspaceFolders?.[0], what.config as vscode.DebugConfiguration);
      }
      const folder = vscode.workspace.workspaceFolders?.find((f) => f.uri.fsPath === what.folder);
      return vscode.debug.startDebugging(folder, what.name);
    },
    activeSessionId: () => vscode.debug.activeDebugSession?.id,
    request: async (id, command, args) => {
      const s = session(id);
      if (s === undefined) throw new Error('the debug session has ended');
      return s.customRequest(command, args);
    },
    stop: async (id) => {
      // stopDebugging() without a session would stop every one.
      const s = session(id);
      if (s === undefined) throw new Error('the debug session has ended');
      await vscode.debug.stopDebugging(s);
    },
  };
}
