import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { promptPreview, TranscriptCursor } from '../../../src/contextTracker/transcriptCursor';
import { contextWindowSize, summariseSession } from '../../../src/contextTracker/sessionSummary';
import type { SessionSummary } from '../../../src/contextTracker/types';
import {
  aiTitle,
  apiError,
  assistant,
  compactBoundary,
  compactSummary,
  fileHistorySnapshot,
  toolResult,
  toolUse,
  userBlocks,
  userText,
} from './records';

function summarise(lines: string[]): SessionSummary {
  const cursor = new TranscriptCursor('0123456789abcdef', '/t/0123456789abcdef.jsonl');
  for (const line of lines) cursor.applyLine(line);
  return summariseSession(cursor, '/home/me/my_app', '');
}

/** Each turn as [totalContext, outputTokens, tools, promptPreview]. */
function turnsOf(s: SessionSummary): [number, number, string[], string][] {
  return s.turns.map((t) => [t.totalContext, t.outputTokens, t.tools, t.promptPreview]);
}

describe('turns from assistant records', () => {
  const cases: { name: string; lines: string[]; turns: [number, number, string[], string][]; skills?: Record<string, number> }[] = [
    {
      name: 'equal totals without a message id repeat the previous turn, but the skill still counts',
      lines: [
        userText('go'),
        assistant({ input: 10, cacheRead: 90, output: 5 }, { skill: 'pdf' }),
        assistant({ input: 10, cacheRead: 90, output: 5 }, { skill: 'pdf', content: [toolUse('t1', 'Bash')] }),
      ],
      turns: [[100, 5, [], 'go']],
      skills: { pdf: 2 },
    },
    {
      name: 'records sharing message.id are one turn: latest usage, tools of all copies, skill once',
      lines: [
        userText('fix the build'),
        assistant({ input: 3, cacheCreate: 1200, cacheRead: 18000, output: 8 }, { id: 'msg_1', content: [{ type: 'thinking', thinking: '…' }] }),
        assistant({ input: 3, cacheCreate: 1200, cacheRead: 18000, output: 90 }, { id: 'msg_1', skill: 'build-fixer', content: [toolUse('t1', 'Bash')] }),
        assistant({ input: 3, cacheCreate: 1200, cacheRead: 18000, output: 142 }, { id: 'msg_1', skill: 'build-fixer', content: [toolUse('t2', 'Read')] }),
      ],
      turns: [[19203, 142, ['Bash', 'Read'], 'fix the build']],
      skills: { 'build-fixer': 1 },
    },
    {
      name: 'a new message id with the same totals is a new turn',
      lines: [
        assistant({ input: 5, output: 5 }, { id: 'msg_1' }),
        assistant({ input: 5, output: 5 }, { id: 'msg_2' }),
      ],
      turns: [
        [5, 5, [], ''],
        [5, 5, [], ''],
      ],
    },
    {
      name: 'API errors, <synthetic> and sidechain records are not turns and name no model',
      lines: [
        apiError(),
        assistant({ input: 7, output: 1 }, { model: '<synthetic>' }),
        assistant({ input: 50, output: 9 }, { id: 'side', model: 'claude-haiku-4-5', extra: { isSidechain: true }, content: [toolUse('s1', 'Grep')] }),
        assistant({ input: 9, output: 2 }, { id: 'msg_1' }),
      ],
      turns: [[9, 2, [], '']],
    },
    {
      name: 'the compact summary is neither a prompt nor a turn',
      lines: [userText('first ask'), compactBoundary({ trigger: 'auto', preTokens: 167000 }), compactSummary('This session is being continued from a previous conversation'), assistant({ input: 4, output: 4 }, { id: 'm' })],
      turns: [[4, 4, [], 'first ask']],
    },
    {
      name: 'lines that are blank, broken or of other types change nothing',
      lines: ['', '   ', '{"type":"user","message":', 'not json', fileHistorySnapshot(), '{"type":"progress","data":{"type":"hook_progress"}}', '[1,2]', 'null', assistant({ input: 1, output: 1 })],
      turns: [[1, 1, [], '']],
    },
    {
      name: 'a type spelled with a \\u escape is still read',
      lines: ['{"type":"\\u0061ssistant","message":{"model":"m","usage":{"input_tokens":6,"output_tokens":2}}}'],
      turns: [[6, 2, [], '']],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const s = summarise(c.lines);
      assert.deepEqual(turnsOf(s), c.turns);
      assert.deepEqual(s.turns.map((t) => t.index), c.turns.map((_, i) => i));
      if (c.skills) assert.deepEqual(s.skillAttribution, c.skills);
    });
  }

  test('model is the first real one; a missing timestamp gives 0; counts default to 0', () => {
    const s = summarise([
      apiError(),
      '{"type":"assistant","message":{"model":"","usage":{}}}',
      assistant({ input: 1, output: 3 }, { id: 'a', model: 'claude-opus-4-1' }),
      assistant({ input: 1, output: 4 }, { id: 'b', model: 'claude-sonnet-4-6' }),
    ]);
    assert.equal(s.model, 'claude-opus-4-1');
    assert.equal(s.turns[0].timestamp, 0);
    assert.equal(s.turns[0].totalContext, 0);
    assert.equal(typeof s.turns[1].timestamp, 'string');
  });
});

describe('user records', () => {
  test('a tool result before text is recorded and the text becomes the prompt', () => {
    const s = summarise([
      assistant({ input: 1, output: 1 }, { id: 'm1', content: [toolUse('toolu_1', 'Bash')] }),
      userBlocks([toolResult('toolu_1', 'abcdef'), { type: 'text', text: 'and now this' }]),
      assistant({ input: 2, output: 1 }, { id: 'm2' }),
    ]);
    assert.deepEqual(s.largestResults, [{ toolName: 'Bash', toolUseId: 'toolu_1', contentSize: 6, turnIndex: 1 }]);
    assert.equal(s.turns[1].promptPreview, 'and now this');
  });

  test('text before a tool result ends the scan: that result is not recorded', () => {
    const s = summarise([userBlocks([{ type: 'text', text: 'hi' }, toolResult('x', 'zzz')])]);
    assert.deepEqual(s.largestResults, []);
  });

  test('empty text blocks do not stop the scan; result sizes count text blocks; unknown ids give "?"', () => {
    const s = summarise([
      userBlocks([
        { type: 'text', text: '' },
        toolResult('nope', [{ type: 'text', text: 'abc' }, { type: 'image', source: {} }, { type: 'text', text: 'de' }]),
        toolResult('n2', { weird: true }),
        { type: 'tool_result', content: 'no id' },
      ]),
    ]);
    assert.deepEqual(
      s.largestResults.map((r) => [r.toolName, r.toolUseId, r.contentSize]),
      [
        ['?', 'nope', 5],
        ['?', 'n2', 0],
      ],
    );
  });

  test('the ten largest results are kept, largest first, ties in the order seen', () => {
    const sizes = [5, 50, 7, 50, 1, 9, 30, 30, 2, 8, 100, 3, 50];
    const s = summarise([userBlocks(sizes.map((n, i) => toolResult(`t${i}`, 'x'.repeat(n))))]);
    assert.deepEqual(
      s.largestResults.map((r) => r.toolUseId),
      ['t10', 't1', 't3', 't12', 't6', 't7', 't5', 't9', 't2', 't0'],
    );
  });

  test('prompt previews are 120 characters and never end in half a surrogate pair', () => {
    assert.equal(promptPreview('a'.repeat(300)), 'a'.repeat(120));
    assert.equal(promptPreview('a'.repeat(119) + '😀'), 'a'.repeat(119));
    assert.equal(promptPreview('short'), 'short');
    const s = summarise([userText('p'.repeat(500)), assistant({ input: 1 })]);
    assert.equal(s.turns[0].promptPreview.length, 120);
  });

  test('sidechain user records leave the prompt alone', () => {
    const s = summarise([userText('mine'), userText('sub-agent task', { isSidechain: true }), assistant({ input: 1 })]);
    assert.equal(s.turns[0].promptPreview, 'mine');
  });
});

describe('titles and compactions', () => {
  test('the last ai-title wins; without one the title is the first 8 characters of the id', () => {
    assert.equal(summarise([aiTitle('One'), aiTitle('Two')]).title, 'Two');
    assert.equal(summarise([]).title, '01234567');
  });

  test('compaction members fall back as documented', () => {
    const s = summarise([
      compactBoundary({ trigger: 'auto', preTokens: 167000, postTokens: 9000, durationMs: 41000 }),
      compactBoundary({ trigger: 'manual', preTokens: 120000 }, { durationMs: 7000 }),
      JSON.stringify({ type: 'system', subtype: 'compact' }),
      JSON.stringify({ type: 'system', subtype: 'informational', content: 'x' }),
    ]);
    assert.deepEqual(s.compactions, [
      { timestamp: s.compactions[0].timestamp, trigger: 'auto', preTokens: 167000, postTokens: 9000, durationMs: 41000 },
      { timestamp: s.compactions[1].timestamp, trigger: 'manual', preTokens: 120000, postTokens: 0, durationMs: 7000 },
      { timestamp: '', trigger: 'compact', preTokens: 0, postTokens: 0, durationMs: 0 },
    ]);
    assert.match(s.compactions[0].timestamp, /^2026-/);
  });
});

describe('session figures', () => {
  test('window size', () => {
    const cases: [string, number, number][] = [
      ['claude-sonnet-4-6-1m', 10, 1_000_000],
      ['claude-sonnet-4-6[1M]', 10, 1_000_000],
      ['claude-sonnet-4-6', 190_000, 200_000],
      ['claude-sonnet-4-6', 190_001, 1_000_000],
      ['', 500_000, 200_000],
    ];
    for (const [model, max, want] of cases) assert.equal(contextWindowSize(model, max), want, `${model} ${max}`);
  });

  test('totals, cache ratio, tool frequency and output per tool', () => {
    const s = summarise([
      assistant({ input: 10, cacheRead: 60, cacheCreate: 30, output: 101 }, { id: 'a', content: [toolUse('1', 'Read'), toolUse('2', 'Read'), toolUse('3', 'Bash')] }),
      assistant({ input: 0, cacheRead: 100, cacheCreate: 0, output: 10 }, { id: 'b', content: [toolUse('4', 'Bash')] }),
      assistant({ input: 5, cacheRead: 195, output: 1 }, { id: 'c' }),
    ]);
    assert.equal(s.turnCount, 3);
    assert.equal(s.currentContext, 200);
    assert.equal(s.maxContext, 200_000);
    assert.equal(s.totalOutputTokens, 112);
    assert.equal(s.totalCacheCreateTokens, 30);
    assert.equal(s.cacheHitRatio, 355 / 400);
    assert.deepEqual(s.toolFrequency, { Read: 2, Bash: 2 });
    assert.deepEqual(s.outputPerTool, { Read: 68, Bash: 44 });
  });

  test('a copy that lowers the last turn is reflected in every figure', () => {
    const s = summarise([
      assistant({ input: 300_000, output: 5 }, { id: 'a', content: [toolUse('1', 'Read')] }),
      assistant({ input: 1000, output: 50 }, { id: 'a', content: [toolUse('2', 'Edit')] }),
    ]);
    assert.equal(s.maxContext, 200_000);
    assert.equal(s.totalOutputTokens, 50);
    assert.deepEqual(s.outputPerTool, { Read: 25, Edit: 25 });
  });

  test('a tool named like an object member is counted as data', () => {
    const s = summarise([assistant({ output: 4 }, { id: 'a', content: [toolUse('1', '__proto__'), toolUse('2', 'constructor')] })]);
    assert.equal(JSON.stringify(s.toolFrequency), '{"__proto__":1,"constructor":1}');
  });

  test('the sample transcript of a real session', () => {
    const s = summarise([
      userText('fix the build'),
      assistant({ input: 3, cacheCreate: 1200, cacheRead: 18000, output: 8 }, { id: 'msg_1', content: [{ type: 'thinking', thinking: '...' }] }),
      assistant({ input: 3, cacheCreate: 1200, cacheRead: 18000, output: 142 }, { id: 'msg_1', skill: 'build-fixer', content: [toolUse('toolu_1', 'Bash')] }),
      userBlocks([toolResult('toolu_1', '...')]),
      compactBoundary({ trigger: 'auto', preTokens: 167000, postTokens: 9000, durationMs: 41000 }),
      compactSummary('This session is being continued...'),
      aiTitle('Fix failing build'),
      apiError(),
    ]);
    assert.equal(s.title, 'Fix failing build');
    assert.equal(s.turnCount, 1);
    assert.deepEqual(s.turns[0].tools, ['Bash']);
    assert.equal(s.totalOutputTokens, 142);
    assert.deepEqual(s.skillAttribution, { 'build-fixer': 1 });
    assert.deepEqual(s.largestResults, [{ toolName: 'Bash', toolUseId: 'toolu_1', contentSize: 3, turnIndex: 1 }]);
    assert.equal(s.compactions.length, 1);
    assert.equal(s.model, 'claude-sonnet-4-6');
  });
});
