import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';

// Process checks shared by the exec tests.

/** A pid counts as gone once it has ended, even if nobody reaped it yet. */
export function isAlive(pid: number): boolean {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] !== 'Z';
  } catch {
    return false;
  }
}

export async function waitGone(pid: number, ms = 3000): Promise<boolean> {
  const until = Date.now() + ms;
  while (Date.now() < until) {
    if (!isAlive(pid)) return true;
    await new Promise((r) => setTimeout(r, 50));
  }
  return !isAlive(pid);
}

/**
 * The host's environment with an empty home folder for `bash -l`. The user's
 * own profile may run slow tools (pyenv rehash takes a lock file); a test
 * that kills a shell in the middle of it would wedge that lock for every
 * later shell on the machine.
 */
const shellHome = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-exec-home-'));
process.on('exit', () => fs.rmSync(shellHome, { recursive: true, force: true }));
export const shellEnv: NodeJS.ProcessEnv = { ...process.env, HOME: shellHome };
