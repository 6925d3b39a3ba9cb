// The container's API key file: its status (never the key itself, only a
// fingerprint) and writing a new key through `sudo -n`.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import * as fs from 'node:fs/promises';
import * as os from 'node:os';
import * as path from 'node:path';
import type { Params, Result, Route } from '../server/routeTypes';

export const KEY_FILE = '/var/run/tovi/api-key';
export const SUDO_TIMEOUT_MS = 10_000;

export interface RunOutcome {
  /** Exit status, or null when the program did not exit normally. */
  code: number | null;
  stderr: string;
  /** Set when the program could not start or was stopped (time limit). */
  error?: string;
}

export interface ApiKeyDeps {
  keyPath: string;
  /** Folder for the private staging directory. */
  tmpRoot: string;
  /** Runs `sudo -n` with these arguments. */
  runSudo(args: string[], timeoutMs: number): Promise<RunOutcome>;
  now(): number;
}

export function fingerprint(trimmedKey: string): string {
  return createHash('sha256').update(trimmedKey, 'utf8').digest('hex').slice(0, 8);
}

function errorCode(e: unknown): string {
  if (e && typeof e === 'object') {
    const code = (e as { code?: unknown }).code;
    if (typeof code === 'string' && code !== '') return code;
    const message = (e as { message?: unknown }).message;
    if (typeof message === 'string') return message;
  }
  return String(e);
}

/** The error of an unreadable key file: what is wrong, where, and the system's code. */
export function unreadableText(file: string, code: string): string {
  if (code === 'ENOENT') return `no key file at ${file} (ENOENT)`;
  return /^E[A-Z0-9]+$/.test(code) ? `key file ${file} not readable (${code})` : `key file ${file} not readable: ${code}`;
}

export async function apiKeyStatus(deps: Pick<ApiKeyDeps, 'keyPath' | 'now'>): Promise<Result> {
  const file = deps.keyPath;
  try {
    const st = await fs.stat(file);
    const text = (await fs.readFile(file, 'utf8')).trim();
    return {
      ok: true,
      path: file,
      exists: true,
      readable: true,
      size: st.size,
      nonEmpty: text !== '',
      mtime: st.mtime.toISOString(),
      ageSeconds: Math.round((deps.now() - st.mtimeMs) / 1000),
      sha256_8: fingerprint(text),
    };
  } catch (e) {
    const code = errorCode(e);
    return { ok: true, path: file, exists: code !== 'ENOENT', readable: false, code, error: unreadableText(file, code) };
  }
}

/** Single-quotes a word for sh. */
export function shellQuote(word: string): string {
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

/**
 * The privileged step: copy the staged key next to the key file, make it
 * world-readable, then rename it into place so readers never see half a key.
 */
export function installScript(staged: string, keyPath: string): string {
  const dir = shellQuote(path.dirname(keyPath));
  const next = shellQuote(`${keyPath}.new`);
  const dest = shellQuote(keyPath);
  return `mkdir -p ${dir} && cp ${shellQuote(staged)} ${next} && chmod 644 ${next} && mv -f ${next} ${dest}`;
}

export async function setApiKey(deps: ApiKeyDeps, params: Params): Promise<Result> {
  const raw = params['value'];
  const key = typeof raw === 'string' ? raw.trim() : '';
  if (key === '') return { error: 'missing "value" field (the new api key)' };
  const content = `${key}\n`;

  // A private directory (mode 700) with an exclusively created file, so no
  // other user can read the key or plant a link where it is written.
  let dir: string | undefined;
  let staged: string;
  const removeStaging = async (): Promise<void> => {
    if (dir !== undefined) await fs.rm(dir, { recursive: true, force: true }).catch(() => undefined);
  };
  try {
    dir = await fs.mkdtemp(path.join(deps.tmpRoot, 'tovi-vscode-apikey-'));
    staged = path.join(dir, 'api-key');
    const handle = await fs.open(staged, 'wx', 0o600);
    try {
      await handle.writeFile(content, 'utf8');
    } finally {
      await handle.close();
    }
  } catch (e) {
    // A half-written key (full disk) must not stay behind either.
    await removeStaging();
    return { error: `could not write temp file: ${e instanceof Error ? e.message : String(e)}` };
  }

  let outcome: RunOutcome;
  try {
    outcome = await deps.runSudo(['sh', '-c', installScript(staged, deps.keyPath)], SUDO_TIMEOUT_MS);
  } finally {
    await removeStaging();
  }

  if (outcome.code !== 0 || outcome.error !== undefined) {
    const reason = outcome.stderr.trim() !== '' ? outcome.stderr : (outcome.error ?? `exited with status ${outcome.code}`);
    return { error: `sudo write failed: ${reason.trim()}` };
  }
  return {
    ok: true,
    path: deps.keyPath,
    applied: true,
    // Characters written, the line feed included (the status reports the file's bytes).
    size: Array.from(content).length,
    sha256_8: fingerprint(key),
  };
}

export function apiKeyRoutes(deps: ApiKeyDeps): Route[] {
  return [
    { kind: 'json', methods: ['GET'], path: '/apikey', verb: 'apikey.status', handle: () => apiKeyStatus(deps) },
    { kind: 'json', methods: ['POST'], path: '/apikey', verb: 'apikey.set', handle: (p) => setApiKey(deps, p) },
  ];
}

/** Runs `<sudo> -n <args...>` without a shell, killed after timeoutMs. */
export function runSudo(args: string[], timeoutMs: number, sudo = 'sudo'): Promise<RunOutcome> {
  return new Promise((resolve) => {
    let stderr = '';
    let timedOut = false;
    let settled = false;
    const done = (o: RunOutcome): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(o);
    };
    const child = spawn(sudo, ['-n', ...args], { stdio: ['ignore', 'ignore', 'pipe'] });
    const timer = setTimeout(() => {
      timedOut = true;
      child.kill('SIGKILL');
    }, timeoutMs);
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (chunk: string) => {
      // Enough for any error message; a runaway writer cannot grow memory.
      if (stderr.length < 65536) stderr += chunk;
    });
    child.on('error', (e) => done({ code: null, stderr, error: e.message }));
    child.on('close', (code, signal) => {
      if (timedOut) done({ code: null, stderr, error: `timed out after ${timeoutMs / 1000} s` });
      else if (signal) done({ code: null, stderr, error: `killed by ${signal}` });
      else done({ code, stderr });
    });
  });
}

export function createApiKeyDeps(): ApiKeyDeps {
  return {
    keyPath: KEY_FILE,
    tmpRoot: os.tmpdir(),
    runSudo: (args, timeoutMs) => runSudo(args, timeoutMs),
    now: () => Date.now(),
  };
}
