// Whether a program runs by name in the editor's terminals: on the host's
// PATH, else on the PATH the terminal's shell makes from its start-up files.
import { spawn } from 'node:child_process';
import * as fs from 'node:fs';
import * as path from 'node:path';

export const SHELL_PROBE_MS = 5000;

/** Shells whose `-ic` runs their interactive start-up files and understands `command -v`. */
const PROBED_SHELLS = new Set(['bash', 'zsh', 'sh', 'dash', 'ksh', 'fish']);

function isExecutableFile(file: string): boolean {
  try {
    if (!fs.statSync(file).isFile()) return false;
    fs.accessSync(file, fs.constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

/** The first executable `name` on a PATH value; empty entries and relative ones are skipped. */
export function findOnPath(name: string, pathValue: string, isExecutable: (file: string) => boolean = isExecutableFile): string | undefined {
  for (const dir of pathValue.split(':')) {
    if (dir === '' || !path.isAbsolute(dir)) continue;
    const file = path.join(dir, name);
    if (isExecutable(file)) return file;
  }
  return undefined;
}

/** The shell to ask, or undefined when it is not one whose answer can be read. */
export function probeShell(shell: string | undefined): string | undefined {
  if (shell === undefined || shell === '' || !path.isAbsolute(shell)) return undefined;
  return PROBED_SHELLS.has(path.basename(shell)) ? shell : undefined;
}

export type ShellFinds = 'found' | 'missing' | 'unknown';

/**
 * Asks an interactive `shell` (its rc files set the terminals' PATH) whether `name` runs.
 * It starts in a session of its own, without a terminal to take, and is killed at the limit:
 * a shell that does not answer in time is 'unknown'.
 */
export function shellFindsProgram(shell: string, name: string, env: NodeJS.ProcessEnv, limitMs = SHELL_PROBE_MS): Promise<ShellFinds> {
  return new Promise((resolve) => {
    let settled = false;
    const done = (r: ShellFinds): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      resolve(r);
    };
    let child: ReturnType<typeof spawn>;
    try {
      child = spawn(shell, ['-ic', `command -v ${name} >/dev/null 2>&1`], { env, stdio: 'ignore', detached: true });
    } catch {
      resolve('unknown');
      return;
    }
    const timer = setTimeout(() => {
      try {
        if (child.pid !== undefined) process.kill(-child.pid, 'SIGKILL');
      } catch {
        // already gone
      }
      done('unknown');
    }, limitMs);
    child.once('error', () => done('unknown'));
    child.once('exit', (code) => done(code === 0 ? 'found' : 'missing'));
  });
}

/**
 * Whether `name` runs in a new terminal: found on the host's PATH (terminals inherit it), else
 * the terminal's shell is asked. Only a shell's clear "no" counts as missing.
 */
export async function terminalFindsProgram(name: string, shell: string | undefined, env: NodeJS.ProcessEnv): Promise<boolean> {
  if (findOnPath(name, env['PATH'] ?? '') !== undefined) return true;
  const asked = probeShell(shell);
  if (asked === undefined) return false;
  return (await shellFindsProgram(asked, name, env)) !== 'missing';
}
