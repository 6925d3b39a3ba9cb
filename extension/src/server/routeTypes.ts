// What an operation module hands the server: a list of routes. Modules
// that need the editor take a narrow interface of their own (implemented
// over the real API in src/adapter/, by fakes in tests), never `vscode`.
import type * as http from 'node:http';

export type Params = Record<string, unknown>;
export type Result = Record<string, unknown>;

export type Method = 'GET' | 'POST';

interface RouteBase {
  methods: Method[];
  path: string;
  /**
   * The command-line verb this route serves, as `health` lists it. Only
   * `/health` itself has none (a test holds every other route to one).
   */
  verb?: string;
}

/** What a JSON operation may know of the request behind it. */
export interface RequestContext {
  /** Aborted when the client hangs up before the answer is sent. */
  clientGone: AbortSignal;
}

/** A JSON operation: parameters in, one result object out (status rules apply). */
export interface JsonRoute extends RouteBase {
  kind: 'json';
  /** Handler time limit in ms; defaults to 4000. May depend on the parameters. */
  timeoutMs?: (params: Params) => number;
  /** Editor commands run it without a request, and so without a context. */
  handle(params: Params, request?: RequestContext): Promise<Result>;
}

/** An endpoint that writes its own answer (event stream, raw upload). */
export interface RawRoute extends RouteBase {
  kind: 'raw';
  /** Body cap in bytes, checked by the server before handle() runs. */
  maxBodyBytes?: number;
  handle(req: http.IncomingMessage, res: http.ServerResponse, body: Buffer, params: Params): Promise<void>;
}

export type Route = JsonRoute | RawRoute;
