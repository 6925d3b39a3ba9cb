// One shell run: `/bin/bash -lc <command>` in a process group of its own, so
// every signal reaches the whole pipeline and whatever it started, not just
// bash. Pure Node; no editor.
import { spawn, type ChildProcess } from 'node:child_process';
import * as fs from 'node:fs';

export const SHELL = '/bin/bash';

/** How a run ended. `exitCode` is null when it ended by a signal. */
export type ShellEnd =
  | { kind: 'exited'; exitCode: number | null; signal: NodeJS.Signals | null }
  | { kind: 'failed'; error: string };

export interface ShellOptions {
  command: string;
  cwd?: string;
  env: NodeJS.ProcessEnv;
  onStdout(chunk: Buffer): void;
  onStderr(chunk: Buffer): void;
  /** Called when the shell itself exits, before its pipes are drained. */
  onExit?(): void;
  /** How long to wait for the pipes after the shell exits (a background process may hold them). */
  drainGraceMs: number;
}

export interface ShellRun {
  /** Settles once: after the shell exits and its pipes close or the grace period passes. */
  readonly done: Promise<ShellEnd>;
  /** True once the shell itself has exited (its group may live on). */
  readonly exited: boolean;
  /** Signals the whole process group; harmless when it is gone. */
  signalGroup(signal: NodeJS.Signals): void;
  /** Stops reading output: our pipe ends close, writers get EPIPE. */
  closeOutput(): void;
  pauseOutput(): void;
  resumeOutput(): void;
}

/** Turns a start failure into a message that names the real cause. */
export function describeStartError(err: unknown, cwd: string | undefined): string {
  const e = err as NodeJS.ErrnoException;
  const message = e instanceof Error ? e.message : String(err);
  // Node reports a missing working directory as "spawn /bin/bash ENOENT".
  if (cwd !== undefined && (e.code === 'ENOENT' || e.code === 'ENOTDIR' || e.code === 'EACCES')) {
    let st: fs.Stats | undefined;
    try {
      st = fs.statSync(cwd);
    } catch {
      return `working directory not found: ${cwd} (${e.code})`;
    }
    if (!st.isDirectory()) return `working directory is not a directory: ${cwd} (${e.code})`;
    if (e.code === 'EACCES') return `working directory not accessible: ${cwd} (EACCES)`;
  }
  return message;
}

export function startShell(opts: ShellOptions): ShellRun {
  let settle!: (end: ShellEnd) => void;
  const done = new Promise<ShellEnd>((resolve) => {
    settle = resolve;
  });
  let settled = false;
  let exited = false;
  let child: ChildProcess | undefined;
  let drainTimer: NodeJS.Timeout | undefined;
  let paused = false;

  const finish = (end: ShellEnd): void => {
    if (settled) return;
    settled = true;
    if (drainTimer) clearTimeout(drainTimer);
    if (child) {
      child.stdin?.destroy();
      child.stdout?.destroy();
      child.stderr?.destroy();
    }
    settle(end);
  };

  const fail = (err: unknown): void => finish({ kind: 'failed', error: describeStartError(err, opts.cwd) });

  try {
    child = spawn(SHELL, ['-lc', opts.command], {
      cwd: opts.cwd,
      env: opts.env,
      // A new session and process group led by bash: pid == pgid.
      detached: true,
      // stdin is a pipe nobody writes to and that stays open, as in a terminal left alone.
      stdio: ['pipe', 'pipe', 'pipe'],
    });
  } catch (err) {
    // Bad arguments (NUL bytes) and some errno failures (ENOTDIR) throw at once.
    child = undefined;
    fail(err);
  }

  const pid = child?.pid;
  const signalGroup = (signal: NodeJS.Signals): void => {
    if (pid === undefined || pid <= 1) return;
    try {
      process.kill(-pid, signal);
    } catch {
      // ESRCH: the group is already gone.
    }
  };

  if (child) {
    const c = child;
    c.stdin?.on('error', () => {});
    c.stdout?.on('error', () => {});
    c.stderr?.on('error', () => {});
    c.stdout?.on('data', (b: Buffer) => {
      if (!settled) opts.onStdout(b);
    });
    c.stderr?.on('data', (b: Buffer) => {
      if (!settled) opts.onStderr(b);
    });
    c.on('error', (err) => {
      // After a successful start, errors concern kill/IPC only; we use neither.
      if (pid === undefined && !exited) fail(err);
    });
    c.on('exit', (code, signal) => {
      exited = true;
      opts.onExit?.();
      const end: ShellEnd = { kind: 'exited', exitCode: signal ? null : code, signal };
      c.once('close', () => finish(end));
      // Node resumes a child's pipes once it exits; a reader that asked for a
      // pause (slow client) keeps it, or a background writer floods memory.
      setImmediate(() => {
        if (paused && !settled) {
          c.stdout?.pause();
          c.stderr?.pause();
        }
      });
      // Output we have not read yet because our reader is slow is not lost:
      // the grace period only runs while we are reading.
      const arm = (): void => {
        drainTimer = setTimeout(() => (paused ? arm() : finish(end)), opts.drainGraceMs);
      };
      arm();
    });
  }

  return {
    done,
    get exited() {
      return exited;
    },
    signalGroup,
    closeOutput() {
      child?.stdout?.destroy();
      child?.stderr?.destroy();
    },
    pauseOutput() {
      paused = true;
      child?.stdout?.pause();
      child?.stderr?.pause();
    },
    resumeOutput() {
      paused = false;
      child?.stdout?.resume();
      child?.stderr?.resume();
    },
  };
}
