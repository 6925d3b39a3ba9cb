import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { DebugSessions, eventOf, framesOf, scopesOf, sourcePath, stopOf, threadsOf, variablesOf } from '../../../src/ops/dap';

// Messages as js-debug sent them for a small Node.js program stopped in a loop.
const recorded = {
  breakpoint: { seq: 25, type: 'event', event: 'stopped', body: { reason: 'breakpoint', description: 'Paused on breakpoint', threadId: 0, allThreadsStopped: false, hitBreakpointIds: [1] } },
  exception: { seq: 31, type: 'event', event: 'stopped', body: { reason: 'exception', description: 'Paused on exception', threadId: 0, text: 'Error: boom\n    at loop (/w/app.js:5:11)' } },
  step: { seq: 40, type: 'event', event: 'stopped', body: { reason: 'step', threadId: 0 } },
  continued: { seq: 26, type: 'event', event: 'continued', body: { threadId: 0, allThreadsContinued: false } },
  exited: { seq: 50, type: 'event', event: 'exited', body: { exitCode: 3 } },
  terminated: { seq: 51, type: 'event', event: 'terminated', body: {} },
  output: { seq: 27, type: 'event', event: 'output', body: { category: 'stdout', output: 'tick 0\n' } },
  response: { seq: 28, type: 'response', request_seq: 9, success: true, command: 'threads', body: { threads: [{ id: 0, name: 'app.js [12345]' }] } },
  stackTrace: {
    stackFrames: [
      { id: 7, name: 'loop', line: 4, column: 5, source: { name: 'app.js', path: '/w/app.js', sourceReference: 0 } },
      { id: 8, name: '<anonymous>', line: 9, column: 1, source: { name: 'app.js', path: '/w/app.js', sourceReference: 0 } },
      { id: 9, name: 'Module._compile', line: 1554, column: 14, source: { name: 'node:internal/modules/cjs/loader', sourceReference: 3 }, presentationHint: 'deemphasize' },
      { name: 'no id' },
    ],
    totalFrames: 12,
  },
  scopes: {
    scopes: [
      { name: 'Local: loop', variablesReference: 11, expensive: false, presentationHint: 'locals' },
      { name: 'Global', variablesReference: 13, expensive: true },
    ],
  },
};

describe('adapter messages', () => {
  test('stop reasons from stopped events; anything but an event is not one', () => {
    const cases: [unknown, ReturnType<typeof stopOf> | undefined][] = [
      [recorded.breakpoint, { reason: 'breakpoint', threadId: 0, description: 'Paused on breakpoint', text: null }],
      [recorded.exception, { reason: 'exception', threadId: 0, description: 'Paused on exception', text: 'Error: boom\n    at loop (/w/app.js:5:11)' }],
      [{ type: 'event', event: 'stopped', body: { reason: 7, threadId: 'x' } }, { reason: 'unknown', threadId: null, description: null, text: null }],
      [{ type: 'event', event: 'stopped' }, { reason: 'unknown', threadId: null, description: null, text: null }],
      [recorded.response, undefined],
      [null, undefined],
      ['stopped', undefined],
    ];
    for (const [message, want] of cases) {
      const e = eventOf(message);
      assert.deepEqual(e?.event === 'stopped' ? stopOf(e.body) : undefined, want, JSON.stringify(message));
    }
  });

  test('frames keep 1-based lines; a frame without a file has no path; malformed ones drop out', () => {
    assert.deepEqual(framesOf(recorded.stackTrace), [
      { id: 7, name: 'loop', path: '/w/app.js', line: 4, column: 5 },
      { id: 8, name: '<anonymous>', path: '/w/app.js', line: 9, column: 1 },
      { id: 9, name: 'Module._compile', path: null, line: 1554, column: 14 },
    ]);
    assert.deepEqual(framesOf({ stackFrames: 'x' }), []);
    // A remote window's client hands paths over as URIs.
    const cases: [string, string][] = [
      ['vscode-remote://127.0.0.1:8080/w/my%20app.js', '/w/my app.js'],
      ['file:///w/app.js', '/w/app.js'],
      ['/w/app.js', '/w/app.js'],
      ['node:internal/modules/cjs/loader', 'node:internal/modules/cjs/loader'],
      ['vscode-remote://h/w/bad%zz.js', '/w/bad%zz.js'],
    ];
    for (const [given, want] of cases) assert.equal(sourcePath(given), want, given);
    assert.deepEqual(framesOf(undefined), []);
  });

  test('scopes and threads', () => {
    assert.deepEqual(scopesOf(recorded.scopes), [
      { name: 'Local: loop', ref: 11, expensive: false },
      { name: 'Global', ref: 13, expensive: true },
    ]);
    assert.deepEqual(threadsOf(recorded.response.body), [{ id: 0, name: 'app.js [12345]' }]);
  });
});

describe('variables', () => {
  // ref 11: the locals; 12: an object; 14: its member; 15: a wide array.
  const answers: Record<number, unknown> = {
    11: {
      variables: [
        { name: 'i', value: '0', type: 'number', variablesReference: 0 },
        { name: 'o', value: '{a: 1, b: {…}}', type: 'Object', variablesReference: 12 },
        { name: 'wide', value: 'Array(4)', type: 'Array', variablesReference: 15 },
        { name: 'this', value: 'undefined', variablesReference: 0 },
      ],
    },
    12: {
      variables: [
        { name: 'a', value: '1', type: 'number', variablesReference: 0 },
        { name: 'b', value: '{c: 2}', type: 'Object', variablesReference: 14 },
        { name: '[[Prototype]]', value: 'Object', type: 'Object', variablesReference: 99 },
      ],
    },
    14: { variables: [{ name: 'c', value: '2', type: 'number', variablesReference: 0 }] },
    15: { variables: ['0', '1', '2', '3'].map((n) => ({ name: n, value: n, type: 'string', variablesReference: 0 })) },
  };
  const asked: number[] = [];
  const ask = async (_command: string, args: Record<string, unknown>): Promise<unknown> => {
    asked.push(Number(args.variablesReference));
    return answers[Number(args.variablesReference)] ?? { variables: [] };
  };

  test('depth, count and request limits; the prototype is listed, never opened', async () => {
    const cases = [
      { name: 'depth 0 lists only', limits: { depth: 0, maxItems: 50, maxRequests: 200 }, asked: [11] },
      { name: 'depth 1 opens one level', limits: { depth: 1, maxItems: 50, maxRequests: 200 }, asked: [11, 12, 15] },
      { name: 'depth 2 opens two', limits: { depth: 2, maxItems: 50, maxRequests: 200 }, asked: [11, 12, 14, 15] },
      { name: 'the request budget stops opening', limits: { depth: 2, maxItems: 50, maxRequests: 2 }, asked: [11, 12] },
    ];
    for (const c of cases) {
      asked.length = 0;
      await variablesOf(ask, 11, c.limits);
      assert.deepEqual(asked, c.asked, c.name);
    }
    const got = await variablesOf(ask, 11, { depth: 1, maxItems: 2, maxRequests: 200 });
    assert.deepEqual(got, {
      variables: [
        { name: 'i', value: '0', type: 'number' },
        {
          name: 'o',
          value: '{a: 1, b: {…}}',
          type: 'Object',
          children: [
            { name: 'a', value: '1', type: 'number' },
            { name: 'b', value: '{c: 2}', type: 'Object', expandable: true },
          ],
          more: 1,
        },
      ],
      more: 2,
    });
  });
});

describe('sessions', () => {
  function launched(): DebugSessions {
    const s = new DebugSessions();
    s.started('root', 'app.js', 'pwa-node', null);
    s.started('child', 'app.js [1]', 'pwa-node', 'root');
    return s;
  }

  test('a stop in the child answers a wait on the root; a wait after a step needs a new stop', async () => {
    const s = launched();
    const first = s.wait('root', 1000);
    s.message('child', recorded.output);
    s.message('child', recorded.breakpoint);
    const o = await first;
    assert.equal(o.outcome, 'stopped');
    assert.equal(o.outcome === 'stopped' && o.session.id, 'child');
    // Already stopped: at once.
    assert.equal((await s.wait('root', 1000)).outcome, 'stopped');
    const before = s.stopCounts('root');
    s.continued('child');
    // A continued event after our own continue changes nothing more.
    s.message('child', recorded.continued);
    assert.equal((await s.wait('root', 30, undefined, before)).outcome, 'timeout');
    const next = s.wait('root', 1000, undefined, before);
    s.message('child', recorded.step);
    const stepped = await next;
    assert.deepEqual(stepped.outcome === 'stopped' && [stepped.session.stop?.reason, stepped.session.stops], ['step', 2]);
  });

  test('the exit code reaches the root; terminated ends; a hang-up ends the wait', async () => {
    const s = launched();
    const ac = new AbortController();
    const gone = s.wait('root', 1000, ac.signal);
    ac.abort();
    assert.deepEqual(await gone, { outcome: 'gone' });
    const ending = s.wait('root', 1000);
    s.message('child', recorded.exited);
    s.message('child', recorded.terminated);
    s.ended('root');
    const o = await ending;
    assert.deepEqual(o.outcome === 'ended' && [o.exitCode, o.session?.state], [3, 'ended']);
    assert.deepEqual(s.all().map((x) => [x.id, x.state, x.exitCode]), [['child', 'ended', 3], ['root', 'ended', 3]]);
    // Messages after the end change nothing.
    s.message('child', recorded.breakpoint);
    assert.equal(s.get('child')?.state, 'ended');
  });

  test('only the last twenty ended sessions are kept', () => {
    const s = new DebugSessions();
    for (let i = 0; i < 25; i++) {
      s.started(`s${i}`, 'x', 'node', null);
      s.ended(`s${i}`);
    }
    s.started('live', 'x', 'node', null);
    assert.deepEqual([s.all().length, s.get('s4'), s.get('s5')?.state], [21, undefined, 'ended']);
  });
});
