// The figures of recorded runs (bench/history.jsonl, one JSON line a run)
// and the comparison of a run with the last one recorded: which ratios got
// worse by more than the runs' own spread.
//
// A judged row carries its ratio (this project over the reference), which
// way is better, and its per-round ratios: every figure alternates this
// project and its reference in rounds, so each round gives one ratio taken
// under one load. The spread of a run is the median absolute deviation of
// those ratios over their median. The median of n rounds wanders from run
// to run by about MEDIAN_SE × spread / √n; a row is a REGRESSION when its
// ratio is worse than in the last recorded run by more than LIMIT_SE times
// that wander for the difference of the two runs (taken with the larger of
// their spreads), and by at least FLOOR. Figures recorded on another
// machine (another processor or number of cores) are shown but not judged:
// start-up costs, and with them most ratios, move with the machine.
import fs from 'node:fs';
import { median } from './stats.mjs';

/** How many standard errors of the difference a ratio must move by to count (one-sided, about 0.6 % by chance). */
export const LIMIT_SE = 2.5;
/** The standard error of a median of n roughly normal rounds is 1.2533 σ/√n, and σ ≈ 1.4826 MAD. */
export const MEDIAN_SE = 1.2533 * 1.4826;
/** Smaller changes never count: the methods' own resolution (timer ticks, pages). */
export const FLOOR = 0.03;
/** Fewer rounds than this give no spread, and their rows are not judged. */
export const MIN_ROUNDS = 3;

/** Relative median absolute deviation of per-round ratios, or null when too few. */
export function spreadOf(rounds) {
  if (!rounds || rounds.length < MIN_ROUNDS) return null;
  const m = median(rounds);
  if (!(m > 0)) return null;
  return median(rounds.map((r) => Math.abs(r - m))) / m;
}

/** The relative change from `then` to `now`, positive when worse. */
export function worsening(now, then, better) {
  return better === 'higher' ? (then - now) / then : (now - then) / then;
}

/**
 * One row against its recorded self. Rows without rounds on either side, or
 * new or missing ones, or recorded on another machine, are not judged; a row
 * recorded without rounds (older history) is judged on this run's spread alone.
 * Returns { verdict: 'REGRESSION' | 'better' | 'same' | 'unjudged', change, limit, otherMachine }.
 */
export function judge(now, then) {
  if (!now?.judged || !then?.judged || now.judged.better !== then.judged.better) return { verdict: 'unjudged' };
  const change = worsening(now.judged.value, then.judged.value, now.judged.better);
  if (then.otherMachine) return { verdict: 'unjudged', change, otherMachine: true };
  const spreads = [spreadOf(now.judged.rounds), then.judged.spread ?? null];
  if (spreads[0] === null) return { verdict: 'unjudged', change };
  const n = now.judged.rounds.length;
  const nThen = then.judged.rounds?.length || n;
  const spread = Math.max(...spreads.filter((s) => s !== null));
  const limit = Math.max(FLOOR, LIMIT_SE * MEDIAN_SE * spread * Math.sqrt(1 / n + 1 / nThen));
  if (!Number.isFinite(change)) return { verdict: 'unjudged', change };
  return { verdict: change > limit ? 'REGRESSION' : change < -limit ? 'better' : 'same', change, limit };
}

/** The line --record appends: every row's numbers, rounds and spread, keyed by id. */
export function entryOf(rows, meta) {
  const out = {};
  for (const r of rows) {
    out[r.id] = {
      figure: r.figure,
      ours: r.ours,
      ref: r.ref,
      ratio: r.ratio,
      result: r.result,
      ...(r.judged ? { judged: { ...r.judged, spread: spreadOf(r.judged.rounds) } } : {}),
    };
  }
  return { ...meta, rows: out };
}

/**
 * Each row's last recorded figures among runs of the same kind (quick or
 * full), by id, with the time and commit of its run: a run of some figures
 * only (--only) leaves the others' last figures where they were. Rows that
 * were skipped, failed or carry no ratio are passed over. Figures from
 * `machine` come first; a row never recorded on it gets its last figures
 * from any other, marked otherMachine.
 */
export function lastRows(text, { quick, machine }) {
  const here = new Map();
  const elsewhere = new Map();
  for (const line of text.split('\n')) {
    if (line.trim() === '') continue;
    const e = JSON.parse(line);
    if (Boolean(e.quick) !== Boolean(quick)) continue;
    const same = e.cpu === machine;
    for (const [id, r] of Object.entries(e.rows)) {
      if (r.judged) (same ? here : elsewhere).set(id, { ...r, at: e.at, commit: e.commit, ...(same ? {} : { otherMachine: true }) });
    }
  }
  for (const [id, r] of here) elsewhere.set(id, r);
  return elsewhere;
}

export function readLastRows(file, which) {
  return lastRows(fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '', which);
}

export function append(file, entry) {
  fs.appendFileSync(file, `${JSON.stringify(entry)}\n`);
}

/** A row's "since last" cell: how much worse or better its ratio got, and the limit it was held to. */
export function describe(j) {
  if (j.change === undefined || !Number.isFinite(j.change)) return '—';
  const size = Math.abs(100 * j.change).toFixed(0);
  const moved = size === '0' ? '±0%' : `${size}% ${j.change > 0 ? 'worse' : 'better'}`;
  if (j.verdict === 'unjudged') return `${moved}, not judged${j.otherMachine ? ' (recorded on another machine)' : ''}`;
  const text = `${moved} (limit ${(100 * j.limit).toFixed(0)}%)`;
  return j.verdict === 'REGRESSION' ? `**REGRESSION** ${text}` : text;
}

/** Every row against its last recorded figures (lastRows): its cell by id, the regressions, and one summary line. */
export function compare(rows, last) {
  const cells = new Map();
  const regressions = [];
  const count = { better: 0, same: 0, unjudged: 0 };
  const runs = new Set();
  for (const r of rows) {
    const then = last.get(r.id);
    if (then) runs.add(`${then.at} (commit ${then.commit})`);
    const j = judge(r, then);
    if (j.verdict === 'REGRESSION') regressions.push(r);
    else count[j.verdict]++;
    cells.set(r.id, describe(j));
  }
  if (runs.size === 0) return { cells, regressions, summary: 'no recorded figures to compare with.' };
  const against = `the ${runs.size > 1 ? 'runs' : 'run'} recorded ${[...runs].join(', ')}`;
  const head =
    regressions.length > 0
      ? `REGRESSION in ${regressions.length} row(s), worse than in ${against} by more than their spread: ${regressions.map((r) => r.figure).join('; ')}`
      : `no regression against ${against}`;
  return { cells, regressions, summary: `${head}; ${count.better} better, ${count.same} within their spread, ${count.unjudged} not judged.` };
}
