// Pure pieces of the exec operations: parameter checks, result and
// event-stream building. No I/O, so tables of cases can test them.
import { isAscii } from 'node:buffer';
import { StringDecoder } from 'node:string_decoder';
import { numberParam, optionalText } from '../server/params';
import type { Params, Result } from '../server/routeTypes';
import { RETURNED_CHARS, STREAM_LIMITS, type ExecLimits } from './execLimits';
import type { ShellEnd } from './execShell';

export const MISSING_COMMAND = "missing 'command'";

export function execTimeoutSec(p: Params, limits: ExecLimits): number {
  return numberParam(p, 'timeoutSec', limits.defaultSec, limits.minSec, limits.maxSec);
}

/** The command when it is a string with something besides white space. */
export function commandParam(p: Params): string | undefined {
  const v = p.command;
  return typeof v === 'string' && v.trim() !== '' ? v : undefined;
}

export function cwdParam(p: Params): string | undefined {
  return optionalText(p, 'cwd');
}

/** The last `n` characters (code points, so a surrogate pair is never split). */
export function lastChars(text: string, n: number): string {
  if (text.length <= n) return text;
  let i = text.length;
  for (let count = 0; count < n && i > 0; count++) {
    const c = text.charCodeAt(i - 1);
    const isLow = c >= 0xdc00 && c <= 0xdfff;
    const hasHigh = i >= 2 && text.charCodeAt(i - 2) >= 0xd800 && text.charCodeAt(i - 2) <= 0xdbff;
    i -= isLow && hasHigh ? 2 : 1;
  }
  return text.slice(i);
}

export interface BufferedOutcome {
  end: ShellEnd;
  timedOut: boolean;
  /** An output stream went over the cap and the command was stopped. */
  capped: boolean;
  stdout: string;
  stderr: string;
}

/**
 * The `/exec` result. A stopped or failed command never reports an exit code;
 * `outputCapped` tells a stop at the output cap from other signals.
 */
export function buildExecResult(o: BufferedOutcome): Result {
  if (o.end.kind === 'failed') {
    return { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '' };
  }
  const stopped = o.timedOut || o.capped;
  const exitCode = stopped ? null : o.end.exitCode;
  const result: Result = {
    ok: exitCode === 0,
    exitCode,
    timedOut: o.timedOut,
    outputCapped: o.capped,
    stdout: lastChars(o.stdout, RETURNED_CHARS),
    stderr: lastChars(o.stderr, RETURNED_CHARS),
  };
  if (o.end.signal) result.signal = o.end.signal;
  return result;
}

/** The data of the stream's `exit` event. */
export function exitEventData(end: ShellEnd, timedOut: boolean): Result {
  if (end.kind === 'failed') return { exitCode: null, timedOut, error: end.error };
  const data: Result = { exitCode: end.exitCode, timedOut };
  if (end.signal) data.signal = end.signal;
  return data;
}

export function startEventData(command: string, cwd: string | undefined, timeoutSec: number): Result {
  return { command, cwd: cwd ?? null, timeoutSec };
}

/** One server-sent event; a plain text payload travels as `{"data":<text>}`. */
export function sseEvent(name: string, payload: unknown): string {
  // The same text as {data: payload} through JSON.stringify, without the object.
  if (typeof payload === 'string') return `event: ${name}\ndata: {"data":${JSON.stringify(payload)}}\n\n`;
  return `event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`;
}

/** A piece of a command's output as text; `ascii` means every character is below 0x80. */
export interface OutputPiece {
  text: string;
  ascii: boolean;
}

/**
 * One pipe's bytes as text, a character split across reads kept whole. Most
 * output is ASCII: such reads skip the UTF-8 decoder, and their events can be
 * written as latin1 (a byte copy) instead of encoded again, the same bytes.
 */
export class OutputText {
  private readonly decoder = new StringDecoder('utf8');
  // The decoder holds no partial character: true after any read ending in an ASCII byte.
  private clean = true;

  write(chunk: Buffer): OutputPiece {
    if (this.clean && isAscii(chunk)) return { text: chunk.toString('latin1'), ascii: true };
    if (chunk.length > 0) this.clean = chunk[chunk.length - 1] < 0x80;
    return { text: this.decoder.write(chunk), ascii: false };
  }

  end(): OutputPiece {
    return { text: this.decoder.end(), ascii: false };
  }
}

export type StreamRequest =
  | { ok: true; command: string; cwd: string | undefined; timeoutSec: number }
  | { ok: false; status: 400; error: string };

/** Reads the stream's parameters from its body alone (the query string is not used). */
export function parseStreamRequest(body: Buffer | string): StreamRequest {
  const text = typeof body === 'string' ? body : body.toString('utf8');
  let parsed: unknown = {};
  if (text.trim() !== '') {
    try {
      parsed = JSON.parse(text);
    } catch {
      return { ok: false, status: 400, error: 'invalid JSON body' };
    }
  }
  const p: Params = parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as Params) : {};
  const command = commandParam(p);
  if (command === undefined) return { ok: false, status: 400, error: MISSING_COMMAND };
  return { ok: true, command, cwd: cwdParam(p), timeoutSec: execTimeoutSec(p, STREAM_LIMITS) };
}
