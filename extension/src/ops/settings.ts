// Reading and writing settings and the colour theme at user level, live.
import type { Params, Result, Route } from '../server/routeTypes';
import { missing, requiredText } from '../server/params';

export interface SettingLayers {
  defaultValue?: unknown;
  globalValue?: unknown;
  workspaceValue?: unknown;
}

export interface ExtensionManifest {
  id: string;
  packageJSON: unknown;
}

/** What these operations need from the editor's configuration. */
export interface SettingsDeps {
  /** The effective value; `section` undefined means the configuration root. */
  getSetting(section: string | undefined, leaf: string): unknown;
  inspectSetting(section: string | undefined, leaf: string): SettingLayers | undefined;
  /** Writes at user (Global) level; rejects with the editor's message. */
  updateUserSetting(section: string | undefined, leaf: string, value: unknown): Promise<void>;
  extensions(): ExtensionManifest[];
}

export interface SettingKey {
  section: string | undefined;
  leaf: string;
}

/** Splits at the last dot: "terminal.integrated.fontSize" → terminal.integrated / fontSize. */
export function splitSettingKey(key: string): SettingKey {
  const dot = key.lastIndexOf('.');
  if (dot < 0) return { section: undefined, leaf: key };
  return { section: key.slice(0, dot), leaf: key.slice(dot + 1) };
}

export function readSetting(deps: SettingsDeps, key: string): unknown {
  const { section, leaf } = splitSettingKey(key);
  return deps.getSetting(section, leaf);
}

export function writeUserSetting(deps: SettingsDeps, key: string, value: unknown): Promise<void> {
  const { section, leaf } = splitSettingKey(key);
  return deps.updateUserSetting(section, leaf, value);
}

export async function configGet(deps: SettingsDeps, p: Params): Promise<Result> {
  const key = requiredText(p, 'key');
  if (key === undefined) return missing('key');
  const { section, leaf } = splitSettingKey(key);
  const layers = deps.inspectSetting(section, leaf);
  return {
    ok: true,
    key,
    value: deps.getSetting(section, leaf),
    default: layers?.defaultValue,
    global: layers?.globalValue,
    workspace: layers?.workspaceValue,
  };
}

export async function configSet(deps: SettingsDeps, p: Params): Promise<Result> {
  const key = requiredText(p, 'key');
  if (key === undefined) return missing('key');
  if (!Object.prototype.hasOwnProperty.call(p, 'value')) return missing('value');
  await writeUserSetting(deps, key, p['value']);
  return { ok: true, key, applied: true, value: readSetting(deps, key) };
}

export interface ThemeEntry {
  label: string;
  uiTheme: string;
  extension: string;
  /** The value `workbench.colorTheme` takes, when the manifest gives one other than the label. */
  id?: string;
}

/** Every theme the installed extensions contribute, in registry then manifest order. */
export function contributedThemes(extensions: ExtensionManifest[]): ThemeEntry[] {
  const out: ThemeEntry[] = [];
  for (const ext of extensions) {
    const contributes = (ext.packageJSON as { contributes?: unknown } | null | undefined)?.contributes;
    const themes = (contributes as { themes?: unknown } | null | undefined)?.themes;
    if (!Array.isArray(themes)) continue;
    for (const t of themes as unknown[]) {
      if (!t || typeof t !== 'object') continue;
      const { id, label, uiTheme } = t as { id?: unknown; label?: unknown; uiTheme?: unknown };
      if (typeof label !== 'string' || label === '') continue;
      const entry: ThemeEntry = { label, uiTheme: typeof uiTheme === 'string' ? uiTheme : '', extension: ext.id };
      if (typeof id === 'string' && id !== '' && id !== label) entry.id = id;
      out.push(entry);
    }
  }
  return out;
}

export async function themeGet(deps: SettingsDeps): Promise<Result> {
  return {
    ok: true,
    theme: deps.getSetting('workbench', 'colorTheme'),
    preferredDark: deps.getSetting('workbench', 'preferredDarkColorTheme'),
    preferredLight: deps.getSetting('workbench', 'preferredLightColorTheme'),
    available: contributedThemes(deps.extensions()),
  };
}

export const UNKNOWN_THEME_NOTE = 'theme not found in installed extensions — set anyway';

export async function themeSet(deps: SettingsDeps, p: Params): Promise<Result> {
  const theme = requiredText(p, 'theme');
  if (theme === undefined) return missing('theme');
  // The editor matches the setting against a theme's id, which for the built-in themes differs
  // from the label ("Dark Modern" is "Default Dark Modern"): write the id so the theme applies.
  const themes = contributedThemes(deps.extensions());
  const match = themes.find((t) => t.label === theme) ?? themes.find((t) => t.id === theme);
  const known = match !== undefined;
  const value = match?.id ?? theme;
  await deps.updateUserSetting('workbench', 'colorTheme', value);
  const result: Result = { ok: true, theme: value, applied: true, known };
  if (!known) result['note'] = UNKNOWN_THEME_NOTE;
  return result;
}

export function settingsRoutes(deps: SettingsDeps): Route[] {
  return [
    { kind: 'json', methods: ['GET'], path: '/config', verb: 'config.get', handle: (p) => configGet(deps, p) },
    { kind: 'json', methods: ['POST'], path: '/config', verb: 'config.set', handle: (p) => configSet(deps, p) },
    { kind: 'json', methods: ['GET'], path: '/theme', verb: 'theme.get', handle: () => themeGet(deps) },
    { kind: 'json', methods: ['POST'], path: '/theme', verb: 'theme.set', handle: (p) => themeSet(deps, p) },
  ];
}
