// Transcript records shaped like the ones Claude Code writes (only the
// members that matter here, plus the usual clutter around them).
let uuid = 0;

function base(type: string, extra: Record<string, unknown>): Record<string, unknown> {
  uuid++;
  return {
    parentUuid: uuid > 1 ? `uuid-${uuid - 1}` : null,
    isSidechain: false,
    userType: 'external',
    cwd: '/home/me/my_app',
    sessionId: 'S1',
    version: '2.0.14',
    gitBranch: 'main',
    type,
    uuid: `uuid-${uuid}`,
    timestamp: `2026-01-05T10:00:${String(uuid % 60).padStart(2, '0')}.000Z`,
    ...extra,
  };
}

export interface Usage {
  input?: number;
  cacheRead?: number;
  cacheCreate?: number;
  output?: number;
}

export function userText(text: string, extra: Record<string, unknown> = {}): string {
  return JSON.stringify(base('user', { message: { role: 'user', content: text }, ...extra }));
}

export function userBlocks(blocks: unknown[], extra: Record<string, unknown> = {}): string {
  return JSON.stringify(base('user', { message: { role: 'user', content: blocks }, ...extra }));
}

export function toolResult(id: string, content: unknown): Record<string, unknown> {
  return { type: 'tool_result', tool_use_id: id, content, is_error: false };
}

export function toolUse(id: string, name: string): Record<string, unknown> {
  return { type: 'tool_use', id, name, input: {} };
}

export function assistant(
  usage: Usage,
  opts: { id?: string; model?: string; content?: unknown[]; skill?: string; extra?: Record<string, unknown> } = {},
): string {
  const message: Record<string, unknown> = {
    model: opts.model ?? 'claude-sonnet-4-6',
    type: 'message',
    role: 'assistant',
    content: opts.content ?? [{ type: 'text', text: 'ok' }],
    stop_reason: null,
    usage: {
      input_tokens: usage.input ?? 0,
      cache_creation_input_tokens: usage.cacheCreate ?? 0,
      cache_read_input_tokens: usage.cacheRead ?? 0,
      output_tokens: usage.output ?? 0,
      service_tier: 'standard',
    },
  };
  if (opts.id !== undefined) message.id = opts.id;
  const extra: Record<string, unknown> = { requestId: opts.id ? `req_${opts.id}` : undefined, message, ...opts.extra };
  if (opts.skill !== undefined) extra.attributionSkill = opts.skill;
  return JSON.stringify(base('assistant', extra));
}

export function compactBoundary(meta: Record<string, unknown> | undefined, extra: Record<string, unknown> = {}): string {
  return JSON.stringify(
    base('system', {
      subtype: 'compact_boundary',
      content: 'Conversation compacted',
      level: 'info',
      ...(meta ? { compactMetadata: meta } : {}),
      ...extra,
    }),
  );
}

export function compactSummary(text: string): string {
  return userText(text, { isCompactSummary: true, isVisibleInTranscriptOnly: true });
}

export function aiTitle(title: string): string {
  return JSON.stringify({ type: 'ai-title', sessionId: 'S1', aiTitle: title });
}

export function apiError(): string {
  return assistant(
    {},
    { id: 'msg_err', model: '<synthetic>', content: [{ type: 'text', text: 'API Error: 529 Overloaded' }], extra: { isApiErrorMessage: true } },
  );
}

export function fileHistorySnapshot(): string {
  return JSON.stringify({ type: 'file-history-snapshot', messageId: 'm', snapshot: { trackedFileBackups: {} }, isSnapshotUpdate: false });
}
