// The command lines the sidebar runs and the links it shares, as plain text:
// placeholders to ask for, rows that install something, and share links for
// the window's folder. No editor here.
import type { ThemeEntry } from '../ops/settings';
import { shellWord } from '../ops/shellWord';

/** `<file>`, `<path>`, `<file.md>`: a value the person must give before the line runs. */
const PLACEHOLDER = /<([A-Za-z][\w.-]*)>/g;

/** The placeholder names of a command line, each once, in order. */
export function placeholders(line: string): string[] {
  return [...new Set([...line.matchAll(PLACEHOLDER)].map((m) => m[1]))];
}

/** The line with each placeholder replaced by its value, quoted for the shell the terminal runs. */
export function fillPlaceholders(line: string, values: Record<string, string>): string {
  return line.replace(PLACEHOLDER, (whole, name: string) => (name in values ? shellWord(values[name]) : whole));
}

/** Whether the line installs or updates something from the registry (asked before it runs). */
export function installsSomething(line: string): boolean {
  return /^tovi-vscode\s+(?:-\S+(?:\s+[^-\s]\S*)?\s+)*extensions\s+(?:install|update)\b/.test(line.trim());
}

export type ShareMode = { mode: 'claudecode' } | { mode: 'claudetty' } | { mode: 'tty'; cmd?: string };

/** The workbench link's path and query for a mode, opening `folder` when the window has one. */
export function shareQuery(m: ShareMode, folder: string | undefined): string {
  const parts = [`mode=${m.mode}`];
  if (m.mode === 'tty' && m.cmd !== undefined) parts.push(`cmd=${encodeURIComponent(m.cmd)}`);
  // Slashes stay readable: the query takes them as they are.
  if (folder !== undefined && folder !== '') parts.push(`folder=${encodeURIComponent(folder).replace(/%2F/g, '/')}`);
  return `/?${parts.join('&')}`;
}

/**
 * A theme worth trying: an installed one other than the current (by label or id), of the
 * current one's kind when there is one; undefined when nothing else is installed.
 */
export function suggestedTheme(themes: ThemeEntry[], current: unknown): string | undefined {
  const now = themes.find((t) => t.label === current || t.id === current);
  const others = themes.filter((t) => t !== now && t.label !== current);
  const sameKind = now !== undefined ? others.find((t) => t.uiTheme === now.uiTheme) : undefined;
  return (sameKind ?? others[0])?.label;
}
