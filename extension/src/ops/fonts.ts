// Font settings, and which family the workbench really renders: the sidebar
// webview measures text in each family for us (`FontProbe`).
import type { Params, Result, Route } from '../server/routeTypes';
import { readSetting, splitSettingKey, writeUserSetting, type SettingsDeps } from './settings';

export const FONT_SETTINGS = [
  ['editorFamily', 'editor.fontFamily'],
  ['editorSize', 'editor.fontSize'],
  ['terminalSize', 'terminal.integrated.fontSize'],
  ['proseFamily', 'chat.fontFamily'],
  ['proseSize', 'chat.fontSize'],
  ['proseCodeFamily', 'chat.editor.fontFamily'],
  ['proseCodeSize', 'chat.editor.fontSize'],
] as const;

export const GENERIC_FAMILIES: ReadonlySet<string> = new Set([
  'monospace',
  'sans-serif',
  'serif',
  'system-ui',
  'ui-monospace',
  'ui-sans-serif',
  'ui-serif',
  'cursive',
  'fantasy',
]);

export const FONT_CHECK_TIMEOUT_MS = 2000;
export const FONT_CHECK_VIA = 'sidebar-webview rendered-width check';
export const NO_SIDEBAR_NOTE =
  'Tovi sidebar webview not open — rendered-font check unavailable, configured values only';

/** The part of a webview the probe needs (`vscode.Webview` fits). */
export interface FontCheckWebview {
  postMessage(message: unknown): PromiseLike<boolean> | boolean | void;
}

export interface FontCheckMessage {
  type: 'checkFonts';
  id: number;
  families: string[];
}

/** Availability per family, or undefined when no sidebar can answer. */
export type FontAvailability = Map<string, boolean> | undefined;

/**
 * The extension's side of the font check. The sidebar view registers its
 * webview with `attach` when resolved and passes every "fontsResult" message
 * to `handleResult`; with no sidebar attached each check is unavailable.
 */
export class FontProbe {
  private webview: FontCheckWebview | undefined;
  private nextId = 0;
  private readonly pending = new Map<number, (answer: Map<string, boolean>) => void>();

  constructor(private readonly timeoutMs = FONT_CHECK_TIMEOUT_MS) {}

  /** Remembers the sidebar's webview; disposing forgets it if still current. */
  attach(webview: FontCheckWebview): { dispose(): void } {
    this.webview = webview;
    return {
      dispose: () => {
        if (this.webview === webview) this.webview = undefined;
      },
    };
  }

  get available(): boolean {
    return this.webview !== undefined;
  }

  /** Completes a pending check from a `{type:"fontsResult",id,results}` message. */
  handleResult(message: unknown): void {
    if (!message || typeof message !== 'object') return;
    const { id, results } = message as { id?: unknown; results?: unknown };
    if (typeof id !== 'number') return;
    const resolve = this.pending.get(id);
    if (resolve === undefined) return;
    this.pending.delete(id);
    const answer = new Map<string, boolean>();
    if (Array.isArray(results)) {
      for (const r of results as unknown[]) {
        if (!r || typeof r !== 'object') continue;
        const { family, available } = r as { family?: unknown; available?: unknown };
        if (typeof family === 'string') answer.set(family, Boolean(available));
      }
    }
    resolve(answer);
  }

  check(families: string[]): Promise<FontAvailability> {
    const webview = this.webview;
    if (webview === undefined) return Promise.resolve(undefined);
    if (families.length === 0) return Promise.resolve(new Map());
    const id = ++this.nextId;
    return new Promise<FontAvailability>((resolve) => {
      const timer = setTimeout(() => {
        this.pending.delete(id);
        resolve(undefined);
      }, this.timeoutMs);
      this.pending.set(id, (answer) => {
        clearTimeout(timer);
        resolve(answer);
      });
      const message: FontCheckMessage = { type: 'checkFonts', id, families };
      try {
        // A closed webview rejects or returns false; the time limit covers both.
        void Promise.resolve(webview.postMessage(message)).catch(() => undefined);
      } catch {
        // Same: wait for the time limit.
      }
    });
  }
}

export interface FontsDeps {
  settings: SettingsDeps;
  checkFonts(families: string[]): Promise<FontAvailability>;
}

/** "'Fira Code', \"JetBrains Mono\", monospace" → its family names. */
export function parseFamilyList(value: unknown): string[] {
  if (typeof value !== 'string' || value.trim() === '') return [];
  const out: string[] = [];
  for (const piece of value.split(',')) {
    let f = piece.trim();
    if (f.startsWith('"') || f.startsWith("'")) f = f.slice(1);
    if (f.endsWith('"') || f.endsWith("'")) f = f.slice(0, -1);
    if (f !== '') out.push(f);
  }
  return out;
}

export interface CheckedFamily {
  family: string;
  generic: boolean;
  available: boolean;
}

export interface FontResolution {
  resolved: string | null;
  checked: CheckedFamily[];
}

export async function resolveFontFamilies(
  value: unknown,
  checkFonts: (families: string[]) => Promise<FontAvailability>,
): Promise<FontResolution | undefined> {
  const families = parseFamilyList(value);
  if (families.length === 0) return { resolved: null, checked: [] };
  const answer = await checkFonts(families.filter((f) => !GENERIC_FAMILIES.has(f)));
  if (answer === undefined) return undefined;
  const checked = families.map((family) => {
    const generic = GENERIC_FAMILIES.has(family);
    return { family, generic, available: generic || answer.get(family) === true };
  });
  const resolved =
    checked.find((c) => !c.generic && c.available)?.family ?? checked.find((c) => c.generic)?.family ?? null;
  return { resolved, checked };
}

export const TERMINAL_SIZE_ZERO_NOTE = "0: the terminal uses the editor's font size (editorSize)";

export async function fontsGet(deps: FontsDeps): Promise<Result> {
  const settings: Record<string, { key: string; value: unknown; note?: string }> = {};
  for (const [field, key] of FONT_SETTINGS) settings[field] = { key, value: readSetting(deps.settings, key) };
  // The editor reads a terminal size of 0 as "the editor's size"; say so rather than show a bare 0.
  const terminal = settings['terminalSize'];
  if (terminal?.value === 0) terminal.note = TERMINAL_SIZE_ZERO_NOTE;

  const editor = await resolveFontFamilies(settings['editorFamily']?.value, deps.checkFonts);
  const prose = await resolveFontFamilies(settings['proseFamily']?.value, deps.checkFonts);
  const proseCode = await resolveFontFamilies(settings['proseCodeFamily']?.value, deps.checkFonts);

  const resolved: Record<string, unknown> = {
    via: editor !== undefined ? FONT_CHECK_VIA : null,
    editorFamily: editor?.resolved ?? null,
    proseFamily: prose?.resolved ?? null,
    proseCodeFamily: proseCode?.resolved ?? null,
  };
  if (editor !== undefined) {
    resolved['detail'] = { editor: editor.checked, prose: prose?.checked, proseCode: proseCode?.checked };
  } else {
    resolved['note'] = NO_SIDEBAR_NOTE;
  }
  return { ok: true, settings, resolved };
}

export const NO_FONT_FIELDS =
  'no font fields given — accepted: ' + FONT_SETTINGS.map(([field]) => field).join(', ');

export async function fontsSet(deps: FontsDeps, p: Params): Promise<Result> {
  const given = FONT_SETTINGS.filter(([field]) => Object.prototype.hasOwnProperty.call(p, field));
  if (given.length === 0) return { error: NO_FONT_FIELDS };
  // Not every editor registers every key (VS Code 1.100 has no chat.fontSize) and the editor
  // refuses such a write: refuse before writing anything, so no request is half applied.
  const unregistered = given
    .map(([, key]) => key)
    .filter((key) => {
      const { section, leaf } = splitSettingKey(key);
      return deps.settings.inspectSetting(section, leaf)?.defaultValue === undefined;
    });
  if (unregistered.length > 0) {
    return { error: `not a registered setting in this editor: ${unregistered.join(', ')} — no font setting written` };
  }
  const applied: Record<string, { key: string; value: unknown }> = {};
  for (const [field, key] of given) {
    await writeUserSetting(deps.settings, key, p[field]);
    applied[field] = { key, value: p[field] };
  }
  return { ok: true, applied, live: true };
}

export function fontsRoutes(deps: FontsDeps): Route[] {
  return [
    { kind: 'json', methods: ['GET'], path: '/fonts', verb: 'fonts.get', handle: () => fontsGet(deps) },
    { kind: 'json', methods: ['POST'], path: '/fonts', verb: 'fonts.set', handle: (p) => fontsSet(deps, p) },
  ];
}
