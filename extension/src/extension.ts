// Activation: queue, server, views, commands, then the mode asked for in the
// workbench URL. Each operation module adds its routes in buildRoutes().
import type * as vscode from 'vscode';
import { createClaudeDeps } from './adapter/claude';
import { createCoreDeps, registerContributedCommands, type CoreDeps, type ViewActions } from './adapter/core';
import { createEditorControlDeps } from './adapter/editorControl';
import { createExtensionsDeps } from './adapter/extensions';
import { createFontsDeps } from './adapter/fonts';
import { createSettingsDeps } from './adapter/settings';
import { createViewsDeps } from './adapter/views';
import { apiKeyRoutes, createApiKeyDeps } from './ops/apiKey';
import { claudeRoutes } from './ops/claude';
import { containerRoutes, createContainerDeps } from './ops/container';
import { ContextTracker } from './contextTracker/contextTracker';
import { autoEnterModeFromUrl, editorControlRoutes } from './ops/editorControl';
import { execRoutes, stopAllExecRuns } from './ops/exec';
import { extensionsRoutes } from './ops/extensions';
import { FontProbe, fontsRoutes } from './ops/fonts';
import { healthRoutes } from './ops/health';
import { pasteStoreRoutes } from './ops/pasteStore';
import { EventQueue, queueRoutes } from './ops/queue';
import type { Route } from './server/routeTypes';
import { settingsRoutes } from './ops/settings';
import { bridgeFiles, type BridgeFiles } from './server/files';
import { BridgeServer } from './server/lifecycle';
import { registerViews as registerTrackerViews } from './views/registerViews';

let bridge: BridgeServer | undefined;

interface Wiring {
  context: vscode.ExtensionContext;
  core: CoreDeps;
  files: BridgeFiles;
  queue: EventQueue;
  server: BridgeServer;
  /** The sidebar view attaches its webview here and passes on "fontsResult" messages. */
  fontProbe: FontProbe;
  /** Session context for /claude/context and the context viewer alike. */
  tracker: ContextTracker;
}

/** Every route the server offers; one line per operation module. */
function buildRoutes(w: Wiring): Route[] {
  return [
    ...healthRoutes({ port: () => w.server.currentPort, portFile: w.files.portFile, version: w.core.version }),
    ...queueRoutes(w.queue),
    ...execRoutes(),
    // Operation modules, each with its adapter from src/adapter/:
    ...editorControlRoutes(createEditorControlDeps(w.context)),
    ...settingsRoutes(createSettingsDeps(w.context)),
    ...fontsRoutes(createFontsDeps(w.context, w.fontProbe)),
    ...extensionsRoutes(createExtensionsDeps(w.context)),
    ...claudeRoutes(createClaudeDeps(w.tracker)),
    ...containerRoutes(createContainerDeps()),
    ...apiKeyRoutes(createApiKeyDeps()),
    ...pasteStoreRoutes(),
  ];
}

/** The sidebar, the context viewer and the info panel; their actions serve the contributed commands. */
function registerViews(w: Wiring): ViewActions {
  return registerTrackerViews(w.context, {
    home: w.core.home,
    version: w.core.version,
    port: () => w.server.currentPort,
    portReady: w.server.ready,
    actions: createViewsDeps(),
    tracker: w.tracker,
    fonts: w.fontProbe,
  });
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
  const wiring: Wiring = { context, core, files, queue, server, fontProbe: new FontProbe(), tracker: new ContextTracker({ homeDir: core.home }) };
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

  // 7. A mode named in the workbench URL.
  context.subscriptions.push(autoEnterModeFromUrl(createEditorControlDeps(context), { home: core.home }));
}

export function deactivate(): void {
  bridge?.dispose();
  bridge = undefined;
}
