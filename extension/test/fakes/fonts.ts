// Font operations over the fake configuration and a scripted sidebar.
import type { CallLog } from './callLog';
import type { FontAvailability, FontsDeps } from '../../src/ops/fonts';
import { createFakeSettingsDeps, type FakeSettingsOptions } from './settings';

export interface FakeFontsOptions extends FakeSettingsOptions {
  /**
   * The sidebar's answers: families listed as true are installed. Without it
   * no sidebar is open and every check is unavailable.
   */
  sidebarFonts?: Record<string, boolean>;
}

export function createFakeFontsDeps(log: CallLog, opts: FakeFontsOptions = {}): FontsDeps {
  return {
    settings: createFakeSettingsDeps(log, opts),
    checkFonts: async (families): Promise<FontAvailability> => {
      log.record('checkFonts', families);
      if (opts.sidebarFonts === undefined) return undefined;
      const fonts = opts.sidebarFonts;
      return new Map(families.map((f) => [f, fonts[f] === true]));
    },
  };
}
