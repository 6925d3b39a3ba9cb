// Records the tracker builds from the assistant's transcripts; their JSON
// form is the wire form of the session summaries.

export interface TurnRecord {
  index: number;
  /** The record's timestamp text, or 0 when it has none. */
  timestamp: string | 0;
  inputTokens: number;
  cacheReadTokens: number;
  cacheCreateTokens: number;
  outputTokens: number;
  totalContext: number;
  tools: string[];
  promptPreview: string;
}

export interface ToolResultRecord {
  toolName: string;
  toolUseId: string;
  contentSize: number;
  turnIndex: number;
}

export interface CompactionRecord {
  timestamp: string;
  trigger: string;
  preTokens: number;
  postTokens: number;
  durationMs: number;
}

export interface SessionSummary {
  sessionId: string;
  title: string;
  model: string;
  cwd: string;
  maxContext: number;
  currentContext: number;
  cacheHitRatio: number;
  totalOutputTokens: number;
  totalCacheCreateTokens: number;
  turnCount: number;
  turns: TurnRecord[];
  toolFrequency: Record<string, number>;
  skillAttribution: Record<string, number>;
  compactions: CompactionRecord[];
  largestResults: ToolResultRecord[];
  outputPerTool: Record<string, number>;
}

export interface ContextAnswer {
  sessions: SessionSummary[];
}
