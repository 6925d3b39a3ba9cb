// Font operations: the configuration, plus the sidebar's font check.
import type * as vscode from 'vscode';
import type { FontProbe, FontsDeps } from '../ops/fonts';
import { createSettingsDeps } from './settings';

export function createFontsDeps(context: vscode.ExtensionContext | undefined, probe: FontProbe): FontsDeps {
  return { settings: createSettingsDeps(context), checkFonts: (families) => probe.check(families) };
}
