import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { claimPort, portClaimArgs, portRecord, removePortFile, writePortFile } from '../../../src/server/portFile';
import { bridgeFiles, prepareDataFolders, windowsDir, writeWholeFile, writeWholeFileSync } from '../../../src/server/files';

const made: string[] = [];
const tmp = (): string => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'portfile-test-'));
  made.push(dir);
  return dir;
};
process.on('exit', () => made.forEach((d) => fs.rmSync(d, { recursive: true, force: true })));

describe('port file', () => {
  test('paths hang from the home folder', () => {
    assert.deepEqual(bridgeFiles('/home/u'), {
      dataDir: '/home/u/.local/share/tovi-vscode',
      portFile: '/home/u/.local/share/tovi-vscode/port.json',
      queueFile: '/home/u/.local/share/tovi-vscode/queue.json',
    });
  });

  test('written whole and compact, creating the folders', () => {
    const file = bridgeFiles(tmp()).portFile;
    const record = portRecord(8823, '1.1.11', 'ab'.repeat(32), 4242, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    assert.equal(writePortFile(file, record), true);
    assert.equal(
      fs.readFileSync(file, 'utf8'),
      `{"port":8823,"preferredPort":8821,"pid":4242,"version":"1.1.11","startedAt":"2026-01-02T03:04:05.006Z","secret":"${'ab'.repeat(32)}"}`,
    );
  });

  test('a write that cannot happen is swallowed', () => {
    const dir = tmp();
    fs.writeFileSync(path.join(dir, 'file'), '');
    assert.equal(writePortFile(path.join(dir, 'file', 'port.json'), portRecord(1, 'v', 's')), false);
  });

  const removal: [string, string | null, boolean][] = [
    ['our pid: removed', JSON.stringify(portRecord(8821, 'v', 's', 100)), false],
    ['another host\'s pid: kept', JSON.stringify(portRecord(8821, 'v', 's', 101)), true],
    ['unparsable: kept', '{', true],
    ['pid as text: kept', '{"pid":"100"}', true],
    ['null: kept', 'null', true],
  ];
  for (const [name, content, remains] of removal) {
    test(`removal, ${name}`, () => {
      const file = path.join(tmp(), 'port.json');
      if (content !== null) fs.writeFileSync(file, content);
      removePortFile(file, 100);
      assert.equal(fs.existsSync(file), remains);
    });
  }

  test('removing a missing file is quiet', () => {
    assert.doesNotThrow(() => removePortFile(path.join(tmp(), 'nope.json'), 1));
  });
});

describe('whole-file writes', () => {
  test('replace the old content and leave no temporary file', () => {
    const dir = tmp();
    const file = path.join(dir, 'a.json');
    writeWholeFileSync(file, 'one');
    writeWholeFileSync(file, 'two');
    assert.equal(fs.readFileSync(file, 'utf8'), 'two');
    assert.deepEqual(fs.readdirSync(dir), ['a.json']);
  });
});

describe('private folders and files', () => {
  const modeOf = (p: string): number => fs.statSync(p).mode & 0o777;

  /** Runs `fn` under `mask`, as a host started with an odd umask would. */
  function underUmask<T>(mask: number, fn: () => T): T {
    const old = process.umask(mask);
    try {
      return fn();
    } finally {
      process.umask(old);
    }
  }

  test('a fresh home: both folders made 0700 whatever the umask', () => {
    for (const mask of [0o022, 0o000, 0o277]) {
      const files = bridgeFiles(tmp());
      assert.equal(underUmask(mask, () => prepareDataFolders(files)), null);
      assert.deepEqual([modeOf(files.dataDir), modeOf(windowsDir(files.dataDir))], [0o700, 0o700], `umask ${mask.toString(8)}`);
    }
  });

  test('folders and files an older version left open are narrowed', () => {
    const files = bridgeFiles(tmp());
    fs.mkdirSync(windowsDir(files.dataDir), { recursive: true, mode: 0o755 });
    fs.chmodSync(files.dataDir, 0o755);
    fs.chmodSync(windowsDir(files.dataDir), 0o777);
    const entry = path.join(windowsDir(files.dataDir), '8821.json');
    for (const f of [files.portFile, files.queueFile, entry]) fs.writeFileSync(f, '{}', { mode: 0o644 });
    assert.equal(prepareDataFolders(files), null);
    assert.deepEqual(
      [files.dataDir, windowsDir(files.dataDir), files.portFile, files.queueFile, entry].map(modeOf),
      [0o700, 0o700, 0o600, 0o600, 0o600],
    );
  });

  test('every side file is 0600 from its first byte, whichever way it is written', async () => {
    const dir = tmp();
    await underUmask(0, async () => {
      writeWholeFileSync(path.join(dir, 'sync.json'), '{}');
      await writeWholeFile(path.join(dir, 'small.json'), [Buffer.from('{}')], 1024);
      await writeWholeFile(path.join(dir, 'large.json'), [Buffer.alloc(4096)], 0);
      // A missing folder is made on the way, private too.
      writeWholeFileSync(path.join(dir, 'made', 'x.json'), '{}');
    });
    assert.deepEqual(['sync.json', 'small.json', 'large.json', 'made/x.json'].map((f) => modeOf(path.join(dir, f))), [0o600, 0o600, 0o600, 0o600]);
    assert.equal(modeOf(path.join(dir, 'made')), 0o700);
  });

  /** A data folder that must be refused: nothing is written into it, nothing changes there. */
  function assertRefused(home: string, target: string, why: RegExp): void {
    const files = bridgeFiles(home);
    const before = fs.readdirSync(target);
    const modeBefore = modeOf(target);
    assert.match(String(prepareDataFolders(files)), why);
    assert.equal(writePortFile(files.portFile, portRecord(1, 'v', 's')), false);
    assert.throws(() => writeWholeFileSync(files.queueFile, '[]'), why);
    assert.deepEqual([fs.readdirSync(target), modeOf(target)], [before, modeBefore]);
  }

  test('a data folder that is a symbolic link is refused', () => {
    const home = tmp();
    const elsewhere = tmp();
    fs.chmodSync(elsewhere, 0o755);
    fs.mkdirSync(path.join(home, '.local', 'share'), { recursive: true });
    fs.symlinkSync(elsewhere, bridgeFiles(home).dataDir);
    assertRefused(home, elsewhere, /is a symbolic link/);
  });

  test('a data folder of another user is refused', (t) => {
    if (process.geteuid?.() !== 0) {
      t.skip('needs root to hand a folder to another user');
      console.log('# skipped: a folder of another user needs root to make');
      return;
    }
    const home = tmp();
    const { dataDir } = bridgeFiles(home);
    fs.mkdirSync(dataDir, { recursive: true, mode: 0o777 });
    fs.chmodSync(dataDir, 0o777);
    fs.chownSync(dataDir, 65534, 65534);
    assertRefused(home, dataDir, /belongs to user 65534/);
  });
});

describe('port claim', () => {
  test('arguments', () => {
    assert.deepEqual(portClaimArgs(8822, '1.1.11'), [
      'claim',
      '8822',
      '--service',
      'tovi-vscode',
      '--desc',
      'tovi-vscode extension HTTP API v1.1.11 (VS Code control verbs)',
    ]);
  });

  test('runs the registry without a shell and ignores a missing one', async () => {
    const dir = tmp();
    const script = path.join(dir, 'tovi-ports');
    const out = path.join(dir, 'args');
    fs.writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$@" > ${JSON.stringify(out)}\n`, { mode: 0o755 });
    claimPort(8821, '1.1.11', script);
    claimPort(8821, '1.1.11', path.join(dir, 'missing'));
    for (let i = 0; i < 100 && !fs.existsSync(out); i++) await new Promise((r) => setTimeout(r, 20));
    assert.deepEqual(fs.readFileSync(out, 'utf8').trimEnd().split('\n'), portClaimArgs(8821, '1.1.11'));
  });
});
