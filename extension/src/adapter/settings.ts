// The editor's configuration and extension manifests, for settings and themes.
import * as vscode from 'vscode';
import type { SettingsDeps } from '../ops/settings';

export function createSettingsDeps(): SettingsDeps {
  return {
    getSetting: (section, leaf) => vscode.workspace.getConfiguration(section).get(leaf),
    inspectSetting: (section, leaf) => vscode.workspace.getConfiguration(section).inspect(leaf),
    updateUserSetting: async (section, leaf, value) => {
      await vscode.workspace.getConfiguration(section).update(leaf, value, vscode.ConfigurationTarget.Global);
    },
    extensions: () => vscode.extensions.all.map((e) => ({ id: e.id, packageJSON: e.packageJSON as unknown })),
  };
}
