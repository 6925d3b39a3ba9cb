// The port file through which clients find the server (and its secret),
// and the claim of the port in the machine's port registry.
import { execFile } from 'node:child_process';
import { removeFileOfPid, writeWholeFileSync } from './files';

export const PREFERRED_PORT = 8821;
export const PORT_CLAIM_TIMEOUT_MS = 5000;

export interface PortRecord {
  port: number;
  preferredPort: number;
  pid: number;
  version: string;
  startedAt: string;
  /** The server's secret, which the program sends on every request. */
  secret: string;
}

export function portRecord(port: number, version: string, secret: string, pid = process.pid, now = new Date()): PortRecord {
  return { port, preferredPort: PREFERRED_PORT, pid, version, startedAt: now.toISOString(), secret };
}

/** Writes the record whole (mode 0600); failures are swallowed (clients then find the window in the registry). */
export function writePortFile(file: string, record: PortRecord): boolean {
  try {
    writeWholeFileSync(file, JSON.stringify(record));
    return true;
  } catch {
    return false;
  }
}

/** Removes the port file only while it still names this process. */
export function removePortFile(file: string, pid = process.pid): void {
  removeFileOfPid(file, pid);
}

export function portClaimArgs(port: number, version: string): string[] {
  return [
    'claim',
    String(port),
    '--service',
    'tovi-vscode',
    '--desc',
    `tovi-vscode extension HTTP API v${version} (VS Code control verbs)`,
  ];
}

/** Fire-and-forget: a missing registry, a failure or a time-out changes nothing. */
export function claimPort(port: number, version: string, command = 'tovi-ports'): void {
  try {
    const child = execFile(
      command,
      portClaimArgs(port, version),
      { timeout: PORT_CLAIM_TIMEOUT_MS, killSignal: 'SIGKILL', windowsHide: true },
      () => undefined,
    );
    child.stdin?.end();
  } catch {
    // spawn can throw synchronously on odd arguments; the claim is best effort
  }
}
