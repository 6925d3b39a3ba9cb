// Font operations: the configuration, plus the sidebar's font check.
import type { FontProbe, FontsDeps } from '../ops/fonts';
import { createSettingsDeps } from './settings';

export function createFontsDeps(probe: FontProbe): FontsDeps {
  return { settings: createSettingsDeps(), checkFonts: (families) => probe.check(families) };
}
