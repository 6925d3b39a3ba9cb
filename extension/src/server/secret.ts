// The window's secret: made fresh each time the server starts listening,
// kept in memory and in the side files only its user can read, and sent by
// the program on every request. It is what tells this user's program from
// any other local user, who can reach 127.0.0.1 just as well.
import { randomBytes, timingSafeEqual } from 'node:crypto';

/** The request header that carries the secret (Node gives header names in lower case). */
export const SECRET_HEADER = 'X-Tovi-Secret';

const HEADER_KEY = SECRET_HEADER.toLowerCase();

/** 32 random bytes as 64 lower-case hex characters. */
export function newSecret(): string {
  return randomBytes(32).toString('hex');
}

/** The header's value as sent, or undefined when the request has none. */
export function secretHeader(headers: Record<string, string | string[] | undefined>): string | undefined {
  const value = headers[HEADER_KEY];
  return Array.isArray(value) ? value.join(', ') : value;
}

/**
 * The comparison with one secret, made once and used for every request:
 * constant time, and a different length is a mismatch, told apart by length
 * alone. The header's bytes go into one buffer kept for the purpose rather
 * than a new one per request (the check is synchronous: no two requests
 * share it at once).
 */
export function secretMatcher(secret: string): (given: string) => boolean {
  const expected = Buffer.from(secret, 'utf8');
  const scratch = Buffer.alloc(expected.length);
  return (given) => {
    if (Buffer.byteLength(given, 'utf8') !== expected.length) return false;
    scratch.write(given, 'utf8');
    return timingSafeEqual(scratch, expected);
  };
}
