import { test } from 'node:test';
import assert from 'node:assert/strict';
import { StringDecoder } from 'node:string_decoder';
import {
  buildExecResult,
  execTimeoutSec,
  exitEventData,
  lastChars,
  OutputText,
  parseStreamRequest,
  sseEvent,
  type BufferedOutcome,
} from '../../../src/ops/execFormat';
import { BUFFERED_LIMITS, STREAM_LIMITS } from '../../../src/ops/execLimits';
import { describeStartError, type ShellEnd } from '../../../src/ops/execShell';
import { execRoutes } from '../../../src/ops/exec';
import type { JsonRoute } from '../../../src/server/routeTypes';

test('time limit: default for 0 or non-numbers, then clamped', () => {
  const cases: [unknown, number, number][] = [
    // timeoutSec, buffered, stream
    [undefined, 120, 300],
    [0, 120, 300],
    ['abc', 120, 300],
    [null, 120, 300],
    [true, 120, 300],
    [-5, 1, 1],
    ['30', 30, 30],
    [5000, 1800, 3600],
    [99999, 1800, 3600],
  ];
  for (const [timeoutSec, buffered, stream] of cases) {
    assert.equal(execTimeoutSec({ timeoutSec }, BUFFERED_LIMITS), buffered, `buffered ${String(timeoutSec)}`);
    assert.equal(execTimeoutSec({ timeoutSec }, STREAM_LIMITS), stream, `stream ${String(timeoutSec)}`);
  }
});

test('the buffered route allows its own time limit plus 5 s', () => {
  const route = execRoutes().find((r) => r.path === '/exec') as JsonRoute;
  assert.equal(route.kind, 'json');
  assert.deepEqual(route.methods, ['POST']);
  assert.equal(route.timeoutMs?.({}), 125_000);
  assert.equal(route.timeoutMs?.({ timeoutSec: 1 }), 6_000);
  assert.equal(route.timeoutMs?.({ timeoutSec: '99999' }), 1_805_000);
});

test('lastChars keeps the tail and never splits a surrogate pair', () => {
  const cases: [string, number, string][] = [
    ['abc', 5, 'abc'],
    ['abcdef', 3, 'def'],
    ['a😀b', 2, '😀b'],
    ['😀😀😀', 2, '😀😀'],
    ['x\udc00', 1, '\udc00'], // a lone low surrogate is one character
  ];
  for (const [text, n, want] of cases) assert.equal(lastChars(text, n), want, `${text} ${n}`);
});

test('buffered result from each way a run can end', () => {
  const exited = (exitCode: number | null, signal: NodeJS.Signals | null = null): ShellEnd => ({
    kind: 'exited',
    exitCode,
    signal,
  });
  const base = { timedOut: false, capped: false, stdout: 'o', stderr: 'e' };
  const cases: [string, BufferedOutcome, Record<string, unknown>][] = [
    ['success', { ...base, end: exited(0) }, { ok: true, exitCode: 0, timedOut: false, outputCapped: false, stdout: 'o', stderr: 'e' }],
    ['failure', { ...base, end: exited(3) }, { ok: false, exitCode: 3, timedOut: false, outputCapped: false, stdout: 'o', stderr: 'e' }],
    [
      'killed by a signal',
      { ...base, end: exited(null, 'SIGKILL') },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: 'o', stderr: 'e', signal: 'SIGKILL' },
    ],
    [
      'timed out',
      { ...base, timedOut: true, end: exited(null, 'SIGTERM') },
      { ok: false, exitCode: null, timedOut: true, outputCapped: false, stdout: 'o', stderr: 'e', signal: 'SIGTERM' },
    ],
    [
      'timed out, but the command trapped the signal and exited 0',
      { ...base, timedOut: true, end: exited(0) },
      { ok: false, exitCode: null, timedOut: true, outputCapped: false, stdout: 'o', stderr: 'e' },
    ],
    [
      'output cap, bash ended by SIGPIPE in its child',
      { ...base, capped: true, end: exited(141) },
      { ok: false, exitCode: null, timedOut: false, outputCapped: true, stdout: 'o', stderr: 'e' },
    ],
    [
      'output cap, then the stop signal',
      { ...base, capped: true, end: exited(null, 'SIGTERM') },
      { ok: false, exitCode: null, timedOut: false, outputCapped: true, stdout: 'o', stderr: 'e', signal: 'SIGTERM' },
    ],
    [
      'failed start hides output and reason',
      { ...base, end: { kind: 'failed', error: 'boom' } },
      { ok: false, exitCode: null, timedOut: false, outputCapped: false, stdout: '', stderr: '' },
    ],
  ];
  for (const [name, outcome, want] of cases) assert.deepEqual(buildExecResult(outcome), want, name);
  const long = buildExecResult({ ...base, stdout: 'x'.repeat(100_000) + 'END', end: exited(0) });
  assert.equal((long.stdout as string).length, 64_000);
  assert.ok((long.stdout as string).endsWith('END'));
});

test('exit event data', () => {
  const cases: [ShellEnd, boolean, string][] = [
    [{ kind: 'exited', exitCode: 0, signal: null }, false, '{"exitCode":0,"timedOut":false}'],
    [{ kind: 'exited', exitCode: 2, signal: null }, true, '{"exitCode":2,"timedOut":true}'],
    [{ kind: 'exited', exitCode: null, signal: 'SIGKILL' }, true, '{"exitCode":null,"timedOut":true,"signal":"SIGKILL"}'],
    [{ kind: 'failed', error: 'no such dir' }, false, '{"exitCode":null,"timedOut":false,"error":"no such dir"}'],
  ];
  for (const [end, timedOut, want] of cases) assert.equal(JSON.stringify(exitEventData(end, timedOut)), want);
});

test('event framing: one line of compact JSON, text wrapped as data', () => {
  const cases: [string, unknown, string][] = [
    ['stdout', 'a\nb', 'event: stdout\ndata: {"data":"a\\nb"}\n\n'],
    ['stderr', { data: 'x\r\n' }, 'event: stderr\ndata: {"data":"x\\r\\n"}\n\n'],
    [
      'start',
      { command: 'ls', cwd: null, timeoutSec: 300 },
      'event: start\ndata: {"command":"ls","cwd":null,"timeoutSec":300}\n\n',
    ],
  ];
  for (const [name, payload, want] of cases) assert.equal(sseEvent(name, payload), want);
});

/** What the stream sent before ASCII reads skipped the decoder: every read through it. */
function decodedAsBefore(chunks: Buffer[]): string {
  const d = new StringDecoder('utf8');
  return chunks.map((c) => d.write(c)).join('') + d.end();
}

function throughOutputText(chunks: Buffer[]): { text: string; asciiFlagsTrue: boolean } {
  const o = new OutputText();
  const pieces = [...chunks.map((c) => o.write(c)), o.end()];
  // A piece marked ASCII must be, or its latin1 bytes would differ from its UTF-8 ones.
  const asciiFlagsTrue = pieces.every((p) => !p.ascii || [...p.text].every((ch) => ch.charCodeAt(0) < 0x80));
  return { text: pieces.map((p) => p.text).join(''), asciiFlagsTrue };
}

test('output text: the same text as decoding every read, characters split across reads kept whole', () => {
  const b = (...parts: (string | number[])[]) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
  const euro = [0xe2, 0x82, 0xac];
  const cases: [string, Buffer[]][] = [
    ['ASCII only', [b('abc\n'), b('def')]],
    ['a character split, then ASCII', [b('x', euro.slice(0, 1)), b(euro.slice(1)), b('tail')]],
    ['an unfinished character followed by an ASCII read', [b('x', euro.slice(0, 2)), b('plain')]],
    ['non-ASCII read ending in ASCII, then ASCII', [b('é!'), b('ok')]],
    ['a four-byte character one byte a read', [...Buffer.from('😀')].map((x) => b([x])).concat(b('z'))],
    ['stray continuation bytes and empty reads', [b([0x80, 0x41]), b(''), b([0xbf]), b('A')]],
    ['unfinished at the end', [b('ab', euro.slice(0, 2))]],
  ];
  for (const [name, chunks] of cases) {
    const got = throughOutputText(chunks);
    assert.equal(got.text, decodedAsBefore(chunks), name);
    assert.ok(got.asciiFlagsTrue, name);
  }
});

test('output text: random splits of mixed and invalid bytes decode as before', () => {
  let seed = 12345;
  const rand = (n: number) => {
    seed = (seed * 1103515245 + 12345) % 2 ** 31;
    return Math.floor(seed / 65536) % n;
  };
  const alphabet = [Buffer.from('ab\n'), Buffer.from('é'), Buffer.from('€'), Buffer.from('😀'), Buffer.from([0xff]), Buffer.from([0xe2, 0x82])];
  for (let round = 0; round < 300; round++) {
    const whole = Buffer.concat(Array.from({ length: 1 + rand(12) }, () => alphabet[rand(alphabet.length)]));
    const chunks: Buffer[] = [];
    for (let i = 0; i < whole.length; ) {
      const n = 1 + rand(5);
      chunks.push(whole.subarray(i, i + n));
      i += n;
    }
    const got = throughOutputText(chunks);
    assert.equal(got.text, decodedAsBefore(chunks), `round ${round}: ${whole.toString('hex')}`);
    assert.ok(got.asciiFlagsTrue);
  }
});

test('stream request: parameters from the body, errors before the stream', () => {
  const bad = (error: string) => ({ ok: false, status: 400, error });
  const cases: [string, unknown][] = [
    ['{', bad('invalid JSON body')],
    ['', bad("missing 'command'")],
    ['  \n', bad("missing 'command'")],
    ['{"command":"   "}', bad("missing 'command'")],
    ['{"command":5}', bad("missing 'command'")],
    ['["ls"]', bad("missing 'command'")],
    ['null', bad("missing 'command'")],
    ['{"command":"ls"}', { ok: true, command: 'ls', cwd: undefined, timeoutSec: 300 }],
    ['{"command":"ls","cwd":"","timeoutSec":"9"}', { ok: true, command: 'ls', cwd: undefined, timeoutSec: 9 }],
    ['{"command":"ls","cwd":"/tmp","timeoutSec":99999}', { ok: true, command: 'ls', cwd: '/tmp', timeoutSec: 3600 }],
  ];
  for (const [body, want] of cases) assert.deepEqual(parseStreamRequest(Buffer.from(body)), want, body);
});

test('a start failure names the working directory when that is the cause', () => {
  const enoent = Object.assign(new Error('spawn /bin/bash ENOENT'), { code: 'ENOENT' });
  const enotdir = Object.assign(new Error('spawn ENOTDIR'), { code: 'ENOTDIR' });
  assert.equal(describeStartError(enoent, '/no/such/dir'), 'working directory not found: /no/such/dir (ENOENT)');
  assert.equal(describeStartError(enotdir, '/etc/passwd'), 'working directory is not a directory: /etc/passwd (ENOTDIR)');
  assert.equal(describeStartError(enoent, undefined), 'spawn /bin/bash ENOENT');
});
