// Tasks that run as the options say: each ends after its delay with its
// exit code, and the problems it lists appear in the editor when it ends.
import type { CallLog } from './callLog';
import type { Disposable, TaskProblem, TaskRun, TasksDeps, TaskView } from '../../src/ops/tasks';

export interface FakeTask {
  name: string;
  source?: string;
  group?: string | null;
  matchesProblems?: boolean;
  /** Default 0; null: ended without one. */
  exitCode?: number | null;
  /** How long it runs (default 10 ms). */
  delayMs?: number;
  /** Problems its matcher reports when it ends. */
  problems?: TaskProblem[];
  /** Already running when the bridge starts. */
  running?: boolean;
  /** Tasks it runs first; with these it has no process of its own, as a tasks.json task with only dependsOn. */
  dependsOn?: string[];
}

export interface FakeTasksOptions {
  tasks?: FakeTask[];
  /** Problems held before any task runs. */
  problems?: TaskProblem[];
}

export function createFakeTasksDeps(log: CallLog, opts: FakeTasksOptions = {}): TasksDeps {
  const tasks = opts.tasks ?? [];
  const problems = [...(opts.problems ?? [])];
  const running: TaskRun[] = [];
  let nextKey = 1;
  const procListeners = new Set<(run: TaskRun, exitCode: number | null) => void>();
  const endListeners = new Set<(run: TaskRun) => void>();
  const sub = <T>(set: Set<T>, l: T): Disposable => {
    set.add(l);
    return { dispose: () => set.delete(l) };
  };
  const sourceOf = (t: FakeTask): string => t.source ?? 'Workspace';
  for (const t of tasks) if (t.running) running.push({ key: nextKey++, name: t.name, source: sourceOf(t) });
  return {
    fetch: async () =>
      tasks.map((t, id): TaskView => ({ id, name: t.name, source: sourceOf(t), group: t.group ?? null, detail: null, matchesProblems: t.matchesProblems ?? false })),
    running: () => [...running],
    execute: async (id) => {
      const t = tasks[id]!;
      log.record('executeTask', sourceOf(t), t.name);
      const run: TaskRun = { key: nextKey++, name: t.name, source: sourceOf(t) };
      running.push(run);
      setTimeout(() => {
        for (const name of t.dependsOn ?? []) {
          const dep = tasks.find((d) => d.name === name)!;
          const depRun: TaskRun = { key: nextKey++, name: dep.name, source: sourceOf(dep) };
          for (const l of procListeners) l(depRun, dep.exitCode === undefined ? 0 : dep.exitCode);
          for (const l of endListeners) l(depRun);
        }
        running.splice(running.indexOf(run), 1);
        problems.push(...(t.problems ?? []));
        if (t.dependsOn === undefined) for (const l of procListeners) l(run, t.exitCode === undefined ? 0 : t.exitCode);
        for (const l of endListeners) l(run);
      }, t.delayMs ?? 10).unref();
      return run.key;
    },
    onProcessEnd: (l) => sub(procListeners, l),
    onEnd: (l) => sub(endListeners, l),
    problems: () => [...problems],
  };
}
