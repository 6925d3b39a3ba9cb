// One record of every editor call the fakes received, in order, so tests
// and the headless bridge can show what reached the editor.
export interface CallRecord {
  fn: string;
  args: unknown[];
}

export class CallLog {
  readonly calls: CallRecord[] = [];

  record(fn: string, ...args: unknown[]): void {
    this.calls.push({ fn, args });
  }

  named(fn: string): CallRecord[] {
    return this.calls.filter((c) => c.fn === fn);
  }

  clear(): void {
    this.calls.length = 0;
  }
}
