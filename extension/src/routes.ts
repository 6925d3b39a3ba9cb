// The one route table, for the extension and the headless bridge alike. The
// order is the order `health` lists the verbs in.
import { apiKeyRoutes, type ApiKeyDeps } from './ops/apiKey';
import { askRoutes, type AskDeps } from './ops/ask';
import { claudeRoutes, type ClaudeDeps } from './ops/claude';
import { containerRoutes, type ContainerDeps } from './ops/container';
import { debugRoutes, type DebugService } from './ops/debug';
import { editorControlRoutes, type EditorControlDeps } from './ops/editorControl';
import { eventsRoutes, type EditorEvents } from './ops/events';
import { execRoutes, type ExecDeps } from './ops/exec';
import { extensionsRoutes, type ExtensionsDeps } from './ops/extensions';
import { fontsRoutes, type FontsDeps } from './ops/fonts';
import { knowledgeRoutes, type KnowledgeDeps } from './ops/knowledge';
import { editsRoutes, type EditsDeps } from './ops/edits';
import { healthRoutes, verbsOf, type HealthDeps } from './ops/health';
import { pasteStoreRoutes, type PasteStoreDeps } from './ops/pasteStore';
import { queueRoutes, type EventQueue } from './ops/queue';
import { settingsRoutes, type SettingsDeps } from './ops/settings';
import { tasksRoutes, type TasksDeps } from './ops/tasks';
import { terminalsRoutes, type TerminalsDeps } from './ops/terminals';
import type { Route } from './server/routeTypes';

/** What each operation module needs: the editor's side from src/adapter/ or test/fakes/. */
export interface RouteDeps {
  health: Omit<HealthDeps, 'verbs'>;
  editorControl: EditorControlDeps;
  claude: ClaudeDeps;
  pasteStore: PasteStoreDeps;
  exec: ExecDeps;
  settings: SettingsDeps;
  fonts: FontsDeps;
  queue: EventQueue;
  container: ContainerDeps;
  apiKey: ApiKeyDeps;
  extensions: ExtensionsDeps;
  ask: AskDeps;
  events: EditorEvents;
  knowledge: KnowledgeDeps;
  debug: DebugService;
  terminals: TerminalsDeps;
  tasks: TasksDeps;
  edits: EditsDeps;
}

export function allRoutes(deps: RouteDeps): Route[] {
  const operations: Route[] = [
    ...editorControlRoutes(deps.editorControl),
    ...claudeRoutes(deps.claude),
    ...pasteStoreRoutes(deps.pasteStore),
    ...execRoutes(deps.exec),
    ...settingsRoutes(deps.settings),
    ...fontsRoutes(deps.fonts),
    ...queueRoutes(deps.queue),
    ...askRoutes(deps.ask),
    ...eventsRoutes(deps.events),
    ...containerRoutes(deps.container),
    ...apiKeyRoutes(deps.apiKey),
    ...extensionsRoutes(deps.extensions),
    ...knowledgeRoutes(deps.knowledge),
    ...debugRoutes(deps.debug),
    ...terminalsRoutes(deps.terminals),
    ...tasksRoutes(deps.tasks),
    ...editsRoutes(deps.edits),
  ];
  return [...healthRoutes({ ...deps.health, verbs: verbsOf(operations) }), ...operations];
}
