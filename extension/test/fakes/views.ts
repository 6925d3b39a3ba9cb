// Page actions that only record what they were asked to do.
import type { PageActionDeps } from '../../src/views/pageActions';
import type { CallLog } from './callLog';

export interface FakeViewsOptions {
  /** Makes every editor call fail, as a missing command would. */
  failing?: boolean;
}

export function createFakeViewsDeps(log: CallLog, opts: FakeViewsOptions = {}): PageActionDeps {
  const maybeFail = async (): Promise<void> => {
    if (opts.failing) throw new Error('command not found');
  };
  return {
    executeCommand: async (command, ...args) => {
      log.record('executeCommand', command, ...args);
      await maybeFail();
      return undefined;
    },
    writeClipboard: async (text) => {
      log.record('clipboard.writeText', text);
      await maybeFail();
    },
    setStatusBarMessage: (text, timeoutMs) => {
      log.record('setStatusBarMessage', text, timeoutMs);
    },
    runInNewTerminal: (name, text) => {
      log.record('createTerminal', name);
      log.record('terminal.show', name);
      log.record('terminal.sendText', name, text, true);
    },
    openExternal: async (url) => {
      log.record('openExternal', url);
      await maybeFail();
      return true;
    },
  };
}
