// Editor events from a feed file: each line a JSON object {"kind", ...payload}
// appended by a test is delivered to the listeners of its kind. The choice
// is kept in a file, as the workspace state keeps it across a reload.
import * as fs from 'node:fs';
import type { CallLog } from './callLog';
import type { EventKind, EventPayloads, EventsDeps } from '../../src/ops/events';

export interface FakeEventsOptions {
  /** The feed file tests append to (polled). */
  feed: string;
  /** Where the choice is kept. */
  stateFile: string;
  pollMs?: number;
  /** The window's workspace folders. */
  folders?: string[];
}

export function createFakeEventsDeps(log: CallLog, opts: FakeEventsOptions): EventsDeps {
  const listeners = new Map<EventKind, (payload: EventPayloads[EventKind]) => void>();
  let offset = 0;
  const poll = (): void => {
    let text: string;
    try {
      const buf = fs.readFileSync(opts.feed);
      text = buf.subarray(offset).toString('utf8');
      const end = text.lastIndexOf('\n');
      if (end < 0) return;
      text = text.slice(0, end + 1);
      offset += Buffer.byteLength(text);
    } catch {
      return;
    }
    for (const line of text.split('\n')) {
      if (line.trim() === '') continue;
      const { kind, ...payload } = JSON.parse(line) as { kind: EventKind };
      listeners.get(kind)?.(payload as EventPayloads[EventKind]);
    }
  };
  const timer = setInterval(poll, opts.pollMs ?? 20);
  timer.unref();
  return {
    listen: (kind, emit) => {
      log.record('listen', kind);
      listeners.set(kind, emit as (payload: EventPayloads[EventKind]) => void);
      return {
        dispose: () => {
          log.record('unlisten', kind);
          listeners.delete(kind);
        },
      };
    },
    loadChoice: () => {
      try {
        return JSON.parse(fs.readFileSync(opts.stateFile, 'utf8')) as unknown;
      } catch {
        return undefined;
      }
    },
    saveChoice: async (choice) => {
      fs.writeFileSync(opts.stateFile, JSON.stringify(choice));
    },
    workspaceFolders: () => opts.folders ?? [],
  };
}
