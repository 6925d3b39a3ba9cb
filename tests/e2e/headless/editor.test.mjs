// Files, modes, layout, commands, notifications, extensions and the
// assistant: each command's request must reach the right editor call.
import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { commandsRun, fileUri, startBridge } from './harness.mjs';

let b;
// What exists as far as the fake editor's /open is concerned.
const EXISTING = [`${process.cwd()}/src/a b.ts`, '/abs/ü.md', '/w/b:3'];
before(async () => {
  b = await startBridge({
    editorControl: { missingCommands: ['no.such.command'], hangingCommands: ['hangs.forever'], existingPaths: EXISTING },
    extensions: { latestVersions: { 'anthropic.claude-code': '2.1.0' } },
    claude: { commands: { claude: '/opt/claude/bin/claude' } },
  });
});
after(() => b.stop());

/** Runs the program and returns what reached the editor. */
function run(args, opts) {
  const mark = b.mark();
  const r = b.run(args, opts);
  return { ...r, calls: b.since(mark) };
}

describe('files', () => {
  // A relative path reaches the editor joined to the program's working directory.
  const cwd = process.cwd();
  const cases = [
    [['open', 'src/a b.ts'], 'vscode.open', `${cwd}/src/a b.ts`, `OK: Opened ${cwd}/src/a b.ts in VS Code tab.`],
    [['open', '/abs/ü.md'], 'vscode.open', '/abs/ü.md', 'OK: Opened /abs/ü.md in VS Code tab.'],
    [['reveal', 'src/'], 'revealInExplorer', `${cwd}/src`, `OK: Revealed ${cwd}/src in VS Code Explorer sidebar.`],
    [['preview', 'README.md'], 'markdown.showPreview', `${cwd}/README.md`, `OK: Opened Markdown preview for ${cwd}/README.md.`],
  ];
  for (const [args, command, path, line] of cases) {
    test(args.join(' '), () => {
      const r = run(args);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `${line}\n`);
      assert.deepEqual(r.calls, [{ fn: 'executeCommand', args: [command, fileUri(path)] }]);
    });
  }

  // The program reads the suffix only when the whole name is not on its disk; /w/… is not.
  const positions = [
    [['open', '/abs/ü.md', '--line', '5', '--column', '3'], 'OK: Opened /abs/ü.md at line 5, column 3 in VS Code tab.', [{ scheme: 'file', path: '/abs/ü.md' }, 4, 2]],
    [['open', '--line=2', '/w/b:3'], 'OK: Opened /w/b:3 at line 2 in VS Code tab.', [{ scheme: 'file', path: '/w/b:3' }, 1, 0]],
  ];
  for (const [args, line, showAt] of positions) {
    test(args.join(' '), () => {
      const r = run(args);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `${line}\n`);
      assert.deepEqual(r.calls, [{ fn: 'showAt', args: showAt }]);
    });
  }

  test('open PATH:LINE:COL of a path with nothing there opens an untitled editor for PATH', () => {
    const r = run(['open', '/w/new file.py:3:1']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Opened a new editor for /w/new file.py in VS Code tab: it does not exist yet, saving creates it.\n');
    assert.deepEqual(r.calls, [{ fn: 'executeCommand', args: ['vscode.open', { scheme: 'untitled', path: '/w/new file.py' }] }]);
  });

  test('an empty path is refused by the extension and nothing is opened', () => {
    const r = run(['open', '']);
    assert.equal(r.status, 1);
    assert.match(r.errText, /missing "path" field/);
    assert.deepEqual(r.calls, []);
  });
});

describe('modes', () => {
  test('mode claudecode strips the workbench, then opens the assistant', () => {
    const r = run(['mode', 'claudecode']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Entered Claude Code-only mode (VS Code panel).\n');
    const commands = commandsRun(r.calls).map((a) => a[0]);
    assert.deepEqual(commands.slice(0, 3), ['workbench.action.closeAllEditors', 'workbench.action.closeSidebar', 'workbench.action.closePanel']);
    assert.equal(commands.at(-1), 'claude-vscode.editor.open');
    assert.ok(r.calls.some((c) => c.fn === 'config.update' && c.args[0] === 'workbench.statusBar.visible' && c.args[1] === false));
  });

  test('mode claudetty types claude into a terminal named Claude', () => {
    const r = run(['mode', 'claudetty']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Entered Claude TTY mode (terminal + claude CLI).\n');
    assert.deepEqual(r.calls.find((c) => c.fn === 'createTerminal').args, ['Claude']);
    assert.equal(r.calls.find((c) => c.fn === 'terminal.sendText').args.at(-1), 'claude');
  });

  test('mode claudetty without the claude command fails with the way to install it, layout untouched', async () => {
    const bare = await startBridge({ editorControl: { missingPrograms: ['claude'] } });
    try {
      const r = bare.run(['mode', 'claudetty']);
      assert.equal(r.status, 1, r.text);
      assert.equal(r.text, '');
      assert.match(r.errText, /^ERROR: VS Code error: Claude Code's command line \(claude\) is not on the PATH of this editor's terminals/);
      assert.match(r.errText, /Hint: npm install -g @anthropic-ai\/claude-code/);
      assert.deepEqual(bare.calls().map((c) => c.fn), ['terminalFindsProgram']);
    } finally {
      await bare.stop();
    }
  });

  const ttyCases = [
    [['mode', 'tty'], 'Terminal', undefined, '(none)'],
    [['mode', 'tty', '-c', 'echo Hello World'], 'echo', 'echo Hello World', 'echo Hello World'],
    [['mode', 'tty', '--command=htop', '--name', 'Monitor'], 'Monitor', 'htop', 'htop'],
    [['mode', 'tty', '-n', 'Top'], 'Top', undefined, '(none)'],
  ];
  for (const [args, name, typed, shown] of ttyCases) {
    test(args.join(' '), () => {
      const r = run(args);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `OK: Entered TTY mode. Command: ${shown}\n`);
      assert.deepEqual(r.calls.find((c) => c.fn === 'createTerminal').args, [name]);
      const sent = r.calls.filter((c) => c.fn === 'terminal.sendText').map((c) => c.args.at(-1));
      assert.deepEqual(sent, typed === undefined ? [] : [typed]);
    });
  }

  test('mode reset shows the status bar and focuses the sidebar', () => {
    const r = run(['mode', 'reset']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Reset VS Code to default layout.\n');
    assert.ok(r.calls.some((c) => c.fn === 'config.update' && c.args[0] === 'workbench.statusBar.visible' && c.args[1] === true));
    assert.equal(commandsRun(r.calls).at(-1)[0], 'workbench.action.focusSideBar');
  });
});

describe('layout commands and reload', () => {
  const cases = [
    ['sidebar', 'show', 'workbench.action.focusSideBar', 'Sidebar shown'],
    ['sidebar', 'hide', 'workbench.action.closeSidebar', 'Sidebar hidden'],
    ['sidebar', 'toggle', 'workbench.action.toggleSidebarVisibility', 'Sidebar toggled'],
    ['panel', 'show', 'workbench.action.focusPanel', 'Panel shown'],
    ['panel', 'hide', 'workbench.action.closePanel', 'Panel hidden'],
    ['panel', 'toggle', 'workbench.action.togglePanel', 'Panel toggled'],
    ['terminal', 'show', 'workbench.action.terminal.focus', 'Terminal shown'],
    ['terminal', 'hide', 'workbench.action.closePanel', 'Terminal hidden with the whole bottom panel'],
    ['terminal', 'toggle', 'workbench.action.terminal.toggleTerminal', 'Terminal toggled'],
    ['terminal', 'new', 'workbench.action.terminal.new', 'New terminal created'],
  ];
  for (const [cmd, action, id, what] of cases) {
    test(`${cmd} ${action}`, () => {
      const r = run([cmd, action]);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `OK: ${what} (${id}).\n`);
      assert.deepEqual(commandsRun(r.calls), [[id]]);
    });
  }

  test('activity-bar show and hide hold their state; toggle flips it', () => {
    // The fake editor starts with the bar visible.
    const steps = [
      ['show', 'OK: Activity bar already visible.\n', 0],
      ['hide', 'OK: Activity bar hidden.\n', 1],
      ['hide', 'OK: Activity bar already hidden.\n', 0],
      ['toggle', 'OK: Activity bar shown.\n', 1],
      ['show', 'OK: Activity bar already visible.\n', 0],
    ];
    for (const [action, text, toggles] of steps) {
      const r = run(['activity-bar', action]);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, text, action);
      assert.equal(commandsRun(r.calls).length, toggles, action);
    }
  });

  test('reload', () => {
    const r = run(['reload']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: VS Code is reloading.\n');
    assert.deepEqual(commandsRun(r.calls), [['workbench.action.reloadWindow']]);
  });
});

describe('command and notify', () => {
  const cases = [
    [['command', 'editor.action.formatDocument'], ['editor.action.formatDocument']],
    [['command', 'my.cmd', '--args', '[1,"x",{"k":null}]'], ['my.cmd', 1, 'x', { k: null }]],
    [['command', 'my.cmd', '--args', '{"a":1}'], ['my.cmd']],
    [['command', 'my.cmd', '--args', '[1,'], ['my.cmd']],
  ];
  for (const [args, expected] of cases) {
    test(args.join(' '), () => {
      const r = run(args);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `OK: Executed VS Code command: ${args[1]}\n`);
      assert.deepEqual(commandsRun(r.calls), [expected]);
    });
  }

  test('a command no extension registers fails with the editor\'s message', () => {
    const r = run(['command', 'no.such.command']);
    assert.equal(r.status, 1);
    assert.match(r.errText, /command 'no\.such\.command' not found/);
  });

  test('a command that hangs gets the "fired" answer after the handler limit', () => {
    const r = run(['command', 'hangs.forever']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Executed VS Code command: hangs.forever\n');
    assert.deepEqual(commandsRun(r.calls), [['hangs.forever']]);
  });

  const levels = [
    [[], 'info', 'showInformationMessage'],
    [['--level', 'warning'], 'warning', 'showWarningMessage'],
    [['--level', 'error'], 'error', 'showErrorMessage'],
    [['--level', 'warn'], 'warn', 'showInformationMessage'],
  ];
  for (const [extra, level, fn] of levels) {
    test(`notify ${extra.join(' ') || '(default level)'}`, () => {
      const r = run(['notify', 'Build done: 3 ✓', ...extra]);
      assert.equal(r.status, 0, r.err);
      assert.equal(r.text, `OK: Showed ${level} notification in VS Code.\n`);
      assert.deepEqual(r.calls, [{ fn, args: ['Build done: 3 ✓'] }]);
    });
  }
});

describe('extensions and the assistant', () => {
  test('extensions search', () => {
    const r = run(['extensions', 'search', 'python']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Opened Extensions sidebar with search "python".\n');
    assert.deepEqual(commandsRun(r.calls), [['workbench.extensions.search', 'python']]);
  });

  test('extensions install', () => {
    const r = run(['extensions', 'install', 'ms-python.python']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Installing extension ms-python.python.\n');
    assert.deepEqual(commandsRun(r.calls), [['workbench.extensions.installExtension', 'ms-python.python']]);
  });

  test('extensions update with and without an id', () => {
    const one = run(['extensions', 'update', 'ms-python.python']);
    assert.equal(one.status, 0, one.err);
    assert.equal(one.text, 'OK: Update requested for ms-python.python. update requested — new version activates on window reload\n');
    assert.deepEqual(commandsRun(one.calls), [['workbench.extensions.installExtension', 'ms-python.python']]);
    const all = run(['extensions', 'update']);
    assert.equal(all.status, 0, all.err);
    assert.equal(all.text, 'OK: Update-all requested. update-all requested — new versions activate on window reload\n');
    assert.deepEqual(commandsRun(all.calls).map((a) => a[0]), [
      'workbench.extensions.action.checkForUpdates',
      'workbench.extensions.action.updateAllExtensions',
    ]);
  });

  test('extensions list, with and without built-ins', () => {
    const r = run(['extensions', 'list']);
    assert.equal(r.status, 0, r.err);
    const list = JSON.parse(r.out);
    assert.equal(list.ai.claude.id, 'anthropic.claude-code');
    assert.ok(list.extensions.every((e) => !e.builtin));
    const all = JSON.parse(run(['extensions', 'list', '--all']).out);
    assert.ok(all.extensions.some((e) => e.builtin));
    assert.equal(all.count, all.extensions.length);
  });

  test('extensions status asks the registry only with --latest', () => {
    const plain = run(['extensions', 'status', 'anthropic.claude-code']);
    assert.equal(plain.status, 0, plain.err);
    assert.equal(JSON.parse(plain.out).latestVersion, null);
    assert.deepEqual(plain.calls, []);
    const latest = run(['extensions', 'status', 'anthropic.claude-code', '--latest']);
    const answer = JSON.parse(latest.out);
    assert.equal(answer.latestVersion, '2.1.0');
    assert.equal(answer.updateAvailable, true);
    assert.deepEqual(latest.calls, [{ fn: 'lookupLatestVersion', args: ['anthropic.claude-code'] }]);
    assert.deepEqual(JSON.parse(run(['extensions', 'status', 'nobody.nothing']).out), { ok: true, id: 'nobody.nothing', found: false });
  });

  test('claude new', () => {
    const r = run(['claude', 'new']);
    assert.equal(r.status, 0, r.err);
    assert.equal(r.text, 'OK: Opened new Claude Code conversation in VS Code.\n');
    assert.deepEqual(commandsRun(r.calls), [['claude-vscode.newConversation']]);
  });

  test('claude context opens the viewer; --json prints the sessions', () => {
    const view = run(['claude', 'context', '--session', 'abc']);
    assert.equal(view.status, 0, view.err);
    assert.equal(view.text, 'OK: Opened Claude Context Viewer in VS Code.\n');
    assert.deepEqual(commandsRun(view.calls), [['tovi-vscode.showContextViewer']]);
    const json = run(['claude', 'context', '--json']);
    assert.equal(json.status, 0, json.err);
    // Whether the assistant is there and has registered sessions, so an empty list explains itself.
    assert.deepEqual(JSON.parse(json.out), {
      ok: true,
      installed: true,
      claudePath: '/opt/claude/bin/claude',
      sessionsFolder: `${b.home}/.claude/sessions`,
      sessionsFolderExists: false,
      sessions: [],
    });
    const one = run(['claude', 'context', '--json', '--session', 'abc']);
    assert.equal(one.status, 1);
    assert.match(one.errText, /no live Claude Code session has the id abc/);
  });
});
