// An in-memory configuration with default, user and workspace layers, and
// a few installed extensions' manifests, for settings, theme and font tests.
import type { CallLog } from './callLog';
import type { ExtensionManifest, SettingLayers, SettingsDeps } from '../../src/ops/settings';

interface Entry {
  defaultValue?: unknown;
  globalValue?: unknown;
  workspaceValue?: unknown;
}

/** Settings a fresh profile has, keyed by full dotted key. */
export const DEFAULT_SETTINGS: Record<string, unknown> = {
  'editor.fontFamily': "Droid Sans Mono, 'monospace', monospace",
  'editor.fontSize': 14,
  'terminal.integrated.fontSize': 0,
  'chat.fontFamily': 'default',
  'chat.fontSize': 13,
  'chat.editor.fontFamily': 'default',
  'chat.editor.fontSize': 12,
  'workbench.colorTheme': 'Default Dark Modern',
  'workbench.preferredDarkColorTheme': 'Default Dark Modern',
  'workbench.preferredLightColorTheme': 'Default Light Modern',
  // As in VS Code 1.89 and later: the bar is hidden by its location.
  'workbench.activityBar.location': 'default',
  'workbench.statusBar.visible': true,
};

export const DEFAULT_EXTENSIONS: ExtensionManifest[] = [
  {
    id: 'vscode.theme-defaults',
    packageJSON: {
      name: 'theme-defaults',
      isBuiltin: true,
      contributes: {
        themes: [
          // As the editor ships them: the setting takes the id, the label is shorter.
          { id: 'Default Dark Modern', label: 'Dark Modern', uiTheme: 'vs-dark', path: './themes/dark_modern.json' },
          { id: 'Default Light Modern', label: 'Light Modern', uiTheme: 'vs', path: './themes/light_modern.json' },
        ],
      },
    },
  },
];

/** Writes to keys nothing registered fail, as in the editor. */
export class FakeConfigStore {
  private readonly entries = new Map<string, Entry>();

  constructor(defaults: Record<string, unknown> = DEFAULT_SETTINGS) {
    for (const [k, v] of Object.entries(defaults)) this.register(k, v);
  }

  register(key: string, defaultValue?: unknown): void {
    this.entries.set(key, { ...this.entries.get(key), defaultValue });
  }

  setLayer(key: string, layer: keyof Entry, value: unknown): void {
    const e = this.entries.get(key) ?? {};
    e[layer] = value;
    this.entries.set(key, e);
  }

  get(key: string): unknown {
    const e = this.entries.get(key);
    if (e === undefined) return undefined;
    return e.workspaceValue ?? e.globalValue ?? e.defaultValue;
  }

  inspect(key: string): SettingLayers | undefined {
    const e = this.entries.get(key);
    return e === undefined ? undefined : { ...e };
  }

  /** The user (Global) layer value. */
  user(key: string): unknown {
    return this.entries.get(key)?.globalValue;
  }

  update(key: string, value: unknown): void {
    const e = this.entries.get(key);
    if (e === undefined) {
      throw new Error(`Unable to write to User Settings because ${key} is not a registered configuration.`);
    }
    e.globalValue = value;
  }
}

export function fullKey(section: string | undefined, leaf: string): string {
  return section === undefined || section === '' ? leaf : `${section}.${leaf}`;
}

export interface FakeSettingsOptions {
  store?: FakeConfigStore;
  extensions?: ExtensionManifest[];
}

export function createFakeSettingsDeps(log: CallLog, opts: FakeSettingsOptions = {}): SettingsDeps {
  const store = opts.store ?? new FakeConfigStore();
  const extensions = opts.extensions ?? DEFAULT_EXTENSIONS;
  return {
    getSetting: (section, leaf) => {
      log.record('config.get', fullKey(section, leaf));
      return store.get(fullKey(section, leaf));
    },
    inspectSetting: (section, leaf) => {
      log.record('config.inspect', fullKey(section, leaf));
      return store.inspect(fullKey(section, leaf));
    },
    updateUserSetting: async (section, leaf, value) => {
      log.record('config.update', fullKey(section, leaf), value, 'Global');
      store.update(fullKey(section, leaf), value);
    },
    extensions: () => extensions,
  };
}
