import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { claimPort, portClaimArgs, portRecord, removePortFile, writePortFile } from '../../../src/server/portFile';
import { bridgeFiles, writeWholeFileSync } from '../../../src/server/files';

const tmp = () => fs.mkdtempSync(path.join(os.tmpdir(), 'portfile-test-'));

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
    const record = portRecord(8823, '1.1.11', 4242, new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6)));
    assert.equal(writePortFile(file, record), true);
    assert.equal(
      fs.readFileSync(file, 'utf8'),
      '{"port":8823,"preferredPort":8821,"pid":4242,"version":"1.1.11","startedAt":"2026-01-02T03:04:05.006Z"}',
    );
  });

  test('a write that cannot happen is swallowed', () => {
    const dir = tmp();
    fs.writeFileSync(path.join(dir, 'file'), '');
    assert.equal(writePortFile(path.join(dir, 'file', 'port.json'), portRecord(1, 'v')), false);
  });

  const removal: [string, string | null, boolean][] = [
    ['our pid: removed', JSON.stringify(portRecord(8821, 'v', 100)), false],
    ['another host\'s pid: kept', JSON.stringify(portRecord(8821, 'v', 101)), true],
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
