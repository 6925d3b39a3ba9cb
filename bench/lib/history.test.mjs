// The comparison with recorded runs: node --test bench/lib/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compare, entryOf, FLOOR, judge, lastRows, LIMIT_SE, MEDIAN_SE, spreadOf } from './history.mjs';

const row = (id, value, better, rounds) => ({ id, figure: `figure ${id}`, ours: '1', ref: '2', ratio: `${value}×`, result: 'report', judged: { value, better, rounds } });
/** A recorded row as lastRows gives it (its rounds only counted). */
const recorded = (value, better, spread, n) => ({ judged: { value, better, spread, rounds: n ? Array(n).fill(value) : null }, at: 'then', commit: 'abc' });
/** Five rounds (or five times `times`) around `m` with a relative MAD of `spread`. */
const roundsAround = (m, spread, times = 1) =>
  Array.from({ length: times }).flatMap(() => [m, m * (1 + spread), m * (1 - spread), m * (1 + 2 * spread), m * (1 - 2 * spread)]);

test('the spread is the relative median absolute deviation of the rounds, none below three rounds', () => {
  assert.equal(spreadOf([2]), null);
  assert.equal(spreadOf([2, 3]), null);
  assert.equal(spreadOf(undefined), null);
  assert.ok(Math.abs(spreadOf([1, 1.1, 0.9, 1, 1.2]) - 0.1) < 1e-12);
  assert.ok(Math.abs(spreadOf(roundsAround(0.8, 0.05)) - 0.05) < 1e-12);
  assert.equal(spreadOf([1, 1, 1]), 0);
});

test('a ratio is judged against the larger spread of the two runs, in its own direction', () => {
  const cases = [
    // name, now, then, verdict
    ['throughput lost a third, quiet runs', row('a', 0.6, 'higher', roundsAround(0.6, 0.03)), recorded(0.89, 'higher', 0.03), 'REGRESSION'],
    ['the same loss in a run too noisy to tell', row('a', 0.6, 'higher', roundsAround(0.6, 0.15)), recorded(0.89, 'higher', 0.03), 'same'],
    ['the same loss after a noisy recorded run', row('a', 0.6, 'higher', roundsAround(0.6, 0.03)), recorded(0.89, 'higher', 0.15), 'same'],
    ['throughput gained', row('a', 0.89, 'higher', roundsAround(0.89, 0.03)), recorded(0.6, 'higher', 0.03), 'better'],
    ['a time ratio grew', row('a', 1.3, 'lower', roundsAround(1.3, 0.02)), recorded(1.0, 'lower', 0.02), 'REGRESSION'],
    ['a time ratio shrank', row('a', 0.7, 'lower', roundsAround(0.7, 0.02)), recorded(1.0, 'lower', 0.02), 'better'],
    ['within the limit', row('a', 1.08, 'lower', roundsAround(1.08, 0.03)), recorded(1.0, 'lower', 0.03), 'same'],
    // More rounds, a surer median: the same move and spread count with three times the rounds.
    ['10 % in five rounds of 5 % spread', row('a', 1.1, 'lower', roundsAround(1.1, 0.05)), recorded(1.0, 'lower', 0.05, 5), 'same'],
    ['10 % in fifteen rounds of 5 % spread', row('a', 1.1, 'lower', roundsAround(1.1, 0.05, 3)), recorded(1.0, 'lower', 0.05, 15), 'REGRESSION'],
    ['no spread at all: the floor holds', row('a', 1.02, 'lower', [1.02, 1.02, 1.02]), recorded(1.0, 'lower', 0), 'same'],
    ['no spread, beyond the floor', row('a', 1.05, 'lower', [1.05, 1.05, 1.05]), recorded(1.0, 'lower', 0), 'REGRESSION'],
    ['recorded without rounds: this run alone', row('a', 0.6, 'higher', roundsAround(0.6, 0.03)), recorded(0.79, 'higher', undefined), 'REGRESSION'],
    ['too few rounds now', row('a', 0.1, 'higher', [0.1, 0.1]), recorded(0.9, 'higher', 0.01), 'unjudged'],
    ['nothing recorded', row('a', 0.1, 'higher', roundsAround(0.1, 0.01)), undefined, 'unjudged'],
    ['the direction changed', row('a', 0.1, 'higher', roundsAround(0.1, 0.01)), recorded(0.9, 'lower', 0.01), 'unjudged'],
    ['a row with no ratio', { id: 'a', figure: 'f' }, recorded(0.9, 'lower', 0.01), 'unjudged'],
  ];
  for (const [name, now, then, verdict] of cases) assert.equal(judge(now, then).verdict, verdict, name);
  const j = judge(row('a', 0.6, 'higher', roundsAround(0.6, 0.04)), recorded(0.8, 'higher', 0.02, 7));
  assert.ok(Math.abs(j.change - 0.25) < 1e-12);
  assert.ok(Math.abs(j.limit - LIMIT_SE * MEDIAN_SE * 0.04 * Math.sqrt(1 / 5 + 1 / 7)) < 1e-12);
  assert.equal(judge(row('a', 1, 'lower', [1, 1, 1]), recorded(1, 'lower', 0)).limit, FLOOR);
});

test('each row is compared with its last recorded figures among runs of its kind, from this machine first', () => {
  const line = (e) => JSON.stringify(e);
  const here = 'Xeon, nproc 2';
  const history = [
    line(entryOf([row('a', 0.9, 'higher', [0.9, 0.9, 0.9]), row('b', 1.0, 'lower', [1, 1, 1])], { at: 't1', commit: 'c1', quick: false, cpu: here })),
    line(entryOf([row('a', 0.2, 'higher', [0.2, 0.2, 0.2])], { at: 't2', commit: 'c2', quick: true, cpu: here })),
    // A run of some figures only, in which b was skipped.
    line(entryOf([row('a', 0.8, 'higher', [0.8, 0.8, 0.8]), { id: 'b', figure: 'b', result: 'skipped' }], { at: 't3', commit: 'c3', quick: false, cpu: here })),
    // Later runs elsewhere: only what was never recorded here comes from them.
    line(entryOf([row('a', 0.5, 'higher', [0.5, 0.5, 0.5]), row('c', 2, 'lower', [2, 2, 2])], { at: 't4', commit: 'c4', quick: false, cpu: 'EPYC, nproc 2' })),
    '',
  ].join('\n');
  const full = lastRows(history, { quick: false, machine: here });
  assert.deepEqual([full.get('a').judged.value, full.get('a').commit, full.get('a').otherMachine], [0.8, 'c3', undefined]);
  assert.deepEqual([full.get('b').judged.value, full.get('b').commit], [1.0, 'c1']);
  assert.deepEqual([full.get('c').judged.value, full.get('c').otherMachine], [2, true]);
  assert.equal(full.get('a').judged.spread, 0);
  assert.equal(lastRows(history, { quick: true, machine: here }).get('a').judged.value, 0.2);
  assert.equal(lastRows('', { quick: false, machine: here }).size, 0);
  // Figures from another machine are shown, not judged.
  const j = judge(row('c', 4, 'lower', [4, 4, 4]), full.get('c'));
  assert.deepEqual([j.verdict, j.change], ['unjudged', 1]);
  assert.equal(compare([row('c', 4, 'lower', [4, 4, 4])], full).cells.get('c'), '100% worse, not judged (recorded on another machine)');
});

test('the summary names every regression, and each row says how far it moved', () => {
  const last = new Map([
    ['health', recorded(0.89, 'higher', 0.02)],
    ['exec', recorded(1.5, 'lower', 0.02)],
  ]);
  const rows = [row('health', 0.63, 'higher', roundsAround(0.63, 0.02)), row('exec', 1.5, 'lower', roundsAround(1.5, 0.02)), row('new', 1, 'lower', [1, 1, 1])];
  const c = compare(rows, last);
  assert.deepEqual(c.regressions.map((r) => r.id), ['health']);
  assert.equal(c.cells.get('health'), '**REGRESSION** 29% worse (limit 6%)');
  assert.equal(c.cells.get('exec'), '±0% (limit 6%)');
  assert.equal(c.cells.get('new'), '—');
  assert.match(c.summary, /^REGRESSION in 1 row\(s\).*figure health; 0 better, 1 within their spread, 1 not judged\.$/);
  assert.match(c.summary, /recorded then \(commit abc\)/);
  assert.equal(compare(rows, new Map()).summary, 'no recorded figures to compare with.');
  assert.equal(compare([rows[1]], last).summary, 'no regression against the run recorded then (commit abc); 0 better, 1 within their spread, 0 not judged.');
});
