// Every operation's deps over the fakes, as the headless bridge serves them:
// one call log, one configuration shared by the modes, settings and fonts
// (as in the editor), and the files under one home folder.
import * as path from 'node:path';
import { ContextTracker } from '../../src/contextTracker/contextTracker';
import { commandEnv } from '../../src/ops/exec';
import type { ShellStarter } from '../../src/ops/execShell';
import type { EventQueue } from '../../src/ops/queue';
import type { RouteDeps } from '../../src/routes';
import { WINDOW_VARIABLE } from '../../src/server/windowRegistry';
import { EXTENSION_VERSION } from '../../src/version';
import type { CallLog } from './callLog';
import { createFakeApiKeyDeps } from './apiKey';
import { createFakeAskDeps } from './ask';
import { createFakeEventsDeps } from './events';
import { EditorEvents } from '../../src/ops/events';
import { createFakeClaudeDeps } from './claude';
import { createFakeContainerDeps } from './container';
import { createFakeDebugDeps } from './debug';
import { DebugService, type DebugEvent } from '../../src/ops/debug';
import { createFakeEditorControlDeps } from './editorControl';
import { createFakeExtensionsDeps } from './extensions';
import { createFakeFontsDeps } from './fonts';
import { createFakeKnowledgeDeps } from './knowledge';
import { FakeDocuments } from './documents';
import { createFakeEditsDeps } from './edits';
import { createFakeSettingsDeps, FakeConfigStore } from './settings';
import { createFakeTasksDeps } from './tasks';
import { createFakeTerminalsDeps } from './terminals';

export interface FakeRouteOptions {
  log: CallLog;
  /** Home of the port file, the key file (var-run-tovi/), pasted images (shots/) and ~/.claude. */
  home: string;
  queue: EventQueue;
  port(): number;
  portFile: string;
  /** The window's id, given to commands run by /exec. */
  windowId?: string;
  /** Options per fake, by RouteDeps member. */
  fakes?: Record<string, Record<string, unknown>>;
  /** How /exec starts shells; Node's spawn when not given. */
  starter?: ShellStarter;
}

export function createFakeRouteDeps(o: FakeRouteOptions): RouteDeps {
  const fake = (name: string): Record<string, unknown> => o.fakes?.[name] ?? {};
  const store = new FakeConfigStore();
  const { log } = o;
  const debug = new DebugService(createFakeDebugDeps(log, fake('debug')));
  const fedEvents = createFakeEventsDeps(log, {
    feed: path.join(o.home, 'editor-events.jsonl'),
    stateFile: path.join(o.home, 'workspace-state.json'),
    ...fake('events'),
  });
  // Debug events come from the fake debugger's sessions, as in the editor.
  const events = new EditorEvents(
    { ...fedEvents, listen: (kind, emit) => (kind === 'debug' ? debug.onEvent(emit as (e: DebugEvent) => void) : fedEvents.listen(kind, emit)) },
    (p) => o.queue.push(p),
  );
  events.restore();
  // One editor's documents behind what it knows and the edits it makes.
  const documents = new FakeDocuments(log, fake('documents'));
  const knowledge = createFakeKnowledgeDeps(log, fake('knowledge'), documents);
  return {
    health: { port: o.port, portFile: o.portFile, version: EXTENSION_VERSION },
    editorControl: createFakeEditorControlDeps(log, { store, ...fake('editorControl') }),
    claude: createFakeClaudeDeps(log, { ...fake('claude'), tracker: new ContextTracker({ homeDir: o.home }) }),
    pasteStore: { dir: path.join(o.home, 'shots') },
    exec: {
      env: commandEnv({ ...process.env, HOME: o.home, ...(o.windowId === undefined ? {} : { [WINDOW_VARIABLE]: o.windowId }) }),
      starter: o.starter,
    },
    settings: createFakeSettingsDeps(log, { store, ...fake('settings') }),
    fonts: createFakeFontsDeps(log, { store, ...fake('fonts') }),
    queue: o.queue,
    container: createFakeContainerDeps(log, fake('container')),
    apiKey: createFakeApiKeyDeps(log, { dir: path.join(o.home, 'var-run-tovi'), ...fake('apiKey') }),
    extensions: createFakeExtensionsDeps(log, fake('extensions')),
    ask: createFakeAskDeps(log, fake('ask')),
    events,
    knowledge,
    edits: createFakeEditsDeps(log, fake('edits'), documents, knowledge),
    debug,
    terminals: createFakeTerminalsDeps(log, fake('terminals')),
    tasks: createFakeTasksDeps(log, fake('tasks')),
  };
}
