// The person's terminals: which there are, what they ran and printed (from
// the record shell integration feeds), and running a command in one where
// the person sees it, waiting for its exit status when asked.
import type { JsonRoute, Params, RequestContext, Result } from '../server/routeTypes';
import { flagParam, missing, numberParam, optionalText, requiredText } from '../server/params';
import { inLine } from '../server/outsideText';
import { shellWord } from './shellWord';
import { isOurExecution, plainTerminalText, RECORD_COMMANDS, RECORD_OUTPUT_BYTES, type RecordedCommand, type SentCommand, type TerminalRecord } from './terminalRecord';

export interface TerminalView {
  id: number;
  name: string;
  pid: number | null;
  /** As the shell reports it; null without shell integration. */
  cwd: string | null;
  active: boolean;
  shellIntegration: boolean;
}

export interface TerminalsDeps {
  record: TerminalRecord;
  list(): Promise<TerminalView[]>;
  /** A new terminal, shown; its id. */
  create(name: string, cwd: string | undefined): Promise<number>;
  /** Whether the terminal's shell integration is on, waiting up to `waitMs` for it to come. */
  integration(id: number, waitMs: number): Promise<boolean>;
  /** Runs the command line through shell integration; the key of its execution when the editor hands one back. */
  execute(id: number, command: string): number | null;
  sendText(id: number, text: string, newLine: boolean): void;
  show(id: number): void;
  /** The process group in the foreground of the shell's terminal (its /proc stat), null when unknown. */
  foregroundGroup(pid: number): Promise<number | null>;
}

/** The terminal's foreground process group (tpgid) from a /proc/PID/stat line. */
export function foregroundGroupOf(stat: string): number | null {
  // The name in parentheses may hold spaces and parentheses: fields follow the last ")".
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // state ppid pgrp session tty_nr tpgid
  const tpgid = Number(fields[5]);
  return Number.isInteger(tpgid) && tpgid > 0 ? tpgid : null;
}

/** The longest `terminal run --wait`. */
export const MAX_WAIT_SEC = 86400;
/** How long a new terminal's shell gets to turn its integration on; an existing one's. */
const NEW_TERMINAL_INTEGRATION_MS = 10000;
const EXISTING_TERMINAL_INTEGRATION_MS = 2000;
/** After a command's end, how long its output may still trickle in. */
const OUTPUT_SETTLE_MS = 1000;
/** Ctrl+C as the terminal gets it. */
const INTERRUPT = '\x03';

type Choice = { terminal: TerminalView } | { error: string };

/** The terminal `selector` names (an id or a name), else the active one. */
export function chooseTerminal(all: TerminalView[], selector: string | undefined): Choice {
  if (selector === undefined) {
    const active = all.find((t) => t.active);
    if (active !== undefined) return { terminal: active };
    return { error: all.length === 0 ? 'the window has no terminals' : 'no terminal is active; name one (see tovi-vscode terminals)' };
  }
  if (/^\d+$/.test(selector)) {
    const byId = all.find((t) => t.id === Number(selector));
    if (byId !== undefined) return { terminal: byId };
  }
  const named = all.filter((t) => t.name === selector);
  if (named.length === 1) return { terminal: named[0]! };
  const known = all.map((t) => `${inLine(t.name)} (${t.id})`).join(', ') || 'none';
  if (named.length > 1) return { error: `${named.length} terminals are named ${JSON.stringify(selector)}; name one by its id: ${known}` };
  return { error: `no terminal ${JSON.stringify(selector)} (terminals: ${known})` };
}

function commandResult(c: RecordedCommand, raw: boolean): Result {
  return {
    command: c.command,
    cwd: c.cwd,
    exitCode: c.exitCode,
    running: c.running,
    startedAt: c.startedAt === null ? null : new Date(c.startedAt).toISOString(),
    endedAt: c.endedAt === null ? null : new Date(c.endedAt).toISOString(),
    output: raw ? c.output : plainTerminalText(c.output),
    droppedBytes: c.droppedBytes,
    startMissed: c.startMissed,
  };
}

const limits = { commands: RECORD_COMMANDS, outputBytes: RECORD_OUTPUT_BYTES };

async function listTerminals(deps: TerminalsDeps): Promise<Result> {
  const all = await deps.list();
  return {
    ok: true,
    terminals: all.map((t) => {
      const last = deps.record.lastFinished(t.id);
      return {
        ...t,
        lastCommand: last === undefined ? null : { command: last.command, exitCode: last.exitCode, endedAt: new Date(last.endedAt!).toISOString() },
      };
    }),
    limits,
  };
}

async function output(p: Params, deps: TerminalsDeps): Promise<Result> {
  const chosen = chooseTerminal(await deps.list(), optionalText(p, 'terminal'));
  if ('error' in chosen) return chosen;
  const { terminal } = chosen;
  const n = numberParam(p, 'last', 1, 1, RECORD_COMMANDS);
  const raw = flagParam(p, 'raw');
  const since = deps.record.since(terminal.id);
  return {
    ok: true,
    terminal: { id: terminal.id, name: terminal.name, shellIntegration: terminal.shellIntegration },
    recordSince: since === null ? null : new Date(since).toISOString(),
    commands: deps.record.last(terminal.id, n).map((c) => commandResult(c, raw)),
    limits,
  };
}

type Waited = { outcome: 'ended'; command: RecordedCommand } | { outcome: 'closed'; exitCode: number | null; output: string } | { outcome: 'timeout' | 'interrupted' };

/** Waits for the end of what was sent (and its output), the terminal's close, the time-out or the caller's hang-up. */
function waitForEnd(deps: TerminalsDeps, sent: SentCommand, waitMs: number, clientGone?: AbortSignal): Promise<Waited> {
  return new Promise((resolve) => {
    let settle: ReturnType<typeof setTimeout> | undefined;
    const finish = (w: Waited): void => {
      offEnd();
      offDone();
      offClose();
      clearTimeout(timer);
      clearTimeout(settle);
      clientGone?.removeEventListener('abort', onGone);
      resolve(w);
    };
    const ours = (c: RecordedCommand): boolean => isOurExecution(sent, c);
    const offDone = deps.record.onDone((c) => {
      if (ours(c)) finish({ outcome: 'ended', command: c });
    });
    const offEnd = deps.record.onEnd((c) => {
      if (ours(c) && settle === undefined) settle = setTimeout(() => finish({ outcome: 'ended', command: c }), OUTPUT_SETTLE_MS);
    });
    const offClose = deps.record.onClose((id, exitCode) => {
      // The shell itself exited (`exit 3`): its status is the command's.
      if (id === sent.terminalId) finish({ outcome: 'closed', exitCode, output: deps.record.running(id)?.output ?? '' });
    });
    const timer = setTimeout(() => finish({ outcome: 'timeout' }), waitMs);
    // The caller's Ctrl+C closes its connection: the command gets the interrupt.
    const onGone = (): void => {
      finish({ outcome: 'interrupted' });
      deps.sendText(sent.terminalId, INTERRUPT, false);
    };
    if (clientGone?.aborted) onGone();
    else clientGone?.addEventListener('abort', onGone, { once: true });
  });
}

async function run(p: Params, deps: TerminalsDeps, clientGone?: AbortSignal): Promise<Result> {
  const typed = requiredText(p, 'command');
  if (typed === undefined || typed.trim() === '') return missing('command');
  if (typed.includes('\n') || typed.includes('\r')) return { error: 'the command must be one line (join lines with ; or &&)' };
  const newName = optionalText(p, 'new');
  const selector = optionalText(p, 'terminal');
  if (newName !== undefined && selector !== undefined) return { error: 'name a terminal or --new, not both' };
  const cwd = optionalText(p, 'cwd');
  const wait = p['waitSec'] === undefined ? undefined : numberParam(p, 'waitSec', MAX_WAIT_SEC, 0, MAX_WAIT_SEC);

  let terminal: TerminalView;
  let created = false;
  let command = typed;
  const all = await deps.list();
  if (newName !== undefined || (selector === undefined && all.length === 0)) {
    const id = await deps.create(newName ?? 'tovi', cwd);
    created = true;
    const made = (await deps.list()).find((t) => t.id === id);
    if (made === undefined) return { error: 'the new terminal closed at once' };
    terminal = made;
  } else {
    const chosen = chooseTerminal(all, selector);
    if ('error' in chosen) return chosen;
    terminal = chosen.terminal;
    const busy = deps.record.running(terminal.id);
    if (busy !== undefined) {
      return { error: `terminal ${inLine(terminal.name)} (${terminal.id}) is still running ${JSON.stringify(busy.command)}; name another terminal or use --new NAME` };
    }
    // A program the record never saw start (an editor in it, an agent) holds the terminal too.
    const foreground = terminal.pid === null ? null : await deps.foregroundGroup(terminal.pid);
    if (foreground !== null && foreground !== terminal.pid) {
      return { error: `terminal ${inLine(terminal.name)} (${terminal.id}) has another program in the foreground (process group ${foreground}); name another terminal or use --new NAME` };
    }
    if (cwd !== undefined) command = `cd -- ${shellWord(cwd)} && ${typed}`;
  }
  if (flagParam(p, 'show')) deps.show(terminal.id);
  const about = { id: terminal.id, name: terminal.name };
  const integration = await deps.integration(terminal.id, created ? NEW_TERMINAL_INTEGRATION_MS : EXISTING_TERMINAL_INTEGRATION_MS);
  if (!integration) {
    deps.sendText(terminal.id, command, true);
    return { ok: true, outcome: 'sent', shellIntegration: false, terminal: about, command };
  }
  const sentAt = Date.now();
  const key = deps.execute(terminal.id, command);
  if (wait === undefined) return { ok: true, outcome: 'started', shellIntegration: true, terminal: about, command };
  const waited = await waitForEnd(deps, { terminalId: terminal.id, key, command, sentAt }, wait * 1000, clientGone);
  const base = { ok: true, shellIntegration: true, terminal: about, command };
  if (waited.outcome === 'ended') {
    return { ...base, outcome: 'ended', ...commandResult(waited.command, false), command };
  }
  if (waited.outcome === 'closed') return { ...base, outcome: 'closed', exitCode: waited.exitCode, output: plainTerminalText(waited.output) };
  const running = key === null ? undefined : deps.record.get(key);
  return { ...base, outcome: waited.outcome, output: running === undefined ? '' : plainTerminalText(running.output) };
}

export function terminalsRoutes(deps: TerminalsDeps): JsonRoute[] {
  return [
    { kind: 'json', methods: ['GET'], path: '/terminals', verb: 'terminals', handle: () => listTerminals(deps) },
    { kind: 'json', methods: ['POST'], path: '/terminal/output', verb: 'terminal.output', handle: (p) => output(p, deps) },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/terminal/run',
      verb: 'terminal.run',
      // The wait, and the new terminal's integration, and room for the answer.
      timeoutMs: (p) => (numberParam(p, 'waitSec', 0, 0, MAX_WAIT_SEC) + 30) * 1000,
      handle: (p, r?: RequestContext) => run(p, deps, r?.clientGone),
    },
  ];
}
