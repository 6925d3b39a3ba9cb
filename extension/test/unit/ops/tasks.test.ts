import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeTasksDeps, type FakeTasksOptions } from '../../fakes/tasks';
import { chooseTask, isOurTaskEnd, newProblems, tasksRoutes, type TaskProblem, type TaskView } from '../../../src/ops/tasks';
import { call, trace } from './opsHelpers';

const task = (id: number, name: string, source: string): TaskView => ({ id, name, source, group: null, detail: null, matchesProblems: false });

describe('matching', () => {
  const all = [task(0, 'build', 'Workspace'), task(1, 'build', 'npm'), task(2, 'test', 'npm')];
  const cases: [string, number | string][] = [
    ['test', 2],
    ['npm: build', 1],
    ['Workspace: build', 0],
    ['build', '2 tasks are named "build"; name one as "Workspace: build" or "npm: build"'],
    ['lint', 'no task "lint" (see tovi-vscode tasks)'],
  ];
  for (const [typed, expected] of cases) {
    test(`chooseTask ${typed}`, () => {
      const c = chooseTask(all, typed);
      assert.deepEqual('error' in c ? c.error : c.task.id, expected);
    });
  }

  const started = { key: 3, name: 'build', source: 'npm' };
  const ends: [string, { key: number; name: string; source: string }, boolean][] = [
    ['the same execution', { key: 3, name: 'x', source: 'y' }, true],
    ['another object for the same task', { key: 8, name: 'build', source: 'npm' }, true],
    ['a task of the same name from elsewhere', { key: 8, name: 'build', source: 'Workspace' }, false],
    ['another task', { key: 8, name: 'test', source: 'npm' }, false],
  ];
  for (const [name, ended, expected] of ends) test(`isOurTaskEnd: ${name}`, () => assert.equal(isOurTaskEnd(started, ended), expected));

  test('newProblems: only those that were not there before', () => {
    const p = (line: number, message: string): TaskProblem => ({ path: '/w/a.c', line, column: 1, severity: 'error', message, source: 'gcc' });
    assert.deepEqual(newProblems([p(1, 'old')], [p(1, 'old'), p(2, 'new'), p(1, 'other')]), [p(2, 'new'), p(1, 'other')]);
  });
});

function setup(opts: FakeTasksOptions) {
  const log = new CallLog();
  return { log, routes: tasksRoutes(createFakeTasksDeps(log, opts)) };
}

describe('routes', () => {
  const problem: TaskProblem = { path: '/w/a.c', line: 3, column: 5, severity: 'error', message: 'boom', source: 'gcc' };
  const tasks = [
    { name: 'build', group: 'build', matchesProblems: true, exitCode: 2, problems: [problem] },
    { name: 'test', source: 'npm', group: 'test', exitCode: null },
    { name: 'watch', running: true },
    { name: 'slow', delayMs: 60000 },
  ];

  test('tasks: source, group, running', async () => {
    const { routes } = setup({ tasks });
    const r = await call(routes, 'GET', '/tasks');
    assert.deepEqual((r.body['tasks'] as Record<string, unknown>[]).map((t) => [t['source'], t['name'], t['group'], t['running']]), [
      ['Workspace', 'build', 'build', false],
      ['npm', 'test', 'test', false],
      ['Workspace', 'watch', null, true],
      ['Workspace', 'slow', null, false],
    ]);
  });

  test('task run: started, waited for with its exit code and new problems, timed out, refused when running', async () => {
    const { routes, log } = setup({ tasks, problems: [{ ...problem, line: 1, message: 'before' }] });
    const started = await call(routes, 'POST', '/task/run', { name: 'test' });
    assert.equal(started.body['outcome'], 'started');
    const ended = await call(routes, 'POST', '/task/run', { name: 'build', waitSec: 5 });
    assert.deepEqual([ended.body['outcome'], ended.body['exitCode'], ended.body['problems']], ['ended', 2, [problem]]);
    const none = await call(routes, 'POST', '/task/run', { name: 'npm: test', waitSec: 5 });
    assert.deepEqual([none.body['exitCode'], none.body['problems']], [null, []]);
    const slow = await call(routes, 'POST', '/task/run', { name: 'slow', waitSec: 0.05 });
    assert.equal(slow.body['outcome'], 'timeout');
    for (const name of ['watch', 'slow']) {
      const again = await call(routes, 'POST', '/task/run', { name });
      assert.match(again.body['error'] as string, /is already running; not started again/);
    }
    assert.deepEqual(trace(log), ['executeTask "npm" "test"', 'executeTask "Workspace" "build"', 'executeTask "npm" "test"', 'executeTask "Workspace" "slow"']);
  });

  test('a task with only dependsOn ends with its dependencies\' status: the first that failed, else 0', async () => {
    const { routes } = setup({
      tasks: [
        { name: 'lint' },
        { name: 'compile', exitCode: 3 },
        { name: 'unknown', exitCode: null },
        { name: 'all-clean', dependsOn: ['lint'] },
        { name: 'all', dependsOn: ['lint', 'compile'] },
        { name: 'unsure', dependsOn: ['unknown', 'lint'] },
      ],
    });
    const cases: [string, number | null][] = [
      ['all-clean', 0],
      ['all', 3],
      ['unsure', null],
    ];
    for (const [name, exitCode] of cases) {
      const r = await call(routes, 'POST', '/task/run', { name, waitSec: 5 });
      assert.deepEqual([r.body['outcome'], r.body['exitCode']], ['ended', exitCode], name);
    }
  });
});
