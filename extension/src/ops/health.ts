// GET /health: who is serving, on which port, and which verbs it offers.
import { PREFERRED_PORT } from '../server/portFile';
import type { JsonRoute } from '../server/routeTypes';

export const EXTENSION_NAME = 'tovi-vscode';
/** Kept equal to package.json's version (a unit test checks). */
export const EXTENSION_VERSION = '1.1.11';

export const VERBS: readonly string[] = [
  'open',
  'reveal',
  'preview-markdown',
  'command',
  'notify',
  'mode.claudecode',
  'mode.claudetty',
  'mode.tty',
  'mode.reset',
  'claude.new',
  'claude.context',
  'paste-screenshot',
  'exec',
  'exec.stream',
  'config.get',
  'config.set',
  'theme.get',
  'theme.set',
  'fonts.get',
  'fonts.set',
  'queue.push',
  'queue.pull',
  'queue.status',
  'queue.clear',
  'container.info',
  'apikey.status',
  'apikey.set',
  'extensions.list',
  'extensions.search',
  'extensions.install',
  'extensions.update',
];

export interface HealthDeps {
  port(): number;
  portFile: string;
  version: string;
}

export function healthRoutes(deps: HealthDeps): JsonRoute[] {
  return [
    {
      kind: 'json',
      methods: ['GET'],
      path: '/health',
      handle: async () => ({
        ok: true,
        extension: EXTENSION_NAME,
        version: deps.version,
        port: deps.port(),
        preferredPort: PREFERRED_PORT,
        portFile: deps.portFile,
        verbs: [...VERBS],
      }),
    },
  ];
}
