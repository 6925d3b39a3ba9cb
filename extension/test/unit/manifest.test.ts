import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { PROPOSAL_SCHEME, REVIEW_ACCEPT_COMMAND, REVIEW_REJECT_COMMAND } from '../../src/ops/ask';
import { healthRoutes } from '../../src/ops/health';
import type { JsonRoute, Route } from '../../src/server/routeTypes';
import { EXTENSION_VERSION } from '../../src/version';
import { CONTRIBUTED_COMMANDS, type CommandDeps } from '../../src/contributedCommands';

// out-tsc/test/unit -> extension/
const root = path.resolve(__dirname, '..', '..', '..');
const manifest = JSON.parse(fs.readFileSync(path.join(root, 'package.json'), 'utf8'));

describe('manifest', () => {
  test('identity and activation', () => {
    assert.equal(manifest.name, 'tovi-vscode');
    assert.equal(manifest.publisher, 'tovi');
    assert.equal(manifest.version, EXTENSION_VERSION);
    assert.deepEqual(manifest.activationEvents, ['*']);
    assert.equal(manifest.main, './out/extension.js');
    assert.deepEqual(manifest.engines, { vscode: '^1.85.0' });
    assert.deepEqual(manifest.extensionKind, ['workspace']);
    assert.deepEqual(manifest.categories, ['Other', 'Themes']);
    assert.deepEqual(manifest.keywords, ['tovi', 'ai', 'claude', 'automation', 'remote', 'docker']);
  });

  test('contributes the commands the extension registers', () => {
    const [palette, review] = [manifest.contributes.commands.slice(0, -2), manifest.contributes.commands.slice(-2)];
    assert.deepEqual(
      palette,
      CONTRIBUTED_COMMANDS.map((c) => ({ command: c.command, title: c.title })),
    );
    assert.equal(CONTRIBUTED_COMMANDS.length, 9);
    // The review buttons live in the proposal diff's title bar only.
    assert.deepEqual(
      review.map((c: { command: string }) => c.command),
      [REVIEW_ACCEPT_COMMAND, REVIEW_REJECT_COMMAND],
    );
    for (const c of review) {
      assert.ok(
        manifest.contributes.menus['editor/title'].some(
          (m: { command: string; when: string }) => m.command === c.command && m.when === `resourceScheme == ${PROPOSAL_SCHEME}`,
        ),
      );
    }
  });

  test('the view container and its two views', () => {
    assert.deepEqual(manifest.contributes.viewsContainers.activitybar, [
      { id: 'tovi', title: 'Tovi', icon: 'media/tovi-icon.svg' },
    ]);
    assert.deepEqual(manifest.contributes.views.tovi, [
      { type: 'webview', id: 'tovi-vscode.sidebar', name: 'Tovi' },
      { id: 'tovi-vscode.contextViewer', name: 'Claude Context' },
    ]);
  });

  test('icon.png is a 128x128 PNG with alpha', () => {
    const png = fs.readFileSync(path.join(root, manifest.icon));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    assert.equal(png.subarray(12, 16).toString(), 'IHDR');
    assert.equal(png.readUInt32BE(16), 128);
    assert.equal(png.readUInt32BE(20), 128);
    assert.equal(png[25], 6, 'RGBA');
  });

  test('the activity-bar icon is a 24x24 single-colour SVG', () => {
    const svg = fs.readFileSync(path.join(root, 'media', 'tovi-icon.svg'), 'utf8');
    assert.match(svg, /width="24" height="24" viewBox="0 0 24 24"/);
    const colours = new Set(svg.match(/#[0-9a-f]{3,6}\b/gi));
    assert.deepEqual([...colours], ['#e6edf3']);
  });
});

test('health answers who serves, where, and the verbs it was given', async () => {
  const verbs = ['open', 'exec.stream', 'extensions.update'];
  const [route] = healthRoutes({ port: () => 8823, portFile: '/h/.local/share/tovi-vscode/port.json', version: '1.1.11', verbs });
  assert.deepEqual(await (route as JsonRoute).handle({}), {
    ok: true,
    extension: 'tovi-vscode',
    version: '1.1.11',
    port: 8823,
    preferredPort: 8821,
    portFile: '/h/.local/share/tovi-vscode/port.json',
    verbs,
  });
});

describe('contributed command actions', () => {
  function deps(picked?: string) {
    const log: string[] = [];
    const route = (path: string): Route => ({
      kind: 'json',
      methods: ['POST'],
      path,
      handle: async (p) => {
        log.push(`${path} ${JSON.stringify(p)}`);
        return { ok: true };
      },
    });
    const d: CommandDeps = {
      routes: ['/open', '/mode/claudecode', '/mode/claudetty', '/mode/tty', '/mode/reset'].map(route),
      executeCommand: async (c) => log.push(`exec ${c}`),
      pickFile: async () => picked,
      showInfoPanel: () => void log.push('info panel'),
      refreshContextViewer: async () => void log.push('refresh viewer'),
    };
    return { d, log };
  }
  const run = async (id: string, picked?: string) => {
    const { d, log } = deps(picked);
    await CONTRIBUTED_COMMANDS.find((c) => c.command === id)!.run(d);
    return log;
  };
  const cases: [string, string[], string?][] = [
    ['tovi-vscode.showPanel', ['info panel']],
    ['tovi-vscode.openFile', ['/open {"path":"/w/a.ts"}'], '/w/a.ts'],
    ['tovi-vscode.openFile', []],
    ['tovi-vscode.modeClaudeCode', ['/mode/claudecode {}']],
    ['tovi-vscode.modeClaudeTty', ['/mode/claudetty {}']],
    ['tovi-vscode.modeTty', ['/mode/tty {}']],
    ['tovi-vscode.modeReset', ['/mode/reset {}']],
    ['tovi-vscode.toggleSidebar', ['exec workbench.action.toggleSidebarVisibility']],
    ['tovi-vscode.togglePanel', ['exec workbench.action.togglePanel']],
    ['tovi-vscode.showContextViewer', ['exec tovi-vscode.contextViewer.focus', 'refresh viewer']],
  ];
  for (const [id, expected, picked] of cases) {
    test(`${id}${picked === undefined && id.endsWith('openFile') ? ' (dialog cancelled)' : ''}`, async () => {
      assert.deepEqual(await run(id, picked), expected);
    });
  }
});
