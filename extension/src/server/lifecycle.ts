// The server's life: bind 127.0.0.1 on the preferred port or the next free
// one with a fresh secret, record both for clients, and clean up on stop.
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import type { Route } from './routeTypes';
import { createRequestHandler, type RouterOptions } from './router';
import { claimPort, PREFERRED_PORT, portRecord, removePortFile, writePortFile } from './portFile';
import { newSecret } from './secret';

export const BIND_ADDRESS = '127.0.0.1';
export const FALLBACK_RANGE = 10;
export const RETRY_DELAY_MS = 50;

export interface Logger {
  info(message: string): void;
  warn(message: string): void;
  error(message: string): void;
}

export interface BridgeServerOptions {
  portFile: string;
  version: string;
  log: Logger;
  preferredPort?: number;
  fallbackRange?: number;
  retryDelayMs?: number;
  /** Called after each port-file write; defaults to the `tovi-ports` claim. */
  claim?: (port: number) => void;
  pid?: number;
  observe?: RouterOptions['observe'];
}

/** The port tried after n failed binds: the preferred one, the next ten, then any. */
export function portForAttempt(n: number, preferred = PREFERRED_PORT, range = FALLBACK_RANGE): number {
  return n <= range ? preferred + n : 0;
}

export class BridgeServer {
  /** The preferred port until listening, then the bound one. */
  currentPort: number;
  failedBinds = 0;
  private secretText = '';
  private server: http.Server | undefined;
  private retryTimer: NodeJS.Timeout | undefined;
  private stopped = false;
  private readonly preferred: number;
  private readonly range: number;
  private readonly delay: number;
  private readyResolve!: (port: number) => void;
  private readyReject!: (err: Error) => void;
  /** Settles once the server listens, or fails for good. */
  readonly ready: Promise<number>;

  constructor(private readonly opts: BridgeServerOptions) {
    this.preferred = opts.preferredPort ?? PREFERRED_PORT;
    this.range = opts.fallbackRange ?? FALLBACK_RANGE;
    this.delay = opts.retryDelayMs ?? RETRY_DELAY_MS;
    this.currentPort = this.preferred;
    this.ready = new Promise<number>((resolve, reject) => {
      this.readyResolve = resolve;
      this.readyReject = reject;
    });
    // Callers that never wait on it must not see an unhandled rejection.
    this.ready.catch(() => undefined);
  }

  /** Made fresh by listen(); kept in memory, the port file and the window's registry entry, never in a log. */
  get secret(): string {
    return this.secretText;
  }

  /** Creates the server over the routes and makes the first bind attempt. */
  listen(routes: Route[]): void {
    const log = this.opts.log;
    this.secretText = newSecret();
    const server = http.createServer(
      // Node would answer a request without Host itself, with a bare 400 and no body;
      // the router refuses it with a JSON error like any other request it turns away.
      { requireHostHeader: false },
      createRequestHandler(routes, {
        onLateFailure: (route, err) => log.warn(`[tovi-vscode] ${route} failed after its answer: ${String(err)}`),
        observe: this.opts.observe,
        secret: this.secretText,
      }),
    );
    this.server = server;
    server.on('listening', () => this.onListening());
    server.on('error', (err: NodeJS.ErrnoException) => this.onError(err));
    this.tryBind();
  }

  private tryBind(): void {
    if (this.stopped || !this.server) return;
    try {
      this.server.listen(portForAttempt(this.failedBinds, this.preferred, this.range), BIND_ADDRESS);
    } catch (err) {
      this.onError(err as NodeJS.ErrnoException); // e.g. a port number out of range
    }
  }

  private onError(err: NodeJS.ErrnoException): void {
    if (this.stopped) return;
    if (err.code === 'EADDRINUSE' && !this.server?.listening) {
      this.failedBinds += 1;
      this.retryTimer = setTimeout(() => this.tryBind(), this.delay);
      return;
    }
    this.opts.log.error(`[tovi-vscode] Server error: ${err.message}`);
    if (!this.server?.listening) this.readyReject(err);
  }

  private onListening(): void {
    const address = this.server?.address() as AddressInfo | null;
    if (!address) return;
    const port = address.port;
    this.currentPort = port;
    const { portFile, version, log } = this.opts;
    writePortFile(portFile, portRecord(port, version, this.secretText, this.opts.pid ?? process.pid));
    (this.opts.claim ?? ((p: number) => claimPort(p, version)))(port);
    if (port === this.preferred) {
      log.info(`[tovi-vscode] HTTP server listening on ${BIND_ADDRESS}:${port}`);
    } else {
      log.warn(`[tovi-vscode] Port ${this.preferred} busy — listening on ${BIND_ADDRESS}:${port} (see ${portFile})`);
    }
    this.readyResolve(port);
  }

  /** Removes the port file if it is still ours and closes the server; safe to call twice. */
  dispose(): void {
    if (this.stopped) return;
    this.stopped = true;
    clearTimeout(this.retryTimer);
    removePortFile(this.opts.portFile, this.opts.pid ?? process.pid);
    const server = this.server;
    if (server) {
      server.close();
      server.closeIdleConnections();
    }
    this.readyReject(new Error('server stopped'));
  }
}
