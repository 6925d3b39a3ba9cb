// What a test file leaves behind is ended when its process exits, pass or
// fail: the temporary folders it made, and every process started with its
// mark in the environment (inherited by whatever those start in turn), each
// with its process group. A shell whose group signal went wrong, a bridge a
// failed test never stopped: both carry the mark. node --test runs each file
// in a process of its own, so this is per file. The unit tests and the
// headless end-to-end suites (tests/e2e/headless/harness.mjs) share it.
import { randomBytes } from 'node:crypto';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';

const MARK_NAME = 'TOVI_TEST_OWNER';
const MARK = `${process.pid}-${randomBytes(4).toString('hex')}`;
const folders: string[] = [];

/** A fresh folder in the temporary folder, removed when this process exits. */
export function tempDir(prefix: string): string {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  folders.push(dir);
  return dir;
}

/** `env` with this process's mark: what starts with it ends when this process does. */
export function marked(env: NodeJS.ProcessEnv = process.env): NodeJS.ProcessEnv {
  return { ...env, [MARK_NAME]: MARK };
}

/** The process group of `pid`, or undefined once it is gone. */
function groupOf(pid: number | string): number | undefined {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    // After "pid (comm) ": state, ppid, pgrp.
    return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[2]);
  } catch {
    return undefined;
  }
}

/** Live processes that carry this process's mark (a zombie's environment reads empty). */
function markedProcesses(): number[] {
  const entry = `${MARK_NAME}=${MARK}`;
  const found: number[] = [];
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let environ: string;
    try {
      environ = fs.readFileSync(`/proc/${name}/environ`, 'latin1');
    } catch {
      continue; // gone, or another user's
    }
    if (environ.split('\0').includes(entry)) found.push(Number(name));
  }
  return found;
}

/**
 * Kills every marked process with its process group; one in this process's
 * own group (started without a group of its own) alone. Returns their pids.
 */
export function killMarked(): number[] {
  const own = groupOf(process.pid);
  const pids = markedProcesses();
  for (const pid of pids) {
    const group = groupOf(pid);
    try {
      process.kill(group !== undefined && group > 1 && group !== own ? -group : pid, 'SIGKILL');
    } catch {
      // ended meanwhile
    }
  }
  return pids;
}

function cleanUp(): void {
  killMarked();
  // Retried: a process just killed may still have been writing into one.
  for (const dir of folders.splice(0)) fs.rmSync(dir, { recursive: true, force: true, maxRetries: 3 });
}

process.on('exit', cleanUp);
// Ctrl+C or a runner that stops this file: clean up, then end by the same
// signal. The listener stays while cleaning: a second signal (the test runner
// passes its own on) must not end the process halfway.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP'] as const) {
  const onSignal = (): void => {
    cleanUp();
    process.off(signal, onSignal);
    process.kill(process.pid, signal);
  };
  process.on(signal, onSignal);
}
