// The Bridge API's HTTP front: routing, parameter merging, status rules,
// handler time limits and the request checks that keep other local users,
// other web pages and other hosts out. Knows nothing of the editor: it
// serves a Route[].
import * as http from 'node:http';
import type { JsonRoute, Params, RawRoute, RequestContext, Result, Route } from './routeTypes';
import { secretHeader, secretMatcher } from './secret';
import { EXTENSION_NAME } from '../version';

export const DEFAULT_HANDLER_TIMEOUT_MS = 4000;
/** Cap for JSON bodies (and raw routes that set none). */
export const JSON_BODY_LIMIT = 8 * 1024 * 1024;
/** Cap for raw uploads such as pasted images; routes opt in through maxBodyBytes. */
export const UPLOAD_BODY_LIMIT = 32 * 1024 * 1024;

export const FIRED_NOTE = 'command fired but response timed out';

/**
 * The one path that may be reached through code-server's proxy under its own
 * host name, and the one that needs no secret: the editor's page cannot hold it.
 */
const NON_LOOPBACK_ALLOWED = { method: 'POST', path: '/paste-screenshot' };

export const MISSING_SECRET = "missing secret: this bridge answers only requests that carry its window's secret in the X-Tovi-Secret header";
export const WRONG_SECRET = "wrong secret: the X-Tovi-Secret header does not match this window's secret";
/** All that GET /health tells a caller without the secret. */
export const STRANGER_HEALTH = { ok: true, service: EXTENSION_NAME };

export class RequestError extends Error {
  constructor(
    readonly status: number,
    message: string,
  ) {
    super(message);
  }
}

export interface RequestTarget {
  path: string;
  query: string;
}

// A path of plain segments and a query of characters the URL parser keeps
// as they are: what every client sends. URL parsing (dot segments,
// backslashes, escapes) is for the rest; its answer for these is the text itself.
const PLAIN_PATH = /^(?:\/[A-Za-z0-9_~-]+)+$/;
const PLAIN_QUERY = /^[A-Za-z0-9_~!$%&()*+,\-./:;=?@[\]^`{|}]*$/;

/** Splits a request target into its path (dot segments resolved, escapes kept) and query text. */
export function splitTarget(target: string | undefined): RequestTarget {
  const raw = target ?? '/';
  const q = raw.indexOf('?');
  const path = q < 0 ? raw : raw.slice(0, q);
  if (PLAIN_PATH.test(path)) {
    if (q < 0) return { path, query: '' };
    const query = raw.slice(q + 1);
    if (PLAIN_QUERY.test(query)) return { path, query };
  }
  return parsedTarget(raw);
}

function parsedTarget(raw: string): RequestTarget {
  let url: URL;
  try {
    if (/^[a-z][a-z0-9+.-]*:\/\//i.test(raw)) url = new URL(raw);
    // The fixed base keeps "//x/y" a path rather than a host.
    else url = new URL('http://bridge.invalid' + (raw.startsWith('/') ? raw : '/' + raw));
  } catch {
    const q = raw.indexOf('?');
    return { path: q < 0 ? raw : raw.slice(0, q), query: q < 0 ? '' : raw.slice(q + 1) };
  }
  return { path: url.pathname, query: url.search.startsWith('?') ? url.search.slice(1) : '' };
}

/** Sets a member without ever touching the prototype chain ("__proto__" stays a plain key). */
export function setOwn(obj: Record<string, unknown>, key: string, value: unknown): void {
  Object.defineProperty(obj, key, { value, enumerable: true, writable: true, configurable: true });
}

/** Form-decoded query keys; the first occurrence of a repeated key counts. */
export function parseQuery(query: string): Params {
  const out: Params = {};
  if (query === '') return out;
  for (const [k, v] of new URLSearchParams(query)) {
    if (!Object.prototype.hasOwnProperty.call(out, k)) setOwn(out, k, v);
  }
  return out;
}

/** Body members win; query keys fill in what the body lacks. */
export function mergeParams(body: Params, query: Params): Params {
  for (const k of Object.keys(query)) {
    if (!Object.prototype.hasOwnProperty.call(body, k)) setOwn(body, k, query[k]);
  }
  return body;
}

/** Empty or blank text is an empty object; otherwise JSON, which must be an object. */
export function parseJsonBody(text: string): Params {
  if (text.trim() === '') return {};
  const value: unknown = JSON.parse(text);
  if (value === null || typeof value !== 'object' || Array.isArray(value)) {
    throw new RequestError(400, 'request body must be a JSON object');
  }
  return value as Params;
}

function hasError(result: Result): boolean {
  const e = result.error;
  return e !== undefined && e !== null && e !== '' && e !== false;
}

/** A `\uD800`–`\uDFFF` escape that JSON.stringify wrote, after an even run of backslashes. */
const LONE_SURROGATE = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/g;

/**
 * JSON text of `body` that strict readers take: JSON.stringify writes a lone
 * UTF-16 surrogate (half of an emoji, as a debuggee's string may hold) as an
 * escape that they refuse for the whole answer; it becomes U+FFFD. Paired
 * surrogates are written as the character itself, so every such escape is a
 * lone one.
 */
export function jsonText(body: unknown): string {
  const text = JSON.stringify(body);
  return text.includes('\\ud') ? text.replace(LONE_SURROGATE, '$1\\ufffd') : text;
}

export function sendJson(res: http.ServerResponse, status: number, body: unknown): void {
  if (res.headersSent || res.destroyed) return;
  const text = jsonText(body);
  res.writeHead(status, {
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

/** Reads the whole body, refusing it with 413 once it passes `limit` bytes. */
export function readBody(req: http.IncomingMessage, limit: number): Promise<Buffer> {
  return new Promise((resolve, reject) => {
    const declared = Number(req.headers['content-length']);
    if (Number.isFinite(declared) && declared > limit) {
      req.resume();
      reject(tooLarge(limit));
      return;
    }
    const chunks: Buffer[] = [];
    let size = 0;
    let done = false;
    const finish = (err: Error | null): void => {
      if (done) return;
      done = true;
      req.off('data', onData);
      req.off('end', onEnd);
      req.off('error', onFail);
      req.off('aborted', onAbort);
      req.off('close', onClose);
      if (err) reject(err);
      else resolve(Buffer.concat(chunks, size));
    };
    const onData = (chunk: Buffer): void => {
      size += chunk.length;
      if (size > limit) {
        chunks.length = 0;
        finish(tooLarge(limit));
        req.resume(); // discard the rest rather than hold it
        return;
      }
      chunks.push(chunk);
    };
    const onEnd = (): void => finish(null);
    const onFail = (err: Error): void => finish(err);
    const onAbort = (): void => finish(new Error('request aborted'));
    const onClose = (): void => {
      if (!req.complete) finish(new Error('request aborted'));
    };
    req.on('data', onData);
    req.on('close', onClose);
    req.on('end', onEnd);
    req.on('error', onFail);
    req.on('aborted', onAbort);
  });
}

function tooLarge(limit: number): RequestError {
  const mib = limit / (1024 * 1024);
  return new RequestError(413, `request body too large (limit ${mib} MiB)`);
}

/** Splits a Host-style "name:port" (IPv6 in brackets) into lower-case name and port text. */
export function splitHostPort(value: string): { host: string; port: string } {
  const v = value.trim().toLowerCase();
  if (v.startsWith('[')) {
    const end = v.indexOf(']');
    if (end < 0) return { host: v, port: '' };
    const rest = v.slice(end + 1);
    return { host: v.slice(0, end + 1), port: rest.startsWith(':') ? rest.slice(1) : '' };
  }
  const colon = v.lastIndexOf(':');
  if (colon < 0) return { host: v, port: '' };
  return { host: v.slice(0, colon), port: v.slice(colon + 1) };
}

// A client sends the same Host on every request: the last answer is kept.
let lastHost = '';
let lastHostLoopback = false;

export function isLoopbackHost(hostHeader: string | undefined): boolean {
  if (!hostHeader) return false;
  if (hostHeader !== lastHost) {
    lastHostLoopback = loopbackHost(hostHeader);
    lastHost = hostHeader;
  }
  return lastHostLoopback;
}

function loopbackHost(hostHeader: string): boolean {
  const { host, port } = splitHostPort(hostHeader);
  if (port !== '' && !/^\d{1,5}$/.test(port)) return false;
  if (host === 'localhost' || host === '[::1]') return true;
  const m = /^127\.(\d{1,3})\.(\d{1,3})\.(\d{1,3})$/.exec(host);
  return m !== null && m.slice(1).every((n) => Number(n) <= 255);
}

const DEFAULT_PORTS: Record<string, string> = { 'http:': '80', 'https:': '443' };

/** True when the Origin names the same host and port as the Host header. */
export function sameOrigin(origin: string, hostHeader: string | undefined): boolean {
  if (!hostHeader) return false;
  let url: URL;
  try {
    url = new URL(origin);
  } catch {
    return false; // "null" and other opaque origins
  }
  const dflt = DEFAULT_PORTS[url.protocol];
  if (dflt === undefined) return false;
  const originPort = url.port || dflt;
  const { host, port } = splitHostPort(hostHeader);
  return url.hostname.toLowerCase() === host && originPort === (port || dflt);
}

/** Why a request must be refused before any operation runs, or null. */
export function refusal(method: string, path: string, headers: http.IncomingHttpHeaders): string | null {
  const hostHeader = headers.host;
  const origin = headers.origin;
  if (origin !== undefined && !sameOrigin(origin, hostHeader)) {
    return 'cross-origin request refused';
  }
  // Browsers leave Origin off GETs (images, scripts) but mark them here. A page
  // on another 127.0.0.1 port is "same-site", so only the page's own origin
  // (code-server's proxy) and requests no page made ("none") may pass.
  const site = headers['sec-fetch-site'];
  if (site !== undefined && site !== 'same-origin' && site !== 'none') {
    return `${String(site)} request refused`;
  }
  const exempt = method === NON_LOOPBACK_ALLOWED.method && path === NON_LOOPBACK_ALLOWED.path;
  if (!exempt && !isLoopbackHost(hostHeader)) {
    return 'Host header must name a loopback address';
  }
  return null;
}

/** A request answered by the checks, before routing. */
export interface CheckAnswer {
  status: number;
  body: Result;
}

/**
 * The secret check, before anything else but OPTIONS: null lets the request
 * go on to the other checks. Without the header only two requests pass: the
 * health probe, which learns just that the service runs, and an upload from
 * the editor's page, which must come from a loopback Host or from the page
 * of its own Host (an Origin equal to it; refusal() holds it to that).
 */
export function secretCheck(
  method: string,
  path: string,
  headers: http.IncomingHttpHeaders,
  matches: (given: string) => boolean,
): CheckAnswer | null {
  const given = secretHeader(headers);
  if (given !== undefined) return matches(given) ? null : { status: 401, body: { error: WRONG_SECRET } };
  if (method === 'GET' && path === '/health') return { status: 200, body: { ...STRANGER_HEALTH } };
  if (method === NON_LOOPBACK_ALLOWED.method && path === NON_LOOPBACK_ALLOWED.path) {
    if (isLoopbackHost(headers.host) || headers.origin !== undefined) return null;
    return { status: 403, body: { error: 'an upload without the secret must name a loopback Host or come from the page of its Host' } };
  }
  return { status: 401, body: { error: MISSING_SECRET } };
}

export interface RouterOptions {
  /** The window's secret; every request but the two in secretCheck() must carry it. */
  secret: string;
  /** Called when an operation fails in the background after its answer was sent. */
  onLateFailure?(route: string, err: unknown): void;
  /** Sees each routed request as its operation starts (test record). */
  observe?(entry: { method: string; path: string; params: Params; body?: Buffer }): void;
}

function routeKey(method: string, path: string): string {
  return `${method} ${path}`;
}

function messageOf(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** What the listener works from, made once. */
interface Router {
  table: Map<string, Route>;
  options: RouterOptions;
  secretMatches(given: string): boolean;
  /** Uploads without the secret being read or stored now. */
  openUploads: number;
}

/**
 * Uploads without the secret at once: anyone on the machine can send one, and
 * each body is held whole (up to 32 MiB) before it is stored.
 */
export const OPEN_UPLOADS_AT_ONCE = 2;
export const OPEN_UPLOADS_BUSY = 'busy: another upload is being stored; try again';

/**
 * Builds the request listener. Raw routes (event stream, uploads) write their
 * own answers; JSON routes go through the parameter and status rules.
 */
export function createRequestHandler(
  routes: Route[],
  options: RouterOptions,
): (req: http.IncomingMessage, res: http.ServerResponse) => void {
  // An empty secret would let an empty header in.
  if (options.secret === '') throw new Error('the router needs a secret');
  const table = new Map<string, Route>();
  for (const route of routes) {
    for (const method of route.methods) {
      const key = routeKey(method, route.path);
      if (table.has(key)) throw new Error(`duplicate route ${key}`);
      table.set(key, route);
    }
  }
  const router: Router = { table, options, secretMatches: secretMatcher(options.secret), openUploads: 0 };
  return (req, res) => {
    void handleRequest(router, req, res);
  };
}

async function handleRequest(router: Router, req: http.IncomingMessage, res: http.ServerResponse): Promise<void> {
  const { table, options } = router;
  const method = req.method ?? 'GET';
  const { path, query } = splitTarget(req.url);
  try {
    if (method === 'OPTIONS') {
      res.writeHead(204);
      res.end();
      return;
    }
    const checked = secretCheck(method, path, req.headers, router.secretMatches);
    if (checked !== null) {
      // The body stays unread: this connection ends with the answer.
      if (checked.status !== 200) closeAfter(res);
      sendJson(res, checked.status, checked.body);
      return;
    }
    const refused = refusal(method, path, req.headers);
    if (refused !== null) {
      closeAfter(res);
      sendJson(res, 403, { error: refused });
      return;
    }
    const route = table.get(routeKey(method, path));
    if (!route) {
      sendJson(res, 404, { error: 'not found', method, url: path });
      return;
    }
    if (route.kind === 'json') await serveJson(route, method, req, res, query, options);
    // Only the upload passes secretCheck() without the secret.
    else if (secretHeader(req.headers) === undefined) await serveOpenUpload(router, route, method, req, res, query);
    else await serveRaw(route, method, req, res, query, options);
  } catch (err) {
    if (res.headersSent) {
      // A raw route failed mid-answer: end what it began rather than hang the client.
      if (!res.writableEnded) res.end();
      return;
    }
    if (err instanceof RequestError) {
      if (err.status === 413) closeAfter(res);
      sendJson(res, err.status, { error: err.message });
    } else {
      sendJson(res, 500, { error: messageOf(err) });
    }
  }
}

/** An unread or partly read body must not be taken for the next request. */
function closeAfter(res: http.ServerResponse): void {
  if (!res.headersSent) res.setHeader('Connection', 'close');
}

async function serveRaw(
  route: RawRoute,
  method: string,
  req: http.IncomingMessage,
  res: http.ServerResponse,
  query: string,
  options: RouterOptions,
): Promise<void> {
  const body = await readBody(req, route.maxBodyBytes ?? JSON_BODY_LIMIT);
  const params = parseQuery(query);
  options.observe?.({ method, path: route.path, params, body });
  await route.handle(req, res, body, params);
}

/** An upload without the secret, while fewer than OPEN_UPLOADS_AT_ONCE are under way. */
async function serveOpenUpload(router: Router, route: RawRoute, method: string, req: http.IncomingMessage, res: http.ServerResponse, query: string): Promise<void> {
  if (router.openUploads >= OPEN_UPLOADS_AT_ONCE) {
    closeAfter(res);
    sendJson(res, 503, { error: OPEN_UPLOADS_BUSY });
    return;
  }
  router.openUploads += 1;
  try {
    await serveRaw(route, method, req, res, query, router.options);
  } finally {
    router.openUploads -= 1;
  }
}

async function serveJson(
  route: JsonRoute,
  method: string,
  req: http.IncomingMessage,
  res: http.ServerResponse,
  query: string,
  options: RouterOptions,
): Promise<void> {
  // A GET body is never read, whatever it holds. Outside the try below: a
  // body that does not parse ran nothing, so it is the caller's 500, never
  // the "command fired" answer, whatever words of the body the parser's
  // message quotes ("timed out" among them).
  const body = method === 'POST' ? parseJsonBody((await readBody(req, JSON_BODY_LIMIT)).toString('utf8')) : {};
  let result: Result;
  try {
    const params = mergeParams(body, parseQuery(query));
    options.observe?.({ method, path: route.path, params });
    const limit = route.timeoutMs ? route.timeoutMs(params) : DEFAULT_HANDLER_TIMEOUT_MS;
    result = await runWithLimit(route, params, limit, options, new JsonRequest(res));
  } catch (err) {
    if (err instanceof RequestError) throw err;
    const message = messageOf(err);
    if (message.includes('timed out')) {
      sendJson(res, 200, { ok: true, note: FIRED_NOTE });
      return;
    }
    sendJson(res, 500, { error: message });
    return;
  }
  if (result === null || typeof result !== 'object' || Array.isArray(result)) {
    sendJson(res, 500, { error: 'operation returned no result object' });
    return;
  }
  sendJson(res, hasError(result) ? 400 : 200, result);
}

/**
 * What an operation learns of its request. The hang-up signal is made on
 * first use: only a few operations watch for one. A class, not an object
 * literal with a getter: V8 builds such a literal in its runtime as a
 * dictionary-mode object, about 1 µs each, and the collector promoted what
 * it left: a third of /health's throughput.
 */
class JsonRequest implements RequestContext {
  private gone: AbortSignal | undefined;

  constructor(private readonly res: http.ServerResponse) {}

  get clientGone(): AbortSignal {
    return (this.gone ??= clientGoneSignal(this.res));
  }
}

/** Aborts when the connection closes before the answer has gone out. */
function clientGoneSignal(res: http.ServerResponse): AbortSignal {
  const gone = new AbortController();
  res.once('close', () => {
    if (!res.writableFinished) gone.abort();
  });
  return gone.signal;
}

/**
 * The operation's result, or the time-out's failure once `limitMs` has
 * passed; the operation runs on after that, and its late failure goes to
 * onLateFailure rather than unhandled. One promise and one timer a request.
 */
function runWithLimit(
  route: JsonRoute,
  params: Params,
  limitMs: number,
  options: RouterOptions,
  request: RequestContext,
): Promise<Result> {
  return new Promise<Result>((resolve, reject) => {
    let answered = false;
    const timer = setTimeout(() => {
      answered = true;
      reject(new Error(`Handler timed out after ${formatSeconds(limitMs)}s`));
    }, limitMs);
    const failed = (err: unknown): void => {
      if (answered) {
        options.onLateFailure?.(route.path, err);
        return;
      }
      answered = true;
      clearTimeout(timer);
      reject(err);
    };
    let operation: Promise<Result>;
    try {
      operation = route.handle(params, request);
    } catch (err) {
      failed(err);
      return;
    }
    Promise.resolve(operation).then((result) => {
      if (answered) return;
      answered = true;
      clearTimeout(timer);
      resolve(result);
    }, failed);
  });
}

function formatSeconds(ms: number): string {
  return String(Math.round(ms / 100) / 10);
}

/**
 * Runs a JSON operation directly (for editor commands that do what a route
 * does). A result with `error` becomes a thrown Error.
 */
export async function invokeRoute(routes: Route[], method: 'GET' | 'POST', path: string, params: Params = {}): Promise<Result> {
  const route = routes.find((r) => r.kind === 'json' && r.path === path && r.methods.includes(method));
  if (!route || route.kind !== 'json') throw new Error(`${method} ${path} is not available in this build`);
  const result = await route.handle(params);
  if (result && hasError(result)) throw new Error(String(result.error));
  return result;
}
