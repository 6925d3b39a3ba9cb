// The headless bridge: the real server, router, queue, exec and file code
// running outside the editor, with every editor call answered by the fakes
// in test/fakes/ and written to a record, so the command-line program can be
// tested end to end without VS Code.
//
// Build:  (cd extension && npx tsc -p .)
// Run:    node extension/out-tsc/test/headless/bridge.js --home DIR --calls FILE
//              [--requests FILE] [--port N] [--fakes JSON]
//              [--folder DIR]... [--focused] [--window-id ID] [--node-spawn]
//
//   --home DIR     home folder of this bridge: the port file and the queue file
//                  go under DIR/.local/share/tovi-vscode/, the key file under
//                  DIR/var-run-tovi/, pasted images under DIR/shots/, assistant
//                  sessions are read from DIR/.claude/, and commands run by
//                  /exec get HOME=DIR.
//   --calls FILE   the record of editor calls, rewritten whole after each
//                  request (and while operations run on): a JSON array of
//                  {"fn": name, "args": [...]} in the order the fakes got them.
//   --requests FILE  optional record of the requests that reached an
//                  operation: [{"method","path","params"}], and for the raw
//                  endpoints also "body" (parsed JSON, else {"bytes": n}).
//   --port N       port to try first (default 0: any free port); if taken,
//                  the next ten, then any, as the extension does.
//   --fakes JSON   options for the fakes, by operation (a RouteDeps member):
//                  {"editorControl": {...}, "claude": {...}, "settings": {...},
//                  "fonts": {...}, "container": {...}, "apiKey": {...},
//                  "extensions": {...}, "ask": {...}, "events": {...}}
//                  (see each fake's options type). Editor events come from
//                  lines appended to DIR/editor-events.jsonl; the events
//                  choice is kept in DIR/workspace-state.json.
//   --folder DIR   a workspace folder of this window (repeatable); it registers
//                  in DIR/.local/share/tovi-vscode/windows/ like an editor
//                  window, and commands run by /exec get TOVI_VSCODE_WINDOW.
//   --focused      the window has the focus: its entry says so and it
//                  rewrites the port file (as a window gaining focus does).
//   --window-id ID the window's id (default: a fresh one), as a reloaded
//                  window keeps its own.
//   --node-spawn   /exec starts shells with Node's spawn instead of the
//                  spawner (extension/out/tovi-spawner), to compare the two.
//
// Like the extension, it makes a fresh secret when it starts listening and
// answers only requests that carry it (X-Tovi-Secret), except the two the
// router lets in without it; the secret is written only into its registry
// entry and the port file (0600, in 0700 folders), never printed or recorded.
//
// Once listening it prints one line to standard output,
//   {"port":N,"portFile":"...","pid":P,"windowId":"...","spawner":BOOL}
// ("spawner": whether /exec's shells are started by the spawner).
// and serves until SIGTERM or SIGINT, when it removes its port file and exits.
// Clients find it like the real extension: HOME=DIR, or TOVI_VSCODE_PORT=N.
import * as fs from 'node:fs';
import * as path from 'node:path';
import { EventQueue } from '../../src/ops/queue';
import { stopAllExecRuns } from '../../src/ops/exec';
import { SpawnerStarter, spawnerBinary } from '../../src/ops/execSpawner';
import { allRoutes } from '../../src/routes';
import { bridgeFiles, prepareDataFolders, writeWholeFileSync } from '../../src/server/files';
import { BridgeServer } from '../../src/server/lifecycle';
import { chooseWindowId, WindowRegistration, windowsDir } from '../../src/server/windowRegistry';
import type { Params, RequestContext, Route } from '../../src/server/routeTypes';
import { EXTENSION_VERSION } from '../../src/version';
import { CallLog } from '../fakes/callLog';
import { createFakeRouteDeps } from '../fakes/routeDeps';

export interface HeadlessOptions {
  home: string;
  callsFile: string;
  requestsFile?: string;
  port?: number;
  // Options per fake, passed through as given.
  fakes?: Record<string, Record<string, unknown>>;
  folders?: string[];
  focused?: boolean;
  windowId?: string;
  /** Start /exec's shells with Node's spawn, not the spawner. */
  nodeSpawn?: boolean;
}

/** Built beside the extension's bundle by esbuild.mjs. */
const SPAWNER_BINARY = spawnerBinary(path.resolve(__dirname, '../../..'));

export interface HeadlessBridge {
  server: BridgeServer;
  log: CallLog;
  port: number;
  portFile: string;
  windowId: string;
  /** True when /exec's shells are started by the spawner. */
  spawner: boolean;
  /** What it serves (without the recording wrappers). */
  routes: Route[];
  flush(): void;
  stop(): void;
}

/** Wraps each route so the record is on disk before its answer goes out. */
function flushingRoutes(routes: Route[], flush: () => void): Route[] {
  return routes.map((r): Route => {
    if (r.kind === 'json') {
      return {
        ...r,
        handle: async (p: Params, request?: RequestContext) => {
          try {
            return await r.handle(p, request);
          } finally {
            flush();
          }
        },
      };
    }
    return {
      ...r,
      handle: async (req, res, body, params) => {
        try {
          await r.handle(req, res, body, params);
        } finally {
          flush();
        }
      },
    };
  });
}

export async function startHeadlessBridge(o: HeadlessOptions): Promise<HeadlessBridge> {
  const files = bridgeFiles(o.home);
  const log = new CallLog();
  let written = '';
  const flush = (): void => {
    const text = JSON.stringify(log.calls);
    if (text === written) return;
    writeWholeFileSync(o.callsFile, text);
    written = text;
  };
  writeWholeFileSync(o.callsFile, '[]');
  written = '[]';
  // Operations that run on after their answer (time-outs) still reach the record.
  const ticker = setInterval(flush, 50);
  ticker.unref();

  const requests: unknown[] = [];
  const observe = (e: { method: string; path: string; params: Params; body?: Buffer }): void => {
    if (o.requestsFile === undefined) return;
    requests.push({ method: e.method, path: e.path, params: e.params, ...(e.body ? { body: describeBody(e.body) } : {}) });
    writeWholeFileSync(o.requestsFile, JSON.stringify(requests));
  };
  if (o.requestsFile !== undefined) writeWholeFileSync(o.requestsFile, '[]');

  const quiet = { info: () => undefined, warn: () => undefined, error: (m: string) => process.stderr.write(`${m}\n`) };
  const refused = prepareDataFolders(files);
  if (refused !== null) quiet.error(`[tovi-vscode] no port file, window registry or queue file: ${refused}`);
  const queue = new EventQueue(files.queueFile);
  if (refused === null) queue.load();
  const server = new BridgeServer({
    portFile: files.portFile,
    version: EXTENSION_VERSION,
    log: quiet,
    preferredPort: o.port ?? 0,
    fallbackRange: o.port ? 10 : 0,
    claim: () => undefined,
    observe,
  });
  const windowId = o.windowId ?? chooseWindowId(undefined, windowsDir(files.dataDir));
  const window = new WindowRegistration({
    dataDir: files.dataDir,
    portFile: files.portFile,
    id: windowId,
    version: EXTENSION_VERSION,
    folders: o.folders ?? [],
    focused: o.focused ?? false,
  });
  const starter = o.nodeSpawn ? undefined : new SpawnerStarter(SPAWNER_BINARY);
  const spawner = starter ? await starter.warmUp() : false;
  const routes = allRoutes(
    createFakeRouteDeps({ log, home: o.home, queue, port: () => server.currentPort, portFile: files.portFile, windowId, fakes: o.fakes, starter }),
  );
  server.listen(flushingRoutes(routes, flush));
  const port = await server.ready;
  window.start(port, server.secret);
  return {
    server,
    log,
    port,
    portFile: files.portFile,
    windowId,
    spawner,
    routes,
    flush,
    stop: () => {
      clearInterval(ticker);
      flush();
      window.dispose();
      server.dispose();
      stopAllExecRuns();
      starter?.dispose();
    },
  };
}

function describeBody(body: Buffer): unknown {
  try {
    return JSON.parse(body.toString('utf8'));
  } catch {
    return { bytes: body.length };
  }
}

function parseArgs(argv: string[]): HeadlessOptions {
  const value = (name: string): string | undefined => {
    const i = argv.indexOf(name);
    return i >= 0 ? argv[i + 1] : undefined;
  };
  const home = value('--home');
  const callsFile = value('--calls');
  if (!home || !callsFile) {
    throw new Error(
      'usage: bridge.js --home DIR --calls FILE [--requests FILE] [--port N] [--fakes JSON] [--folder DIR]... [--focused] [--window-id ID] [--node-spawn]',
    );
  }
  const port = Number(value('--port') ?? '0');
  if (!Number.isInteger(port) || port < 0 || port > 65535) throw new Error(`bad --port: ${value('--port')}`);
  const fakesText = value('--fakes');
  return {
    home: path.resolve(home),
    callsFile: path.resolve(callsFile),
    requestsFile: value('--requests') === undefined ? undefined : path.resolve(value('--requests') as string),
    port,
    fakes: fakesText ? (JSON.parse(fakesText) as HeadlessOptions['fakes']) : undefined,
    folders: argv.flatMap((a, i) => (a === '--folder' && i + 1 < argv.length ? [path.resolve(argv[i + 1])] : [])),
    focused: argv.includes('--focused'),
    windowId: value('--window-id'),
    nodeSpawn: argv.includes('--node-spawn'),
  };
}

async function main(): Promise<void> {
  const opts = parseArgs(process.argv.slice(2));
  fs.mkdirSync(opts.home, { recursive: true });
  const bridge = await startHeadlessBridge(opts);
  const stop = (): void => {
    bridge.stop();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdout.write(`${JSON.stringify({ port: bridge.port, portFile: bridge.portFile, pid: process.pid, windowId: bridge.windowId, spawner: bridge.spawner })}\n`);
}

if (require.main === module) {
  main().catch((err: unknown) => {
    process.stderr.write(`headless bridge: ${err instanceof Error ? err.message : String(err)}\n`);
    process.exit(1);
  });
}
