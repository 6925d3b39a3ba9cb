// What the extension does for a message from one of its pages.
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
  /** A fresh terminal with this name, shown, with the text sent followed by a line end. */
  runInNewTerminal(name: string, text: string): void;
  openExternal(url: string): Promise<unknown>;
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
    case 'run':
      deps.runInNewTerminal(RUN_TERMINAL_NAME, msg.text);
      return;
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
