// Terminals that play commands: the ones the options list (with a history
// played into the record at start), and each command run through "shell
// integration" printing and ending as the options say. An interrupt ends a
// running command with 130, as bash reports Ctrl+C.
import type { CallLog } from './callLog';
import { TerminalRecord } from '../../src/ops/terminalRecord';
import type { TerminalsDeps, TerminalView } from '../../src/ops/terminals';

export interface FakeTerminal {
  name: string;
  pid?: number;
  cwd?: string;
  /** Default true. */
  shellIntegration?: boolean;
  active?: boolean;
  /** The process group in its foreground (default the shell's pid: at its prompt). */
  foreground?: number;
}

export interface FakeCommand {
  output?: string;
  /** null: ended without an exit code. Default 0. */
  exitCode?: number | null;
  /** How long it runs (default 10 ms). */
  delayMs?: number;
  /** The shell exits with it (`exit N`): the terminal closes with exitCode. */
  closes?: boolean;
}

export interface FakeTerminalsOptions {
  terminals?: FakeTerminal[];
  /** Commands already run, by terminal name, played into the record at start. */
  history?: { terminal: string; command: string; output?: string; exitCode?: number | null; running?: boolean }[];
  /** What each command line does when run; others print nothing and exit 0. */
  commands?: Record<string, FakeCommand>;
  /** Whether a new terminal gets shell integration (default true). */
  newIntegration?: boolean;
}

export function createFakeTerminalsDeps(log: CallLog, opts: FakeTerminalsOptions = {}): TerminalsDeps {
  const record = new TerminalRecord();
  const terminals: (TerminalView & { open: boolean; foreground: number | undefined })[] = [];
  let nextKey = 1;
  const running = new Map<number, { key: number; command: string; stop: (exitCode: number | null) => void }>();
  const add = (t: FakeTerminal): number => {
    const id = terminals.length + 1;
    terminals.push({ id, name: t.name, pid: t.pid ?? 1000 + id, cwd: t.cwd ?? null, active: t.active ?? false, shellIntegration: t.shellIntegration ?? true, open: true, foreground: t.foreground });
    record.opened(id);
    return id;
  };
  for (const t of opts.terminals ?? []) add(t);
  const play = (id: number, command: string, how: FakeCommand, keepRunning = false): number => {
    const key = nextKey++;
    const cwd = terminals[id - 1]!.cwd;
    record.started(id, key, command, cwd);
    if (how.output !== undefined) record.data(key, how.output);
    const stop = (exitCode: number | null): void => {
      if (!running.has(id)) return;
      running.delete(id);
      record.outputEnded(key);
      if (how.closes) {
        terminals[id - 1]!.open = false;
        record.closed(id, exitCode);
      } else {
        record.ended(id, key, command, cwd, exitCode);
      }
    };
    running.set(id, { key, command, stop });
    if (!keepRunning) {
      const end = (): void => stop(how.exitCode === undefined ? 0 : how.exitCode);
      if (how.delayMs === 0) end();
      else setTimeout(end, how.delayMs ?? 10).unref();
    }
    return key;
  };
  for (const h of opts.history ?? []) {
    const t = terminals.find((x) => x.name === h.terminal);
    if (t !== undefined) play(t.id, h.command, { output: h.output, exitCode: h.exitCode, delayMs: 0 }, h.running);
  }
  const open = (): TerminalView[] => terminals.filter((t) => t.open).map(({ open: _, foreground: __, ...t }) => t);
  return {
    record,
    list: async () => open(),
    create: async (name, cwd) => {
      log.record('createTerminal', name, cwd ?? null);
      for (const t of terminals) t.active = false;
      return add({ name, cwd, active: true, shellIntegration: opts.newIntegration ?? true });
    },
    integration: async (id, waitMs) => {
      log.record('waitForIntegration', id, waitMs);
      return terminals[id - 1]!.shellIntegration;
    },
    execute: (id, command) => {
      log.record('executeCommand', id, command);
      return play(id, command, opts.commands?.[command] ?? {});
    },
    sendText: (id, text, newLine) => {
      log.record('sendText', id, text, newLine);
      if (text === '\x03') running.get(id)?.stop(130);
    },
    show: (id) => log.record('showTerminal', id),
    foregroundGroup: async (pid) => terminals.find((t) => t.pid === pid)?.foreground ?? pid,
  };
}
