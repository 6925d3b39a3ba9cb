// Installed extensions, the AI assistants among them, and asking the
// public registry for an extension's newest version.
import type { Params, Result, Route } from '../server/routeTypes';
import { flagParam, missing, optionalText, requiredText } from '../server/params';

export interface ExtensionRecord {
  id: string;
  packageJSON: unknown;
  isActive: boolean;
  extensionPath: string;
  /** The extension runs as a UI extension (`vscode.ExtensionKind.UI`). */
  runsAsUi: boolean;
}

export interface ExtensionsDeps {
  all(): ExtensionRecord[];
  get(id: string): ExtensionRecord | undefined;
  executeCommand(command: string, ...args: unknown[]): Promise<unknown>;
  lookupLatestVersion(id: string): Promise<string | null>;
}

export const AI_ASSISTANTS = [
  ['claude', 'anthropic.claude-code'],
  ['codex', 'openai.chatgpt'],
  ['kimi', 'moonshot-ai.kimi-code'],
] as const;

export const OPEN_VSX_BASE = 'https://open-vsx.org';
export const LATEST_LOOKUP_TIMEOUT_MS = 3000;
/** A version answer is tiny; don't buffer whatever a broken server sends. */
const LATEST_MAX_BYTES = 1 << 20;

export interface ExtensionSummary {
  id: string;
  displayName: string;
  version: string;
  active: boolean;
  builtin: boolean;
  path: string;
}

function manifest(ext: ExtensionRecord): Record<string, unknown> {
  const m = ext.packageJSON;
  return m && typeof m === 'object' ? (m as Record<string, unknown>) : {};
}

function text(v: unknown): string | undefined {
  return typeof v === 'string' && v !== '' ? v : undefined;
}

export function summarise(ext: ExtensionRecord): ExtensionSummary {
  const m = manifest(ext);
  return {
    id: ext.id,
    displayName: text(m['displayName']) ?? text(m['name']) ?? ext.id,
    version: text(m['version']) ?? '?',
    active: ext.isActive,
    builtin: m['isBuiltin'] === true || ext.id.startsWith('vscode.'),
    path: ext.extensionPath,
  };
}

export function listExtensions(deps: ExtensionsDeps, includeBuiltin: boolean): Result {
  const extensions = deps
    .all()
    .map(summarise)
    .filter((s) => includeBuiltin || !s.builtin);
  const ai: Record<string, ExtensionSummary | null> = {};
  for (const [key, id] of AI_ASSISTANTS) {
    const ext = deps.get(id);
    ai[key] = ext !== undefined ? summarise(ext) : null;
  }
  return { ok: true, count: extensions.length, ai, extensions };
}

export async function extensionStatus(deps: ExtensionsDeps, id: string, latest: boolean): Promise<Result> {
  const ext = deps.get(id);
  if (ext === undefined) return { ok: true, id, found: false };
  const summary = summarise(ext);
  const latestVersion = latest ? await deps.lookupLatestVersion(ext.id) : null;
  return {
    ok: true,
    found: true,
    ...summary,
    description: text(manifest(ext)['description']) ?? '',
    extensionKind: ext.runsAsUi ? 'ui' : 'workspace',
    latestVersion,
    updateAvailable: latestVersion === null ? null : latestVersion !== summary.version,
  };
}

/** "ms-python.python" → /api/ms-python/python/latest; undefined when a part is empty. */
export function latestVersionPath(id: string): string | undefined {
  const dot = id.indexOf('.');
  if (dot < 0) return undefined;
  const namespace = id.slice(0, dot);
  const name = id.slice(dot + 1);
  if (namespace === '' || name === '') return undefined;
  return `/api/${encodeURIComponent(namespace)}/${encodeURIComponent(name)}/latest`;
}

/**
 * The newest version the registry knows, or null on any problem. The whole
 * exchange is aborted after timeoutMs, so an unreachable registry costs at
 * most that.
 */
export async function lookupLatestVersion(
  id: string,
  base = OPEN_VSX_BASE,
  timeoutMs = LATEST_LOOKUP_TIMEOUT_MS,
): Promise<string | null> {
  const urlPath = latestVersionPath(id);
  if (urlPath === undefined) return null;
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  try {
    const res = await fetch(base + urlPath, { signal: controller.signal, headers: { Accept: 'application/json' } });
    if (!res.ok) {
      await res.body?.cancel().catch(() => undefined);
      return null;
    }
    const length = Number(res.headers.get('content-length') ?? '0');
    if (length > LATEST_MAX_BYTES) {
      controller.abort();
      return null;
    }
    const body: unknown = JSON.parse(await res.text());
    const version = body && typeof body === 'object' ? (body as { version?: unknown }).version : undefined;
    return typeof version === 'string' && version !== '' ? version : null;
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

const UPDATE_ONE_NOTE = 'update requested — new version activates on window reload';
const UPDATE_ALL_NOTE = 'update-all requested — new versions activate on window reload';

export function extensionsRoutes(deps: ExtensionsDeps): Route[] {
  return [
    {
      kind: 'json',
      methods: ['GET'],
      path: '/extensions',
      verb: 'extensions.list',
      handle: async (p: Params) => {
        const id = optionalText(p, 'id');
        if (id !== undefined) return extensionStatus(deps, id, flagParam(p, 'latest'));
        return listExtensions(deps, flagParam(p, 'all'));
      },
    },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/extensions/search',
      verb: 'extensions.search',
      handle: async (p: Params) => {
        const query = requiredText(p, 'query');
        if (query === undefined) return missing('query');
        await deps.executeCommand('workbench.extensions.search', query);
        return { ok: true, query };
      },
    },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/extensions/install',
      verb: 'extensions.install',
      handle: async (p: Params) => {
        const id = requiredText(p, 'id');
        if (id === undefined) return missing('id');
        await deps.executeCommand('workbench.extensions.installExtension', id);
        return { ok: true, id };
      },
    },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/extensions/update',
      verb: 'extensions.update',
      handle: async (p: Params) => {
        const id = optionalText(p, 'id');
        if (id !== undefined) {
          await deps.executeCommand('workbench.extensions.installExtension', id);
          return { ok: true, id, note: UPDATE_ONE_NOTE };
        }
        await deps.executeCommand('workbench.extensions.action.checkForUpdates');
        await deps.executeCommand('workbench.extensions.action.updateAllExtensions');
        return { ok: true, all: true, note: UPDATE_ALL_NOTE };
      },
    },
  ];
}
