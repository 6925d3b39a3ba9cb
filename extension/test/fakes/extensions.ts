// A fake extension registry: a few installed extensions and scripted
// registry answers for the latest-version lookup.
import type { CallLog } from './callLog';
import type { ExtensionRecord, ExtensionsDeps } from '../../src/ops/extensions';
import { fakeExecuteCommand, type FakeCommandOptions } from './editorControl';

export const FAKE_EXTENSIONS: ExtensionRecord[] = [
  {
    id: 'vscode.git',
    packageJSON: { name: 'git', displayName: 'Git', version: '1.0.0', isBuiltin: true, description: 'Git SCM' },
    isActive: true,
    extensionPath: '/usr/lib/code-server/lib/vscode/extensions/git',
    runsAsUi: false,
  },
  {
    id: 'anthropic.claude-code',
    packageJSON: { name: 'claude-code', displayName: 'Claude Code for VS Code', version: '2.0.1', description: 'Claude Code' },
    isActive: true,
    extensionPath: '/home/tovi/.local/share/code-server/extensions/anthropic.claude-code-2.0.1',
    runsAsUi: false,
  },
  {
    id: 'tovi.tovi-vscode',
    packageJSON: { name: 'tovi-vscode', displayName: 'Tovi VS Code', version: '1.1.11' },
    isActive: true,
    extensionPath: '/home/tovi/.local/share/code-server/extensions/tovi.tovi-vscode-1.1.11',
    runsAsUi: false,
  },
];

export interface FakeExtensionsOptions extends FakeCommandOptions {
  extensions?: ExtensionRecord[];
  /** The registry's newest version per id; absent ids answer null (unreachable). */
  latestVersions?: Record<string, string>;
}

export function createFakeExtensionsDeps(log: CallLog, opts: FakeExtensionsOptions = {}): ExtensionsDeps {
  const extensions = opts.extensions ?? FAKE_EXTENSIONS;
  return {
    all: () => extensions,
    // The editor's lookup ignores letter case.
    get: (id) => extensions.find((e) => e.id.toLowerCase() === id.toLowerCase()),
    executeCommand: fakeExecuteCommand(log, opts),
    lookupLatestVersion: async (id) => {
      log.record('lookupLatestVersion', id);
      return opts.latestVersions?.[id] ?? null;
    },
  };
}
