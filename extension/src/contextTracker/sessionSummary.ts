// One session's summary, from what its transcript cursor has gathered.
import type { TranscriptCursor } from './transcriptCursor';
import type { SessionSummary, TurnRecord } from './types';

export const LARGE_WINDOW = 1_000_000;
export const STANDARD_WINDOW = 200_000;
/** Past this, the session can only be running with the large window. */
const LARGE_WINDOW_SIGN = 190_000;

export function contextWindowSize(model: string, maxTotalContext: number): number {
  if (model === '') return STANDARD_WINDOW;
  if (model.includes('1m') || model.includes('1M') || maxTotalContext > LARGE_WINDOW_SIGN) return LARGE_WINDOW;
  return STANDARD_WINDOW;
}

/** Only the last turn can still change (a later copy of its message), so only it is copied. */
function snapshotTurns(turns: TurnRecord[]): TurnRecord[] {
  const out = turns.slice();
  const last = out.length - 1;
  if (last >= 0) out[last] = { ...out[last], tools: out[last].tools.slice() };
  return out;
}

export function summariseSession(cursor: TranscriptCursor, cwd: string, listedTitle: string): SessionSummary {
  const info = cursor.info;
  const turns = info.turns;
  const totals = cursor.totals();
  const inputAll = totals.cacheRead + totals.cacheCreate + totals.input;
  return {
    sessionId: info.sessionId,
    title: info.title || listedTitle || info.sessionId.slice(0, 8),
    model: info.model,
    cwd,
    maxContext: contextWindowSize(info.model, totals.maxTotalContext),
    currentContext: turns.length > 0 ? turns[turns.length - 1].totalContext : 0,
    cacheHitRatio: inputAll > 0 ? totals.cacheRead / inputAll : 0,
    totalOutputTokens: totals.output,
    totalCacheCreateTokens: totals.cacheCreate,
    turnCount: turns.length,
    turns: snapshotTurns(turns),
    toolFrequency: Object.fromEntries(totals.toolFrequency),
    skillAttribution: Object.fromEntries(info.skillCounts),
    compactions: info.compactions.map((c) => ({ ...c })),
    largestResults: info.toolResults.map((r) => ({ ...r })),
    outputPerTool: Object.fromEntries(totals.outputPerTool),
  };
}
