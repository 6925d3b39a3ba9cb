// The editor's extension registry and extension-management commands.
import * as vscode from 'vscode';
import { lookupLatestVersion, type ExtensionRecord, type ExtensionsDeps } from '../ops/extensions';
import { executeCommand } from './core';

function record(e: vscode.Extension<unknown>): ExtensionRecord {
  return {
    id: e.id,
    packageJSON: e.packageJSON as unknown,
    isActive: e.isActive,
    extensionPath: e.extensionPath,
    runsAsUi: e.extensionKind === vscode.ExtensionKind.UI,
  };
}

export function createExtensionsDeps(): ExtensionsDeps {
  return {
    all: () => vscode.extensions.all.map(record),
    get: (id) => {
      const e = vscode.extensions.getExtension(id);
      return e === undefined ? undefined : record(e);
    },
    executeCommand,
    lookupLatestVersion: (id) => lookupLatestVersion(id),
  };
}
