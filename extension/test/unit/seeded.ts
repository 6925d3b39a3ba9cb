// Seeded random input for the bounded random tests. Each test draws a fresh
// seed (or takes TOVI_TEST_SEED) and reports it; a failure names the seed and
// the case, so `TOVI_TEST_SEED=<seed> node --test <file>` replays it exactly.
import { randomInt } from 'node:crypto';
import type { TestContext } from 'node:test';

export interface Rng {
  readonly seed: number;
  /** In [0, 1). */
  next(): number;
  /** In [0, n). */
  int(n: number): number;
  pick<T>(xs: readonly T[]): T;
  chance(p: number): boolean;
  /** Up to `maxLen` characters: ASCII, JSON's special characters, controls, multi-byte and lone surrogates. */
  text(maxLen: number): string;
  /** Any JSON value, nesting at most `depth` levels. */
  json(depth: number): unknown;
}

const PIECES = ['a', 'Z', '0', ' ', '"', '\\', '/', '\n', '\r', '\t', '\u0000', '\u001f', '\u007f', 'é', '中', '😀', '\ud800', '\udfff', '\u2028', '{', '}', '[', ']', ':', ','];

/** mulberry32: small, fast, and the same sequence on every platform. */
function generator(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function seededRng(t: TestContext): Rng {
  const fromEnv = process.env.TOVI_TEST_SEED;
  const seed = fromEnv !== undefined && fromEnv !== '' ? Number(fromEnv) >>> 0 : randomInt(2 ** 32 - 1);
  t.diagnostic(`seed ${seed} (replay with TOVI_TEST_SEED=${seed})`);
  const next = generator(seed);
  const rng: Rng = {
    seed,
    next,
    int: (n) => Math.floor(next() * n),
    pick: (xs) => xs[Math.floor(next() * xs.length)],
    chance: (p) => next() < p,
    text(maxLen) {
      let s = '';
      const n = rng.int(maxLen + 1);
      for (let i = 0; i < n; i++) s += rng.chance(0.6) ? String.fromCharCode(0x61 + rng.int(26)) : rng.pick(PIECES);
      return s;
    },
    json(depth) {
      const kind = rng.int(depth > 0 ? 8 : 6);
      switch (kind) {
        case 0:
          return null;
        case 1:
          return rng.chance(0.5);
        case 2:
          return rng.pick([0, -0, 1, -1, 1.5, 1e21, -1e-7, 2 ** 53 + 1, Number.MAX_VALUE, rng.int(1000)]);
        case 3:
        case 4:
          return rng.text(12);
        case 5:
          return rng.pick(['', '0', 'true', 'null', '__proto__', 'constructor']);
        case 6:
          return Array.from({ length: rng.int(4) }, () => rng.json(depth - 1));
        default: {
          const o: Record<string, unknown> = {};
          const n = rng.int(4);
          for (let i = 0; i < n; i++) {
            Object.defineProperty(o, rng.chance(0.2) ? '__proto__' : rng.text(6), {
              value: rng.json(depth - 1),
              enumerable: true,
              writable: true,
              configurable: true,
            });
          }
          return o;
        }
      }
    },
  };
  return rng;
}

/** Runs `count` cases in order; a failure is rethrown naming the seed and the case. */
export async function forCases(rng: Rng, count: number, run: (i: number) => void | Promise<void>): Promise<void> {
  for (let i = 0; i < count; i++) {
    try {
      await run(i);
    } catch (err) {
      const message = err instanceof Error ? err.message : String(err);
      const failure = new Error(`case ${i} of seed ${rng.seed} (replay with TOVI_TEST_SEED=${rng.seed}): ${message}`);
      failure.stack = `${failure.message}\n${err instanceof Error ? err.stack : ''}`;
      throw failure;
    }
  }
}
