// A fake editor for editor control and the modes: commands, notifications,
// terminals and the workbench settings they touch, all recorded in order.
import * as fs from 'node:fs/promises';
import type { CallLog } from './callLog';
import type { EditorControlDeps, TerminalHandle } from '../../src/ops/editorControl';
import { createFakeSettingsDeps, FakeConfigStore } from './settings';

export interface FakeCommandOptions {
  /** Command ids no extension registers: running one fails as in the editor. */
  missingCommands?: string[];
  /** Command ids that fail with the given message. */
  failingCommands?: Record<string, string>;
  /** Command ids that never finish. */
  hangingCommands?: string[];
}

/** `vscode.commands.executeCommand`, recorded; `onRun` adds a command's effect. */
export function fakeExecuteCommand(
  log: CallLog,
  opts: FakeCommandOptions = {},
  onRun?: (command: string) => void,
): (command: string, ...args: unknown[]) => Promise<unknown> {
  return async (command, ...args) => {
    log.record('executeCommand', command, ...args);
    if (opts.missingCommands?.includes(command)) throw new Error(`command '${command}' not found`);
    const failure = opts.failingCommands?.[command];
    if (failure !== undefined) throw new Error(failure);
    if (opts.hangingCommands?.includes(command)) await new Promise<never>(() => undefined);
    onRun?.(command);
    return undefined;
  };
}

/** What the editor's toggle changes: the location on newer editors, else the old flag. */
function toggleActivityBar(store: FakeConfigStore): void {
  if (store.inspect('workbench.activityBar.location') !== undefined) {
    const hidden = store.get('workbench.activityBar.location') === 'hidden';
    store.setLayer('workbench.activityBar.location', 'globalValue', hidden ? 'default' : 'hidden');
  } else {
    store.setLayer('workbench.activityBar.visible', 'globalValue', store.get('workbench.activityBar.visible') === false);
  }
}

export interface FakeEditorControlOptions extends FakeCommandOptions {
  /** Paths that exist as far as `/open` is concerned; unset: whatever is on this machine's disk. */
  existingPaths?: string[];
  store?: FakeConfigStore;
  /** Real pauses instead of recording them and going on at once. */
  realSleep?: boolean;
  /** Programs the terminals cannot find by name. */
  missingPrograms?: string[];
}

export function createFakeEditorControlDeps(log: CallLog, opts: FakeEditorControlOptions = {}): EditorControlDeps {
  const store = opts.store ?? new FakeConfigStore();
  const settings = createFakeSettingsDeps(log, { store });
  let terminals = 0;
  return {
    executeCommand: fakeExecuteCommand(log, opts, (command) => {
      if (command === 'workbench.action.toggleActivityBarVisibility') toggleActivityBar(store);
    }),
    fileUri: (path) => ({ scheme: 'file', path }),
    untitledUri: (path) => ({ scheme: 'untitled', path }),
    pathExists: async (path) => {
      if (opts.existingPaths !== undefined) return opts.existingPaths.includes(path);
      try {
        await fs.stat(path);
        return true;
      } catch {
        return false;
      }
    },
    showAt: async (uri, line, column) => {
      log.record('showAt', uri, line, column);
    },
    showMessage: (level, message) => {
      const fn = { info: 'showInformationMessage', warning: 'showWarningMessage', error: 'showErrorMessage' }[level];
      log.record(fn, message);
    },
    getSetting: settings.getSetting,
    updateUserSetting: settings.updateUserSetting,
    createTerminal: (name): TerminalHandle => {
      const n = ++terminals;
      log.record('createTerminal', name);
      return {
        show: () => log.record('terminal.show', name, n),
        sendText: (text) => log.record('terminal.sendText', name, n, text),
      };
    },
    sleep: async (ms) => {
      log.record('sleep', ms);
      if (opts.realSleep) await new Promise((resolve) => setTimeout(resolve, ms));
    },
    commandAvailable: async (command) => {
      log.record('commandAvailable', command);
      return !opts.missingCommands?.includes(command);
    },
    terminalFindsProgram: async (name) => {
      log.record('terminalFindsProgram', name);
      return !opts.missingPrograms?.includes(name);
    },
  };
}
