// The context viewer's tree as plain data: what each item shows, built from
// the session summaries. The tree provider turns these into tree items.
import * as path from 'node:path';
import { assistantProjectFolder } from '../contextTracker/transcriptLocator';
import type { ContextAnswer, SessionSummary, TurnRecord } from '../contextTracker/types';

export type ContextItemKind =
  | 'session'
  | 'stat'
  | 'turns'
  | 'toolFreq'
  | 'tokenCosts'
  | 'largestResults'
  | 'skills'
  | 'compactions'
  | 'turn';

export interface ContextNode {
  label: string;
  description?: string;
  /** A codicon name, with an optional theme colour id. */
  icon: string;
  iconColor?: string;
  collapsed: boolean;
  kind: ContextItemKind;
  session: SessionSummary;
  /** Markdown. */
  tooltip?: string;
}

export const RECENT_TURNS = 30;
const PREVIEW_CHARS = 40;

export function formatTokenCount(n: number): string {
  if (n >= 1_000_000) return `${(n / 1_000_000).toFixed(1)}M`;
  if (n >= 1_000) return `${(n / 1_000).toFixed(1)}K`;
  return String(Math.round(n));
}

function percent(share: number): string {
  return `${(share * 100).toFixed(1)}%`;
}

function usedShare(s: SessionSummary): number {
  return s.maxContext > 0 ? s.currentContext / s.maxContext : 0;
}

function contextText(s: SessionSummary): string {
  return `${formatTokenCount(s.currentContext)}/${formatTokenCount(s.maxContext)} (${percent(usedShare(s))})`;
}

/** Text shown literally in Markdown. */
export function escapeMarkdown(text: string): string {
  return text.replace(/[\\`*_{}[\]()#+\-.!|<>~&]/g, '\\$&');
}

function sessionTooltip(s: SessionSummary): string {
  const model = s.model.replace(/`/g, "'");
  return [
    `**${s.title !== '' ? escapeMarkdown(s.title) : 'Untitled'}**`,
    `Model: ${model !== '' ? `\`${model}\`` : '?'}`,
    `Context: **${formatTokenCount(s.currentContext)}** / ${formatTokenCount(s.maxContext)} (${percent(usedShare(s))})`,
    `Turns: ${s.turnCount} · Cache: ${percent(s.cacheHitRatio)}`,
    `Output: ${formatTokenCount(s.totalOutputTokens)}`,
  ].join('\n\n');
}

export function sessionNode(s: SessionSummary): ContextNode {
  const r = usedShare(s);
  const [icon, iconColor] = r < 0.5 ? ['pulse', 'charts.green'] : r < 0.75 ? ['warning', 'charts.yellow'] : ['flame', 'charts.red'];
  return {
    // The figures lead: a narrow sidebar cuts the end of a row, and a long
    // title in front left nothing of them to read.
    label: `${percent(r)} · ${formatTokenCount(s.currentContext)}/${formatTokenCount(s.maxContext)}`,
    description: s.title !== '' ? s.title : s.sessionId.slice(0, 8),
    icon,
    iconColor,
    collapsed: true,
    kind: 'session',
    session: s,
    tooltip: sessionTooltip(s),
  };
}

/** A path under `home` written from ~, as the person knows it. */
function fromHome(home: string, p: string): string {
  const rel = path.relative(home, p);
  return rel !== '' && !rel.startsWith('..') && !path.isAbsolute(rel) ? `~/${rel}` : p;
}

/**
 * What the viewer says instead of an empty box: that there is nothing yet, and where it looks
 * (running sessions, and the transcripts of the window's first folder).
 */
export function emptyContextMessage(home: string, folder?: string): string {
  const claude = path.join(home, '.claude');
  const projects = path.join(claude, 'projects');
  const transcripts = folder !== undefined ? path.join(projects, assistantProjectFolder(folder)) : projects;
  return `No Claude Code sessions yet. Looked in ${fromHome(home, path.join(claude, 'sessions'))} and ${fromHome(home, transcripts)}.`;
}

/** The viewer's message: only when there is no session to show. */
export function contextMessage(data: ContextAnswer, home: string, folder?: string): string | undefined {
  return data.sessions.length === 0 ? emptyContextMessage(home, folder) : undefined;
}

export function rootNodes(data: ContextAnswer): ContextNode[] {
  return data.sessions.map(sessionNode);
}

function leaf(session: SessionSummary, kind: ContextItemKind, label: string, description: string, icon: string): ContextNode {
  return { label, description, icon, collapsed: false, kind, session };
}

function group(session: SessionSummary, kind: ContextItemKind, label: string, icon: string, description?: string): ContextNode {
  return { label, description, icon, collapsed: true, kind, session };
}

/** Entries by value, largest first; equal values keep their order. */
function byValue(record: Record<string, number>): [string, number][] {
  return Object.entries(record).sort((a, b) => b[1] - a[1]);
}

function sessionChildren(s: SessionSummary): ContextNode[] {
  const anyTool = Object.keys(s.toolFrequency).length > 0;
  const nodes = [
    leaf(s, 'stat', 'Context', contextText(s), 'dashboard'),
    leaf(s, 'stat', 'Model', s.model !== '' ? s.model : '?', 'hubot'),
    leaf(s, 'stat', 'Turns', String(s.turnCount), 'comment-discussion'),
    leaf(s, 'stat', 'Cache hit', percent(s.cacheHitRatio), 'zap'),
    leaf(s, 'stat', 'Output', formatTokenCount(s.totalOutputTokens), 'output'),
    group(s, 'turns', 'Recent turns', 'history'),
  ];
  if (anyTool) {
    nodes.push(group(s, 'toolFreq', 'Tool Frequency', 'tools'));
    nodes.push(group(s, 'tokenCosts', 'Token Costs', 'credit-card'));
  }
  if (s.largestResults.length > 0) nodes.push(group(s, 'largestResults', 'Largest Results', 'file-binary'));
  if (Object.keys(s.skillAttribution).length > 0) nodes.push(group(s, 'skills', 'Skills', 'wand'));
  if (s.compactions.length > 0) nodes.push(group(s, 'compactions', 'Compactions', 'fold', String(s.compactions.length)));
  return nodes;
}

function turnDescription(t: TurnRecord): string {
  const what = t.tools.length > 0 ? t.tools.join(', ') : t.promptPreview !== '' ? t.promptPreview.slice(0, PREVIEW_CHARS) : '-';
  const cache = t.totalContext > 0 ? Math.round((t.cacheReadTokens / t.totalContext) * 100) : 0;
  return [what, formatTokenCount(t.totalContext), `cache:${cache}%`].join('  ');
}

/** "150.0K → 20.0K (-130.0K)", or the trigger and duration when the sizes are unknown. */
function compactionDescription(pre: number, post: number, trigger: string, durationMs: number): string {
  if (pre > 0) {
    const drop = pre - post;
    const change = drop >= 0 ? `-${formatTokenCount(drop)}` : `+${formatTokenCount(-drop)}`;
    return `${formatTokenCount(pre)} → ${formatTokenCount(post)} (${change})`;
  }
  return `${trigger} (${Math.round(durationMs / 1000)}s)`;
}

export type TimeFormatter = (d: Date) => string;
const localTime: TimeFormatter = (d) => d.toLocaleString();

export function childNodes(node: ContextNode, formatTime: TimeFormatter = localTime): ContextNode[] {
  const s = node.session;
  switch (node.kind) {
    case 'session':
      return sessionChildren(s);
    case 'turns':
      return s.turns
        .slice(-RECENT_TURNS)
        .reverse()
        .map((t) => leaf(s, 'turn', `#${t.index}`, turnDescription(t), t.tools.length > 0 ? 'tools' : 'comment'));
    case 'toolFreq':
      return byValue(s.toolFrequency).map(([name, n]) => leaf(s, 'stat', name, `${n} calls`, 'symbol-method'));
    case 'tokenCosts':
      return byValue(s.outputPerTool).map(([name, n]) => leaf(s, 'stat', name, `${formatTokenCount(n)} output tokens`, 'symbol-method'));
    case 'largestResults':
      return s.largestResults.map((r) =>
        leaf(s, 'stat', r.toolName, `${formatTokenCount(r.contentSize)} chars (turn #${r.turnIndex})`, 'file-binary'),
      );
    case 'skills':
      return byValue(s.skillAttribution).map(([name, n]) => leaf(s, 'stat', name, `${n} turns`, 'wand'));
    case 'compactions':
      return s.compactions.map((c) => {
        const when = c.timestamp !== '' ? new Date(c.timestamp) : undefined;
        const label = when !== undefined && !Number.isNaN(when.getTime()) ? formatTime(when) : c.trigger;
        return leaf(s, 'stat', label, compactionDescription(c.preTokens, c.postTokens, c.trigger, c.durationMs), 'fold');
      });
    default:
      return [];
  }
}
