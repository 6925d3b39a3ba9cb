import { afterEach, beforeEach, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as http from 'node:http';
import type { AddressInfo } from 'node:net';
import { ContextTracker } from '../../../src/contextTracker/contextTracker';
import { claudeRoutes } from '../../../src/ops/claude';
import { createRequestHandler } from '../../../src/server/router';
import { TEST_SECRET, withSecret } from '../../headless/httpClient';
import { CallLog } from '../../fakes/callLog';
import { createFakeClaudeDeps } from '../../fakes/claude';
import { FixtureHome } from './fixtureHome';
import { assistant, toolResult, toolUse, userBlocks, userText } from './records';

const LIVE = 4242;
const DEAD = 4343;

let home: FixtureHome;
beforeEach(() => {
  home = new FixtureHome();
});
afterEach(() => home.remove());

function tracker(chunkBytes?: number): ContextTracker {
  return new ContextTracker({ homeDir: home.dir, processExists: (pid) => pid !== DEAD, chunkBytes });
}

function contextRoute(t: ContextTracker) {
  const route = claudeRoutes(createFakeClaudeDeps(new CallLog(), { tracker: t })).find((r) => r.path === '/claude/context');
  assert.ok(route);
  return route;
}

function ids(t: ContextTracker): string[] {
  return t.context().sessions.map((s) => s.sessionId);
}

describe('live sessions', () => {
  test('no ~/.claude at all answers no sessions, through the route too', async () => {
    const t = tracker();
    assert.deepEqual(t.context(), { sessions: [] });
    const route = contextRoute(t);
    assert.equal(route.path, '/claude/context');
    assert.deepEqual(route.methods, ['GET', 'POST']);
    assert.equal(route.kind, 'json');
    if (route.kind === 'json') {
      assert.deepEqual(await route.handle({}), {
        ok: true,
        installed: false,
        claudePath: null,
        sessionsFolder: t.sessionsDir,
        sessionsFolderExists: false,
        sessions: [],
      });
      assert.match(String((await route.handle({ sessionId: 'nope' }))['error']), /^no live Claude Code session has the id nope/);
    }
  });

  test('sessions without cwd, without a transcript, without an id or unreadable are not listed', () => {
    home.session('1', { pid: LIVE, sessionId: 'A', cwd: '/w/a' });
    home.transcript('-w-a', 'A', [assistant({ input: 1 })]);
    home.session('2', { pid: LIVE, sessionId: 'B' });
    home.transcript('-w-b', 'B', [assistant({ input: 1 })]);
    home.session('3', { pid: LIVE, sessionId: 'C', cwd: '/w/c' });
    home.session('4', { pid: LIVE, cwd: '/w/a' });
    fs.writeFileSync(`${home.sessions}/5.json`, '{broken');
    fs.writeFileSync(`${home.sessions}/notes.txt`, 'x');
    fs.mkdirSync(`${home.sessions}/6.json`);
    execFileSync('mkfifo', [`${home.sessions}/7.json`]); // must not block the read
    assert.deepEqual(ids(tracker()), ['A']);
  });

  test('a session file whose process is gone is deleted and not listed', () => {
    const dead = home.session('dead', { pid: DEAD, sessionId: 'D', cwd: '/w/d' });
    home.transcript('-w-d', 'D', [assistant({ input: 1 })]);
    const odd = home.session('odd', { pid: -1, sessionId: 'E', cwd: '/w/d' });
    home.transcript('-w-d', 'E', [assistant({ input: 1 })]);
    assert.deepEqual(ids(tracker()), ['E']);
    assert.equal(fs.existsSync(dead), false);
    assert.equal(fs.existsSync(odd), true);
  });

  test('a session whose process dies after it was listed leaves at the next request', () => {
    const alive = new Set([LIVE, 4444]);
    const t = new ContextTracker({ homeDir: home.dir, processExists: (pid) => alive.has(pid) });
    const file = home.session('1', { pid: 4444, sessionId: 'K', cwd: '/w/k' });
    home.transcript('-w-k', 'K', [assistant({ input: 1 })]);
    assert.deepEqual(ids(t), ['K']);
    alive.delete(4444); // killed: the file is never touched again
    assert.deepEqual(ids(t), []);
    assert.equal(fs.existsSync(file), false);
  });

  test('session files are parsed again only when changed, and leave when deleted', () => {
    const t = tracker();
    const file = home.session('1', { pid: LIVE, sessionId: 'A', cwd: '/w/a' });
    home.transcript('-w-a', 'A', [assistant({ input: 1 })]);
    home.transcript('-w-b', 'A', [assistant({ input: 2 })]);
    fs.utimesSync(file, 1767607200, 1767607200);
    assert.deepEqual(t.context().sessions.map((s) => s.cwd), ['/w/a']);
    // Same mtime: the cached entry stands even though the content changed.
    fs.writeFileSync(file, JSON.stringify({ pid: LIVE, sessionId: 'A', cwd: '/w/b' }));
    fs.utimesSync(file, 1767607200, 1767607200);
    assert.deepEqual(t.context().sessions.map((s) => s.cwd), ['/w/a']);
    fs.utimesSync(file, 1767607200, 1767607205);
    assert.deepEqual(t.context().sessions.map((s) => s.cwd), ['/w/b']);
    fs.unlinkSync(file);
    assert.deepEqual(ids(t), []);
  });

  test('the transcript is looked for in the slash folder, then the assistant\'s folder, then any folder', () => {
    const t = tracker();
    home.session('1', { pid: LIVE, sessionId: 'U', cwd: '/home/me/my_app.v2' });
    const cases: [string, number][] = [
      ['-home-me-my-app-v2', 2], // the name the assistant really uses
      ['-home-me-my_app.v2', 1], // the slash-only name wins when both exist
    ];
    home.transcript('-home-me-my-app-v2-hashed-long-name', 'U', [assistant({ input: 3 }), assistant({ input: 4 }), assistant({ input: 5 })]);
    assert.deepEqual(t.listSessions().map((s) => s.jsonlPath), [`${home.projects}/-home-me-my-app-v2-hashed-long-name/U.jsonl`]);
    for (const [folder, turns] of cases) {
      home.transcript(folder, 'U', Array.from({ length: turns }, (_, i) => assistant({ input: i + 1 })));
      assert.deepEqual(t.listSessions().map((s) => s.jsonlPath), [`${home.projects}/${folder}/U.jsonl`]);
    }
    assert.equal(t.context().sessions[0].turnCount, 1);
  });

  test('a session id that is a path is not followed', () => {
    home.session('1', { pid: LIVE, sessionId: '../../escape', cwd: '/w' });
    fs.mkdirSync(`${home.dir}/.claude/projects/-w`, { recursive: true });
    fs.writeFileSync(`${home.dir}/escape.jsonl`, assistant({ input: 1 }) + '\n');
    assert.deepEqual(ids(tracker()), []);
  });
});

describe('reading transcripts as they grow', () => {
  test('a second request reads only the new lines; a line being written waits for its line feed', () => {
    const t = tracker(64);
    home.session('1', { pid: LIVE, sessionId: 'G', cwd: '/w/g' });
    const p = home.transcript('-w-g', 'G', [userText('first'), assistant({ input: 10, output: 1 }, { id: 'm1', content: [toolUse('t1', 'Read')] })]);
    assert.equal(t.context().sessions[0].turnCount, 1);

    const next = assistant({ input: 20, output: 2 }, { id: 'm2' });
    fs.appendFileSync(p, userBlocks([toolResult('t1', 'x'.repeat(300)), { type: 'text', text: 'second' }]) + '\n' + next.slice(0, 40));
    let s = t.context().sessions[0];
    assert.equal(s.turnCount, 1);
    assert.equal(s.largestResults[0].toolName, 'Read');
    assert.equal(s.largestResults[0].contentSize, 300);

    fs.appendFileSync(p, next.slice(40) + '\n');
    s = t.context().sessions[0];
    assert.deepEqual(s.turns.map((x) => [x.index, x.totalContext, x.promptPreview]), [
      [0, 10, 'first'],
      [1, 20, 'second'],
    ]);
    assert.equal(s.currentContext, 20);
  });

  test('a copy of the last message arriving in a later read still updates that turn', () => {
    const t = tracker();
    home.session('1', { pid: LIVE, sessionId: 'H', cwd: '/w/h' });
    const p = home.transcript('-w-h', 'H', [assistant({ input: 5, output: 3 }, { id: 'm1', content: [toolUse('a', 'Grep')] })]);
    const before = t.context().sessions[0];
    assert.equal(before.totalOutputTokens, 3);
    fs.appendFileSync(p, assistant({ input: 5, output: 40 }, { id: 'm1', content: [toolUse('b', 'Read')] }) + '\n');
    const s = t.context().sessions[0];
    // An answer already given is a snapshot: the update does not reach into it.
    assert.deepEqual([before.turns[0].outputTokens, before.turns[0].tools], [3, ['Grep']]);
    assert.equal(s.turnCount, 1);
    assert.equal(s.totalOutputTokens, 40);
    assert.deepEqual(s.toolFrequency, { Grep: 1, Read: 1 });
    assert.deepEqual(s.outputPerTool, { Grep: 20, Read: 20 });
  });

  test('a transcript rewritten shorter, or replaced by another file, is read again from the start', () => {
    const t = tracker();
    home.session('1', { pid: LIVE, sessionId: 'R', cwd: '/w/r' });
    const many = Array.from({ length: 5 }, (_, i) => assistant({ input: i + 1 }, { id: `m${i}` }));
    const p = home.transcript('-w-r', 'R', many);
    assert.equal(t.context().sessions[0].turnCount, 5);
    home.transcript('-w-r', 'R', [assistant({ input: 99 }, { id: 'n' })]);
    assert.deepEqual(t.context().sessions[0].turns.map((x) => x.totalContext), [99]);
    // Same size or larger, but a new file under the same path.
    const replacement = Array.from({ length: 6 }, (_, i) => assistant({ input: 100 + i }, { id: `r${i}` }));
    fs.writeFileSync(`${p}.new`, replacement.join('\n') + '\n');
    fs.renameSync(`${p}.new`, p);
    assert.deepEqual(t.context().sessions[0].turns.map((x) => x.totalContext), [100, 101, 102, 103, 104, 105]);
  });

  test('the listed title comes from the transcript once read', () => {
    const t = tracker();
    home.session('1', { pid: LIVE, sessionId: 'abcdefghijk', cwd: '/w/t' });
    home.transcript('-w-t', 'abcdefghijk', [JSON.stringify({ type: 'ai-title', sessionId: 'abcdefghijk', aiTitle: 'Tidy up' })]);
    assert.equal(t.listSessions()[0].title, '');
    assert.equal(t.context().sessions[0].title, 'Tidy up');
    assert.equal(t.listSessions()[0].title, 'Tidy up');
  });
});

describe('over HTTP', () => {
  test('GET and POST answer the sessions with status 200 and ok true, like every other answer', async () => {
    home.session('1', { pid: LIVE, sessionId: 'W', cwd: '/w/w' });
    home.transcript('-w-w', 'W', [assistant({ input: 7, output: 2 }, { id: 'm' })]);
    const server = http.createServer(createRequestHandler(claudeRoutes(createFakeClaudeDeps(new CallLog(), { tracker: tracker() })), { secret: TEST_SECRET }));
    await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address() as AddressInfo;
    try {
      for (const init of [{ method: 'GET' }, { method: 'POST', body: '{"sessionId":"W"}' }]) {
        const res = await fetch(`http://127.0.0.1:${port}/claude/context`, { ...init, headers: withSecret() });
        assert.equal(res.status, 200);
        const body = (await res.json()) as { sessions: { sessionId: string; currentContext: number }[] };
        assert.deepEqual(Object.keys(body).sort(), ['claudePath', 'installed', 'ok', 'sessions', 'sessionsFolder', 'sessionsFolderExists']);
        assert.deepEqual(body.sessions.map((s) => [s.sessionId, s.currentContext]), [['W', 7]]);
      }
    } finally {
      server.close();
    }
  });
});
