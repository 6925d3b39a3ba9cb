// Calling operation routes as the server does, with its status rules, and
// reading the fakes' call log as short lines.
import type { CallLog } from '../../fakes/callLog';
import type { JsonRoute, Method, Params, Result, Route } from '../../../src/server/routeTypes';

export interface Answer {
  status: number;
  body: Result;
}

export function findRoute(routes: Route[], method: Method, path: string): JsonRoute {
  const r = routes.find((x) => x.path === path && x.methods.includes(method));
  if (r === undefined || r.kind !== 'json') throw new Error(`no JSON route ${method} ${path}`);
  return r;
}

/** 400 for a result with a non-empty error, 500 for a failure, else 200. */
export async function call(routes: Route[], method: Method, path: string, params: Params = {}): Promise<Answer> {
  try {
    const body = await findRoute(routes, method, path).handle(params);
    const err = body['error'];
    return { status: typeof err === 'string' && err !== '' ? 400 : 200, body: JSON.parse(JSON.stringify(body)) as Result };
  } catch (e) {
    return { status: 500, body: { error: e instanceof Error ? e.message : String(e) } };
  }
}

/** Each recorded call as `fn arg arg…`, arguments in JSON. */
export function trace(log: CallLog, ...onlyFns: string[]): string[] {
  return log.calls
    .filter((c) => onlyFns.length === 0 || onlyFns.includes(c.fn))
    .map((c) => [c.fn, ...c.args.map((a) => JSON.stringify(a))].join(' '));
}
