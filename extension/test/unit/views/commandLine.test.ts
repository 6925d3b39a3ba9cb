import { test } from 'node:test';
import assert from 'node:assert/strict';
import { fillPlaceholders, installsSomething, placeholders, shareQuery, suggestedTheme } from '../../../src/views/commandLine';
import type { ThemeEntry } from '../../../src/ops/settings';
import { shellWord } from '../../../src/ops/shellWord';
import { spawnSync } from 'node:child_process';

test('placeholders are <name> words, each once', () => {
  const cases: [string, string[]][] = [
    ['tovi-vscode open <file>', ['file']],
    ['tovi-vscode preview <file.md>', ['file.md']],
    ['tovi-vscode cp <from> <to> <from>', ['from', 'to']],
    ['tovi-vscode notify hello', []],
    ['echo a < b > c', []],
    ['tovi-vscode queue push login --payload {}', []],
  ];
  for (const [line, want] of cases) assert.deepEqual(placeholders(line), want, line);
});

test('values are put in quoted for the shell', () => {
  const cases: [string, Record<string, string>, string][] = [
    ['tovi-vscode open <file>', { file: 'src/main.py' }, 'tovi-vscode open src/main.py'],
    ['tovi-vscode open <file>', { file: 'my file; rm -rf ~' }, "tovi-vscode open 'my file; rm -rf ~'"],
    ['tovi-vscode open <file>', { file: "it's" }, `tovi-vscode open 'it'\\''s'`],
    ['tovi-vscode open <file>', { file: '$(id)' }, "tovi-vscode open '$(id)'"],
    ['tovi-vscode open <file>', {}, 'tovi-vscode open <file>'],
    // fish reads a backslash inside single quotes; zsh expands a bare =word.
    ['tovi-vscode open <file>', { file: "x\\'; touch /tmp/ran; echo \\" }, `tovi-vscode open 'x'\\\\''\\''; touch /tmp/ran; echo '\\\\''`],
    ['tovi-vscode theme set <theme>', { theme: '=ls' }, "tovi-vscode theme set '=ls'"],
  ];
  for (const [line, values, want] of cases) assert.equal(fillPlaceholders(line, values), want);
});

test('a quoted value is the same one word in sh, bash, zsh and fish', () => {
  const values = ["it's", 'a\\b', "x\\'; touch /tmp/ran; echo \\", '=ls', '~/x', '%self', '$(id) `id` *', 'line\nbreak', 'plain-word'];
  for (const shell of ['sh', 'bash', 'zsh', 'fish']) {
    if (spawnSync('sh', ['-c', `command -v ${shell}`]).status !== 0) continue;
    for (const value of values) {
      const r = spawnSync(shell, ['-c', `printf '%s' ${shellWord(value)}`], { encoding: 'utf8' });
      assert.equal(r.stdout, value, `${shell}: ${JSON.stringify(value)} as ${shellWord(value)}`);
    }
  }
});

test('lines that install something', () => {
  const cases: [string, boolean][] = [
    ['tovi-vscode extensions install ms-python.python', true],
    ['tovi-vscode extensions update anthropic.claude-code', true],
    ['tovi-vscode --window w1 extensions install x.y', true],
    ['tovi-vscode extensions search python', false],
    ['tovi-vscode extensions list', false],
    ['tovi-vscode notify "extensions install"', false],
  ];
  for (const [line, want] of cases) assert.equal(installsSomething(line), want, line);
});

test("share links name the window's folder", () => {
  const cases: [Parameters<typeof shareQuery>, string][] = [
    [[{ mode: 'claudecode' }, '/home/me/project'], '/?mode=claudecode&folder=/home/me/project'],
    [[{ mode: 'tty', cmd: 'echo Hi & bye' }, '/srv/a b'], '/?mode=tty&cmd=echo%20Hi%20%26%20bye&folder=/srv/a%20b'],
    [[{ mode: 'claudetty' }, undefined], '/?mode=claudetty'],
    [[{ mode: 'tty' }, '/w/x&y=1#z'], '/?mode=tty&folder=/w/x%26y%3D1%23z'],
  ];
  for (const [args, want] of cases) assert.equal(shareQuery(...args), want);
});

test('the suggested theme is installed, not the current one, of its kind when possible', () => {
  const t = (label: string, uiTheme: string, id?: string): ThemeEntry => ({ label, uiTheme, extension: 'x', ...(id ? { id } : {}) });
  const themes = [t('Dark Modern', 'vs-dark', 'Default Dark Modern'), t('Light Modern', 'vs', 'Default Light Modern'), t('Monokai', 'vs-dark')];
  const cases: [ThemeEntry[], unknown, string | undefined][] = [
    [themes, 'Default Dark Modern', 'Monokai'],
    [themes, 'Light Modern', 'Dark Modern'],
    [themes, 'Not Installed', 'Dark Modern'],
    [themes, undefined, 'Dark Modern'],
    [[themes[0]], 'Default Dark Modern', undefined],
    [[], 'Anything', undefined],
  ];
  for (const [list, current, want] of cases) assert.equal(suggestedTheme(list, current), want, String(current));
});
