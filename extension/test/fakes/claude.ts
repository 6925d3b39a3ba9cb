import type { CallLog } from './callLog';
import type { ClaudeDeps } from '../../src/ops/claude';
import { fakeExecuteCommand, type FakeCommandOptions } from './editorControl';

export interface FakeClaudeOptions extends FakeCommandOptions {
  /** Session context; no sessions unless given. */
  tracker?: ClaudeDeps['tracker'];
  /** Commands on the fake PATH, name to full path; none unless given. */
  commands?: Record<string, string>;
}

export function createFakeClaudeDeps(log: CallLog, opts: FakeClaudeOptions = {}): ClaudeDeps {
  return {
    executeCommand: fakeExecuteCommand(log, opts),
    tracker: opts.tracker ?? { context: () => ({ sessions: [] }), sessionsDir: '/nonexistent/.claude/sessions' },
    findCommand: async (name) => opts.commands?.[name],
  };
}
