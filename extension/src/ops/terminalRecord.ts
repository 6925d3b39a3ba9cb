// What the window's terminals ran and printed, as shell integration reports
// it: a bounded record per terminal from the moment the extension started,
// the codes a terminal interprets taken out of the text, and which end
// belongs to a command we sent. No editor here: the adapter feeds it.

/** Commands kept per terminal; older ones are dropped first. */
export const RECORD_COMMANDS = 50;
/** Output kept per command: the last this many bytes (UTF-8). */
export const RECORD_OUTPUT_BYTES = 1024 * 1024;

export interface RecordedCommand {
  /** The execution's key, unique in this extension host. */
  key: number;
  terminalId: number;
  command: string;
  cwd: string | null;
  /** ms since the epoch; null when the start came before the record did. */
  startedAt: number | null;
  endedAt: number | null;
  /** null when it ended without one (or is still running). */
  exitCode: number | null;
  running: boolean;
  /** The output as the terminal got it, escape sequences included. */
  output: string;
  /** Bytes of output dropped from the front to stay within RECORD_OUTPUT_BYTES. */
  droppedBytes: number;
  /** The start was not seen: output before the record began is missing. */
  startMissed: boolean;
  /** No more output will come (the output stream ended, or gave up). */
  outputDone: boolean;
}

type EndListener = (c: RecordedCommand) => void;

interface TerminalLog {
  since: number;
  commands: RecordedCommand[];
}

export class TerminalRecord {
  private readonly logs = new Map<number, TerminalLog>();
  private readonly byKey = new Map<number, RecordedCommand>();
  private readonly endListeners = new Set<EndListener>();
  private readonly doneListeners = new Set<EndListener>();
  private readonly closeListeners = new Set<(terminalId: number, exitCode: number | null) => void>();

  constructor(
    private readonly now: () => number = Date.now,
    private readonly maxCommands = RECORD_COMMANDS,
    private readonly maxBytes = RECORD_OUTPUT_BYTES,
  ) {}

  /** A terminal seen for the first time: its record starts now. */
  opened(terminalId: number): void {
    if (!this.logs.has(terminalId)) this.logs.set(terminalId, { since: this.now(), commands: [] });
  }

  /** When the record of the terminal begins (ms since the epoch). */
  since(terminalId: number): number | null {
    return this.logs.get(terminalId)?.since ?? null;
  }

  closed(terminalId: number, exitCode: number | null): void {
    for (const l of this.closeListeners) l(terminalId, exitCode);
    const log = this.logs.get(terminalId);
    if (log === undefined) return;
    for (const c of log.commands) this.byKey.delete(c.key);
    this.logs.delete(terminalId);
  }

  started(terminalId: number, key: number, command: string, cwd: string | null): void {
    this.opened(terminalId);
    const c: RecordedCommand = {
      key, terminalId, command, cwd, startedAt: this.now(), endedAt: null, exitCode: null, running: true,
      output: '', droppedBytes: 0, startMissed: false, outputDone: false,
    };
    this.add(c);
  }

  /** Output of a command; the front goes when it passes the limit. */
  data(key: number, text: string): void {
    const c = this.byKey.get(key);
    if (c === undefined || text === '') return;
    c.output += text;
    const over = Buffer.byteLength(c.output) - this.maxBytes;
    if (over > 0) {
      const buf = Buffer.from(c.output);
      // Cut at a character's first byte, never inside one.
      let at = over;
      while (at < buf.length && (buf[at]! & 0xc0) === 0x80) at++;
      c.output = buf.subarray(at).toString('utf8');
      c.droppedBytes += at;
    }
  }

  ended(terminalId: number, key: number, command: string, cwd: string | null, exitCode: number | null): void {
    let c = this.byKey.get(key);
    if (c === undefined) {
      // Started before the record did (or its start event was lost).
      this.opened(terminalId);
      c = {
        key, terminalId, command, cwd, startedAt: null, endedAt: null, exitCode: null, running: true,
        output: '', droppedBytes: 0, startMissed: true, outputDone: true,
      };
      this.add(c);
    }
    c.running = false;
    c.endedAt = this.now();
    c.exitCode = exitCode;
    if (cwd !== null) c.cwd ??= cwd;
    for (const l of this.endListeners) l(c);
    if (c.outputDone) for (const l of this.doneListeners) l(c);
  }

  /** The output stream of the command ended. */
  outputEnded(key: number): void {
    const c = this.byKey.get(key);
    if (c === undefined || c.outputDone) return;
    c.outputDone = true;
    if (!c.running) for (const l of this.doneListeners) l(c);
  }

  /** The last `n` commands of a terminal, oldest first. */
  last(terminalId: number, n: number): RecordedCommand[] {
    const commands = this.logs.get(terminalId)?.commands ?? [];
    return commands.slice(Math.max(0, commands.length - n));
  }

  lastFinished(terminalId: number): RecordedCommand | undefined {
    const commands = this.logs.get(terminalId)?.commands ?? [];
    for (let i = commands.length - 1; i >= 0; i--) if (!commands[i]!.running) return commands[i];
    return undefined;
  }

  running(terminalId: number): RecordedCommand | undefined {
    return this.logs.get(terminalId)?.commands.find((c) => c.running);
  }

  get(key: number): RecordedCommand | undefined {
    return this.byKey.get(key);
  }

  /** Every command end, as it happens (its output may still be arriving). */
  onEnd(listener: EndListener): () => void {
    this.endListeners.add(listener);
    return () => this.endListeners.delete(listener);
  }

  /** A command ended and its output is all in. */
  onDone(listener: EndListener): () => void {
    this.doneListeners.add(listener);
    return () => this.doneListeners.delete(listener);
  }

  onClose(listener: (terminalId: number, exitCode: number | null) => void): () => void {
    this.closeListeners.add(listener);
    return () => this.closeListeners.delete(listener);
  }

  private add(c: RecordedCommand): void {
    const log = this.logs.get(c.terminalId)!;
    log.commands.push(c);
    this.byKey.set(c.key, c);
    while (log.commands.length > this.maxCommands) this.byKey.delete(log.commands.shift()!.key);
  }
}

// ---- the terminal's codes

/**
 * What a terminal would show for `text`, as plain lines: escape sequences
 * (colours, cursor moves, titles, shell-integration marks) removed, a
 * carriage return overwriting its line from the start, a backspace taking
 * back one character, other control characters dropped; CRLF becomes LF.
 */
export function plainTerminalText(text: string): string {
  // OSC ... BEL or ST; DCS, SOS, PM, APC ... ST; CSI ... final; other ESC pairs.
  const stripped = text
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\][^\x07\x1b]*(?:\x07|\x1b\\|$)/g, '')
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b[PX^_][^\x1b]*(?:\x1b\\|$)/g, '')
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b\[[0-?]*[ -/]*[@-~]/g, '')
    // eslint-disable-next-line no-control-regex
    .replace(/\x1b[ -/]*[0-~]?/g, '')
    .replace(/\x9b[0-?]*[ -/]*[@-~]/g, '');
  const lines = stripped.replace(/\r+\n/g, '\n').split('\n');
  return lines.map(overwrite).join('\n');
}

/** One line as shown: \r returns to its start, \b steps back, other controls vanish. */
function overwrite(line: string): string {
  // eslint-disable-next-line no-control-regex
  if (!/[\x00-\x08\x0b-\x1f\x7f]/.test(line)) return line;
  const cells: string[] = [];
  let col = 0;
  for (const ch of line) {
    if (ch === '\r') col = 0;
    else if (ch === '\b') col = Math.max(0, col - 1);
    else if (ch === '\t' || ch >= ' ') {
      if (ch === '\x7f') continue;
      cells[col] = ch;
      col++;
    }
  }
  return cells.map((c) => c ?? ' ').join('');
}

// ---- which end is ours

export interface SentCommand {
  terminalId: number;
  /** The key executeCommand returned, when it returned one. */
  key: number | null;
  command: string;
  /** ms since the epoch the command was sent. */
  sentAt: number;
}

/**
 * Whether an execution belongs to a command we sent: the same execution,
 * or (when the editor handed back another object) one in the same terminal
 * with the same command line that started after we sent it.
 */
export function isOurExecution(sent: SentCommand, seen: { terminalId: number; key: number; command: string; startedAt: number | null }): boolean {
  if (sent.key !== null && sent.key === seen.key) return true;
  if (seen.terminalId !== sent.terminalId) return false;
  if (seen.command.trim() !== sent.command.trim()) return false;
  return seen.startedAt !== null && seen.startedAt >= sent.sentAt;
}
