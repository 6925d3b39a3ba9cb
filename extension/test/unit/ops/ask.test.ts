import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import {
  ASK_ANSWER_MARGIN_SEC,
  QuestionDesk,
  askRoutes,
  changedWhere,
  type AskDeps,
  type Slot,
} from '../../../src/ops/ask';
import type { Params, Result } from '../../../src/server/routeTypes';
import { CallLog } from '../../fakes/callLog';
import { createFakeAskDeps, type FakeAnswer } from '../../fakes/ask';
import { tempDir } from '../../leftovers';
import { findRoute, trace } from './opsHelpers';

function routes(answers: FakeAnswer[], desk = new QuestionDesk()): { log: CallLog; ask(path: string, p: Params, gone?: AbortSignal): Promise<Result> } {
  const log = new CallLog();
  const all = askRoutes(createFakeAskDeps(log, { answers }), desk);
  return {
    log,
    ask: (p, params, gone) => findRoute(all, 'POST', p).handle(params, gone === undefined ? undefined : { clientGone: gone }),
  };
}

const sleep = (ms: number): Promise<void> => new Promise((r) => setTimeout(r, ms));

describe('questions', () => {
  const cases: { name: string; path: string; params: Params; answer: FakeAnswer; want: Result }[] = [
    { name: 'confirm yes', path: '/ask/confirm', params: { text: 'Delete?' }, answer: { label: 'Yes' }, want: { ok: true, outcome: 'yes', label: 'Yes' } },
    { name: 'confirm own no label', path: '/ask/confirm', params: { text: 'Go?', yes: 'Go', no: 'Stay' }, answer: { label: 'Stay' }, want: { ok: true, outcome: 'no', label: 'Stay' } },
    { name: 'confirm dismissed', path: '/ask/confirm', params: { text: 'Go?' }, answer: { dismiss: true }, want: { ok: true, outcome: 'dismissed' } },
    { name: 'pick one', path: '/ask/pick', params: { items: ['a', 'b'] }, answer: { items: ['b'] }, want: { ok: true, outcome: 'chosen', items: ['b'] } },
    { name: 'pick many', path: '/ask/pick', params: { items: ['a', 'b', 'c'], many: true }, answer: { items: ['a', 'c'] }, want: { ok: true, outcome: 'chosen', items: ['a', 'c'] } },
    { name: 'pick dismissed', path: '/ask/pick', params: { items: ['a'] }, answer: { dismiss: true }, want: { ok: true, outcome: 'dismissed' } },
    { name: 'input entered', path: '/ask/input', params: { prompt: 'Name?' }, answer: { text: 'Ada' }, want: { ok: true, outcome: 'entered', text: 'Ada' } },
    { name: 'input empty text counts', path: '/ask/input', params: { prompt: 'Name?' }, answer: { text: '' }, want: { ok: true, outcome: 'entered', text: '' } },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      assert.deepEqual(await routes([c.answer]).ask(c.path, c.params), c.want);
    });
  }

  const refusals: { path: string; params: Params; error: RegExp }[] = [
    { path: '/ask/confirm', params: {}, error: /missing "text"/ },
    { path: '/ask/confirm', params: { text: 'x', yes: 'Same', no: 'Same' }, error: /must differ/ },
    { path: '/ask/pick', params: { items: [] }, error: /at least one item/ },
    { path: '/ask/pick', params: { items: 'a' }, error: /array of texts/ },
    { path: '/ask/pick', params: { items: ['a', 2] }, error: /array of texts/ },
    { path: '/ask/pick', params: { items: ['a', ''] }, error: /empty/ },
    { path: '/ask/input', params: {}, error: /missing "prompt"/ },
    { path: '/review', params: { path: '/x' }, error: /missing "proposed"/ },
    { path: '/review', params: { path: '/x', proposed: 'a\0b' }, error: /binary/ },
  ];
  test('bad questions are refused before anything is shown', async () => {
    for (const r of refusals) {
      const q = routes([]);
      const answer = await q.ask(r.path, r.params);
      assert.match(String(answer.error), r.error, r.path);
      assert.deepEqual(trace(q.log, 'confirm', 'pick', 'input', 'review'), []);
    }
  });

  test('a question withdrawn at its time-out answers "timeout" and the router waits for it', async () => {
    const q = routes([{ silent: true }]);
    const route = findRoute(askRoutes(createFakeAskDeps(new CallLog())), 'POST', '/ask/input');
    assert.equal(route.timeoutMs?.({ timeoutSec: 30 }), (30 + ASK_ANSWER_MARGIN_SEC) * 1000);
    assert.equal(route.timeoutMs?.({}), (300 + ASK_ANSWER_MARGIN_SEC) * 1000);
    const t0 = Date.now();
    assert.deepEqual(await q.ask('/ask/confirm', { text: 'x', timeoutSec: 1 }), { ok: true, outcome: 'timeout' });
    assert.ok(Date.now() - t0 >= 950);
    assert.deepEqual(trace(q.log, 'withdrawn'), ['withdrawn "confirm"']);
  });

  test('a client that hangs up withdraws its question at once', async () => {
    const q = routes([{ silent: true }]);
    const gone = new AbortController();
    const pending = q.ask('/ask/pick', { items: ['a'] }, gone.signal);
    await sleep(10);
    gone.abort();
    assert.deepEqual(await pending, { ok: true, outcome: 'withdrawn' });
    assert.deepEqual(trace(q.log, 'withdrawn'), ['withdrawn "pick"']);
  });

  test('a password default stays out of the record', async () => {
    const q = routes([{ text: 'hunter2' }]);
    await q.ask('/ask/input', { prompt: 'Password', value: 'old-secret', password: true });
    assert.doesNotMatch(JSON.stringify(q.log.calls), /old-secret|hunter2/);
  });
});

describe('the question desk', () => {
  test('a second question waits its turn, the one shown is told, and both get their answers', async () => {
    const q = routes([{ label: 'Yes', delayMs: 50 }, { items: ['b'] }]);
    const first = q.ask('/ask/confirm', { text: 'one' });
    const second = q.ask('/ask/pick', { items: ['a', 'b'] });
    assert.deepEqual(await first, { ok: true, outcome: 'yes', label: 'Yes' });
    assert.deepEqual(await second, { ok: true, outcome: 'chosen', items: ['b'] });
    assert.deepEqual(trace(q.log, 'confirm', 'pick', 'waiting'), [
      'confirm {"text":"one","yes":"Yes","no":"No","modal":false}',
      'waiting "confirm" 1',
      'pick {"items":["a","b"],"many":false}',
    ]);
  });

  test('a waiting question that is withdrawn never shows, and the next one still does', async () => {
    const shown: string[] = [];
    const desk = new QuestionDesk();
    let release: (() => void) | undefined;
    const show = (name: string) => (slot: Slot) => {
      shown.push(name);
      return new Promise<string | undefined>((resolve) => {
        release = () => resolve(name);
        slot.signal.addEventListener('abort', () => resolve(undefined));
      });
    };
    const never = new AbortController();
    const gone = new AbortController();
    const a = desk.ask(show('a'), never.signal);
    const b = desk.ask(show('b'), gone.signal);
    const c = desk.ask(show('c'), never.signal);
    assert.equal(desk.waiting, 2);
    gone.abort();
    assert.equal(await b, undefined);
    assert.equal(desk.waiting, 1);
    await sleep(0);
    release?.();
    assert.equal(await a, 'a');
    await sleep(0);
    release?.();
    assert.equal(await c, 'c');
    assert.deepEqual(shown, ['a', 'c']);
  });

  test('a question that fails in the editor frees the desk', async () => {
    const desk = new QuestionDesk();
    const signal = new AbortController().signal;
    await assert.rejects(desk.ask(() => Promise.reject(new Error('no window')), signal), /no window/);
    assert.equal(await desk.ask(async () => 'ok', signal), 'ok');
  });
});

describe('review', () => {
  function fixture(text: string): string {
    const file = path.join(tempDir('review-'), 'a.txt');
    fs.writeFileSync(file, text);
    return file;
  }

  test('accept applies and saves; reject and a closed diff change nothing', async () => {
    for (const [answer, outcome, after] of [
      [{ review: 'accept' }, 'accepted', 'new\r\n'],
      [{ review: 'reject' }, 'rejected', 'old\n'],
      [{ dismiss: true }, 'rejected', 'old\n'],
    ] as const) {
      const file = fixture('old\n');
      const q = routes([answer]);
      assert.deepEqual(await q.ask('/review', { path: file, proposed: 'new\r\n' }), { ok: true, outcome, path: file });
      assert.equal(fs.readFileSync(file, 'utf8'), after);
    }
  });

  test('a file changed while the diff was open is not overwritten', async () => {
    const file = fixture('old\n');
    const q = routes([{ review: 'accept', delayMs: 50 }]);
    const pending = q.ask('/review', { path: file, proposed: 'new\n' });
    await sleep(10);
    fs.writeFileSync(file, 'theirs\n');
    const answer = await pending;
    assert.equal(answer.outcome, 'conflict');
    assert.match(String(answer.reason), /changed/);
    assert.equal(fs.readFileSync(file, 'utf8'), 'theirs\n');
    assert.deepEqual(trace(q.log, 'apply'), []);
  });

  test('a file swapped for a link (or another file) with the same text is not written', async () => {
    for (const swap of ['link', 'rename'] as const) {
      const file = fixture('same\n');
      const victim = path.join(path.dirname(file), 'victim.txt');
      fs.writeFileSync(victim, 'same\n');
      const q = routes([{ review: 'accept', delayMs: 50 }]);
      const pending = q.ask('/review', { path: file, proposed: 'new\n' });
      await sleep(10);
      if (swap === 'link') {
        fs.rmSync(file);
        fs.symlinkSync(victim, file);
      } else {
        fs.copyFileSync(victim, `${file}.new`);
        fs.renameSync(`${file}.new`, file);
      }
      const answer = await pending;
      assert.deepEqual(answer, { ok: true, outcome: 'conflict', path: file, reason: 'the path leads to another file than when the review was opened' }, swap);
      assert.equal(fs.readFileSync(victim, 'utf8'), 'same\n');
      assert.deepEqual(trace(q.log, 'apply'), []);
      fs.rmSync(path.dirname(file), { recursive: true, force: true });
    }
  });

  test('an Accept whose saving outlasts the deadline is answered as accepted: the file was written', async () => {
    const file = fixture('old\n');
    const all = askRoutes(createFakeAskDeps(new CallLog(), { answers: [{ review: 'accept', delayMs: 900 }], applyDelayMs: 400 }), new QuestionDesk());
    const answer = await findRoute(all, 'POST', '/review').handle({ path: file, proposed: 'new\n', timeoutSec: 1 });
    assert.deepEqual(answer, { ok: true, outcome: 'accepted', path: file });
    assert.equal(fs.readFileSync(file, 'utf8'), 'new\n');
  });

  test('where a change is seen', () => {
    const before = { document: 'a', disk: 'a' };
    assert.equal(changedWhere(before, { document: 'a', disk: 'a' }), undefined);
    assert.equal(changedWhere(before, { document: 'b', disk: 'a' }), 'in the editor');
    assert.equal(changedWhere(before, { document: 'a', disk: 'b' }), 'on disk');
    assert.equal(changedWhere(before, undefined), 'on disk (it is gone)');
  });

  test('a missing file is refused', async () => {
    const deps: AskDeps = createFakeAskDeps(new CallLog());
    const route = findRoute(askRoutes(deps), 'POST', '/review');
    assert.match(String((await route.handle({ path: '/nonexistent/x', proposed: 'a' })).error), /no such file/);
  });
});
