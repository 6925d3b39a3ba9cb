// The tasks behind `tasks` and `task run`: the editor's task providers,
// executions and their ends, and the problems the editor holds.
import * as vscode from 'vscode';
import type { TaskProblem, TaskRun, TasksDeps, TaskView } from '../ops/tasks';

const SEVERITIES = ['error', 'warning', 'info', 'hint'];

function groupOf(t: vscode.Task): string | null {
  const g = t.group;
  if (g === undefined) return null;
  return g.id.split('.').pop() ?? g.id;
}

export function createTasksDeps(): TasksDeps {
  let fetched: vscode.Task[] = [];
  const keys = new WeakMap<vscode.TaskExecution, number>();
  let next = 1;
  const keyOf = (e: vscode.TaskExecution): number => {
    let k = keys.get(e);
    if (k === undefined) {
      k = next++;
      keys.set(e, k);
    }
    return k;
  };
  const runOf = (e: vscode.TaskExecution): TaskRun => ({ key: keyOf(e), name: e.task.name, source: e.task.source });
  return {
    fetch: async () => {
      fetched = await vscode.tasks.fetchTasks();
      return fetched.map(
        (t, id): TaskView => ({
          id,
          name: t.name,
          source: t.source,
          group: groupOf(t),
          detail: t.detail ?? null,
          matchesProblems: t.problemMatchers.length > 0,
        }),
      );
    },
    running: () => vscode.tasks.taskExecutions.map(runOf),
    execute: async (id) => {
      const task = fetched[id];
      if (task === undefined) throw new Error('the task list changed; ask again');
      return keyOf(await vscode.tasks.executeTask(task));
    },
    onProcessEnd: (listener) => vscode.tasks.onDidEndTaskProcess((e) => listener(runOf(e.execution), e.exitCode ?? null)),
    onEnd: (listener) => vscode.tasks.onDidEndTask((e) => listener(runOf(e.execution))),
    problems: () => {
      const out: TaskProblem[] = [];
      for (const [uri, items] of vscode.languages.getDiagnostics()) {
        const path = uri.scheme === 'file' ? uri.fsPath : uri.toString();
        for (const d of items) {
          out.push({
            path,
            line: d.range.start.line + 1,
            column: d.range.start.character + 1,
            severity: SEVERITIES[d.severity] ?? 'error',
            message: d.message,
            source: d.source ?? null,
          });
        }
      }
      return out;
    },
  };
}
