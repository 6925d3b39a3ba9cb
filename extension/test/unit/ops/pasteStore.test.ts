import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import * as os from 'node:os';
import * as path from 'node:path';
import { extensionFor, pasteStoreRoutes, storePastedScreenshot } from '../../../src/ops/pasteStore';
import { createRequestHandler } from '../../../src/server/router';
import { TEST_SECRET } from '../../headless/httpClient';

const T0 = 1_700_000_000_000;
const HOUR = 3_600_000;

let root: string;
let dir: string;

beforeEach(() => {
  root = fs.mkdtempSync(path.join(os.tmpdir(), 'paste-store-'));
  dir = path.join(root, 'shots');
});
afterEach(() => fs.rmSync(root, { recursive: true, force: true }));

const PNG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function image(n: number): Buffer {
  return Buffer.concat([PNG, Buffer.from(`image-${n}`)]);
}

/** Puts a file in the store with the given modification time. */
function seed(name: string, data: Buffer, mtimeMs: number): string {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  fs.writeFileSync(file, data);
  fs.utimesSync(file, mtimeMs / 1000, mtimeMs / 1000);
  return file;
}

describe('storePastedScreenshot', () => {
  test('stores a new image under the time in milliseconds and answers its absolute path', () => {
    const answer = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    const file = path.join(dir, `screenshot-${T0}.png`);
    assert.deepEqual(answer, { status: 200, body: { ok: true, path: file } });
    assert.deepEqual(fs.readFileSync(file), image(1));
  });

  test('only images are kept: anything else is refused before anything is created', () => {
    const rows: [string, Buffer, boolean][] = [
      ['PNG', image(1), true],
      ['JPEG', Buffer.from([0xff, 0xd8, 0xff, 0xe0, 1, 2]), true],
      ['GIF', Buffer.from('GIF89a....'), true],
      ['BMP', Buffer.from('BM....'), true],
      ['WebP', Buffer.from('RIFF\x10\0\0\0WEBPVP8 '), true],
      ['JSON', Buffer.from('{"command":"id"}'), false],
      ['a RIFF that is not WebP', Buffer.from('RIFF\x10\0\0\0WAVEfmt '), false],
      ['a PNG signature cut short', PNG.subarray(0, 5), false],
      ['a shell script', Buffer.from('#!/bin/sh\nid\n'), false],
    ];
    for (const [what, body, kept] of rows) {
      const answer = storePastedScreenshot(body, 'image/png', { dir: path.join(root, what), now: () => T0 });
      assert.equal(answer.status, kept ? 200 : 415, what);
      assert.equal(fs.existsSync(path.join(root, what)), kept, what);
    }
  });

  test('an empty body is refused before anything is created', () => {
    const answer = storePastedScreenshot(Buffer.alloc(0), 'image/png', { dir, now: () => T0 });
    assert.deepEqual(answer, { status: 400, body: { error: 'empty body' } });
    assert.equal(fs.existsSync(dir), false);
  });

  test('the same image again is answered with the stored path and not written', () => {
    const first = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    const again = storePastedScreenshot(image(1), 'image/jpeg', { dir, now: () => T0 + 5 });
    assert.deepEqual(again, { status: 200, body: { path: first.body.path, deduplicated: true } });
    assert.equal(fs.readdirSync(dir).length, 1);
  });

  test('a file of the same length but other bytes is not a duplicate', () => {
    storePastedScreenshot(Buffer.concat([PNG, Buffer.from('aaaa')]), 'image/png', { dir, now: () => T0 });
    const answer = storePastedScreenshot(Buffer.concat([PNG, Buffer.from('aaab')]), 'image/png', { dir, now: () => T0 + 1 });
    assert.equal(answer.body.ok, true);
    assert.equal(fs.readdirSync(dir).length, 2);
  });

  test('a FIFO in the store does not block the duplicate search', () => {
    fs.mkdirSync(dir, { recursive: true });
    const fifo = path.join(dir, 'pipe');
    execFileSync('mkfifo', [fifo]);
    const answer = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    assert.deepEqual(answer, { status: 200, body: { ok: true, path: path.join(dir, `screenshot-${T0}.png`) } });
  });

  test('two uploads in one millisecond keep both images under distinct names', () => {
    const a = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    const b = storePastedScreenshot(image(2), 'image/png', { dir, now: () => T0 });
    assert.notEqual(a.body.path, b.body.path);
    assert.deepEqual(fs.readFileSync(a.body.path as string), image(1));
    assert.deepEqual(fs.readFileSync(b.body.path as string), image(2));
  });

  test('after 25 different uploads within the hour the store holds 21 files: the newest', () => {
    let paths: string[] = [];
    for (let i = 0; i < 25; i++) {
      // Distinct modification times so "newest" is well defined.
      const answer = storePastedScreenshot(image(i), 'image/png', { dir, now: () => T0 + i * 1000 });
      const file = answer.body.path as string;
      fs.utimesSync(file, (T0 + i * 1000) / 1000, (T0 + i * 1000) / 1000);
      paths.push(file);
    }
    const kept = fs.readdirSync(dir).map((n) => path.join(dir, n)).sort();
    paths = paths.slice(4).sort(); // the 20 newest before the last upload, and the last
    assert.equal(kept.length, 21);
    assert.deepEqual(kept, paths);
  });

  test('a file older than an hour goes at the next upload, not before', () => {
    const old = seed('screenshot-1.png', image(9), T0 - HOUR - 1);
    const fresh = seed('screenshot-2.png', image(8), T0 - HOUR + 1000);
    assert.equal(fs.existsSync(old), true);
    storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    assert.equal(fs.existsSync(old), false);
    assert.equal(fs.existsSync(fresh), true);
  });

  test('pruning happens first, so an image matching only a pruned file is stored anew', () => {
    seed('screenshot-1.png', image(1), T0 - 2 * HOUR);
    const answer = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    assert.deepEqual(answer.body, { ok: true, path: path.join(dir, `screenshot-${T0}.png`) });
  });

  test('a store that cannot be created is a 500 with the reason', () => {
    fs.writeFileSync(path.join(root, 'file'), 'x');
    const answer = storePastedScreenshot(image(1), 'image/png', { dir: path.join(root, 'file', 'shots'), now: () => T0 });
    assert.equal(answer.status, 500);
    assert.match(String(answer.body.error), /ENOTDIR|EEXIST/);
  });
});

describe('a store that is not ours', () => {
  /** A folder of 25 hour-old screenshots and a note, which a prune there would thin out. */
  function victim(): string {
    const other = path.join(root, 'other');
    fs.mkdirSync(other);
    for (let i = 0; i < 25; i++) {
      const file = path.join(other, `screenshot-${i}.png`);
      fs.writeFileSync(file, image(100 + i));
      fs.utimesSync(file, (T0 - 2 * HOUR) / 1000, (T0 - 2 * HOUR) / 1000);
    }
    fs.writeFileSync(path.join(other, 'notes.txt'), 'keep');
    return other;
  }

  const cases: { name: string; make(): void; error: RegExp; rootOnly?: boolean }[] = [
    { name: 'a symbolic link to another folder', make: () => fs.symlinkSync(victim(), dir), error: /shots is a symbolic link: refusing to use it/ },
    { name: 'a dangling symbolic link', make: () => fs.symlinkSync(path.join(root, 'nowhere'), dir), error: /symbolic link/ },
    { name: 'a file', make: () => fs.writeFileSync(dir, 'x'), error: /shots is not a folder/ },
    {
      name: "another user's folder",
      make: () => {
        fs.mkdirSync(dir);
        fs.chownSync(dir, 65534, 65534);
      },
      error: /shots belongs to user 65534, not to this user \(0\): refusing/,
      rootOnly: true,
    },
  ];
  for (const c of cases) {
    const skip = c.rootOnly && process.getuid?.() !== 0 ? 'needs root to give the folder to another user' : false;
    test(`${c.name} is a 500 naming the folder, and nothing is deleted or written`, { skip }, () => {
      c.make();
      const other = path.join(root, 'other');
      const before = fs.existsSync(other) ? fs.readdirSync(other).sort() : [];
      const answer = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
      assert.equal(answer.status, 500);
      assert.match(String(answer.body.error), c.error);
      assert.ok(String(answer.body.error).includes(dir));
      if (fs.existsSync(other)) assert.deepEqual(fs.readdirSync(other).sort(), before);
      assert.equal(fs.existsSync(path.join(root, 'nowhere')), false);
    });
  }

  test('a new store is created with mode 700, a wider one of ours is narrowed, and each image is 600', () => {
    const answer = storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    assert.equal(fs.statSync(dir).mode & 0o777, 0o700);
    assert.equal(fs.statSync(answer.body.path as string).mode & 0o777, 0o600);
    fs.chmodSync(dir, 0o755);
    const second = storePastedScreenshot(image(2), 'image/png', { dir, now: () => T0 + 1 });
    assert.equal(fs.statSync(dir).mode & 0o777, 0o700);
    assert.equal(fs.statSync(second.body.path as string).mode & 0o777, 0o600);
  });

  test('pruning deletes only regular files named like screenshots', () => {
    const old = (T0 - 2 * HOUR) / 1000;
    const target = path.join(root, 'elsewhere.png');
    fs.writeFileSync(target, 'precious');
    fs.mkdirSync(dir);
    const keep = ['notes.txt', 'screenshot-x.png', 'screenshot-2.png.bak', 'Screenshot-3.png'];
    for (const name of keep) fs.writeFileSync(path.join(dir, name), name);
    fs.symlinkSync(target, path.join(dir, 'screenshot-4.png'));
    fs.mkdirSync(path.join(dir, 'screenshot-5.png'));
    const ours = ['screenshot-6.png', 'screenshot-7-1.jpg'];
    for (const name of ours) fs.writeFileSync(path.join(dir, name), name);
    for (const name of fs.readdirSync(dir)) fs.lutimesSync(path.join(dir, name), old, old);
    storePastedScreenshot(image(1), 'image/png', { dir, now: () => T0 });
    assert.deepEqual(fs.readdirSync(dir).sort(), [...keep, 'screenshot-4.png', 'screenshot-5.png', `screenshot-${T0}.png`].sort());
    assert.equal(fs.readFileSync(target, 'utf8'), 'precious');
  });
});

describe('media types', () => {
  const cases: [string | undefined, string][] = [
    ['image/png', '.png'],
    ['image/jpeg', '.jpg'],
    ['image/webp', '.webp'],
    ['image/gif', '.gif'],
    ['image/bmp', '.bmp'],
    ['image/tiff', '.png'],
    ['image/jpeg; charset=binary', '.png'],
    ['IMAGE/JPEG', '.png'],
    ['toString', '.png'],
    ['', '.png'],
    [undefined, '.png'],
  ];
  for (const [type, ext] of cases) {
    test(`${String(type)} is stored as ${ext}`, () => assert.equal(extensionFor(type), ext));
  }
});

describe('POST /paste-screenshot through the server', () => {
  test('raw body and Content-Type reach the store; the answer is JSON', async () => {
    const server = http.createServer(createRequestHandler(pasteStoreRoutes({ dir, now: () => T0 }), { secret: TEST_SECRET }));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const port = (server.address() as AddressInfo).port;
    try {
      const res = await fetch(`http://127.0.0.1:${port}/paste-screenshot`, {
        method: 'POST',
        headers: { 'Content-Type': 'image/jpeg' },
        body: new Uint8Array(image(3)),
      });
      assert.equal(res.status, 200);
      assert.match(res.headers.get('content-type') ?? '', /application\/json/);
      assert.deepEqual(await res.json(), { ok: true, path: path.join(dir, `screenshot-${T0}.jpg`) });

      const empty = await fetch(`http://127.0.0.1:${port}/paste-screenshot`, { method: 'POST', body: '' });
      assert.equal(empty.status, 400);
      assert.deepEqual(await empty.json(), { error: 'empty body' });
    } finally {
      await new Promise<void>((resolve) => server.close(() => resolve()));
    }
  });

  test('the route takes uploads of up to 32 MiB', () => {
    const [route] = pasteStoreRoutes({ dir });
    assert.equal(route.kind, 'raw');
    assert.equal(route.kind === 'raw' && route.maxBodyBytes, 32 * 1024 * 1024);
    assert.deepEqual(route.methods, ['POST']);
  });
});
