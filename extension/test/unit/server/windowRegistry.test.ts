import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { chooseWindowId, isWindowId, readWindowRecords, WindowRegistration, windowsDir } from '../../../src/server/windowRegistry';
import { tempDir } from '../../leftovers';

function tempData(): { dataDir: string; portFile: string; dir: string } {
  const dataDir = tempDir('tovi-windows-');
  return { dataDir, portFile: path.join(dataDir, 'port.json'), dir: windowsDir(dataDir) };
}

const readJson = (file: string): Record<string, unknown> => JSON.parse(fs.readFileSync(file, 'utf8')) as Record<string, unknown>;

const SECRET = 'ab'.repeat(32);

/** A pid that runs (this test's) and one that does not. */
const ALIVE = process.pid;
const DEAD = 0x7ffffff0;

function entry(dir: string, port: number, id: string, pid: number): void {
  fs.mkdirSync(dir, { recursive: true });
  fs.writeFileSync(path.join(dir, `${port}.json`), JSON.stringify({ id, port, pid, folders: [], focused: false, focusedAt: null }));
}

describe('window id', () => {
  test('keeps the remembered id unless another running host holds it', () => {
    const { dir } = tempData();
    entry(dir, 9001, 'wdead1', DEAD);
    entry(dir, 9002, 'wlive1', ALIVE);
    const cases: [unknown, (id: string) => boolean][] = [
      ['wabcd2', (id) => id === 'wabcd2'],
      ['wdead1', (id) => id === 'wdead1'], // the old host of this window is gone
      ['wlive1', (id) => id !== 'wlive1' && isWindowId(id)], // a second window on the same folder
      [undefined, isWindowId],
      ['not an id', isWindowId],
      [42, isWindowId],
    ];
    for (const [remembered, ok] of cases) {
      const id = chooseWindowId(remembered, dir, ALIVE + 1);
      assert.ok(ok(id), `${String(remembered)} -> ${id}`);
    }
    // Its own earlier entry (same pid) is no claim against it.
    assert.equal(chooseWindowId('wlive1', dir, ALIVE), 'wlive1');
  });

  test('fresh ids are short, printable, never all digits', () => {
    for (let i = 0; i < 50; i++) assert.match(chooseWindowId(undefined, '/nonexistent'), /^w[a-z0-9]{5}$/);
  });
});

describe('window registration', () => {
  test('writes its entry on start, follows focus and folders, claims the port file on focus', () => {
    const { dataDir, portFile, dir } = tempData();
    let clock = Date.parse('2026-12-14T10:00:00.000Z');
    const reg = new WindowRegistration({ dataDir, portFile, id: 'wtest1', version: '9.9.9', folders: ['/a'], focused: false, pid: 4242, now: () => new Date(clock) });
    reg.setFocused(false);
    assert.equal(fs.existsSync(dir), false, 'nothing before the server listens');
    reg.start(8823, SECRET);
    const file = path.join(dir, '8823.json');
    assert.deepEqual(readJson(file), {
      id: 'wtest1',
      port: 8823,
      pid: 4242,
      folders: ['/a'],
      focused: false,
      focusedAt: null,
      startedAt: '2026-12-14T10:00:00.000Z',
      version: '9.9.9',
      secret: SECRET,
    });
    assert.deepEqual([fs.statSync(dir).mode & 0o777, fs.statSync(file).mode & 0o777], [0o700, 0o600], 'it holds the secret');
    assert.equal(fs.existsSync(portFile), false, 'an unfocused window leaves the port file alone');

    clock += 5000;
    reg.setFocused(true);
    assert.equal(readJson(file).focused, true);
    assert.equal(readJson(file).focusedAt, '2026-12-14T10:00:05.000Z');
    assert.deepEqual([readJson(portFile).port, readJson(portFile).pid, readJson(portFile).secret], [8823, 4242, SECRET]);

    clock += 5000;
    reg.setFocused(false);
    assert.deepEqual([readJson(file).focused, readJson(file).focusedAt], [false, '2026-12-14T10:00:05.000Z']);

    reg.setFolders(['/a', '/b']);
    assert.deepEqual(readJson(file).folders, ['/a', '/b']);
    assert.deepEqual(readWindowRecords(dir).map((r) => r.id), ['wtest1']);

    reg.dispose();
    assert.equal(fs.existsSync(file), false);
    reg.setFocused(true);
    assert.equal(fs.existsSync(file), false, 'nothing after stopping');
  });

  test('a focused window claims the port file as soon as it listens', () => {
    const { dataDir, portFile } = tempData();
    const reg = new WindowRegistration({ dataDir, portFile, id: 'wtest2', version: '1', folders: [], focused: true, pid: 77 });
    reg.start(8830, SECRET);
    assert.equal(readJson(portFile).port, 8830);
    assert.equal(typeof readJson(path.join(windowsDir(dataDir), '8830.json')).focusedAt, 'string');
  });

  test('stopping leaves an entry another host has since written', () => {
    const { dataDir, portFile, dir } = tempData();
    const reg = new WindowRegistration({ dataDir, portFile, id: 'wtest3', version: '1', folders: [], focused: false, pid: 11 });
    reg.start(8840, SECRET);
    entry(dir, 8840, 'wother', 12);
    reg.dispose();
    assert.equal(readJson(path.join(dir, '8840.json')).id, 'wother');
  });
});
