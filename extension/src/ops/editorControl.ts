// Opening files, running commands, notifications and the full-screen modes.
// Each mode is a one-shot sequence of awaited editor steps; nothing is kept.
import * as fs from 'node:fs/promises';
import * as path from 'node:path';
import type { Params, Result, Route } from '../server/routeTypes';
import { missing, optionalText, requiredText } from '../server/params';

export type NotifyLevel = 'info' | 'warning' | 'error';

export interface TerminalHandle {
  show(): void;
  sendText(text: string): void;
}

/** What these operations need from the editor. */
export interface EditorControlDeps {
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  /** The editor's file URI for a path, passed on to commands unchanged. */
  fileUri(path: string): unknown;
  /** A new unsaved document that saving writes to `path` (`untitled:` with the path, as `code newfile` opens). */
  untitledUri(path: string): unknown;
  /** Whether anything (file or folder) is at the path on the editor's machine. */
  pathExists(path: string): Promise<boolean>;
  /** Shows a text document with the cursor at a 0-based position and that line in the middle of the view. */
  showAt(uri: unknown, line: number, column: number): Promise<void>;
  /** Shows a notification without waiting for it to close. */
  showMessage(level: NotifyLevel, message: string): void;
  getSetting(section: string, key: string): unknown;
  /** Writes at user (Global) level. */
  updateUserSetting(section: string, key: string, value: unknown): Promise<void>;
  createTerminal(name: string): TerminalHandle;
  sleep(ms: number): Promise<void>;
  /** Whether running this command id could succeed: registered, or contributed by an installed extension. */
  commandAvailable(command: string): Promise<boolean>;
  /** Whether a program runs by name in a new terminal of this editor (the PATH its terminals get). */
  terminalFindsProgram(name: string): Promise<boolean>;
}

export const TERMINAL_SETTLE_MS = 1500;
export const AUTO_MODE_DELAY_MS = 4000;

/**
 * Older editors keep the bar's visibility in `activityBar.visible` (default
 * true); since VS Code 1.89 the toggle sets `activityBar.location` to "hidden"
 * instead and the old setting is gone. Reading only the old one would toggle
 * a hidden bar back on, and never restore it on reset.
 */
export function activityBarVisible(deps: EditorControlDeps): boolean {
  if (deps.getSetting('workbench', 'activityBar.visible') === false) return false;
  return deps.getSetting('workbench', 'activityBar.location') !== 'hidden';
}

async function hideActivityBar(deps: EditorControlDeps): Promise<void> {
  if (activityBarVisible(deps)) await deps.executeCommand('workbench.action.toggleActivityBarVisibility');
}

async function hideStatusBar(deps: EditorControlDeps): Promise<void> {
  await deps.updateUserSetting('workbench', 'statusBar.visible', false);
}

async function run(deps: EditorControlDeps, ...commands: string[]): Promise<void> {
  for (const c of commands) await deps.executeCommand(c);
}

export const CLAUDE_PANEL_COMMAND = 'claude-vscode.editor.open';
export const RESET_HINT = 'Hint: tovi-vscode mode reset brings the usual layout back';
export const CLAUDE_MISSING =
  `Claude Code is not installed in this editor (no command ${CLAUDE_PANEL_COMMAND}); the layout was left as it was.\n` +
  'Hint: tovi-vscode extensions install anthropic.claude-code\n' +
  RESET_HINT;

export async function enterClaudeCodeMode(deps: EditorControlDeps): Promise<Result> {
  // Without the assistant the mode would strip the workbench to a blank
  // screen and only then fail: find out first.
  if (!(await deps.commandAvailable(CLAUDE_PANEL_COMMAND))) return { error: CLAUDE_MISSING };
  await run(deps, 'workbench.action.closeAllEditors', 'workbench.action.closeSidebar', 'workbench.action.closePanel');
  await hideActivityBar(deps);
  await hideStatusBar(deps);
  try {
    await deps.executeCommand(CLAUDE_PANEL_COMMAND);
  } catch (err) {
    throw new Error(`${err instanceof Error ? err.message : String(err)}\n${RESET_HINT}`);
  }
  return { ok: true, mode: 'claudecode' };
}

export const CLAUDE_CLI = 'claude';
export const CLAUDE_CLI_MISSING =
  `Claude Code's command line (${CLAUDE_CLI}) is not on the PATH of this editor's terminals; the layout was left as it was.\n` +
  'Hint: npm install -g @anthropic-ai/claude-code';
/** Room for the terminal's shell to answer, on top of the mode's own steps. */
const CLAUDE_TTY_LIMIT_MS = 12000;

export async function enterClaudeTtyMode(deps: EditorControlDeps): Promise<Result> {
  // Typing a command the terminal cannot find would leave a full-screen error behind an OK.
  if (!(await deps.terminalFindsProgram(CLAUDE_CLI))) return { error: CLAUDE_CLI_MISSING };
  await run(deps, 'workbench.action.closeAllEditors', 'workbench.action.closeSidebar');
  await hideActivityBar(deps);
  await hideStatusBar(deps);
  await deps.executeCommand('workbench.action.closePanel');
  const terminal = deps.createTerminal('Claude');
  terminal.show();
  await deps.executeCommand('workbench.action.toggleMaximizedPanel');
  await deps.sleep(TERMINAL_SETTLE_MS);
  terminal.show();
  terminal.sendText(CLAUDE_CLI);
  return { ok: true, mode: 'claudetty' };
}

/** The terminal name: given, else the command's first word, else "Terminal". */
export function ttyTerminalName(command: string, name?: string): string {
  if (name !== undefined && name !== '') return name;
  const first = command.split(' ')[0] ?? '';
  return first !== '' ? first : 'Terminal';
}

export async function enterTtyMode(deps: EditorControlDeps, command = '', name?: string): Promise<Result> {
  const termName = ttyTerminalName(command, name);
  await run(deps, 'workbench.action.closeAllEditors', 'workbench.action.closeSidebar', 'workbench.action.closePanel');
  await hideActivityBar(deps);
  await hideStatusBar(deps);
  const terminal = deps.createTerminal(termName);
  terminal.show();
  await deps.executeCommand('workbench.action.toggleMaximizedPanel');
  if (command !== '') {
    await deps.sleep(TERMINAL_SETTLE_MS);
    // At start-up the editor may bring back earlier terminals meanwhile and put one of them in front.
    terminal.show();
    terminal.sendText(command);
  }
  return { ok: true, mode: 'tty', command: command !== '' ? command : '(none)', name: termName };
}

/**
 * Shows, hides or flips the activity bar. The editor only offers a toggle, so
 * the bar's state is read first and the toggle runs only when it must.
 */
export async function setActivityBar(deps: EditorControlDeps, action: string): Promise<Result> {
  if (action !== 'show' && action !== 'hide' && action !== 'toggle') {
    return { error: `unknown action "${action}": use show, hide or toggle` };
  }
  const before = activityBarVisible(deps);
  const wanted = action === 'toggle' ? !before : action === 'show';
  if (wanted !== before) await deps.executeCommand('workbench.action.toggleActivityBarVisibility');
  return { ok: true, visible: wanted, changed: wanted !== before };
}

/**
 * Extensions cannot read the panel's maximised state, and its toggle would maximise a panel
 * that is not. Activating an editor group makes the workbench itself un-maximise the panel
 * when (and only when) the editor area is hidden, which is what maximised means.
 */
export const SHOW_EDITOR_AREA_COMMAND = 'workbench.action.focusActiveEditorGroup';

export async function resetMode(deps: EditorControlDeps): Promise<Result> {
  if (!activityBarVisible(deps)) await deps.executeCommand('workbench.action.toggleActivityBarVisibility');
  await deps.updateUserSetting('workbench', 'statusBar.visible', true);
  await deps.executeCommand(SHOW_EDITOR_AREA_COMMAND);
  await deps.executeCommand('workbench.action.focusSideBar');
  return { ok: true, mode: 'reset' };
}

/** A 1-based line or column: a positive integer (number or digits), else undefined; `bad` when given but not one. */
function positionParam(p: Params, key: string): number | undefined | 'bad' {
  const v = p[key];
  if (v === undefined || v === null) return undefined;
  const n = typeof v === 'number' ? v : typeof v === 'string' && /^[0-9]+$/.test(v) ? Number(v) : NaN;
  return Number.isSafeInteger(n) && n >= 1 ? n : 'bad';
}

/**
 * `/open`: a file in a tab, with the cursor at `line`/`column` (1-based) when
 * given. A path with nothing there opens as a new unsaved document that
 * saving creates: `vscode.open` of its file URI would show "file not found".
 */
export async function openPath(deps: EditorControlDeps, p: Params): Promise<Result> {
  const filePath = requiredText(p, 'path');
  if (filePath === undefined) return missing('path');
  const line = positionParam(p, 'line');
  const column = positionParam(p, 'column');
  if (line === 'bad' || column === 'bad') return { error: 'line and column start at 1' };
  if (column !== undefined && line === undefined) return { error: 'a column needs a line' };
  if (!(await deps.pathExists(filePath))) {
    await deps.executeCommand('vscode.open', deps.untitledUri(filePath));
    return { ok: true, path: filePath, untitled: true };
  }
  if (line === undefined) {
    await deps.executeCommand('vscode.open', deps.fileUri(filePath));
    return { ok: true, path: filePath };
  }
  await deps.showAt(deps.fileUri(filePath), line - 1, (column ?? 1) - 1);
  return { ok: true, path: filePath, line, column: column ?? 1 };
}

function pathRoute(route: string, verb: string, command: string, deps: EditorControlDeps): Route {
  return {
    kind: 'json',
    methods: ['POST'],
    path: route,
    verb,
    handle: async (p: Params) => {
      const filePath = requiredText(p, 'path');
      if (filePath === undefined) return missing('path');
      await deps.executeCommand(command, deps.fileUri(filePath));
      return { ok: true, path: filePath };
    },
  };
}

export function notifyLevel(level: unknown): NotifyLevel {
  return level === 'warning' || level === 'error' ? level : 'info';
}

export function editorControlRoutes(deps: EditorControlDeps): Route[] {
  const post = (routePath: string, verb: string, handle: (p: Params) => Promise<Result>, limitMs?: number): Route => ({
    kind: 'json',
    methods: ['POST'],
    path: routePath,
    verb,
    handle,
    ...(limitMs === undefined ? {} : { timeoutMs: () => limitMs }),
  });
  return [
    post('/open', 'open', (p) => openPath(deps, p)),
    pathRoute('/reveal', 'reveal', 'revealInExplorer', deps),
    pathRoute('/preview-markdown', 'preview-markdown', 'markdown.showPreview', deps),
    post('/command', 'command', async (p) => {
      const command = requiredText(p, 'command');
      if (command === undefined) return missing('command');
      const args = Array.isArray(p['args']) ? (p['args'] as unknown[]) : [];
      await deps.executeCommand(command, ...args);
      return { ok: true, command };
    }),
    post('/notify', 'notify', async (p) => {
      const message = requiredText(p, 'message');
      if (message === undefined) return missing('message');
      deps.showMessage(notifyLevel(p['level']), message);
      return { ok: true };
    }),
    post('/mode/claudecode', 'mode.claudecode', () => enterClaudeCodeMode(deps)),
    post('/mode/claudetty', 'mode.claudetty', () => enterClaudeTtyMode(deps), CLAUDE_TTY_LIMIT_MS),
    post('/mode/tty', 'mode.tty', (p) => enterTtyMode(deps, optionalText(p, 'command') ?? '', optionalText(p, 'name'))),
    post('/mode/reset', 'mode.reset', () => resetMode(deps)),
    post('/activity-bar', 'activity-bar', async (p) => {
      const action = requiredText(p, 'action');
      return action === undefined ? missing('action') : setActivityBar(deps, action);
    }),
  ];
}

export type UrlMode = { mode: 'claudecode' } | { mode: 'claudetty' } | { mode: 'tty'; command: string };

/** The mode asked for by code-server's remembered workbench URL query, if any. */
export function modeFromCoderState(text: string): UrlMode | undefined {
  let state: unknown;
  try {
    state = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!state || typeof state !== 'object') return undefined;
  const query = (state as { query?: unknown }).query;
  if (!query || typeof query !== 'object') return undefined;
  const { mode, cmd } = query as { mode?: unknown; cmd?: unknown };
  if (mode === 'claudecode' || mode === 'claudetty') return { mode };
  if (mode === 'tty') return { mode, command: typeof cmd === 'string' ? cmd : '' };
  return undefined;
}

export function coderStatePath(home: string): string {
  return path.join(home, '.local', 'share', 'code-server', 'coder.json');
}

export function runUrlMode(deps: EditorControlDeps, m: UrlMode): Promise<Result> {
  switch (m.mode) {
    case 'claudecode':
      return enterClaudeCodeMode(deps);
    case 'claudetty':
      return enterClaudeTtyMode(deps);
    case 'tty':
      return enterTtyMode(deps, m.command);
  }
}

export interface Timers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (fn, ms) => setTimeout(fn, ms),
  clear: (handle) => clearTimeout(handle as NodeJS.Timeout),
};

export interface AutoModeOptions {
  home: string;
  delayMs?: number;
  readFile?: (file: string) => Promise<string>;
  timers?: Timers;
}

export interface AutoMode {
  dispose(): void;
  /** Settles once the state file has been read and any mode scheduled. */
  readonly ready: Promise<void>;
}

/**
 * Enters the mode named in code-server's remembered URL a few seconds after
 * start-up, once the workbench has settled. Disposing cancels a mode not yet
 * started. Failures are not reported anywhere.
 */
export function autoEnterModeFromUrl(deps: EditorControlDeps, opts: AutoModeOptions): AutoMode {
  const readFile = opts.readFile ?? ((f: string) => fs.readFile(f, 'utf8'));
  const timers = opts.timers ?? realTimers;
  let handle: unknown;
  let disposed = false;
  const ready = readFile(coderStatePath(opts.home))
    .then((text) => {
      const m = modeFromCoderState(text);
      if (m === undefined || disposed) return;
      handle = timers.set(() => {
        handle = undefined;
        runUrlMode(deps, m).catch(() => undefined);
      }, opts.delayMs ?? AUTO_MODE_DELAY_MS);
    })
    .catch(() => undefined);
  return {
    ready,
    dispose() {
      disposed = true;
      if (handle !== undefined) timers.clear(handle);
      handle = undefined;
    },
  };
}
