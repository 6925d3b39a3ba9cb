// Activation: queue, server, views, commands, then the mode asked for in the
// workbench URL. Each operation module adds its routes in buildRoutes().
import type * as vscode from 'vscode';
import { createCoreDeps, registerContributedCommands, type CoreDeps, type ViewActions } from './adapter/core';
import { execRoutes, stopAllExecRuns } from './exec';
import { healthRoutes } from './health';
import { EventQueue, queueRoutes } from './queue';
import type { Route } from './routeTypes';
import { bridgeFiles, type BridgeFiles } from './serverFiles';
import { BridgeServer } from './serverLifecycle';

let bridge: BridgeServer | undefined;

interface Wiring {
  context: vscode.ExtensionContext;
  core: CoreDeps;
  files: BridgeFiles;
  queue: EventQueue;
  server: BridgeServer;
}

/** Every route the server offers; one line per operation module. */
function buildRoutes(w: Wiring): Route[] {
  return [
    ...healthRoutes({ port: () => w.server.currentPort, portFile: w.files.portFile, version: w.core.version }),
    ...queueRoutes(w.queue),
    ...execRoutes(),
    // Operation modules, each with its adapter from src/adapter/:
    // ...editorControlRoutes(createEditorControlDeps(w.context)),
    // ...settingsRoutes(createSettingsDeps(w.context)), ...fontsRoutes(...),
    // ...extensionsInfoRoutes(...), ...assistantRoutes(...), ...containerRoutes(...), ...apiKeyRoutes(...)
    // ...contextTrackerRoutes(...)
    // ...pasteStoreRoutes(...)
  ];
}

/** The views' actions for the contributed commands, until the views register theirs. */
function registerViews(_w: Wiring): ViewActions {
  return {
    showInfoPanel: () => undefined,
    refreshContextViewer: async () => undefined,
  };
}

export function activate(context: vscode.ExtensionContext): void {
  const core = createCoreDeps(context);
  const files = bridgeFiles(core.home);

  // 1. The queue, from its file.
  const queue = new EventQueue(files.queueFile);
  queue.load();

  // 2. The server; activation does not wait for it to listen.
  const server = new BridgeServer({ portFile: files.portFile, version: core.version, log: core.log });
  bridge = server;
  const wiring: Wiring = { context, core, files, queue, server };
  const routes = buildRoutes(wiring);
  server.listen(routes);

  // 3. Stopping removes our port file and closes the server.
  context.subscriptions.push({ dispose: () => server.dispose() });
  // Commands still running are stopped with the extension.
  context.subscriptions.push({ dispose: stopAllExecRuns });

  // 4-5. Sidebar and context viewer.
  const views = registerViews(wiring);

  // 6. The contributed commands.
  registerContributedCommands(context, routes, views);

  // 7. A mode named in the workbench URL:
  // context.subscriptions.push(autoEnterModeFromUrl(createEditorControlDeps(context), { home: core.home }));
}

export function deactivate(): void {
  bridge?.dispose();
  bridge = undefined;
}
