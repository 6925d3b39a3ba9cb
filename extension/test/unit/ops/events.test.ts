import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { EditorEvents, eventsRoutes, type EventKind, type EventPayloads, type EventsDeps } from '../../../src/ops/events';
import type { Params, Result } from '../../../src/server/routeTypes';

/** Listeners the test fires by hand, and a choice kept in memory. */
function fakeEditor(saved?: unknown): { deps: EventsDeps; fire<K extends EventKind>(k: K, p: EventPayloads[K]): void; kept: () => unknown; live: () => string[] } {
  const listeners = new Map<string, (p: unknown) => void>();
  let choice = saved;
  return {
    deps: {
      listen: (kind, emit) => {
        listeners.set(kind, emit as (p: unknown) => void);
        return { dispose: () => listeners.delete(kind) };
      },
      loadChoice: () => choice,
      saveChoice: async (c) => {
        choice = c;
      },
      workspaceFolders: () => ['/w', '/other/'],
    },
    fire: (k, p) => listeners.get(k)?.(p),
    kept: () => choice,
    live: () => [...listeners.keys()].sort(),
  };
}

function setup(saved?: unknown) {
  const editor = fakeEditor(saved);
  const pushed: Params[] = [];
  const events = new EditorEvents(editor.deps, async (p) => {
    pushed.push(p);
    return { ok: true };
  });
  events.restore();
  const route = eventsRoutes(events)[0];
  return { editor, pushed, events, send: (p: Params): Promise<Result> => route.handle(p) };
}

describe('editor events', () => {
  test('off by default; on, off and status by kind; the choice is saved and restored', async () => {
    const s = setup();
    assert.deepEqual((await s.send({})).enabled, []);
    s.editor.fire('save', { path: '/w/a' });
    assert.deepEqual(s.pushed, []);
    assert.deepEqual((await s.send({ action: 'on', kinds: ['save', 'task-end'] })).enabled, ['save', 'task-end']);
    s.editor.fire('save', { path: '/w/a' });
    assert.deepEqual(s.pushed, [{ topic: 'editor', type: 'save', payload: { path: '/w/a' } }]);
    assert.deepEqual((await s.send({ action: 'off', kinds: ['save'] })).enabled, ['task-end']);
    assert.deepEqual(s.editor.live(), ['task-end']);
    assert.deepEqual(s.editor.kept(), { kinds: ['task-end'], allFiles: false });
    // A reload: a new instance over the same saved choice.
    const again = setup(s.editor.kept());
    assert.deepEqual(again.editor.live(), ['task-end']);
    assert.deepEqual((await again.send({ action: 'on' })).enabled, ['save', 'active', 'problems', 'terminal-exit', 'task-end', 'debug', 'terminal-command']);
    assert.deepEqual((await again.send({ action: 'off' })).enabled, []);
  });

  test('problem counts are pushed only when they change', async () => {
    const s = setup(['problems']);
    const counts = (error: number) => ({ error, warning: 0, information: 0, hint: 0 });
    s.editor.fire('problems', { path: '/a', counts: counts(0) });
    s.editor.fire('problems', { path: '/a', counts: counts(2) });
    s.editor.fire('problems', { path: '/a', counts: counts(2) });
    s.editor.fire('problems', { path: '/b', counts: counts(2) });
    s.editor.fire('problems', { path: '/a', counts: counts(0) });
    assert.deepEqual(
      s.pushed.map((p) => [(p.payload as { path: string }).path, (p.payload as { counts: { error: number } }).counts.error]),
      [['/a', 2], ['/b', 2], ['/a', 0]],
    );
  });

  test('bad requests and a damaged saved choice', async () => {
    const s = setup('not a list');
    assert.deepEqual(s.editor.live(), []);
    assert.match(String((await s.send({ action: 'maybe' })).error), /unknown action/);
    assert.match(String((await s.send({ action: 'on', kinds: ['save', 'typing'] })).error), /unknown event kind "typing"/);
    assert.match(String((await s.send({ action: 'on', kinds: 'save' })).error), /must be an array/);
    assert.deepEqual(setup(['save', 'bogus']).editor.live(), ['save']);
    assert.match(String((await s.send({ action: 'off', allFiles: true })).error), /goes with action on/);
  });

  test('saves outside the workspace folders are left out unless allFiles; the choice keeps it', async () => {
    const s = setup();
    const saved = () => s.pushed.map((p) => (p.payload as { path: string }).path);
    await s.send({ action: 'on', kinds: ['save'] });
    for (const path of ['/w/src/a.ts', '/w', '/other/b', '/home/u/.local/share/code-server/User/settings.json', '/wx/c']) {
      s.editor.fire('save', { path });
    }
    assert.deepEqual(saved(), ['/w/src/a.ts', '/w', '/other/b']);
    assert.equal((await s.send({ action: 'on', kinds: ['save'], allFiles: true })).allFiles, true);
    s.editor.fire('save', { path: '/wx/c' });
    assert.deepEqual(saved().at(-1), '/wx/c');
    // Switching on another kind keeps it; a reload restores it.
    assert.equal((await s.send({ action: 'on', kinds: ['active'] })).allFiles, true);
    assert.deepEqual(setup(s.editor.kept()).events.allFilesSaved, true);
    assert.equal((await s.send({ action: 'on', kinds: ['save'] })).allFiles, false);
  });
});
