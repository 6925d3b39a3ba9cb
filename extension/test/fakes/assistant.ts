import type { CallLog } from './callLog';
import type { AssistantDeps } from '../../src/assistant';
import { fakeExecuteCommand, type FakeCommandOptions } from './editorControl';

export function createFakeAssistantDeps(log: CallLog, opts: FakeCommandOptions = {}): AssistantDeps {
  return { executeCommand: fakeExecuteCommand(log, opts) };
}
