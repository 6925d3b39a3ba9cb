// Page actions that only record what they were asked to do.
import { RunTerminal, type PageActionDeps } from '../../src/views/pageActions';
import type { CallLog } from './callLog';

export interface FakeViewsOptions {
  /** Makes every editor call fail, as a missing command would. */
  failing?: boolean;
  /** What the input boxes answer, in turn (undefined: dismissed); none left: dismissed. */
  answers?: (string | undefined)[];
  /** Whether modal questions are answered with their action. */
  confirms?: boolean;
}

export interface FakeViewsDeps extends PageActionDeps {
  /** The person closes the n-th terminal made (from 1). */
  closeTerminal(n: number): void;
}

export function createFakeViewsDeps(log: CallLog, opts: FakeViewsOptions = {}): FakeViewsDeps {
  const maybeFail = async (): Promise<void> => {
    if (opts.failing) throw new Error('command not found');
  };
  const answers = [...(opts.answers ?? [])];
  const open: boolean[] = [];
  const runTerminal = new RunTerminal((name) => {
    open.push(true);
    const n = open.length;
    log.record('createTerminal', name);
    return {
      alive: () => open[n - 1],
      show: () => log.record('terminal.show', name, n),
      sendText: (text) => log.record('terminal.sendText', name, n, text),
    };
  });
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
    runInTerminal: (text) => runTerminal.run(text),
    openExternal: async (url) => {
      log.record('openExternal', url);
      await maybeFail();
      return true;
    },
    askText: async (prompt, placeHolder) => {
      log.record('showInputBox', prompt, placeHolder);
      return answers.shift();
    },
    confirm: async (message, action) => {
      log.record('showWarningMessage', message, action);
      return opts.confirms === true;
    },
    closeTerminal: (n) => {
      open[n - 1] = false;
    },
  };
}
