// What one transcript has told us so far, and how each new line changes it.
// Pure: no file access, so tables of lines can drive it in tests.
import type { CompactionRecord, ToolResultRecord, TurnRecord } from './types';

export const PROMPT_PREVIEW_CHARS = 120;
export const LARGEST_RESULTS_KEPT = 10;

export interface TranscriptInfo {
  sessionId: string;
  title: string;
  model: string;
  jsonlPath: string;
  turns: TurnRecord[];
  /** Only the largest results are kept, largest first (ties in order seen): nothing else reads them. */
  toolResults: ToolResultRecord[];
  compactions: CompactionRecord[];
  skillCounts: Map<string, number>;
}

/** Sums over a run of turns; kept up to date as turns arrive so a summary never walks them all. */
export interface TurnTotals {
  input: number;
  cacheRead: number;
  cacheCreate: number;
  output: number;
  maxTotalContext: number;
  toolFrequency: Map<string, number>;
  outputPerTool: Map<string, number>;
}

export function emptyTotals(): TurnTotals {
  return {
    input: 0,
    cacheRead: 0,
    cacheCreate: 0,
    output: 0,
    maxTotalContext: 0,
    toolFrequency: new Map(),
    outputPerTool: new Map(),
  };
}

export function copyTotals(t: TurnTotals): TurnTotals {
  return { ...t, toolFrequency: new Map(t.toolFrequency), outputPerTool: new Map(t.outputPerTool) };
}

export function addTurnToTotals(t: TurnTotals, turn: TurnRecord): void {
  t.input += turn.inputTokens;
  t.cacheRead += turn.cacheReadTokens;
  t.cacheCreate += turn.cacheCreateTokens;
  t.output += turn.outputTokens;
  if (turn.totalContext > t.maxTotalContext) t.maxTotalContext = turn.totalContext;
  const n = turn.tools.length;
  for (const name of turn.tools) {
    t.toolFrequency.set(name, (t.toolFrequency.get(name) ?? 0) + 1);
    t.outputPerTool.set(name, (t.outputPerTool.get(name) ?? 0) + Math.round(turn.outputTokens / n));
  }
}

type Obj = Record<string, unknown>;

function isObj(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function count(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0;
}

function nonEmptyText(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

/**
 * The first characters of a prompt as a string of its own: a plain slice
 * would keep the whole (possibly huge) message alive in memory.
 */
export function promptPreview(text: string): string {
  let s = text.length > PROMPT_PREVIEW_CHARS ? text.slice(0, PROMPT_PREVIEW_CHARS) : text;
  const last = s.charCodeAt(s.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) s = s.slice(0, -1); // no half of a surrogate pair
  return s.length > 12 ? Buffer.from(s, 'utf16le').toString('utf16le') : s;
}

function contentSize(content: unknown): number {
  if (typeof content === 'string') return content.length;
  if (!Array.isArray(content)) return 0;
  let size = 0;
  for (const block of content) {
    if (isObj(block) && typeof block.text === 'string') size += block.text.length;
  }
  return size;
}

/**
 * Cheap test for lines that cannot be a record we use. A used record names
 * its type with one of these literals, unless the JSON spells it with a
 * \u escape, so a line without any of them can be passed over unparsed.
 */
export function mayBeUsedRecord(line: string): boolean {
  return (
    line.includes('"user"') ||
    line.includes('"assistant"') ||
    line.includes('"compact') ||
    line.includes('"ai-title"') ||
    line.includes('\\u')
  );
}

export class TranscriptCursor {
  info: TranscriptInfo;
  byteOffset = 0;
  /** Identity of the file read so far; a different file under the same path starts over. */
  fileId = '';
  toolUseMap = new Map<string, string>();
  turnIndex = 0;
  lastUserPrompt = '';
  /** message.id of the last turn ('' when it had none), and the skills already counted for it. */
  private lastMessageId = '';
  private lastTurnSkills: string[] = [];
  /** Totals over every turn but the last, which a later copy of its message may still change. */
  private settled: TurnTotals = emptyTotals();

  constructor(sessionId: string, jsonlPath: string) {
    this.info = TranscriptCursor.emptyInfo(sessionId, jsonlPath);
  }

  private static emptyInfo(sessionId: string, jsonlPath: string): TranscriptInfo {
    return {
      sessionId,
      title: '',
      model: '',
      jsonlPath,
      turns: [],
      toolResults: [],
      compactions: [],
      skillCounts: new Map(),
    };
  }

  /** Forget everything read so far (the file was rewritten). */
  reset(): void {
    this.info = TranscriptCursor.emptyInfo(this.info.sessionId, this.info.jsonlPath);
    this.byteOffset = 0;
    this.fileId = '';
    this.toolUseMap = new Map();
    this.turnIndex = 0;
    this.lastUserPrompt = '';
    this.lastMessageId = '';
    this.lastTurnSkills = [];
    this.settled = emptyTotals();
  }

  /** Totals over all turns. */
  totals(): TurnTotals {
    const t = copyTotals(this.settled);
    const turns = this.info.turns;
    if (turns.length > 0) addTurnToTotals(t, turns[turns.length - 1]);
    return t;
  }

  /** One transcript line; blank lines, lines that do not parse and unused records change nothing. */
  applyLine(line: string): void {
    if (!mayBeUsedRecord(line)) return;
    let record: unknown;
    try {
      record = JSON.parse(line);
    } catch {
      return;
    }
    this.applyRecord(record);
  }

  applyRecord(record: unknown): void {
    if (!isObj(record)) return;
    // A sub-agent's records belong to its own context, not the session's.
    if (record.isSidechain === true) return;
    switch (record.type) {
      case 'ai-title':
        if (typeof record.aiTitle === 'string') this.info.title = record.aiTitle;
        break;
      case 'system':
        if (record.subtype === 'compact' || record.subtype === 'compact_boundary') this.addCompaction(record);
        break;
      case 'user':
        if ('message' in record) this.addUserMessage(record);
        break;
      case 'assistant':
        if (isObj(record.message) && 'usage' in record.message) this.addAssistantMessage(record, record.message);
        break;
    }
  }

  private addCompaction(record: Obj): void {
    const meta = isObj(record.compactMetadata) ? record.compactMetadata : {};
    const trigger = nonEmptyText(meta.trigger) ?? nonEmptyText(record.subtype) ?? '?';
    this.info.compactions.push({
      timestamp: typeof record.timestamp === 'string' ? record.timestamp : '',
      trigger,
      preTokens: count(meta.preTokens),
      postTokens: count(meta.postTokens),
      durationMs: typeof meta.durationMs === 'number' ? count(meta.durationMs) : count(record.durationMs),
    });
  }

  private addUserMessage(record: Obj): void {
    // The summary written after a compaction is not something the user typed.
    if (record.isCompactSummary === true) return;
    const message = record.message;
    const content = isObj(message) ? message.content : undefined;
    if (typeof content === 'string') {
      this.lastUserPrompt = promptPreview(content);
      return;
    }
    if (!Array.isArray(content)) return;
    for (const block of content) {
      if (!isObj(block)) continue;
      if (block.type === 'text') {
        if (typeof block.text === 'string' && block.text !== '') {
          this.lastUserPrompt = promptPreview(block.text);
          return;
        }
      } else if (block.type === 'tool_result' && typeof block.tool_use_id === 'string') {
        this.addToolResult({
          toolName: this.toolUseMap.get(block.tool_use_id) ?? '?',
          toolUseId: block.tool_use_id,
          contentSize: contentSize(block.content),
          turnIndex: this.turnIndex,
        });
      }
    }
  }

  private addToolResult(result: ToolResultRecord): void {
    const kept = this.info.toolResults;
    let at = kept.length;
    while (at > 0 && kept[at - 1].contentSize < result.contentSize) at--;
    if (at >= LARGEST_RESULTS_KEPT) return;
    kept.splice(at, 0, result);
    if (kept.length > LARGEST_RESULTS_KEPT) kept.pop();
  }

  private addAssistantMessage(record: Obj, message: Obj): void {
    // API errors shown in the transcript carry no real usage.
    if (record.isApiErrorMessage === true || message.model === '<synthetic>') return;
    const info = this.info;
    if (info.model === '') info.model = nonEmptyText(message.model) ?? '';

    const skill = nonEmptyText(record.attributionSkill);
    const usage = isObj(message.usage) ? message.usage : {};
    const inputTokens = count(usage.input_tokens);
    const cacheReadTokens = count(usage.cache_read_input_tokens);
    const cacheCreateTokens = count(usage.cache_creation_input_tokens);
    const outputTokens = count(usage.output_tokens);
    const totalContext = inputTokens + cacheReadTokens + cacheCreateTokens;

    const tools: string[] = [];
    if (Array.isArray(message.content)) {
      for (const block of message.content) {
        if (!isObj(block) || block.type !== 'tool_use') continue;
        const name = block.name;
        if (typeof name !== 'string') continue;
        tools.push(name);
        if (typeof block.id === 'string') this.toolUseMap.set(block.id, name);
      }
    }

    const turns = info.turns;
    const last = turns.length > 0 ? turns[turns.length - 1] : undefined;
    const messageId = nonEmptyText(message.id) ?? '';

    // The assistant writes one record per content block of a message, all
    // sharing message.id: together they are one turn.
    if (last !== undefined && messageId !== '' && messageId === this.lastMessageId) {
      last.inputTokens = inputTokens;
      last.cacheReadTokens = cacheReadTokens;
      last.cacheCreateTokens = cacheCreateTokens;
      last.outputTokens = outputTokens;
      last.totalContext = totalContext;
      for (const name of tools) last.tools.push(name);
      if (skill !== undefined && !this.lastTurnSkills.includes(skill)) {
        this.lastTurnSkills.push(skill);
        this.countSkill(skill);
      }
      return;
    }

    if (skill !== undefined) this.countSkill(skill);
    if (
      messageId === '' &&
      last !== undefined &&
      last.totalContext === totalContext &&
      last.outputTokens === outputTokens
    ) {
      return; // a repeat of the previous record
    }

    if (last !== undefined) addTurnToTotals(this.settled, last);
    turns.push({
      index: this.turnIndex++,
      timestamp: typeof record.timestamp === 'string' ? record.timestamp : 0,
      inputTokens,
      cacheReadTokens,
      cacheCreateTokens,
      outputTokens,
      totalContext,
      tools,
      promptPreview: this.lastUserPrompt,
    });
    this.lastMessageId = messageId;
    this.lastTurnSkills = skill !== undefined ? [skill] : [];
  }

  private countSkill(skill: string): void {
    const counts = this.info.skillCounts;
    counts.set(skill, (counts.get(skill) ?? 0) + 1);
  }
}
