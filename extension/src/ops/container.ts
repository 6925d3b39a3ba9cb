// Who this container is: the local desktop install ("qd"), the cloud
// workspace ("qw") or neither. Needs no editor; never fails.
import * as fs from 'node:fs/promises';
import * as os from 'node:os';
import type { Route } from '../server/routeTypes';
import { summariseOsRelease, type OsSummary } from './osRelease';

export const QD_ENV_SH = '/etc/profile.d/qd-env.sh';
export const OS_RELEASE = '/etc/os-release';
/** Host names of cloud workspaces end in this suffix. */
export const CLOUD_DOMAIN_SUFFIX = '.tovi.cloud';

export interface ContainerDeps {
  fileExists(path: string): Promise<boolean>;
  /** The file's text, or undefined when it cannot be read. */
  readText(path: string): Promise<string | undefined>;
  hostname(): string;
  kernelRelease(): string;
  arch(): string;
  userName(): string;
  env(name: string): string | undefined;
}

export interface ContainerMarkers {
  qdEnvSh: boolean;
  wslKernel: boolean;
  cloudProxy: boolean;
}

export type ContainerKind = 'qd' | 'qw' | 'unknown';

export function wslKernel(release: string): boolean {
  const r = release.toLowerCase();
  return r.includes('microsoft') || r.includes('wsl');
}

export function cloudProxy(proxyUri: string | undefined): boolean {
  return proxyUri !== undefined && proxyUri.includes(CLOUD_DOMAIN_SUFFIX);
}

export function containerKind(m: ContainerMarkers): ContainerKind {
  if (m.qdEnvSh || m.wslKernel) return 'qd';
  if (m.cloudProxy) return 'qw';
  return 'unknown';
}

function nonEmpty(v: string | undefined): string | null {
  return v === undefined || v === '' ? null : v;
}

export interface ContainerInfo {
  ok: true;
  kind: ContainerKind;
  local: boolean;
  cloud: boolean;
  hostname: string;
  os: OsSummary;
  kernel: string;
  arch: string;
  workspaceUser: string;
  env: { pellarUrl: string | null; quenbyUrl: string | null; vscodeProxyUri: string | null };
  markers: ContainerMarkers;
}

export async function containerInfo(deps: ContainerDeps): Promise<ContainerInfo> {
  const kernel = deps.kernelRelease();
  const proxyUri = nonEmpty(deps.env('VSCODE_PROXY_URI'));
  const markers: ContainerMarkers = {
    qdEnvSh: await deps.fileExists(QD_ENV_SH),
    wslKernel: wslKernel(kernel),
    cloudProxy: cloudProxy(proxyUri ?? undefined),
  };
  const kind = containerKind(markers);
  return {
    ok: true,
    kind,
    local: kind === 'qd',
    cloud: markers.cloudProxy,
    hostname: deps.hostname(),
    os: summariseOsRelease(await deps.readText(OS_RELEASE)),
    kernel,
    arch: deps.arch(),
    workspaceUser: deps.userName(),
    env: {
      pellarUrl: nonEmpty(deps.env('TOVI_PELLAR_URL')),
      quenbyUrl: nonEmpty(deps.env('TOVI_QUENBY_URL')),
      vscodeProxyUri: proxyUri,
    },
    markers,
  };
}

export function containerRoutes(deps: ContainerDeps): Route[] {
  return [
    {
      kind: 'json',
      methods: ['GET'],
      path: '/container',
      verb: 'container.info',
      handle: async () => ({ ...(await containerInfo(deps)) }),
    },
  ];
}

function safe<T>(f: () => T, fallback: T): T {
  try {
    return f();
  } catch {
    return fallback;
  }
}

/** The machine this extension host runs on. */
export function createContainerDeps(): ContainerDeps {
  return {
    fileExists: async (p) => {
      try {
        await fs.access(p);
        return true;
      } catch {
        return false;
      }
    },
    readText: async (p) => {
      try {
        return await fs.readFile(p, 'utf8');
      } catch {
        return undefined;
      }
    },
    hostname: () => safe(() => os.hostname(), ''),
    kernelRelease: () => safe(() => os.release(), ''),
    arch: () => os.arch(),
    // userInfo() throws when the uid has no passwd entry (common in containers).
    userName: () => safe(() => os.userInfo().username, process.env['USER'] ?? ''),
    env: (name) => process.env[name],
  };
}
