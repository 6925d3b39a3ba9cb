// Every limit and default of the exec operations in one place: the time
// limits of each form, the output caps, and the grace periods around a run.

export interface ExecLimits {
  defaultSec: number;
  minSec: number;
  maxSec: number;
}

export const BUFFERED_LIMITS: ExecLimits = { defaultSec: 120, minSec: 1, maxSec: 1800 };
export const STREAM_LIMITS: ExecLimits = { defaultSec: 300, minSec: 1, maxSec: 3600 };

/** The buffered form answers this long after its own limit at the latest. */
export const ANSWER_GRACE_SEC = 5;

/** Bytes collected per stream by the buffered form. */
export const OUTPUT_CAP_BYTES = 4_194_304;
/** Characters of each stream returned by the buffered form. */
export const RETURNED_CHARS = 64_000;

/**
 * Event bytes a stream lets the socket hold before it pauses the command's
 * pipes: several pipe reads in flight instead of a pause after each one.
 */
export const STREAM_BUFFER_BYTES = 1_048_576;

/** Wait for pipes still held by background processes after the shell exits. */
export const DRAIN_GRACE_MS = 500;
/** Time between SIGTERM and SIGKILL for a buffered command that is being stopped. */
export const KILL_GRACE_MS = 2000;

/** HOME for commands when the extension host has none. */
export const FALLBACK_HOME = '/home/tovi';
