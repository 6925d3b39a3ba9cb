import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { childNodes, contextMessage, formatTokenCount, rootNodes, type ContextNode } from '../../../src/views/contextTree';
import type { SessionSummary, TurnRecord } from '../../../src/contextTracker/types';

function turn(index: number, over: Partial<TurnRecord> = {}): TurnRecord {
  return {
    index,
    timestamp: '2026-01-05T10:00:00.000Z',
    inputTokens: 10,
    cacheReadTokens: 900,
    cacheCreateTokens: 90,
    outputTokens: 50,
    totalContext: 1000,
    tools: [],
    promptPreview: 'tidy the imports of every module in the project please',
    ...over,
  };
}

function summary(over: Partial<SessionSummary> = {}): SessionSummary {
  return {
    sessionId: '5b1c2f0e-7a3d-4c8e',
    title: 'Fix failing build',
    model: 'claude-sonnet-4-6',
    cwd: '/home/me/my_app',
    maxContext: 200_000,
    currentContext: 150_000,
    cacheHitRatio: 0.9234,
    totalOutputTokens: 12_345,
    totalCacheCreateTokens: 4000,
    turnCount: 3,
    turns: [turn(0), turn(1, { tools: ['Bash', 'Read'], totalContext: 0, cacheReadTokens: 0 }), turn(2, { promptPreview: '' })],
    toolFrequency: { Read: 1, Bash: 3, Edit: 3 },
    skillAttribution: { pdf: 1, 'build-fixer': 4 },
    compactions: [
      { timestamp: '2026-01-05T11:00:00.000Z', trigger: 'auto', preTokens: 150_000, postTokens: 20_000, durationMs: 41_000 },
      { timestamp: '', trigger: 'manual', preTokens: 0, postTokens: 0, durationMs: 7_400 },
    ],
    largestResults: [{ toolName: 'Read', toolUseId: 't1', contentSize: 48_213, turnIndex: 7 }],
    outputPerTool: { Bash: 900, Read: 1500 },
    ...over,
  };
}

/** [label, description, icon(+colour), kind, collapsed] of each node. */
function shown(nodes: ContextNode[]): [string, string | undefined, string, string, boolean][] {
  return nodes.map((n) => [n.label, n.description, n.iconColor ? `${n.icon}:${n.iconColor}` : n.icon, n.kind, n.collapsed]);
}

function childOf(session: SessionSummary, label: string): ContextNode[] {
  const group = childNodes(rootNodes({ sessions: [session] })[0]).find((n) => n.label === label);
  assert.ok(group, `group ${label}`);
  return childNodes(group, () => 'LOCAL');
}

test('an empty viewer says so and where it looks; one with sessions says nothing', () => {
  const cases: [string, string | undefined, string][] = [
    ['/home/me', '/home/me/my project', 'No Claude Code sessions yet. Looked in ~/.claude/sessions and ~/.claude/projects/-home-me-my-project.'],
    ['/home/me', undefined, 'No Claude Code sessions yet. Looked in ~/.claude/sessions and ~/.claude/projects.'],
    ['/', '/srv/app', 'No Claude Code sessions yet. Looked in ~/.claude/sessions and ~/.claude/projects/-srv-app.'],
  ];
  for (const [home, folder, want] of cases) assert.equal(contextMessage({ sessions: [] }, home, folder), want);
  assert.equal(contextMessage({ sessions: [summary()] }, '/home/me', '/w'), undefined);
});

test('token count text', () => {
  const cases: [number, string][] = [
    [0, '0'],
    [999, '999'],
    [1000, '1.0K'],
    [45_300, '45.3K'],
    [1_234_567, '1.2M'],
    [1_000_000, '1.0M'],
  ];
  for (const [n, want] of cases) assert.equal(formatTokenCount(n), want);
});

describe('the context tree of a fixture session', () => {
  test('root items: share of the window first, then the title; icon by fullness', () => {
    const cases: [Partial<SessionSummary>, string, string, string][] = [
      [{}, '75.0% · 150.0K/200.0K', 'Fix failing build', 'flame:charts.red'],
      [{ currentContext: 99_000 }, '49.5% · 99.0K/200.0K', 'Fix failing build', 'pulse:charts.green'],
      [{ currentContext: 100_000 }, '50.0% · 100.0K/200.0K', 'Fix failing build', 'warning:charts.yellow'],
      [{ title: '', currentContext: 0, maxContext: 0 }, '0.0% · 0/0', '5b1c2f0e', 'pulse:charts.green'],
    ];
    for (const [over, label, description, icon] of cases) {
      assert.deepEqual(shown(rootNodes({ sessions: [summary(over)] })), [[label, description, icon, 'session', true]]);
    }
  });

  test('the tooltip has five paragraphs with escaped text', () => {
    const [node] = rootNodes({ sessions: [summary({ title: 'Fix *all* [links]' })] });
    assert.equal(
      node.tooltip,
      '**Fix \\*all\\* \\[links\\]**\n\nModel: `claude-sonnet-4-6`\n\nContext: **150.0K** / 200.0K (75.0%)\n\nTurns: 3 · Cache: 92.3%\n\nOutput: 12.3K',
    );
    assert.match(rootNodes({ sessions: [summary({ title: '', model: '' })] })[0].tooltip ?? '', /^\*\*Untitled\*\*\n\nModel: \?/);
  });

  test('session children: five stats, then the groups that have content', () => {
    const [node] = rootNodes({ sessions: [summary()] });
    assert.deepEqual(shown(childNodes(node)), [
      ['Context', '150.0K/200.0K (75.0%)', 'dashboard', 'stat', false],
      ['Model', 'claude-sonnet-4-6', 'hubot', 'stat', false],
      ['Turns', '3', 'comment-discussion', 'stat', false],
      ['Cache hit', '92.3%', 'zap', 'stat', false],
      ['Output', '12.3K', 'output', 'stat', false],
      ['Recent turns', undefined, 'history', 'turns', true],
      ['Tool Frequency', undefined, 'tools', 'toolFreq', true],
      ['Token Costs', undefined, 'credit-card', 'tokenCosts', true],
      ['Largest Results', undefined, 'file-binary', 'largestResults', true],
      ['Skills', undefined, 'wand', 'skills', true],
      ['Compactions', '2', 'fold', 'compactions', true],
    ]);
    const empty = summary({ model: '', turns: [], toolFrequency: {}, outputPerTool: {}, skillAttribution: {}, compactions: [], largestResults: [] });
    assert.deepEqual(
      childNodes(rootNodes({ sessions: [empty] })[0]).map((n) => [n.label, n.description]),
      [
        ['Context', '150.0K/200.0K (75.0%)'],
        ['Model', '?'],
        ['Turns', '3'],
        ['Cache hit', '92.3%'],
        ['Output', '12.3K'],
        ['Recent turns', undefined],
      ],
    );
  });

  test('recent turns: newest first, tools or prompt, context and cache share', () => {
    assert.deepEqual(shown(childOf(summary(), 'Recent turns')), [
      ['#2', '-  1.0K  cache:90%', 'comment', 'turn', false],
      ['#1', 'Bash, Read  0  cache:0%', 'tools', 'turn', false],
      ['#0', 'tidy the imports of every module in the   1.0K  cache:90%', 'comment', 'turn', false],
    ]);
    const many = summary({ turns: Array.from({ length: 45 }, (_, i) => turn(i)), turnCount: 45 });
    const labels = childOf(many, 'Recent turns').map((n) => n.label);
    assert.equal(labels.length, 30);
    assert.equal(labels[0], '#44');
    assert.equal(labels[29], '#15');
  });

  test('tool, cost, result, skill and compaction items', () => {
    const s = summary();
    assert.deepEqual(shown(childOf(s, 'Tool Frequency')), [
      ['Bash', '3 calls', 'symbol-method', 'stat', false],
      ['Edit', '3 calls', 'symbol-method', 'stat', false],
      ['Read', '1 calls', 'symbol-method', 'stat', false],
    ]);
    assert.deepEqual(childOf(s, 'Token Costs').map((n) => [n.label, n.description, n.icon]), [
      ['Read', '1.5K output tokens', 'symbol-method'],
      ['Bash', '900 output tokens', 'symbol-method'],
    ]);
    assert.deepEqual(childOf(s, 'Largest Results').map((n) => [n.label, n.description, n.icon]), [['Read', '48.2K chars (turn #7)', 'file-binary']]);
    assert.deepEqual(childOf(s, 'Skills').map((n) => [n.label, n.description, n.icon]), [
      ['build-fixer', '4 turns', 'wand'],
      ['pdf', '1 turns', 'wand'],
    ]);
    assert.deepEqual(childOf(s, 'Compactions').map((n) => [n.label, n.description, n.icon]), [
      ['LOCAL', '150.0K → 20.0K (-130.0K)', 'fold'],
      ['manual', 'manual (7s)', 'fold'],
    ]);
  });

  test('leaf items have no children', () => {
    for (const n of childNodes(rootNodes({ sessions: [summary()] })[0]).slice(0, 5)) assert.deepEqual(childNodes(n), []);
    assert.deepEqual(childNodes(childOf(summary(), 'Recent turns')[0]), []);
  });
});
