// GET /health: who is serving, on which port, and which verbs it offers.
import { EXTENSION_NAME } from '../version';
import { PREFERRED_PORT } from '../server/portFile';
import type { JsonRoute, Route } from '../server/routeTypes';

export interface HealthDeps {
  port(): number;
  portFile: string;
  version: string;
  /** What the other routes serve, from verbsOf(). */
  verbs: readonly string[];
}

/** The routes' verbs in table order, each once (two routes may serve one verb). */
export function verbsOf(routes: readonly Route[]): string[] {
  return [...new Set(routes.flatMap((r) => (r.verb === undefined ? [] : [r.verb])))];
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
        verbs: [...deps.verbs],
      }),
    },
  ];
}
