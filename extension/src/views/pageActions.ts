// What the extension does for a message from one of its pages.
import { fillPlaceholders, installsSomething, placeholders } from './commandLine';
import { parsePageMessage, type PageMessage } from './protocol';

export const RUN_TERMINAL_NAME = 'tovi-vscode';
export const COPIED_STATUS_MS = 2000;
export const NEW_TERMINAL_COMMAND = 'workbench.action.terminal.new';
export const NEW_CHAT_COMMAND = 'claude-vscode.newConversation';

/** The editor calls the pages' actions need (real ones in src/adapter/views.ts). */
export interface PageActionDeps {
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  writeClipboard(text: string): Promise<void>;
  setStatusBarMessage(text: string, timeoutMs: number): void;
  /** Shows the run terminal (made when none lives) and sends the text followed by a line end. */
  runInTerminal(text: string): void;
  openExternal(url: string): Promise<unknown>;
  /** An input box; undefined when dismissed. */
  askText(prompt: string, placeHolder: string): Promise<string | undefined>;
  /** A modal question; true only when `action` was chosen. */
  confirm(message: string, action: string): Promise<boolean>;
}

/** A terminal of the editor, as the run rows need it. */
export interface PageTerminal {
  /** Open and not closed by the person. */
  alive(): boolean;
  show(): void;
  sendText(text: string): void;
}

/** One terminal for every run row: reused while it lives, made again (same name) once closed. */
export class RunTerminal {
  private current: PageTerminal | undefined;

  constructor(private readonly create: (name: string) => PageTerminal) {}

  run(text: string): void {
    if (this.current === undefined || !this.current.alive()) this.current = this.create(RUN_TERMINAL_NAME);
    this.current.show();
    this.current.sendText(text);
  }
}

export const INSTALL_ACTION = 'Install';

/**
 * A run row's line as it will run: each `<placeholder>` asked for (dismissed or empty: nothing
 * runs), and a line that installs something confirmed first. Undefined when it must not run.
 */
export async function lineToRun(text: string, deps: Pick<PageActionDeps, 'askText' | 'confirm'>): Promise<string | undefined> {
  const values: Record<string, string> = {};
  for (const name of placeholders(text)) {
    const value = await deps.askText(`<${name}> in: ${text}`, name);
    if (value === undefined || value.trim() === '') return undefined;
    values[name] = value;
  }
  const line = fillPlaceholders(text, values);
  if (installsSomething(line) && !(await deps.confirm(`Run "${line}"? It installs from the extension registry.`, INSTALL_ACTION))) {
    return undefined;
  }
  return line;
}

/** Answers to the font check go to whoever asked (the fonts operation). */
export interface FontResultSink {
  handleResult(message: unknown): void;
}

/** Only web pages are opened outside the editor: other schemes could start programs or run commands. */
export function isWebUrl(url: string): boolean {
  try {
    const u = new URL(url);
    return u.protocol === 'http:' || u.protocol === 'https:';
  } catch {
    return false;
  }
}

async function act(msg: PageMessage, deps: PageActionDeps, fonts: FontResultSink | undefined): Promise<void> {
  switch (msg.type) {
    case 'fontsResult':
      fonts?.handleResult(msg);
      return;
    case 'openTerminal':
      await deps.executeCommand(NEW_TERMINAL_COMMAND);
      return;
    case 'newChat':
      await deps.executeCommand(NEW_CHAT_COMMAND);
      return;
    case 'copy':
      await deps.writeClipboard(msg.text);
      deps.setStatusBarMessage(`Copied: ${msg.text}`, COPIED_STATUS_MS);
      return;
    case 'run': {
      const line = await lineToRun(msg.text, deps);
      if (line !== undefined) deps.runInTerminal(line);
      return;
    }
    case 'openUrl':
      if (isWebUrl(msg.url)) await deps.openExternal(msg.url);
      return;
  }
}

/** Handles one raw page message; malformed ones are ignored and failures are not reported. */
export async function handlePageMessage(raw: unknown, deps: PageActionDeps, fonts?: FontResultSink): Promise<void> {
  const msg = parsePageMessage(raw);
  if (msg === undefined) return;
  try {
    await act(msg, deps, fonts);
  } catch {
    // a click that fails has nobody to tell
  }
}
