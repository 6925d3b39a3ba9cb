// A bare HTTP/1.1 client for tests: writes exactly the bytes asked for and
// reads until the server closes, so odd targets and headers reach the server.
import * as net from 'node:net';
import { SECRET_HEADER } from '../../src/server/secret';

/** The secret of the servers unit tests start over their own routes. */
export const TEST_SECRET = 'c0ffee'.repeat(10) + 'c0de';

/** Headers with the test secret added. */
export function withSecret(headers: Record<string, string> = {}, secret = TEST_SECRET): Record<string, string> {
  return { [SECRET_HEADER]: secret, ...headers };
}

export interface RawAnswer {
  status: number;
  headers: Record<string, string>;
  body: string;
  json: unknown;
}

export function parseAnswer(raw: string): RawAnswer {
  const split = raw.indexOf('\r\n\r\n');
  const head = split < 0 ? raw : raw.slice(0, split);
  let body = split < 0 ? '' : raw.slice(split + 4);
  const [statusLine, ...lines] = head.split('\r\n');
  const headers: Record<string, string> = {};
  for (const line of lines) {
    const c = line.indexOf(':');
    if (c > 0) headers[line.slice(0, c).trim().toLowerCase()] = line.slice(c + 1).trim();
  }
  if (/chunked/i.test(headers['transfer-encoding'] ?? '')) body = dechunk(body);
  let json: unknown = undefined;
  try {
    json = JSON.parse(body);
  } catch {
    // not JSON (empty, event stream)
  }
  return { status: Number(statusLine.split(' ')[1]), headers, body, json };
}

function dechunk(text: string): string {
  let out = '';
  let rest = Buffer.from(text);
  for (;;) {
    const eol = rest.indexOf('\r\n');
    if (eol < 0) return out;
    const size = parseInt(rest.subarray(0, eol).toString(), 16);
    if (!Number.isFinite(size) || size === 0) return out;
    out += rest.subarray(eol + 2, eol + 2 + size).toString('utf8');
    rest = rest.subarray(eol + 2 + size + 2);
  }
}

/** Sends raw request bytes and resolves with everything the server wrote. */
export function rawRequest(port: number, bytes: string | Buffer, timeoutMs = 15000): Promise<RawAnswer> {
  return new Promise((resolve, reject) => {
    const socket = net.connect(port, '127.0.0.1');
    const chunks: Buffer[] = [];
    const timer = setTimeout(() => {
      socket.destroy();
      reject(new Error('no answer in time'));
    }, timeoutMs);
    socket.on('connect', () => socket.write(bytes));
    socket.on('data', (c) => chunks.push(c));
    socket.on('error', (err) => {
      // A server that refuses a large body may reset while we still write.
      if (chunks.length === 0) {
        clearTimeout(timer);
        reject(err);
      }
    });
    socket.on('close', () => {
      clearTimeout(timer);
      resolve(parseAnswer(Buffer.concat(chunks).toString('utf8')));
    });
  });
}

export interface RequestOptions {
  body?: string | Buffer;
  headers?: Record<string, string>;
  /** Host header; defaults to 127.0.0.1:<port>. Null leaves it out. */
  host?: string | null;
  /** Sent as the secret header (before `headers`); none when not given. */
  secret?: string;
}

/** One request with Connection: close and a Content-Length for any body. */
export function request(port: number, method: string, target: string, opts: RequestOptions = {}): Promise<RawAnswer> {
  const body = opts.body === undefined ? undefined : Buffer.from(opts.body);
  const lines = [`${method} ${target} HTTP/1.1`];
  const host = opts.host === undefined ? `127.0.0.1:${port}` : opts.host;
  if (host !== null) lines.push(`Host: ${host}`);
  if (opts.secret !== undefined) lines.push(`${SECRET_HEADER}: ${opts.secret}`);
  for (const [k, v] of Object.entries(opts.headers ?? {})) lines.push(`${k}: ${v}`);
  if (body !== undefined) lines.push(`Content-Length: ${body.length}`);
  lines.push('Connection: close', '', '');
  const head = Buffer.from(lines.join('\r\n'));
  return rawRequest(port, body === undefined ? head : Buffer.concat([head, body]));
}
