import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';
import { TranscriptWatcher, type WatchFolder } from '../../../src/views/transcriptWatcher';

function fixture(): { claude: string; remove(): void } {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'watch-'));
  const claude = path.join(home, '.claude');
  fs.mkdirSync(path.join(claude, 'sessions'), { recursive: true });
  fs.mkdirSync(path.join(claude, 'projects', '-w-a'), { recursive: true });
  fs.mkdirSync(path.join(claude, 'projects', '-w-b'), { recursive: true });
  fs.writeFileSync(path.join(claude, 'projects', 'stray.txt'), '');
  return { claude, remove: () => fs.rmSync(home, { recursive: true, force: true }) };
}

test('watches the sessions folder and each project folder; one refresh per tick with changes', async () => {
  const f = fixture();
  const changes = new Map<string, () => void>();
  let closed = 0;
  const watch: WatchFolder = (dir, onChange) => {
    if (dir.endsWith('-w-b')) throw new Error('EACCES'); // ignored: that folder goes unwatched
    changes.set(path.basename(dir), onChange);
    return { close: () => closed++ };
  };
  let refreshes = 0;
  const w = new TranscriptWatcher(f.claude, () => refreshes++, { intervalMs: 10, watch });
  try {
    w.start();
    w.start(); // already running: nothing doubles
    assert.deepEqual([...changes.keys()].sort(), ['-w-a', 'sessions']);
    await sleep(40);
    assert.equal(refreshes, 0, 'no change, no refresh');
    changes.get('sessions')?.();
    changes.get('-w-a')?.();
    await sleep(40);
    assert.equal(refreshes, 1);
    w.stop();
    assert.equal(closed, 2);
    changes.get('-w-a')?.();
    await sleep(40);
    assert.equal(refreshes, 1, 'stopped: changes cause no refresh');
  } finally {
    w.stop();
    f.remove();
  }
});

test('with the real file watcher, an appended transcript line triggers a refresh', async () => {
  const f = fixture();
  let refreshes = 0;
  const w = new TranscriptWatcher(f.claude, () => refreshes++, { intervalMs: 20 });
  try {
    w.start();
    fs.appendFileSync(path.join(f.claude, 'projects', '-w-a', 'S.jsonl'), '{}\n');
    for (let i = 0; i < 100 && refreshes === 0; i++) await sleep(20);
    assert.ok(refreshes >= 1);
    w.stop();
  } finally {
    w.stop();
    f.remove();
  }
});

test('a refresh that fails does not stop the watcher', async () => {
  const f = fixture();
  let onChange: (() => void) | undefined;
  let calls = 0;
  const w = new TranscriptWatcher(
    f.claude,
    () => {
      calls++;
      throw new Error('boom');
    },
    { intervalMs: 10, watch: (_d, fn) => ((onChange = fn), { close: () => undefined }) },
  );
  try {
    w.start();
    onChange?.();
    await sleep(30);
    onChange?.();
    await sleep(30);
    assert.equal(calls, 2);
    assert.ok(w.running);
  } finally {
    w.stop();
    f.remove();
  }
});

test('folders that appear after the start are watched at the next tick; removed ones are let go', async () => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'watch-late-'));
  const claude = path.join(home, '.claude');
  const open = new Set<string>();
  const watch: WatchFolder = (dir) => {
    open.add(path.relative(claude, dir));
    return { close: () => open.delete(path.relative(claude, dir)) };
  };
  let refreshes = 0;
  const w = new TranscriptWatcher(claude, () => refreshes++, { intervalMs: 10, watch });
  const settle = () => sleep(50);
  try {
    w.start(); // no ~/.claude at all yet
    await settle();
    assert.deepEqual([...open], []);
    assert.equal(refreshes, 0);

    // The first session of a fresh home: the session file may be written before we watch.
    fs.mkdirSync(path.join(claude, 'sessions'), { recursive: true });
    fs.writeFileSync(path.join(claude, 'sessions', 'live.json'), '{}');
    fs.mkdirSync(path.join(claude, 'projects', '-w-new'), { recursive: true });
    await settle();
    assert.deepEqual([...open].sort(), ['projects/-w-new', 'sessions']);
    assert.equal(refreshes, 1, 'new folders refresh the view once');

    fs.rmSync(path.join(claude, 'projects', '-w-new'), { recursive: true });
    await settle();
    assert.deepEqual([...open], ['sessions']);
    fs.mkdirSync(path.join(claude, 'projects', '-w-new'));
    await settle();
    assert.deepEqual([...open].sort(), ['projects/-w-new', 'sessions'], 'watched again when it comes back');
  } finally {
    w.stop();
    fs.rmSync(home, { recursive: true, force: true });
  }
  assert.deepEqual([...open], []);
});
