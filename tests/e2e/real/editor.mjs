// A real code-server with a workbench open in headless Chromium, so an extension host runs.
// Everything lives in a throw-away folder; stop() puts the machine back as it was found.
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const CODE_SERVER_VERSION = '4.100.3';
export const REPO_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../..');
// Where the program looks for code-server, whatever the machine.
export const SYSTEM_CODE_SERVER = '/usr/lib/code-server';
export const WORKBENCH_PAGE = 'lib/vscode/out/vs/code/browser/workbench/workbench.html';
export const CHROMIUM = process.env.TOVI_CHROMIUM || '/usr/bin/chromium';
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-dev-shm-usage',
];

export function codeServerDir() {
  if (process.env.TOVI_CODE_SERVER_DIR) return process.env.TOVI_CODE_SERVER_DIR;
  const cache = process.env.TOVI_CACHE || path.join(os.homedir(), '.cache/tovi-vscode');
  return path.join(cache, `code-server-${CODE_SERVER_VERSION}`, 'node_modules/code-server');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(what, fn, { timeoutMs = 30000, intervalMs = 200 } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const v = await fn();
      if (v) return v;
    } catch (e) {
      lastError = e;
    }
    if (Date.now() > deadline) {
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${lastError ? `: ${lastError.message}` : ''}`);
    }
    await sleep(intervalMs);
  }
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.once('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

export function portIsFree(port) {
  return new Promise((resolve) => {
    const srv = net.createServer();
    srv.once('error', () => resolve(false));
    srv.listen(port, '127.0.0.1', () => srv.close(() => resolve(true)));
  });
}

/** Occupies a loopback port with a plain server; close() frees it. */
export function holdPort(port) {
  return new Promise((resolve, reject) => {
    const srv = net.createServer((s) => s.destroy());
    srv.once('error', reject);
    srv.listen(port, '127.0.0.1', () => resolve({ port, close: () => new Promise((r) => srv.close(() => r())) }));
  });
}

// ---- processes --------------------------------------------------------------

function readProc(pid, file) {
  try {
    return fs.readFileSync(`/proc/${pid}/${file}`);
  } catch {
    return null;
  }
}

function parentOf(pid) {
  const stat = readProc(pid, 'stat');
  if (!stat) return 0;
  const text = stat.toString();
  // The command name may hold spaces and parentheses: fields start after the last ')'.
  const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return Number(rest[1]);
}

/** Process ids below root (children, grandchildren...). */
export function descendants(root) {
  const pids = fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);
  const parent = new Map(pids.map((p) => [p, parentOf(p)]));
  const out = [];
  for (const p of pids) {
    for (let q = parent.get(p); q; q = parent.get(q)) {
      if (q === root) {
        out.push(p);
        break;
      }
      if (!parent.has(q)) break;
    }
  }
  return out;
}

export function cmdline(pid) {
  const b = readProc(pid, 'cmdline');
  return b ? b.toString().split('\0').filter(Boolean) : [];
}

export function environ(pid) {
  const b = readProc(pid, 'environ');
  const env = {};
  if (!b) return env;
  for (const kv of b.toString().split('\0')) {
    const i = kv.indexOf('=');
    if (i > 0) env[kv.slice(0, i)] = kv.slice(i + 1);
  }
  return env;
}

/** Paths of the unix sockets a process holds open (listening ones carry their path). */
export function unixSocketsOf(pid) {
  let fds = [];
  try {
    fds = fs.readdirSync(`/proc/${pid}/fd`);
  } catch {
    return [];
  }
  const inodes = new Set();
  for (const fd of fds) {
    try {
      const l = fs.readlinkSync(`/proc/${pid}/fd/${fd}`);
      if (l.startsWith('socket:[')) inodes.add(l.slice(8, -1));
    } catch {
      /* closed meanwhile */
    }
  }
  const out = [];
  for (const line of fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f.length >= 8 && inodes.has(f[6])) out.push(f[7]);
  }
  return out;
}

// ---- the link under /usr/lib ------------------------------------------------

/** Runs a file change, through `sudo -n` when this user may not make it (a non-root CI user). */
export function asRoot(change, command) {
  try {
    change();
  } catch (e) {
    if (e.code !== 'EACCES' && e.code !== 'EPERM') throw e;
    const r = spawnSync('sudo', ['-n', ...command], { encoding: 'utf8' });
    if (r.status !== 0) throw new Error(`${command.join(' ')}: ${e.message}; sudo -n: ${r.stderr || r.error?.message}`);
  }
}

/**
 * Makes SYSTEM_CODE_SERVER reach pkgDir. A link is made only where nothing is; it is removed
 * again by release(). Something else already there is left alone and reported (the program's
 * install then goes to that code-server, not ours).
 */
export function linkSystemCodeServer(pkgDir) {
  let existing = null;
  try {
    existing = fs.lstatSync(SYSTEM_CODE_SERVER);
  } catch {
    existing = null;
  }
  const target = existing?.isSymbolicLink() ? fs.readlinkSync(SYSTEM_CODE_SERVER) : null;
  // A link to our own cache is one an earlier run could not remove (killed): adopt it.
  if (!existing || (target !== null && path.resolve(target) === path.resolve(pkgDir))) {
    if (!existing) asRoot(() => fs.symlinkSync(pkgDir, SYSTEM_CODE_SERVER), ['ln', '-s', pkgDir, SYSTEM_CODE_SERVER]);
    return {
      created: true,
      ours: true,
      release() {
        try {
          if (fs.lstatSync(SYSTEM_CODE_SERVER).isSymbolicLink() && fs.readlinkSync(SYSTEM_CODE_SERVER) === pkgDir) {
            asRoot(() => fs.unlinkSync(SYSTEM_CODE_SERVER), ['rm', '-f', SYSTEM_CODE_SERVER]);
          }
        } catch {
          /* already gone */
        }
      },
    };
  }
  return {
    created: false,
    ours: false,
    note: `${SYSTEM_CODE_SERVER} already exists${target ? ` (-> ${target})` : ''}; left as found`,
    release() {},
  };
}

/** Puts the shipped workbench page back (the program's install patches it through the link). */
export function restoreWorkbenchPage(pkgDir) {
  const page = path.join(pkgDir, WORKBENCH_PAGE);
  if (fs.existsSync(`${page}.orig`)) fs.copyFileSync(`${page}.orig`, page);
}

// ---- the editor -------------------------------------------------------------

const live = new Set();
let exitHookInstalled = false;
function installExitHook() {
  if (exitHookInstalled) return;
  exitHookInstalled = true;
  // Last resort when a run dies without stop(): no stray servers, no link left behind.
  process.on('exit', () => {
    for (const ed of live) ed.stopNow();
  });
  for (const [sig, n] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
    process.on(sig, () => {
      // A caller with its own handler (a graceful stop) takes over.
      if (process.listenerCount(sig) > 1) return;
      for (const ed of live) ed.stopNow();
      process.exit(128 + n);
    });
  }
}

export class Editor {
  /**
   * opts: pkgDir, port, root (throw-away folder), settings (extra user settings),
   * env (extra environment for code-server), files ({relative path: text} put in the workspace),
   * vsix (installed before the start, without a window), log (function for progress lines),
   * linkSystem (default true)
   */
  static async start(opts = {}) {
    const ed = new Editor(opts);
    live.add(ed);
    installExitHook();
    try {
      await ed.#start();
    } catch (e) {
      await ed.stop();
      e.message += ed.logTail();
      throw e;
    }
    return ed;
  }

  constructor(opts) {
    this.opts = opts;
    this.pkgDir = opts.pkgDir || codeServerDir();
    this.log = opts.log || (() => {});
    this.root = opts.root || fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-real-'));
    this.home = path.join(this.root, 'home');
    // code-server's default place, so its state file (coder.json) is where the extension looks.
    this.userDataDir = path.join(this.home, '.local/share/code-server');
    this.extensionsDir = path.join(this.root, 'extensions');
    this.workspace = path.join(this.root, 'workspace');
    this.logFile = path.join(this.root, 'code-server.log');
    this.server = null;
    this.browser = null;
    this.page = null;
    this.link = null;
    this.consoleLines = [];
  }

  get settingsFile() {
    return path.join(this.userDataDir, 'User/settings.json');
  }

  get url() {
    return `http://127.0.0.1:${this.port}/?folder=${encodeURIComponent(this.workspace)}`;
  }

  /** Environment for the program and other children: the editor's own home. */
  env(extra = {}) {
    return {
      PATH: process.env.PATH,
      HOME: this.home,
      LANG: 'C.UTF-8',
      ...extra,
    };
  }

  logTail(lines = 40) {
    try {
      const text = fs.readFileSync(this.logFile, 'utf8').trimEnd().split('\n').slice(-lines).join('\n');
      return `\n--- code-server log (${this.logFile}) ---\n${text}`;
    } catch {
      return '';
    }
  }

  async #start() {
    const entry = path.join(this.pkgDir, 'out/node/entry.js');
    if (!fs.existsSync(entry)) {
      throw new Error(`code-server not found at ${this.pkgDir}: run scripts/editor-setup.sh first`);
    }
    for (const d of [this.home, path.dirname(this.settingsFile), this.extensionsDir, this.workspace]) {
      fs.mkdirSync(d, { recursive: true });
    }
    const settings = {
      'security.workspace.trust.enabled': false,
      'workbench.startupEditor': 'none',
      'workbench.tips.enabled': false,
      'extensions.autoCheckUpdates': false,
      'extensions.autoUpdate': false,
      'telemetry.telemetryLevel': 'off',
      'update.mode': 'none',
      // code-server would toast about every port the extension opens.
      'remote.autoForwardPorts': false,
      // The DOM renderer keeps terminal text readable from the page.
      'terminal.integrated.gpuAcceleration': 'off',
      'terminal.integrated.tabs.hideCondition': 'never',
      ...(this.opts.settings || {}),
    };
    fs.writeFileSync(this.settingsFile, JSON.stringify(settings, null, 2) + '\n');
    for (const [rel, text] of Object.entries(this.opts.files || {})) {
      const p = path.join(this.workspace, rel);
      fs.mkdirSync(path.dirname(p), { recursive: true });
      fs.writeFileSync(p, text);
    }

    if (this.opts.linkSystem !== false) {
      this.link = linkSystemCodeServer(this.pkgDir);
      if (!this.link.created) this.log(this.link.note);
      restoreWorkbenchPage(this.pkgDir);
    }
    if (this.opts.vsix) this.installVsixOffline(this.opts.vsix);

    // Sockets older than this are not ours to clean up.
    this.startedAtMs = Date.now() - 1000;
    this.port = this.opts.port || (await freePort());
    this.log(`starting code-server ${CODE_SERVER_VERSION} on 127.0.0.1:${this.port}`);
    const logFd = fs.openSync(this.logFile, 'a');
    const env = { ...this.serverEnv(), ...(this.opts.env || {}) };
    this.server = spawn(
      process.execPath,
      [
        entry,
        '--auth', 'none',
        '--bind-addr', `127.0.0.1:${this.port}`,
        '--user-data-dir', this.userDataDir,
        '--extensions-dir', this.extensionsDir,
        '--disable-telemetry',
        '--disable-update-check',
        '--disable-getting-started-override',
        this.workspace,
      ],
      { env, stdio: ['ignore', logFd, logFd], detached: true },
    );
    fs.closeSync(logFd);
    this.serverExited = new Promise((r) => this.server.once('exit', (code, sig) => r({ code, sig })));
    await waitFor('code-server to answer', async () => {
      if (this.server.exitCode !== null) throw new Error(`code-server exited with ${this.server.exitCode}`);
      const res = await fetch(`http://127.0.0.1:${this.port}/healthz`);
      return res.ok;
    }, { timeoutMs: 30000 });

    this.log('opening the workbench in headless Chromium');
    // Signals are ours to handle: stop() closes the browser with everything else.
    this.browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: [...CHROMIUM_ARGS, ...(this.opts.browserArgs || [])],
      headless: true,
      handleSIGINT: false,
      handleSIGTERM: false,
      handleSIGHUP: false,
    });
    this.context = await this.browser.newContext({ viewport: { width: 1400, height: 900 } });
    await this.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: `http://127.0.0.1:${this.port}`,
    });
    this.page = await this.context.newPage();
    this.page.on('console', (m) => this.consoleLines.push(`${m.type()}: ${m.text()}`));
    await this.page.goto(this.url, { waitUntil: 'domcontentloaded' });
    await this.waitForWorkbench();
    this.extHostPid = await this.waitForExtensionHost();
    this.log(`extension host running (pid ${this.extHostPid})`);
  }

  serverEnv() {
    const env = { ...process.env, HOME: this.home };
    // Per-user state of code-server and the extension must land in the throw-away home.
    for (const k of Object.keys(env)) {
      if (k.startsWith('XDG_') || k.startsWith('VSCODE_') || k === 'TOVI_VSCODE_PORT') delete env[k];
    }
    return env;
  }

  /** Installs a package without a window, as `code-server --install-extension` does. */
  installVsixOffline(vsix) {
    const r = spawnSync(
      process.execPath,
      [path.join(this.pkgDir, 'out/node/entry.js'), '--extensions-dir', this.extensionsDir,
        '--user-data-dir', this.userDataDir, '--install-extension', vsix],
      { env: this.serverEnv(), encoding: 'utf8', timeout: 120000 },
    );
    if (r.status !== 0) throw new Error(`installing ${vsix} failed (${r.status}): ${r.stderr}${r.stdout}`);
  }

  /** Waits until the workbench has restored its layout and reached its last start-up phase. */
  async waitForWorkbench(timeoutMs = 60000) {
    await this.page.waitForSelector('.monaco-workbench .part.activitybar, .monaco-workbench .part.statusbar', {
      timeout: timeoutMs,
      state: 'attached',
    });
    // Settings writes made earlier queue behind the start-up work and may outlast a handler's limit.
    await this.page.waitForFunction(
      () => performance.getEntriesByName('code/LifecyclePhase/Eventually').length > 0,
      null,
      { timeout: timeoutMs, polling: 250 },
    );
  }

  extensionHosts() {
    if (!this.server) return [];
    return descendants(this.server.pid).filter((pid) => cmdline(pid).some((a) => a.includes('extensionHost')));
  }

  /** Waits for an extension host other than `notPid` (a reload starts a fresh one). */
  async waitForExtensionHost({ notPid = 0, timeoutMs = 60000 } = {}) {
    return waitFor('an extension host', () => {
      const hosts = this.extensionHosts().filter((p) => p !== notPid);
      return hosts.length ? hosts[hosts.length - 1] : 0;
    }, { timeoutMs, intervalMs: 250 });
  }

  /**
   * The window's `VSCODE_IPC_HOOK_CLI`, as a terminal or a child of an extension sees it. The
   * extension host sets it in its own environment at run time (not in /proc/<pid>/environ), so
   * it is found as the "vscode-ipc-*.sock" socket that the extension host listens on.
   */
  async ipcHook({ timeoutMs = 20000 } = {}) {
    return waitFor('the extension host\'s CLI socket', () => {
      // The current host first; any live host of this window's server will do.
      const hosts = [this.extHostPid, ...this.extensionHosts().filter((p) => p !== this.extHostPid).reverse()];
      for (const pid of hosts) {
        const hook =
          environ(pid).VSCODE_IPC_HOOK_CLI ||
          unixSocketsOf(pid).find((p) => /\/vscode-ipc-[^/]*\.sock$/.test(p));
        if (hook) return hook;
      }
      return null;
    }, { timeoutMs, intervalMs: 250 });
  }

  portFile() {
    return path.join(this.home, '.local/share/tovi-vscode/port.json');
  }

  readPortFile() {
    try {
      return JSON.parse(fs.readFileSync(this.portFile(), 'utf8'));
    } catch {
      return null;
    }
  }

  /**
   * Waits until an extension host of this editor (other than notPid) has written the port file
   * and answers on it; that host becomes the current one. Around a reload the editor may start
   * more than one host, so the port file, not the process list, says which one serves.
   */
  async waitForBridge({ notPid = 0, timeoutMs = 60000 } = {}) {
    try {
      const rec = await waitFor('the extension to write its port file', async () => {
        const r = this.readPortFile();
        if (!r || r.pid === notPid || !this.extensionHosts().includes(r.pid)) return null;
        const res = await fetch(`http://127.0.0.1:${r.port}/health`);
        return res.ok ? r : null;
      }, { timeoutMs, intervalMs: 300 });
      this.extHostPid = rec.pid;
      return rec;
    } catch (e) {
      const logs = this.consoleLines.filter((l) => l.includes('tovi-vscode') || /error/i.test(l)).slice(-15);
      e.message += `\nport file: ${JSON.stringify(this.readPortFile())}; extension host ${this.extHostPid}; ` +
        `hosts now: ${this.extensionHosts().join(', ')}\n${logs.join('\n')}`;
      throw e;
    }
  }

  /** Reloads the page and waits for the new extension host. */
  async reloadWindow() {
    const old = this.extHostPid;
    await this.page.reload({ waitUntil: 'domcontentloaded' });
    await this.waitForWorkbench();
    this.extHostPid = await this.waitForExtensionHost({ notPid: old });
    return this.extHostPid;
  }

  /**
   * Leaves the workbench as a person closing the tab does (its page unloads, so the editor ends
   * that window's extension host at once), closes the browser, and waits until the hosts that
   * page had are gone: its window is then out of the registry.
   */
  async closeBrowser({ timeoutMs = 30000 } = {}) {
    const hosts = this.extensionHosts();
    try {
      await this.page?.goto('about:blank', { waitUntil: 'load', timeout: 10000 });
    } catch {
      /* closing the browser ends it anyway */
    }
    try {
      await this.browser?.close();
    } catch {
      /* already gone */
    }
    this.browser = null;
    this.context = null;
    this.page = null;
    await waitFor('the closed page\'s extension host to end', () => !hosts.some((p) => this.extensionHosts().includes(p)), {
      timeoutMs,
      intervalMs: 250,
    });
  }

  async screenshot(file) {
    fs.mkdirSync(path.dirname(file), { recursive: true });
    await this.page.screenshot({ path: file });
    return file;
  }

  async stop() {
    live.delete(this);
    try {
      if (this.browser) await this.browser.close();
    } catch {
      /* browser already gone */
    }
    this.browser = null;
    if (this.server && this.server.exitCode === null && this.server.signalCode === null) {
      try {
        process.kill(-this.server.pid, 'SIGTERM');
      } catch {
        /* gone */
      }
      const done = await Promise.race([this.serverExited, sleep(5000).then(() => null)]);
      if (!done) {
        try {
          process.kill(-this.server.pid, 'SIGKILL');
        } catch {
          /* gone */
        }
      }
    }
    this.server = null;
    this.releaseSystem();
    // code-server can exit before its extension hosts have closed their
    // sockets: give them a moment, as for an editor just killed.
    this.removeLeftSockets(3000);
    this.removeRoot();
  }

  removeRoot() {
    if (!this.opts.keep && !this.opts.root) fs.rmSync(this.root, { recursive: true, force: true, maxRetries: 3 });
  }

  /**
   * The editor leaves its CLI and git sockets behind in the temporary folder, and Chromium killed
   * outright the folder of its singleton socket. Removes those of these kinds that appeared after
   * our start and that no live process listens on: ours, once stopped, but never a socket of
   * another editor or browser still running. With `waitMs`, first waits that long at most for
   * sockets still listening to close (processes just killed).
   */
  removeLeftSockets(waitMs = 0) {
    if (!this.startedAtMs) return [];
    const dir = os.tmpdir();
    const until = Date.now() + waitMs;
    for (;;) {
      let listening;
      try {
        listening = new Set(
          fs.readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1)
            .map((l) => l.trim().split(/\s+/)[7]).filter(Boolean),
        );
      } catch {
        return [];
      }
      const left = [];
      let busy = false;
      for (const name of fs.readdirSync(dir)) {
        const p = path.join(dir, name);
        const editorSocket = /^vscode-(ipc|git)-.*\.sock$/.test(name);
        if (!editorSocket && !/^\.?org\.chromium\.Chromium\./.test(name)) continue;
        try {
          const st = fs.lstatSync(p);
          if (st.ctimeMs < this.startedAtMs || !(editorSocket ? st.isSocket() : st.isDirectory())) continue;
          if (listening.has(editorSocket ? p : path.join(p, 'SingletonSocket'))) busy = true;
          else left.push(p);
        } catch {
          /* gone meanwhile */
        }
      }
      if (!busy || Date.now() >= until) {
        for (const p of left) fs.rmSync(p, { recursive: true, force: true });
        return left;
      }
      Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, 50);
    }
  }

  /** Synchronous cleanup for process exit. */
  stopNow() {
    live.delete(this);
    if (this.server) {
      try {
        process.kill(-this.server.pid, 'SIGKILL');
      } catch {
        /* gone */
      }
    }
    this.releaseSystem();
    // The editor just killed still holds its sockets for a moment.
    this.removeLeftSockets(2000);
    this.removeRoot();
  }

  releaseSystem() {
    if (this.link) {
      if (this.link.created) restoreWorkbenchPage(this.pkgDir);
      this.link.release();
      this.link = null;
    }
  }
}
