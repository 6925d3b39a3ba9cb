// Activation: queue, server, views, commands, then the mode asked for in the
// workbench URL. The routes come from allRoutes() over the editor adapters.
import type * as vscode from 'vscode';
import { createAskDeps, registerReviewBoard } from './adapter/ask';
import { createClaudeDeps } from './adapter/claude';
import { createDebugDeps } from './adapter/debug';
import { createCoreDeps, registerContributedCommands, type CoreDeps, type ViewActions } from './adapter/core';
import { createEditorControlDeps } from './adapter/editorControl';
import { createEventsDeps } from './adapter/events';
import { createExtensionsDeps } from './adapter/extensions';
import { createFontsDeps } from './adapter/fonts';
import { createKnowledgeDeps } from './adapter/knowledge';
import { createEditsDeps } from './adapter/edits';
import { createSettingsDeps } from './adapter/settings';
import { createTasksDeps } from './adapter/tasks';
import { createTerminalsDeps } from './adapter/terminals';
import { createViewsDeps } from './adapter/views';
import { publishWindowId, rememberedWindowId, watchWindow, windowFocused, workspaceFolderPaths } from './adapter/windowState';
import { ContextTracker } from './contextTracker/contextTracker';
import { createApiKeyDeps } from './ops/apiKey';
import { createContainerDeps } from './ops/container';
import { DebugService } from './ops/debug';
import { autoEnterModeFromUrl } from './ops/editorControl';
import { nodeExecDeps, stopAllExecRuns } from './ops/exec';
import type { ShellStarter } from './ops/execShell';
import { SpawnerStarter, spawnerBinary } from './ops/execSpawner';
import { FontProbe } from './ops/fonts';
import { EditorEvents } from './ops/events';
import { EventQueue } from './ops/queue';
import { allRoutes } from './routes';
import { bridgeFiles, prepareDataFolders, type BridgeFiles } from './server/files';
import { BridgeServer } from './server/lifecycle';
import type { Route } from './server/routeTypes';
import { chooseWindowId, WINDOW_VARIABLE, WindowRegistration, windowsDir } from './server/windowRegistry';
import { contributedThemes } from './ops/settings';
import { EXTENSION_VERSION } from './version';
import { suggestedTheme } from './views/commandLine';
import { registerViews as registerTrackerViews } from './views/registerViews';

let bridge: BridgeServer | undefined;
let registration: WindowRegistration | undefined;

interface Wiring {
  context: vscode.ExtensionContext;
  core: CoreDeps;
  files: BridgeFiles;
  queue: EventQueue;
  server: BridgeServer;
  /** This window's entry in the window registry. */
  window: WindowRegistration;
  /** The sidebar view attaches its webview here and passes on "fontsResult" messages. */
  fontProbe: FontProbe;
  /** Session context for /claude/context and the context viewer alike. */
  tracker: ContextTracker;
  /** Starts exec's shells outside this process, so their start costs no fork of the host. */
  starter: SpawnerStarter;
}

/** Commands run by exec reach this window, like its terminals. */
function windowExecDeps(windowId: string, starter: ShellStarter): ReturnType<typeof nodeExecDeps> {
  const deps = nodeExecDeps();
  return { ...deps, env: { ...deps.env, [WINDOW_VARIABLE]: windowId }, starter };
}

/** Every route the server offers, over the real editor. */
function buildRoutes(w: Wiring): Route[] {
  const debug = startDebugService(w);
  return allRoutes({
    health: { port: () => w.server.currentPort, portFile: w.files.portFile, version: EXTENSION_VERSION },
    editorControl: createEditorControlDeps(),
    claude: createClaudeDeps(w.tracker),
    pasteStore: {},
    exec: windowExecDeps(w.window.id, w.starter),
    settings: createSettingsDeps(),
    fonts: createFontsDeps(w.fontProbe),
    queue: w.queue,
    container: createContainerDeps(),
    apiKey: createApiKeyDeps(),
    extensions: createExtensionsDeps(),
    ask: createAskDeps(registerReviewBoard(w.context)),
    events: startEditorEvents(w, debug),
    knowledge: createKnowledgeDeps(),
    debug,
    terminals: createTerminalsDeps(w.context),
    tasks: createTasksDeps(),
    edits: createEditsDeps(),
  });
}

/** Follows the debug sessions from activation on, so a stop before the first command is known. */
function startDebugService(w: Wiring): DebugService {
  const service = new DebugService(createDebugDeps(w.context));
  w.context.subscriptions.push(service);
  return service;
}

/** Pushes the editor events this window chose before its last reload. */
function startEditorEvents(w: Wiring, debug: DebugService): EditorEvents {
  const events = new EditorEvents(createEventsDeps(w.context, debug), (p) => w.queue.push(p), (err) =>
    w.core.log.warn(`[tovi-vscode] editor event not queued: ${String(err)}`),
  );
  events.restore();
  w.context.subscriptions.push(events);
  return events;
}

/** The sidebar, the context viewer and the info panel; their actions serve the contributed commands. */
function registerViews(w: Wiring): ViewActions {
  const settings = createSettingsDeps();
  return registerTrackerViews(w.context, {
    home: w.core.home,
    version: EXTENSION_VERSION,
    port: () => w.server.currentPort,
    windowId: w.window.id,
    portReady: w.server.ready,
    actions: createViewsDeps(),
    tracker: w.tracker,
    fonts: w.fontProbe,
    folder: () => workspaceFolderPaths()[0],
    sidebar: () => ({
      folder: workspaceFolderPaths()[0],
      theme: suggestedTheme(contributedThemes(settings.extensions()), settings.getSetting('workbench', 'colorTheme')),
    }),
  });
}

export function activate(context: vscode.ExtensionContext): void {
  const core = createCoreDeps(context);
  const files = bridgeFiles(core.home);
  // The side files hold the server's secret: a folder that cannot be made
  // private gets nothing, and the program then finds no window.
  const refused = prepareDataFolders(files);
  if (refused !== null) core.log.warn(`[tovi-vscode] no port file, window registry or queue file: ${refused}`);

  // 1. The queue, from its file.
  const queue = new EventQueue(files.queueFile);
  if (refused === null) queue.load();

  // 2. The server; activation does not wait for it to listen.
  const server = new BridgeServer({ portFile: files.portFile, version: EXTENSION_VERSION, log: core.log });
  bridge = server;
  // The window's id survives a reload; its registry entry follows the focus.
  const windowId = chooseWindowId(rememberedWindowId(context), windowsDir(files.dataDir));
  publishWindowId(context, windowId);
  const window = new WindowRegistration({
    dataDir: files.dataDir,
    portFile: files.portFile,
    id: windowId,
    version: EXTENSION_VERSION,
    folders: workspaceFolderPaths(),
    focused: windowFocused(),
  });
  registration = window;
  void server.ready.then((port) => window.start(port, server.secret)).catch(() => undefined);
  watchWindow(context, window);
  context.subscriptions.push({ dispose: () => window.dispose() });
  const starter = new SpawnerStarter(spawnerBinary(context.extensionPath));
  void starter.warmUp();
  context.subscriptions.push({ dispose: () => starter.dispose() });
  const wiring: Wiring = {
    context,
    core,
    files,
    queue,
    server,
    window,
    fontProbe: new FontProbe(),
    tracker: new ContextTracker({ homeDir: core.home }),
    starter,
  };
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
  context.subscriptions.push(autoEnterModeFromUrl(createEditorControlDeps(), { home: core.home }));
}

export function deactivate(): void {
  registration?.dispose();
  registration = undefined;
  bridge?.dispose();
  bridge = undefined;
}
