import * as fs from 'node:fs';
import { marked, tempDir } from '../../leftovers';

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

/** The live (not zombie) processes of a process group. */
export function groupMembers(pgid: number): number[] {
  const members: number[] = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      // After "pid (comm) ": state, ppid, pgrp.
      const [state, , pgrp] = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      if (Number(pgrp) === pgid && state !== 'Z') members.push(Number(name));
    } catch {
      // ended while we looked
    }
  }
  return members;
}

/** Waits until the group has no live process; true when it got there. */
export async function waitGroupGone(pgid: number, ms = 5000): Promise<boolean> {
  const until = Date.now() + ms;
  while (groupMembers(pgid).length > 0) {
    if (Date.now() >= until) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
}

/**
 * The host's environment with an empty home folder for `bash -l`. The user's
 * own profile may run slow tools (pyenv rehash takes a lock file); a test
 * that kills a shell in the middle of it would wedge that lock for every
 * later shell on the machine. Marked: whatever a run leaves is killed after
 * each test (killMarked in afterEach) and when the file ends.
 */
export const shellEnv: NodeJS.ProcessEnv = marked({ ...process.env, HOME: tempDir('tovi-exec-home-') });
