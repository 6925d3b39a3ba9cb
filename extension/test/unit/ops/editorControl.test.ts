import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { CallLog } from '../../fakes/callLog';
import { createFakeEditorControlDeps, type FakeEditorControlOptions } from '../../fakes/editorControl';
import { DEFAULT_SETTINGS, FakeConfigStore } from '../../fakes/settings';
import {
  CLAUDE_CLI_MISSING,
  CLAUDE_MISSING,
  activityBarVisible,
  autoEnterModeFromUrl,
  coderStatePath,
  editorControlRoutes,
  modeFromCoderState,
  ttyTerminalName,
} from '../../../src/ops/editorControl';
import type { Params } from '../../../src/server/routeTypes';
import { tempDir } from '../../leftovers';
import { call, trace } from './opsHelpers';

function setup(opts: FakeEditorControlOptions = {}) {
  const log = new CallLog();
  const store = opts.store ?? new FakeConfigStore();
  const deps = createFakeEditorControlDeps(log, { ...opts, store });
  return { log, store, deps, routes: editorControlRoutes(deps) };
}

const cmd = (id: string) => `executeCommand "${id}"`;
const STRIP_START = [cmd('workbench.action.closeAllEditors'), cmd('workbench.action.closeSidebar')];
const HIDE_BARS_VISIBLE = [
  'config.get "workbench.activityBar.visible"',
  'config.get "workbench.activityBar.location"',
  cmd('workbench.action.toggleActivityBarVisibility'),
  'config.update "workbench.statusBar.visible" false "Global"',
];

describe('file routes', () => {
  const cases: [string, string][] = [
    ['/open', 'vscode.open'],
    ['/reveal', 'revealInExplorer'],
    ['/preview-markdown', 'markdown.showPreview'],
  ];
  for (const [route, command] of cases) {
    test(`${route} runs ${command} with the file URI of the unchanged path`, async () => {
      const { log, routes } = setup({ existingPaths: ['rel/../README.md'] });
      const a = await call(routes, 'POST', route, { path: 'rel/../README.md' });
      assert.deepEqual(a, { status: 200, body: { ok: true, path: 'rel/../README.md' } });
      assert.deepEqual(trace(log), [`${cmd(command)} {"scheme":"file","path":"rel/../README.md"}`]);
    });
  }

  for (const params of [{}, { path: null }, { path: '' }] as Params[]) {
    test(`missing path ${JSON.stringify(params)} is refused and nothing runs`, async () => {
      const { log, routes } = setup();
      assert.deepEqual(await call(routes, 'POST', '/open', params), {
        status: 400,
        body: { error: 'missing "path" field' },
      });
      assert.equal(log.calls.length, 0);
    });
  }
});

describe('/open at a position, and of a path with nothing there', () => {
  const cases: { name: string; params: Params; body: unknown; calls: string[] }[] = [
    {
      name: 'line and column: the cursor there, 0-based for the editor',
      params: { path: '/w/a.c', line: 5, column: 3 },
      body: { ok: true, path: '/w/a.c', line: 5, column: 3 },
      calls: ['showAt {"scheme":"file","path":"/w/a.c"} 4 2'],
    },
    {
      name: 'a line alone starts at its first column; digits as text count',
      params: { path: '/w/a.c', line: '12' },
      body: { ok: true, path: '/w/a.c', line: 12, column: 1 },
      calls: ['showAt {"scheme":"file","path":"/w/a.c"} 11 0'],
    },
    {
      name: 'a missing path opens an untitled document that saving creates',
      params: { path: '/w/new.py', line: 3 },
      body: { ok: true, path: '/w/new.py', untitled: true },
      calls: [`${cmd('vscode.open')} {"scheme":"untitled","path":"/w/new.py"}`],
    },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { log, routes } = setup({ existingPaths: ['/w/a.c'] });
      assert.deepEqual(await call(routes, 'POST', '/open', c.params), { status: 200, body: c.body });
      assert.deepEqual(trace(log), c.calls);
    });
  }

  const refused: [Params, string][] = [
    [{ path: '/w/a.c', line: 0 }, 'line and column start at 1'],
    [{ path: '/w/a.c', line: 2, column: -1 }, 'line and column start at 1'],
    [{ path: '/w/a.c', line: 'x' }, 'line and column start at 1'],
    [{ path: '/w/a.c', column: 2 }, 'a column needs a line'],
  ];
  for (const [params, error] of refused) {
    test(`${JSON.stringify(params)} is refused and nothing opens`, async () => {
      const { log, routes } = setup({ existingPaths: ['/w/a.c'] });
      assert.deepEqual(await call(routes, 'POST', '/open', params), { status: 400, body: { error } });
      assert.equal(log.calls.length, 0);
    });
  }
});

describe('/command', () => {
  const cases: { name: string; params: Params; calls: string[] }[] = [
    { name: 'no args', params: { command: 'workbench.action.togglePanel' }, calls: [cmd('workbench.action.togglePanel')] },
    { name: 'args array spread in order', params: { command: 'x.y', args: [1, 'x'] }, calls: ['executeCommand "x.y" 1 "x"'] },
    { name: 'args object ignored', params: { command: 'x.y', args: { a: 1 } }, calls: [cmd('x.y')] },
    { name: 'args string ignored', params: { command: 'x.y', args: '[1]' }, calls: [cmd('x.y')] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const { log, routes } = setup();
      const a = await call(routes, 'POST', '/command', c.params);
      assert.deepEqual(a, { status: 200, body: { ok: true, command: c.params['command'] } });
      assert.deepEqual(trace(log), c.calls);
    });
  }

  test('missing command is 400; an unregistered command is 500 with the editor message', async () => {
    const { routes } = setup({ missingCommands: ['nope.cmd'] });
    assert.deepEqual(await call(routes, 'POST', '/command', {}), {
      status: 400,
      body: { error: 'missing "command" field' },
    });
    assert.deepEqual(await call(routes, 'POST', '/command', { command: 'nope.cmd' }), {
      status: 500,
      body: { error: "command 'nope.cmd' not found" },
    });
  });
});

describe('/notify', () => {
  const cases: [unknown, string][] = [
    ['warning', 'showWarningMessage'],
    ['error', 'showErrorMessage'],
    ['warn', 'showInformationMessage'],
    ['info', 'showInformationMessage'],
    [undefined, 'showInformationMessage'],
    [7, 'showInformationMessage'],
  ];
  for (const [level, fn] of cases) {
    test(`level ${JSON.stringify(level)} shows ${fn}`, async () => {
      const { log, routes } = setup();
      const a = await call(routes, 'POST', '/notify', { message: 'hi', level });
      assert.deepEqual(a, { status: 200, body: { ok: true } });
      assert.deepEqual(trace(log), [`${fn} "hi"`]);
    });
  }

  test('missing message is refused', async () => {
    const { log, routes } = setup();
    assert.deepEqual((await call(routes, 'POST', '/notify', { level: 'error' })).body, {
      error: 'missing "message" field',
    });
    assert.equal(log.calls.length, 0);
  });
});

describe('modes', () => {
  test('claudecode: panel closed before the bars, then the assistant panel', async () => {
    const { log, routes, store } = setup();
    const a = await call(routes, 'POST', '/mode/claudecode');
    assert.deepEqual(a.body, { ok: true, mode: 'claudecode' });
    assert.deepEqual(trace(log), [
      'commandAvailable "claude-vscode.editor.open"',
      ...STRIP_START,
      cmd('workbench.action.closePanel'),
      ...HIDE_BARS_VISIBLE,
      cmd('claude-vscode.editor.open'),
    ]);
    assert.equal(store.user('workbench.statusBar.visible'), false);
  });

  /** Editors before VS Code 1.89 keep `activityBar.visible`; later ones `activityBar.location`. */
  function barStore(generation: 'old' | 'new', visible: boolean): FakeConfigStore {
    if (generation === 'new') {
      const store = new FakeConfigStore();
      store.setLayer('workbench.activityBar.location', 'globalValue', visible ? 'default' : 'hidden');
      return store;
    }
    const old: Record<string, unknown> = { ...DEFAULT_SETTINGS, 'workbench.activityBar.visible': true };
    delete old['workbench.activityBar.location'];
    const store = new FakeConfigStore(old);
    store.setLayer('workbench.activityBar.visible', 'globalValue', visible);
    return store;
  }
  const toggles = (log: CallLog) =>
    log.named('executeCommand').filter((c) => c.args[0] === 'workbench.action.toggleActivityBarVisibility').length;

  for (const generation of ['old', 'new'] as const) {
    // show and hide promise a state, so they toggle only when the bar differs from it.
    const barCases: [string, boolean, boolean, boolean][] = [
      ['show', true, true, false],
      ['show', false, true, true],
      ['hide', true, false, true],
      ['hide', false, false, false],
      ['toggle', true, false, true],
      ['toggle', false, true, true],
    ];
    for (const [action, before, after, changed] of barCases) {
      test(`/activity-bar ${action} on a ${before ? 'visible' : 'hidden'} bar (${generation} editor)`, async () => {
        const { log, routes, deps } = setup({ store: barStore(generation, before) });
        const a = await call(routes, 'POST', '/activity-bar', { action });
        assert.deepEqual(a, { status: 200, body: { ok: true, visible: after, changed } });
        assert.equal(toggles(log), changed ? 1 : 0);
        assert.equal(activityBarVisible(deps), after);
      });
    }
  }

  for (const params of [{}, { action: 'flip' }] as Params[]) {
    test(`/activity-bar ${JSON.stringify(params)} is refused without touching the bar`, async () => {
      const { log, routes } = setup();
      const a = await call(routes, 'POST', '/activity-bar', params);
      assert.equal(a.status, 400);
      assert.equal(toggles(log), 0);
    });
  }

  for (const generation of ['old', 'new'] as const) {
    test(`claudecode with the activity bar already hidden does not toggle it (${generation} editor)`, async () => {
      const store = barStore(generation, false);
      const { log, routes, deps } = setup({ store });
      await call(routes, 'POST', '/mode/claudecode');
      assert.equal(toggles(log), 0);
      assert.equal(activityBarVisible(deps), false);
    });

    test(`a mode entered twice toggles the bar once; reset brings it back (${generation} editor)`, async () => {
      const store = barStore(generation, true);
      const { log, routes, deps } = setup({ store });
      await call(routes, 'POST', '/mode/claudecode');
      await call(routes, 'POST', '/mode/tty');
      assert.equal(toggles(log), 1);
      assert.equal(activityBarVisible(deps), false);
      await call(routes, 'POST', '/mode/reset');
      assert.equal(toggles(log), 2);
      assert.equal(activityBarVisible(deps), true);
    });
  }

  test('claudetty: bars hidden before the panel closes; claude typed after the pause', async () => {
    const { log, routes } = setup();
    const a = await call(routes, 'POST', '/mode/claudetty');
    assert.deepEqual(a.body, { ok: true, mode: 'claudetty' });
    assert.deepEqual(trace(log), [
      'terminalFindsProgram "claude"',
      ...STRIP_START,
      ...HIDE_BARS_VISIBLE,
      cmd('workbench.action.closePanel'),
      'createTerminal "Claude"',
      'terminal.show "Claude" 1',
      cmd('workbench.action.toggleMaximizedPanel'),
      'sleep 1500',
      'terminal.show "Claude" 1',
      'terminal.sendText "Claude" 1 "claude"',
    ]);
  });

  const ttyCases: { params: Params; name: string; command: string; typed?: string }[] = [
    { params: { command: 'echo Hello World' }, name: 'echo', command: 'echo Hello World', typed: 'echo Hello World' },
    { params: { command: 'htop', name: 'Monitor' }, name: 'Monitor', command: 'htop', typed: 'htop' },
    { params: {}, name: 'Terminal', command: '(none)' },
    { params: { command: '', name: '' }, name: 'Terminal', command: '(none)' },
    { params: { command: ' top' }, name: 'Terminal', command: ' top', typed: ' top' },
    { params: { name: 'Logs' }, name: 'Logs', command: '(none)' },
  ];
  for (const c of ttyCases) {
    test(`tty ${JSON.stringify(c.params)} → terminal "${c.name}"`, async () => {
      const { log, routes } = setup();
      const a = await call(routes, 'POST', '/mode/tty', c.params);
      assert.deepEqual(a.body, { ok: true, mode: 'tty', command: c.command, name: c.name });
      const typing =
        c.typed === undefined
          ? []
          : ['sleep 1500', `terminal.show ${JSON.stringify(c.name)} 1`, `terminal.sendText ${JSON.stringify(c.name)} 1 ${JSON.stringify(c.typed)}`];
      assert.deepEqual(trace(log), [
        ...STRIP_START,
        cmd('workbench.action.closePanel'),
        ...HIDE_BARS_VISIBLE,
        `createTerminal ${JSON.stringify(c.name)}`,
        `terminal.show ${JSON.stringify(c.name)} 1`,
        cmd('workbench.action.toggleMaximizedPanel'),
        ...typing,
      ]);
    });
  }

  test('entering a mode twice makes a second terminal and toggles the maximised panel again', async () => {
    const { log, routes } = setup();
    await call(routes, 'POST', '/mode/tty', { command: 'htop' });
    await call(routes, 'POST', '/mode/tty', { command: 'htop' });
    assert.deepEqual(trace(log, 'terminal.sendText'), ['terminal.sendText "htop" 1 "htop"', 'terminal.sendText "htop" 2 "htop"']);
    assert.equal(log.named('executeCommand').filter((c) => c.args[0] === 'workbench.action.toggleMaximizedPanel').length, 2);
  });

  const resetCases: { barVisible: boolean; calls: string[] }[] = [
    { barVisible: true, calls: ['config.get "workbench.activityBar.location"'] },
    {
      barVisible: false,
      calls: ['config.get "workbench.activityBar.location"', cmd('workbench.action.toggleActivityBarVisibility')],
    },
  ];
  for (const c of resetCases) {
    test(`reset with the activity bar ${c.barVisible ? 'visible' : 'hidden'}`, async () => {
      const store = barStore('new', c.barVisible);
      store.setLayer('workbench.statusBar.visible', 'globalValue', false);
      const { log, routes, deps } = setup({ store });
      assert.deepEqual((await call(routes, 'POST', '/mode/reset')).body, { ok: true, mode: 'reset' });
      assert.deepEqual(trace(log), [
        'config.get "workbench.activityBar.visible"',
        ...c.calls,
        'config.update "workbench.statusBar.visible" true "Global"',
        // The workbench un-maximises the panel when a group activates with the editor area hidden.
        cmd('workbench.action.focusActiveEditorGroup'),
        cmd('workbench.action.focusSideBar'),
      ]);
      assert.equal(log.named('executeCommand').filter((x) => x.args[0] === 'workbench.action.toggleMaximizedPanel').length, 0);
      assert.equal(activityBarVisible(deps), true);
      assert.equal(store.user('workbench.statusBar.visible'), true);
    });
  }

  test('claudecode without the assistant changes nothing and says how to get it', async () => {
    const { log, routes } = setup({ missingCommands: ['claude-vscode.editor.open'] });
    const a = await call(routes, 'POST', '/mode/claudecode');
    assert.deepEqual(a, { status: 400, body: { error: CLAUDE_MISSING } });
    assert.deepEqual(trace(log), ['commandAvailable "claude-vscode.editor.open"']);
    assert.deepEqual(
      CLAUDE_MISSING.split('\n').filter((l) => l.startsWith('Hint: ')),
      ['Hint: tovi-vscode extensions install anthropic.claude-code', 'Hint: tovi-vscode mode reset brings the usual layout back'],
    );
  });

  test('claudetty without the claude command changes nothing and says how to install it', async () => {
    const { log, routes } = setup({ missingPrograms: ['claude'] });
    const a = await call(routes, 'POST', '/mode/claudetty');
    assert.deepEqual(a, { status: 400, body: { error: CLAUDE_CLI_MISSING } });
    assert.deepEqual(trace(log), ['terminalFindsProgram "claude"']);
    assert.match(CLAUDE_CLI_MISSING, /\nHint: npm install -g @anthropic-ai\/claude-code$/);
  });

  test('an assistant that is there but fails leaves the stripped layout with the reset hint', async () => {
    const { log, routes } = setup({ failingCommands: { 'claude-vscode.editor.open': 'panel crashed' } });
    const a = await call(routes, 'POST', '/mode/claudecode');
    assert.deepEqual(a, { status: 500, body: { error: 'panel crashed\nHint: tovi-vscode mode reset brings the usual layout back' } });
    assert.equal(trace(log).at(-1), cmd('claude-vscode.editor.open'));
  });

  test('a failing step answers 500 and skips the rest', async () => {

    const early = setup({ failingCommands: { 'workbench.action.closeSidebar': 'boom' } });
    assert.equal((await call(early.routes, 'POST', '/mode/tty', { command: 'htop' })).status, 500);
    assert.deepEqual(trace(early.log), STRIP_START);
  });
});

describe('mode from the workbench URL', () => {
  test('ttyTerminalName', () => {
    assert.equal(ttyTerminalName('echo Hello World'), 'echo');
    assert.equal(ttyTerminalName(''), 'Terminal');
    assert.equal(ttyTerminalName('htop', 'Monitor'), 'Monitor');
  });

  const cases: [string, unknown][] = [
    ['{"query":{"mode":"claudecode","folder":"/w"}}', { mode: 'claudecode' }],
    ['{"query":{"mode":"claudetty"}}', { mode: 'claudetty' }],
    ['{"query":{"mode":"tty","cmd":"echo Hello World"}}', { mode: 'tty', command: 'echo Hello World' }],
    ['{"query":{"mode":"tty"}}', { mode: 'tty', command: '' }],
    ['{"query":{"mode":"tty","cmd":5}}', { mode: 'tty', command: '' }],
    ['{"query":{"mode":"reset"}}', undefined],
    ['{"query":{"mode":"TTY"}}', undefined],
    ['{"lastVisited":{"url":"/w"}}', undefined],
    ['{"query":null}', undefined],
    ['{"query":"mode=tty"}', undefined],
    ['null', undefined],
    ['[1]', undefined],
    ['{broken', undefined],
    ['', undefined],
  ];
  for (const [text, want] of cases) {
    test(`coder.json ${JSON.stringify(text)}`, () => {
      assert.deepEqual(modeFromCoderState(text), want);
    });
  }

  function homeWith(coderJson?: string): string {
    const home = tempDir('tovi-ops-home-');
    if (coderJson !== undefined) {
      fs.mkdirSync(path.dirname(coderStatePath(home)), { recursive: true });
      fs.writeFileSync(coderStatePath(home), coderJson);
    }
    return home;
  }
  /** Timers the test fires by hand. */
  function manualTimers() {
    const pending: { fn: () => void; ms: number; cleared: boolean }[] = [];
    return {
      pending,
      timers: {
        set: (fn: () => void, ms: number) => {
          const t = { fn, ms, cleared: false };
          pending.push(t);
          return t;
        },
        clear: (h: unknown) => {
          (h as { cleared: boolean }).cleared = true;
        },
      },
      async fireAll() {
        for (const t of pending) if (!t.cleared) t.fn();
        // The fake editor answers at once: the whole sequence settles before the next turn.
        await new Promise((r) => setImmediate(r));
      },
    };
  }

  test('a tty URL opens the terminal 4 s later and types the command', async () => {
    const { log, deps } = setup();
    const home = homeWith('{"query":{"mode":"tty","cmd":"echo Hello World"}}');
    const clock = manualTimers();
    await autoEnterModeFromUrl(deps, { home, timers: clock.timers }).ready;
    assert.deepEqual(clock.pending.map((t) => t.ms), [4000]);
    assert.equal(log.calls.length, 0, 'nothing before the delay');
    await clock.fireAll();
    assert.deepEqual(trace(log, 'createTerminal', 'sleep', 'terminal.sendText'), [
      'createTerminal "echo"',
      'sleep 1500',
      'terminal.sendText "echo" 1 "echo Hello World"',
    ]);
  });

  test('claudecode URL enters the assistant-panel mode; a failure goes nowhere', async () => {
    const { log, deps } = setup({ failingCommands: { 'claude-vscode.editor.open': 'no panel' } });
    const home = homeWith('{"query":{"mode":"claudecode"}}');
    const clock = manualTimers();
    await autoEnterModeFromUrl(deps, { home, timers: clock.timers }).ready;
    await clock.fireAll();
    assert.equal(trace(log).at(-1), cmd('claude-vscode.editor.open'));
  });

  test('reset, a missing file or a broken file schedule nothing', async () => {
    for (const content of ['{"query":{"mode":"reset"}}', undefined, '{not json']) {
      const { log, deps } = setup();
      const home = homeWith(content);
      const clock = manualTimers();
      await autoEnterModeFromUrl(deps, { home, timers: clock.timers }).ready;
      assert.equal(clock.pending.length, 0, String(content));
      assert.equal(log.calls.length, 0);
    }
  });

  test('dispose cancels a scheduled mode', async () => {
    const { log, deps } = setup();
    const home = homeWith('{"query":{"mode":"claudetty"}}');
    const clock = manualTimers();
    const auto = autoEnterModeFromUrl(deps, { home, timers: clock.timers });
    await auto.ready;
    auto.dispose();
    await clock.fireAll();
    assert.equal(log.calls.length, 0);
  });
});
