// Running the built program against a real editor, and installing it the way a user does.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { REPO_ROOT } from './editor.mjs';

export function toviBinary() {
  return process.env.TOVI_BINARY || path.join(REPO_ROOT, 'build/tovi-vscode');
}

/** The version in the extension's manifest, its one source. */
export const EXTENSION_VERSION = JSON.parse(fs.readFileSync(path.join(REPO_ROOT, 'extension/package.json'), 'utf8')).version;

/** `health`'s answer as text: the version, port and verb count it names, and the verbs listed under it. */
export function parseHealth(text) {
  const m = /extension v(\S+) running on port (\d+) \((\d+) verbs\)\.\n(.*)/.exec(text);
  return m && { version: m[1], port: Number(m[2]), count: Number(m[3]), verbs: m[4].split(', ') };
}

// eslint-disable-next-line no-control-regex
export const stripAnsi = (s) => s.replace(/\x1b\[[0-9;]*m/g, '');

/**
 * Runs the program with the editor's home (so it finds the port file). Resolves with
 * { status, signal, out, err, text (both streams without colours), ms }; never rejects on a
 * non-zero status. onStdout gets chunks as they come (for streamed exec); cwd is the program's
 * working directory (relative paths are resolved against it).
 */
export function runTovi(editor, args, { env = {}, input, timeoutMs = 60000, onStdout, binary = toviBinary(), cwd } = {}) {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const child = spawn(binary, args, { env: editor.env(env), stdio: ['pipe', 'pipe', 'pipe'], ...(cwd ? { cwd } : {}) });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => {
      out += d;
      onStdout?.(d.toString(), Date.now() - t0);
    });
    child.stderr.on('data', (d) => (err += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
    child.once('error', (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.once('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, out, err, text: stripAnsi(out + err), ms: Date.now() - t0 });
    });
    child.stdin.on('error', () => {});
    child.stdin.end(input ?? '');
  });
}

/** Runs the program and parses its standard output as JSON (for commands that print answers). */
export async function toviJson(editor, args, opts) {
  const r = await runTovi(editor, args, opts);
  let json;
  try {
    json = JSON.parse(r.out);
  } catch {
    throw new Error(`tovi-vscode ${args.join(' ')}: not JSON (status ${r.status}):\n${r.out}${r.err}`);
  }
  return { ...r, json };
}

/**
 * Lets the editor's terminals run the program by name. Their shells start from the user's
 * profile (which resets PATH), so the editor's own home gets a ~/.bashrc line, as a user's would.
 */
export function putProgramOnPath(editor, binary = toviBinary()) {
  const dir = path.dirname(path.resolve(binary));
  fs.appendFileSync(path.join(editor.home, '.bashrc'), `export PATH="${dir}:$PATH"\n`);
}

/**
 * The user's way in: `tovi-vscode install` with the window's VSCODE_IPC_HOOK_CLI (and, when
 * given, the wiki stand-in, whose copies it may take), then a window reload so the new extension
 * runs and the patched page loads. Returns { install (the program's result), bridge (the port
 * file record) }.
 */
export async function installAndActivate(editor, wiki, { log = () => {}, binary = toviBinary() } = {}) {
  if (!editor.link?.ours) {
    throw new Error(`the program installs into ${editor.link?.note ?? '/usr/lib/code-server'}, not into this editor`);
  }
  const hook = await editor.ipcHook();
  log(`tovi-vscode install (VSCODE_IPC_HOOK_CLI=${hook})`);
  const install = await runTovi(editor, ['install'], {
    binary,
    timeoutMs: 180000,
    env: { VSCODE_IPC_HOOK_CLI: hook, ...(wiki ? { TOVI_VSCODE_WIKI_URL: wiki.url, SSL_CERT_FILE: wiki.certFile } : {}) },
  });
  if (install.status !== 0) {
    throw new Error(`tovi-vscode install failed with status ${install.status}:\n${install.text}`);
  }
  log('reloading the window');
  const before = editor.extHostPid;
  await editor.reloadWindow();
  const bridge = await editor.waitForBridge({ notPid: before });
  log(`extension listening on 127.0.0.1:${bridge.port}`);
  return { install, bridge };
}

/**
 * A minimal MCP client over `tovi-vscode mcp`'s standard input/output, one
 * JSON message a line; progress notifications are collected in `progress`.
 */
export function startMcp(env, { cwd } = {}) {
  const child = spawn(toviBinary(), ['mcp'], { env, cwd, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  const progress = [];
  let buf = '';
  let next = 1;
  child.stdout.on('data', (d) => {
    buf += d;
    for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
      const msg = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      if (msg.method === 'notifications/progress') progress.push(msg.params);
      else waiting.get(msg.id)?.(msg);
    }
  });
  const send = (m) => child.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', ...m })}\n`);
  const request = (method, params) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      send({ id, method, params });
    });
  return {
    progress,
    request,
    notify: (method, params) => send({ method, params }),
    call: async (name, args, meta) => (await request('tools/call', { name, arguments: args, ...(meta ? { _meta: meta } : {}) })).result,
    stop: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}
