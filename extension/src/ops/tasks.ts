// The workspace's tasks (tasks.json, npm scripts, what extensions provide):
// listing them, starting one, and waiting for its exit status and the
// problems its problem matcher reported.
import type { JsonRoute, Params, RequestContext, Result } from '../server/routeTypes';
import { missing, numberParam, requiredText } from '../server/params';

export interface TaskView {
  /** Index in the last fetch: what execute() takes. */
  id: number;
  name: string;
  /** "Workspace", "npm", … as the editor names it. */
  source: string;
  /** "build", "test", … or null. */
  group: string | null;
  detail: string | null;
  /** Whether it has a problem matcher: then its problems are reported. */
  matchesProblems: boolean;
}

/** An execution as the events name it: its key and its task. */
export interface TaskRun {
  key: number;
  name: string;
  source: string;
}

export interface TaskProblem {
  path: string;
  line: number;
  column: number;
  severity: string;
  message: string;
  source: string | null;
}

export interface Disposable {
  dispose(): void;
}

export interface TasksDeps {
  fetch(): Promise<TaskView[]>;
  /** What runs now. */
  running(): TaskRun[];
  /** Starts a task of the last fetch; the key of its execution. */
  execute(id: number): Promise<number>;
  /** A task's process ended (exitCode null when the editor knows none). */
  onProcessEnd(listener: (run: TaskRun, exitCode: number | null) => void): Disposable;
  /** A task ended (after its process, and its problem matcher's last report). */
  onEnd(listener: (run: TaskRun) => void): Disposable;
  /** Every problem the editor holds now. */
  problems(): TaskProblem[];
}

export const MAX_WAIT_SEC = 86400;
/** After the process ends, how long the task's own end (and its matcher's problems) may take. */
const END_SETTLE_MS = 1500;

/** "source: name", as the editor's task picker labels it. */
export function taskLabel(t: { name: string; source: string }): string {
  return `${t.source}: ${t.name}`;
}

/** The task NAME names: its name, or its "source: name" label. */
export function chooseTask(all: TaskView[], typed: string): { task: TaskView } | { error: string } {
  const byLabel = all.filter((t) => taskLabel(t) === typed);
  if (byLabel.length === 1) return { task: byLabel[0]! };
  const named = all.filter((t) => t.name === typed);
  if (named.length === 1) return { task: named[0]! };
  if (named.length > 1) return { error: `${named.length} tasks are named ${JSON.stringify(typed)}; name one as ${named.map((t) => JSON.stringify(taskLabel(t))).join(' or ')}` };
  return { error: `no task ${JSON.stringify(typed)} (see tovi-vscode tasks)` };
}

/**
 * Whether an end belongs to the run we started: the same execution, or,
 * when the editor hands out another object for it, the same task (a
 * second run of a running task is never started, so there is no other).
 */
export function isOurTaskEnd(started: TaskRun, ended: TaskRun): boolean {
  return started.key === ended.key || (started.name === ended.name && started.source === ended.source);
}

const problemKey = (p: TaskProblem): string => JSON.stringify([p.path, p.line, p.column, p.severity, p.message, p.source]);

/** Problems in `after` that were not in `before`. */
export function newProblems(before: TaskProblem[], after: TaskProblem[]): TaskProblem[] {
  const had = new Set(before.map(problemKey));
  return after.filter((p) => !had.has(problemKey(p)));
}

async function listTasks(deps: TasksDeps): Promise<Result> {
  const all = await deps.fetch();
  const running = deps.running();
  return {
    ok: true,
    tasks: all.map((t) => ({
      name: t.name,
      source: t.source,
      group: t.group,
      detail: t.detail,
      running: running.some((r) => r.name === t.name && r.source === t.source),
    })),
  };
}

type Ended = { exitCode: number | null } | 'timeout';

/** Collects the ends from before the task starts: a quick one may end before execute() returns. */
class EndWatch {
  private readonly processEnds: { run: TaskRun; exitCode: number | null }[] = [];
  private readonly ends: TaskRun[] = [];
  private wake: () => void = () => undefined;
  private readonly subs: Disposable[];

  constructor(deps: TasksDeps) {
    this.subs = [
      deps.onProcessEnd((run, exitCode) => {
        this.processEnds.push({ run, exitCode });
        this.wake();
      }),
      deps.onEnd((run) => {
        this.ends.push(run);
        this.wake();
      }),
    ];
  }

  /** The exit status of `started`, once its task has ended (or its process, and a moment passed). */
  async wait(started: TaskRun, waitMs: number, gone?: AbortSignal): Promise<Ended> {
    const deadline = Date.now() + waitMs;
    let processEndAt: number | undefined;
    for (;;) {
      const proc = this.processEnds.find((e) => isOurTaskEnd(started, e.run));
      if (proc !== undefined) processEndAt ??= Date.now();
      const ended = this.ends.some((e) => isOurTaskEnd(started, e));
      if (ended || (processEndAt !== undefined && Date.now() - processEndAt >= END_SETTLE_MS)) {
        return { exitCode: proc !== undefined ? proc.exitCode : this.dependenciesStatus(started) };
      }
      const left = Math.min(deadline, processEndAt === undefined ? deadline : processEndAt + END_SETTLE_MS) - Date.now();
      if (Date.now() >= deadline || gone?.aborted) return 'timeout';
      await new Promise<void>((resolve) => {
        const timer = setTimeout(resolve, Math.max(0, left));
        const onGone = (): void => resolve();
        gone?.addEventListener('abort', onGone, { once: true });
        this.wake = () => {
          clearTimeout(timer);
          gone?.removeEventListener('abort', onGone);
          resolve();
        };
      });
    }
  }

  /**
   * A task with no process of its own (tasks.json's dependsOn alone) ends
   * with the status of the tasks it ran: the first that failed or gave
   * none, else 0; null when no process ended meanwhile.
   */
  private dependenciesStatus(started: TaskRun): number | null {
    const others = this.processEnds.filter((e) => !isOurTaskEnd(started, e.run));
    if (others.length === 0) return null;
    const failed = others.find((e) => e.exitCode !== 0);
    return failed === undefined ? 0 : failed.exitCode;
  }

  dispose(): void {
    for (const s of this.subs) s.dispose();
  }
}

async function runTask(p: Params, deps: TasksDeps, gone?: AbortSignal): Promise<Result> {
  const typed = requiredText(p, 'name');
  if (typed === undefined) return missing('name');
  const chosen = chooseTask(await deps.fetch(), typed);
  if ('error' in chosen) return chosen;
  const { task } = chosen;
  const about = { name: task.name, source: task.source };
  if (deps.running().some((r) => r.name === task.name && r.source === task.source)) {
    return { error: `task ${JSON.stringify(taskLabel(task))} is already running; not started again` };
  }
  const wait = p['waitSec'] === undefined ? undefined : numberParam(p, 'waitSec', MAX_WAIT_SEC, 0, MAX_WAIT_SEC);
  const before = wait !== undefined && task.matchesProblems ? deps.problems() : [];
  const watch = new EndWatch(deps);
  try {
    const key = await deps.execute(task.id);
    if (wait === undefined) return { ok: true, outcome: 'started', task: about };
    const ended = await watch.wait({ key, ...about }, wait * 1000, gone);
    if (ended === 'timeout') return { ok: true, outcome: 'timeout', task: about };
    const problems = task.matchesProblems ? newProblems(before, deps.problems()) : [];
    return { ok: true, outcome: 'ended', task: about, exitCode: ended.exitCode, problems };
  } finally {
    watch.dispose();
  }
}

export function tasksRoutes(deps: TasksDeps): JsonRoute[] {
  return [
    // Fetching asks every task provider (npm reads package.json files): more than an ordinary request.
    { kind: 'json', methods: ['GET'], path: '/tasks', verb: 'tasks', timeoutMs: () => 20000, handle: () => listTasks(deps) },
    {
      kind: 'json',
      methods: ['POST'],
      path: '/task/run',
      verb: 'task.run',
      timeoutMs: (p) => (numberParam(p, 'waitSec', 0, 0, MAX_WAIT_SEC) + 30) * 1000,
      handle: (p, r?: RequestContext) => runTask(p, deps, r?.clientGone),
    },
  ];
}
