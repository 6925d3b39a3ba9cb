// Reads what was appended to a transcript since the last look, in bounded
// chunks: transcripts reach hundreds of MB, and the last line may still be
// being written.
import * as fs from 'node:fs';
import type { TranscriptCursor } from './transcriptCursor';

// Small enough that each decoded chunk is an ordinary young object: larger
// strings go straight to the old generation and pile up until a full GC.
export const DEFAULT_CHUNK_BYTES = 64 * 1024;
const LF = 0x0a;

/** Calls onLine for each line of text (split at line feeds). */
export function forEachLine(text: string, onLine: (line: string) => void): void {
  let start = 0;
  for (;;) {
    const end = text.indexOf('\n', start);
    if (end < 0) {
      if (start < text.length) onLine(text.slice(start));
      return;
    }
    if (end > start) onLine(text.slice(start, end));
    start = end + 1;
  }
}

/**
 * Reads bytes [start, end) of an open file chunk by chunk and hands over
 * every complete line. A line feed byte never occurs inside a multi-byte
 * UTF-8 character, so cutting after one always decodes cleanly. Returns the
 * offset just past the last line feed: a final line without one is left for
 * the next read, and so is everything after a read error.
 */
export function readCompleteLines(
  fd: number,
  start: number,
  end: number,
  onLine: (line: string) => void,
  chunkBytes = DEFAULT_CHUNK_BYTES,
): number {
  const buf = Buffer.allocUnsafe(Math.max(1, Math.min(chunkBytes, end - start)));
  let pos = start;
  let consumed = start;
  let pending: Buffer[] = []; // bytes after the last line feed seen
  while (pos < end) {
    let n: number;
    try {
      n = fs.readSync(fd, buf, 0, Math.min(buf.length, end - pos), pos);
    } catch {
      break; // keep what was handed over; the rest is read next time
    }
    if (n <= 0) break;
    const chunk = buf.subarray(0, n);
    pos += n;
    const lastLf = chunk.lastIndexOf(LF);
    if (lastLf < 0) {
      pending.push(Buffer.from(chunk));
      continue;
    }
    let text: string;
    if (pending.length > 0) {
      pending.push(chunk.subarray(0, lastLf));
      text = Buffer.concat(pending).toString('utf8');
      pending = [];
    } else {
      text = chunk.toString('utf8', 0, lastLf);
    }
    forEachLine(text, onLine);
    consumed = pos - n + lastLf + 1;
    if (lastLf + 1 < n) pending.push(Buffer.from(chunk.subarray(lastLf + 1)));
  }
  return consumed;
}

/**
 * Brings a cursor up to date with its file. A file that is now shorter than
 * what was read, or a different file under the same path, was rewritten: it
 * is read again from the start. A file that cannot be read is left for later.
 */
export function catchUpTranscript(cursor: TranscriptCursor, chunkBytes = DEFAULT_CHUNK_BYTES): void {
  const path = cursor.info.jsonlPath;
  let fd: number;
  try {
    fd = fs.openSync(path, 'r');
  } catch {
    return;
  }
  try {
    const st = fs.fstatSync(fd);
    const fileId = `${st.dev}:${st.ino}`;
    if (st.size < cursor.byteOffset || (cursor.fileId !== '' && cursor.fileId !== fileId)) cursor.reset();
    cursor.fileId = fileId;
    if (st.size <= cursor.byteOffset) return;
    cursor.byteOffset = readCompleteLines(
      fd,
      cursor.byteOffset,
      st.size,
      (line) => cursor.applyLine(line),
      chunkBytes,
    );
  } catch {
    // unreadable now; the cursor stays where it was
  } finally {
    fs.closeSync(fd);
  }
}
