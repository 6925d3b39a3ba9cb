// Starts shells through tovi-spawner, a small native process beside the
// extension host (extension/native/spawner.c has the protocol). Node's spawn
// forks the host, which costs more the bigger the host is and stops its only
// thread meanwhile; the spawner's vfork costs the same at any size.
// The shell's output pipes still end in this process: for each run we open
// the spawner's read ends through /proc, so output never passes through it.
// Anything unusual (no binary, no /proc access, the spawner gone) falls back
// to Node's spawn. Pure Node; no editor.
import { spawn, type ChildProcess } from 'node:child_process';
import * as fs from 'node:fs';
import * as net from 'node:net';
import * as os from 'node:os';
import * as path from 'node:path';
import { nodeStarter, signalProcessGroup, type ShellStarter, type StartEvents, type StartRequest } from './execShell';

const ERRNO_NAMES = new Map(Object.entries(os.constants.errno).map(([name, n]) => [n, name]));
const SIGNAL_NAMES = new Map(Object.entries(os.constants.signals).map(([name, n]) => [n, name as NodeJS.Signals]));

/** Restarts after the spawner died; past this, Node's spawn for good. */
const MAX_LAUNCHES = 3;

/** Where the build puts the spawner in an extension folder (the bundle's out/). */
export function spawnerBinary(extensionRoot: string): string {
  return path.join(extensionRoot, 'out', 'tovi-spawner');
}

/** A hex field of the protocol; "-" is the empty string. */
function hexField(text: string): string {
  return text === '' ? '-' : Buffer.from(text, 'utf8').toString('hex');
}

/** NAME=VALUE entries, each ending in NUL, as the spawner hands them to the shell. */
export function envBlock(env: NodeJS.ProcessEnv): string {
  let block = '';
  for (const [name, value] of Object.entries(env)) if (value !== undefined) block += `${name}=${value}\0`;
  return block;
}

/** The request's line, or undefined when a NUL byte would be cut short on the way (Node's spawn refuses those). */
export function runLine(id: number, request: StartRequest): string | undefined {
  const cwd = request.cwd ?? '';
  if (request.command.includes('\0') || cwd.includes('\0')) return undefined;
  for (const [name, value] of Object.entries(request.env)) {
    if (value !== undefined && (name.includes('\0') || String(value).includes('\0'))) return undefined;
  }
  return `run ${id} ${hexField(request.command)} ${hexField(cwd)} ${hexField(envBlock(request.env))}\n`;
}

export type SpawnerLine =
  | { kind: 'hello'; pid: number; pipeFd: number }
  | { kind: 'started'; id: number; pid: number; outFd: number; errFd: number }
  | { kind: 'fail'; id: number; errno: number }
  | { kind: 'exit'; id: number; exitCode: number | null; signal: NodeJS.Signals | null };

const INT = /^\d+$/;

/** One line from the spawner, or undefined when it is not one we know. */
export function parseSpawnerLine(line: string): SpawnerLine | undefined {
  const f = line.split(' ');
  const ints = (from: number, count: number): number[] | undefined => {
    const out = f.slice(from, from + count);
    return out.length === count && out.every((x) => INT.test(x)) ? out.map(Number) : undefined;
  };
  switch (f[0]) {
    case 'hello': {
      const n = f.length === 3 ? ints(1, 2) : undefined;
      return n && { kind: 'hello', pid: n[0], pipeFd: n[1] };
    }
    case 'started': {
      const n = f.length === 5 ? ints(1, 4) : undefined;
      return n && { kind: 'started', id: n[0], pid: n[1], outFd: n[2], errFd: n[3] };
    }
    case 'fail': {
      const n = f.length === 3 ? ints(1, 2) : undefined;
      return n && { kind: 'fail', id: n[0], errno: n[1] };
    }
    case 'exit': {
      if (f.length !== 4 || !INT.test(f[1])) return undefined;
      if (INT.test(f[2]) && f[3] === '-') return { kind: 'exit', id: Number(f[1]), exitCode: Number(f[2]), signal: null };
      if (f[2] === '-' && INT.test(f[3])) {
        const signal = SIGNAL_NAMES.get(Number(f[3]));
        return signal && { kind: 'exit', id: Number(f[1]), exitCode: null, signal };
      }
      return undefined;
    }
    default:
      return undefined;
  }
}

/** The error Node's spawn would have given for this errno. */
export function startError(errno: number): NodeJS.ErrnoException {
  const code = ERRNO_NAMES.get(errno) ?? `E${errno}`;
  return Object.assign(new Error(`spawn /bin/bash ${code}`), { code, errno: -errno, syscall: 'spawn /bin/bash', path: '/bin/bash' });
}

interface Pending {
  events: StartEvents;
  pid?: number;
}

export class SpawnerStarter implements ShellStarter {
  private child: ChildProcess | undefined;
  private spawnerPid = 0;
  private ready = false;
  private launches = 0;
  private off = false;
  private nextId = 1;
  private readonly runs = new Map<number, Pending>();
  private pendingText = '';

  /** `fallback` starts what the spawner cannot (and everything while it starts). */
  constructor(
    private readonly binary: string,
    private readonly fallback: ShellStarter = nodeStarter,
  ) {}

  /** True while shells are started by the spawner. */
  get active(): boolean {
    return this.ready;
  }

  /** Starts the spawner now, so the first run does not wait for it; resolves once it answered or gave up. */
  warmUp(): Promise<boolean> {
    this.launch();
    return new Promise((resolve) => {
      const check = (): void => {
        if (this.ready || this.off || !this.child) resolve(this.ready);
        else setTimeout(check, 5);
      };
      check();
    });
  }

  start(request: StartRequest, events: StartEvents): void {
    const line = this.ready ? runLine(this.nextId, request) : undefined;
    if (!line || !this.child?.stdin) {
      this.launch();
      this.fallback.start(request, events);
      return;
    }
    const id = this.nextId++;
    this.runs.set(id, { events });
    this.holdOpen();
    this.child.stdin.write(line);
  }

  /** Stops the spawner, which stops the shells it started (SIGTERM, then SIGKILL after a second). */
  dispose(): void {
    this.off = true;
    this.child?.stdin?.end();
  }

  private launch(): void {
    if (this.child || this.off) return;
    if (this.launches >= MAX_LAUNCHES) return this.giveUp();
    this.launches++;
    try {
      fs.accessSync(this.binary, fs.constants.X_OK);
    } catch {
      // A package unpacked without file modes.
      try {
        fs.chmodSync(this.binary, 0o755);
      } catch {
        return this.giveUp();
      }
    }
    let child: ChildProcess;
    try {
      // Our pid: the spawner stops its shells when we are gone, even if we died before it could watch.
      child = spawn(this.binary, [String(process.pid)], { stdio: ['pipe', 'pipe', 'ignore'] });
    } catch {
      return this.giveUp();
    }
    this.child = child;
    child.on('error', () => this.lost(child));
    child.on('exit', () => this.lost(child));
    child.stdin?.on('error', () => {});
    child.stdout?.setEncoding('latin1');
    child.stdout?.on('data', (text: string) => this.read(text));
    // An idle spawner must not keep a process alive that is otherwise done.
    child.unref();
    this.letGo();
  }

  private giveUp(): void {
    this.off = true;
    this.ready = false;
  }

  private channels(): Array<net.Socket | undefined> {
    return [this.child?.stdout as net.Socket | undefined, this.child?.stdin as net.Socket | undefined];
  }

  /** Keeps the process alive while runs wait for the spawner's word. */
  private holdOpen(): void {
    if (this.runs.size === 1) for (const s of this.channels()) s?.ref();
  }

  private letGo(): void {
    if (this.runs.size === 0) for (const s of this.channels()) s?.unref();
  }

  private read(text: string): void {
    this.pendingText += text;
    let nl: number;
    while ((nl = this.pendingText.indexOf('\n')) >= 0) {
      const line = this.pendingText.slice(0, nl);
      this.pendingText = this.pendingText.slice(nl + 1);
      const msg = parseSpawnerLine(line);
      if (msg) this.handle(msg);
    }
  }

  private send(line: string): void {
    this.child?.stdin?.write(line);
  }

  private handle(msg: SpawnerLine): void {
    if (msg.kind === 'hello') {
      this.spawnerPid = msg.pid;
      // Reading another process's pipes through /proc needs the same user
      // and a /proc that shows it; find out before any run depends on it.
      try {
        fs.closeSync(fs.openSync(`/proc/${msg.pid}/fd/${msg.pipeFd}`, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK));
        this.ready = true;
      } catch {
        this.giveUp();
        this.child?.kill('SIGKILL');
      }
      return;
    }
    const run = this.runs.get(msg.id);
    if (!run) return;
    if (msg.kind === 'fail') {
      this.runs.delete(msg.id);
      this.letGo();
      run.events.failed(startError(msg.errno));
    } else if (msg.kind === 'started') {
      run.pid = msg.pid;
      const streams: net.Socket[] = [];
      try {
        for (const fd of [msg.outFd, msg.errFd]) streams.push(this.openPipe(fd));
      } catch (err) {
        for (const opened of streams) opened.destroy();
        // The shell runs but we cannot read it: stop it, and start no more this way.
        this.send(`opened ${msg.id}\nrelease ${msg.id}\n`);
        this.runs.delete(msg.id);
        this.letGo();
        signalProcessGroup(msg.pid, 'SIGKILL');
        this.giveUp();
        run.events.failed(err);
        return;
      }
      this.send(`opened ${msg.id}\n`);
      run.events.started({
        pid: msg.pid,
        stdout: streams[0],
        stderr: streams[1],
        release: () => this.send(`release ${msg.id}\n`),
      });
    } else {
      this.runs.delete(msg.id);
      this.letGo();
      run.events.exited(msg.exitCode, msg.signal);
    }
  }

  private openPipe(fd: number): net.Socket {
    const own = fs.openSync(`/proc/${this.spawnerPid}/fd/${fd}`, fs.constants.O_RDONLY | fs.constants.O_NONBLOCK);
    try {
      return new net.Socket({ fd: own, readable: true, writable: false });
    } catch (err) {
      fs.closeSync(own);
      throw err;
    }
  }

  private lost(child: ChildProcess): void {
    if (this.child !== child) return;
    this.child = undefined;
    this.ready = false;
    this.pendingText = '';
    const runs = [...this.runs.values()];
    this.runs.clear();
    for (const run of runs) {
      // Without the spawner nobody learns how these end: stop what runs.
      if (run.pid !== undefined) signalProcessGroup(run.pid, 'SIGKILL');
      run.events.failed(new Error('the process that started the command stopped'));
    }
  }
}
