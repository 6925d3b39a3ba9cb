// Questions, reviews, editor events and long polls through the built
// program against the headless bridge, whose fake person answers from a
// script or stays silent.
import { after, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { BINARY, marked, plain, startBridge } from './harness.mjs';

const bridges = [];
after(() => Promise.all(bridges.map((b) => b.stop())));
async function bridge(fakes = {}, opts = {}) {
  const b = await startBridge(fakes, opts);
  bridges.push(b);
  return b;
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The program running in the background; `done` resolves with its end. */
function start(b, args, stdin) {
  const child = spawn(BINARY, args, { env: marked({ PATH: process.env.PATH, HOME: b.home }), stdio: [stdin === undefined ? 'ignore' : 'pipe', 'pipe', 'pipe'] });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => (out += d));
  child.stderr.on('data', (d) => (err += d));
  if (stdin !== undefined) child.stdin.end(stdin);
  const done = new Promise((resolve) =>
    child.on('close', (code, signal) => resolve({ status: code ?? 128 + os.constants.signals[signal], out, err: plain(err) })),
  );
  return { child, done };
}

async function until(what, check, ms = 5000) {
  const t0 = Date.now();
  while (!check()) {
    if (Date.now() - t0 > ms) throw new Error(`timed out waiting for ${what}`);
    await sleep(20);
  }
}
const named = (b, fn) => b.calls().filter((c) => c.fn === fn);

describe('questions', () => {
  test('every answer of confirm, pick and input: what is printed and the exit status', async () => {
    const rows = [
      { args: ['ask', 'confirm', 'Delete?'], answer: { label: 'Yes' }, out: 'Yes\n', status: 0 },
      { args: ['ask', 'confirm', 'Push?', '--yes', 'Push', '--no', 'Not now'], answer: { label: 'Not now' }, out: 'Not now\n', status: 1 },
      { args: ['ask', 'confirm', 'Sure?', '--modal'], answer: { dismiss: true }, out: '', status: 1 },
      { args: ['ask', 'pick', 'a', 'b', 'c'], answer: { items: ['b'] }, out: 'b\n', status: 0 },
      { args: ['ask', 'pick', 'a', 'b', 'c', '--many', '--title', 'Which?'], answer: { items: ['a', 'c'] }, out: 'a\nc\n', status: 0 },
      { args: ['ask', 'pick', 'a'], answer: { dismiss: true }, out: '', status: 1 },
      { args: ['ask', 'input', 'Name?', '--value', 'A'], answer: { text: 'Ada Lovelace' }, out: 'Ada Lovelace\n', status: 0 },
      { args: ['ask', 'input', 'Secret', '--password'], answer: { text: 's3cret' }, out: 's3cret\n', status: 0 },
      { args: ['ask', 'input', 'Name?'], answer: { dismiss: true }, out: '', status: 1 },
      { args: ['ask', 'pick', 'x', 'y', '--json'], answer: { items: ['y'] }, out: '{\n  "items": [\n    "y"\n  ],\n  "ok": true,\n  "outcome": "chosen"\n}\n', status: 0 },
    ];
    const b = await bridge({ ask: { answers: rows.map((r) => r.answer) } });
    for (const r of rows) {
      const got = b.run(r.args);
      assert.deepEqual([got.out, got.status], [r.out, r.status], r.args.join(' '));
    }
    assert.deepEqual(named(b, 'confirm')[1].args[0], { text: 'Push?', yes: 'Push', no: 'Not now', modal: false });
    assert.deepEqual(named(b, 'pick')[1].args[0], { items: ['a', 'b', 'c'], many: true, title: 'Which?' });
    assert.doesNotMatch(JSON.stringify(b.calls()) + JSON.stringify(b.requests()), /s3cret/);
  });

  test('no answer in time: the question is withdrawn and the status is 124', async () => {
    const b = await bridge({ ask: { answers: [{ silent: true }] } });
    const t0 = Date.now();
    const r = b.run(['ask', 'confirm', 'Anyone?', '--timeout', '1']);
    assert.equal(r.status, 124, r.err);
    assert.match(r.errText, /No answer within 1 s; the question was withdrawn/);
    assert.ok(Date.now() - t0 < 4000);
    assert.deepEqual(named(b, 'withdrawn').map((c) => c.args), [['confirm']]);
  });

  test('Ctrl+C ends the program at once and withdraws its question', async () => {
    const b = await bridge({ ask: { answers: [{ silent: true }, { silent: true }] } });
    for (const args of [['ask', 'input', 'Wait'], ['review', path.join(b.home, 'f.txt'), '--proposed', '-']]) {
      fs.writeFileSync(path.join(b.home, 'f.txt'), 'old\n');
      const before = named(b, 'withdrawn').length;
      const p = start(b, args, args[0] === 'review' ? 'new\n' : undefined);
      await until('the question to show', () => named(b, args[0] === 'review' ? 'review' : 'input').length > 0 && b.calls().length > 0);
      const t0 = Date.now();
      p.child.kill('SIGINT');
      const end = await p.done;
      assert.equal(end.status, 130);
      assert.ok(Date.now() - t0 < 1000);
      await until('the withdrawal', () => named(b, 'withdrawn').length > before);
      assert.equal(fs.readFileSync(path.join(b.home, 'f.txt'), 'utf8'), 'old\n');
    }
  });
});

describe('review', () => {
  test('accept writes the proposal byte for byte, reject and a closed diff leave the file, stdin works', async () => {
    const b = await bridge({ ask: { answers: [{ review: 'accept' }, { review: 'reject' }, { dismiss: true }, { review: 'accept' }] } });
    const file = path.join(b.home, 'notes.txt');
    const proposal = path.join(b.home, 'proposal.txt');
    fs.writeFileSync(file, 'one\n');
    fs.writeFileSync(proposal, 'one\r\ntwo\r\n');
    let r = b.run(['review', file, '--proposed', proposal]);
    assert.deepEqual([r.out, r.status], ['accepted\n', 0]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'one\r\ntwo\r\n');
    for (let i = 0; i < 2; i++) {
      r = b.run(['review', file, '--proposed', proposal]);
      assert.deepEqual([r.out, r.status], ['rejected\n', 1]);
    }
    r = b.run(['review', 'notes.txt', '--proposed', '-'], { stdin: 'from stdin\n' });
    assert.equal(r.status, 1, 'a relative path is the caller\'s, not the bridge\'s');
    r = spawnSync(BINARY, ['review', 'notes.txt', '--proposed', '-'], { cwd: b.home, input: 'from stdin\n', encoding: 'utf8', env: marked({ PATH: process.env.PATH, HOME: b.home }) });
    assert.deepEqual([r.stdout, r.status], ['accepted\n', 0]);
    assert.equal(fs.readFileSync(file, 'utf8'), 'from stdin\n');
  });

  test('a file changed while the diff was open is refused', async () => {
    const b = await bridge({ ask: { answers: [{ review: 'accept', delayMs: 500 }] } });
    const file = path.join(b.home, 'a.txt');
    fs.writeFileSync(file, 'mine\n');
    const p = start(b, ['review', file, '--proposed', '-'], 'proposed\n');
    await until('the diff', () => named(b, 'review').length > 0);
    fs.writeFileSync(file, 'theirs\n');
    const end = await p.done;
    assert.equal(end.status, 1);
    assert.equal(end.out, '');
    assert.match(end.err, /changed on disk while the review was open; the proposal was not applied/);
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
  });

  test('binary, oversized and missing proposals are refused before anything is shown', async () => {
    const b = await bridge();
    const file = path.join(b.home, 'a.txt');
    fs.writeFileSync(file, 'x\n');
    const big = path.join(b.home, 'big');
    fs.writeFileSync(big, Buffer.alloc(4 * 1024 * 1024 + 1, 'a'));
    const rows = [
      [['review', file, '--proposed', '-'], Buffer.from([0x61, 0, 0x62]), /not UTF-8 text/],
      [['review', file, '--proposed', '-'], Buffer.from([0xff, 0xfe]), /not UTF-8 text/],
      [['review', file, '--proposed', big], '', /larger than 4 MiB/],
      [['review', file, '--proposed', path.join(b.home, 'none')], '', /cannot read the proposal/],
      [['review', path.join(b.home, 'none'), '--proposed', '-'], 'x', /no such file/],
    ];
    for (const [args, stdin, err] of rows) {
      const r = b.run(args, { stdin });
      assert.equal(r.status, 1, args.join(' '));
      assert.match(r.errText, err);
    }
    assert.deepEqual(named(b, 'review'), []);
  });
});

describe('events and long polls', () => {
  test('queue pull --wait gets an event pushed meanwhile, and answers empty after SEC', async () => {
    const b = await bridge();
    const p = start(b, ['queue', 'pull', '--topic', 'jobs', '--wait', '20']);
    await sleep(300);
    assert.equal(b.run(['queue', 'push', 'other']).status, 0);
    assert.equal(b.run(['queue', 'push', 'jobs', '--payload', '{"n":1}']).status, 0);
    const end = await p.done;
    assert.equal(end.status, 0);
    assert.deepEqual(JSON.parse(end.out).items.map((i) => i.payload), [{ n: 1 }]);
    const t0 = Date.now();
    const r = b.run(['queue', 'pull', '--topic', 'jobs', '--wait', '1']);
    assert.equal(r.status, 0);
    assert.equal(JSON.parse(r.out).count, 0);
    assert.ok(Date.now() - t0 >= 1000);
  });

  test('editor events reach the queue under topic editor, and the choice survives a restart', async () => {
    const folders = { events: { folders: ['/w'] } };
    let b = await bridge(folders);
    const home = b.home;
    const feed = (e) => fs.appendFileSync(path.join(home, 'editor-events.jsonl'), JSON.stringify(e) + '\n');
    assert.match(b.run(['events']).text, /Editor events are off/);
    assert.match(b.run(['events', 'on', 'save', 'problems']).text, /Editor events on: save, problems \(queue topic editor\); saves inside the workspace folders\./);
    const waiting = start(b, ['queue', 'pull', '--topic', 'editor', '--wait', '20']);
    await sleep(200);
    feed({ kind: 'active', path: '/w/ignored.py' });
    // The editor's own settings are outside the workspace folders: left out.
    feed({ kind: 'save', path: `${home}/.local/share/code-server/User/settings.json` });
    feed({ kind: 'save', path: '/w/a.py' });
    const got = JSON.parse((await waiting.done).out);
    assert.deepEqual(got.items.map((i) => [i.topic, i.type, i.payload]), [['editor', 'save', { path: '/w/a.py' }]]);
    const counts = { error: 1, warning: 0, information: 0, hint: 0 };
    feed({ kind: 'problems', path: '/w/a.py', counts });
    feed({ kind: 'problems', path: '/w/a.py', counts });
    await sleep(300);
    const pulled = JSON.parse(b.run(['queue', 'pull', '--topic', 'editor']).out);
    assert.deepEqual(pulled.items.map((i) => i.type), ['problems']);

    // --all-files: every save; --type takes only those types and leaves the rest queued.
    assert.match(b.run(['events', 'on', 'save', '--all-files']).text, /; saves of every file\./);
    feed({ kind: 'save', path: '/etc/x.conf' });
    feed({ kind: 'problems', path: '/w/b.py', counts });
    await until('two editor events', () => JSON.parse(b.run(['queue', 'status']).out).depth === 2, 5000);
    const saves = JSON.parse(b.run(['queue', 'pull', '--topic', 'editor', '--type', 'save', '--type', 'task-end']).out);
    assert.deepEqual(saves.items.map((i) => [i.type, i.payload.path]), [['save', '/etc/x.conf']]);
    assert.equal(saves.remaining, 1);

    await b.stop();
    b = await bridge(folders, { home });
    const status = JSON.parse(b.run(['events', '--json']).out);
    assert.deepEqual([status.enabled, status.allFiles], [['save', 'problems'], true]);
    assert.match(b.run(['events', 'off']).text, /Editor events are off/);
  });

  test('fifty waiting pulls and questions leave the server answering at once', async () => {
    const b = await bridge({ ask: { answers: Array.from({ length: 10 }, () => ({ silent: true })) } });
    const waiting = [];
    for (let i = 0; i < 40; i++) waiting.push(start(b, ['queue', 'pull', '--topic', `t${i}`, '--wait', '60']));
    for (let i = 0; i < 10; i++) waiting.push(start(b, ['ask', 'pick', 'a', 'b', '--timeout', '60']));
    await until('the questions', () => named(b, 'pick').length === 1, 10000);
    await sleep(500);
    const t0 = Date.now();
    const r = b.run(['health']);
    assert.equal(r.status, 0);
    assert.ok(Date.now() - t0 < 1000, `health took ${Date.now() - t0} ms`);
    assert.equal(b.run(['queue', 'push', 't7']).status, 0);
    assert.equal((await waiting[7].done).status, 0, 'the pull of t7 got its event');
    for (const w of waiting) w.child.kill('SIGINT');
    const ends = await Promise.all(waiting.map((w) => w.done));
    assert.equal(ends.filter((e) => e.status === 130).length, 49);
    // Each question shown (the next takes its turn as one goes) was withdrawn.
    await sleep(300);
    assert.equal(named(b, 'withdrawn').length, named(b, 'pick').length);
  });
});
