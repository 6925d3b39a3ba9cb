// A container with fixed facts, so answers do not depend on the test machine.
import type { CallLog } from './callLog';
import type { ContainerDeps } from '../../src/ops/container';

export interface FakeContainerOptions {
  files?: Record<string, string>;
  hostname?: string;
  kernel?: string;
  arch?: string;
  user?: string;
  env?: Record<string, string>;
}

export function createFakeContainerDeps(log: CallLog, opts: FakeContainerOptions = {}): ContainerDeps {
  const files = opts.files ?? {
    '/etc/os-release': 'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"\nNAME="Debian GNU/Linux"\nVERSION_ID="12"\nID=debian\n',
  };
  return {
    fileExists: async (p) => {
      log.record('fileExists', p);
      return Object.prototype.hasOwnProperty.call(files, p);
    },
    readText: async (p) => {
      log.record('readText', p);
      return Object.prototype.hasOwnProperty.call(files, p) ? files[p] : undefined;
    },
    hostname: () => opts.hostname ?? 'devbox',
    kernelRelease: () => opts.kernel ?? '6.1.0-18-amd64',
    arch: () => opts.arch ?? 'x64',
    userName: () => opts.user ?? 'tovi',
    env: (name) => opts.env?.[name],
  };
}
