// The key file in a folder of the caller's choosing, and a `sudo` that runs
// its command as the current user (or fails like sudo wanting a password).
import { spawn } from 'node:child_process';
import * as path from 'node:path';
import * as os from 'node:os';
import type { CallLog } from './callLog';
import type { ApiKeyDeps, RunOutcome } from '../../src/ops/apiKey';

export interface FakeApiKeyOptions {
  /** Folder standing in for /var/run/tovi. */
  dir: string;
  tmpRoot?: string;
  /** When set, sudo fails with this on standard error and status 1. */
  sudoError?: string;
  now?: () => number;
}

export function createFakeApiKeyDeps(log: CallLog, opts: FakeApiKeyOptions): ApiKeyDeps {
  return {
    keyPath: path.join(opts.dir, 'api-key'),
    tmpRoot: opts.tmpRoot ?? os.tmpdir(),
    now: opts.now ?? (() => Date.now()),
    runSudo: (args, timeoutMs) => {
      log.record('sudo', ['-n', ...args], timeoutMs);
      if (opts.sudoError !== undefined) return Promise.resolve({ code: 1, stderr: `${opts.sudoError}\n` });
      return new Promise<RunOutcome>((resolve) => {
        const [file, ...rest] = args;
        const child = spawn(file ?? 'false', rest, { stdio: ['ignore', 'ignore', 'pipe'] });
        let stderr = '';
        child.stderr.on('data', (d: Buffer) => (stderr += d.toString()));
        child.on('error', (e) => resolve({ code: null, stderr, error: e.message }));
        child.on('close', (code) => resolve({ code, stderr }));
      });
    },
  };
}
