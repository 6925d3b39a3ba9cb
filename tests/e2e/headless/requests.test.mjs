// Every command of the program, and the one request it must send: method,
// path and the parameters the operation receives (query merged in).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBridge } from './harness.mjs';

let b;
before(async () => {
  b = await startBridge({ editorControl: { hangingCommands: [] } });
});
after(() => b.stop());

const post = (path, params = {}) => ({ method: 'POST', path, params });
const get = (path, params = {}) => ({ method: 'GET', path, params });

// [args, expected request, stdin?]
const cases = [
  [['open', 'rel/a.txt'], post('/open', { path: `${process.cwd()}/rel/a.txt` })],
  [['reveal', '/w'], post('/reveal', { path: '/w' })],
  [['preview', '/doc.md'], post('/preview-markdown', { path: '/doc.md' })],
  [['extensions', 'search', 'python'], post('/extensions/search', { query: 'python' })],
  [['extensions', 'install', 'ms-python.python'], post('/extensions/install', { id: 'ms-python.python' })],
  [['extensions', 'list'], get('/extensions')],
  [['extensions', 'list', '--all'], get('/extensions', { all: '1' })],
  [['extensions', 'status', 'anthropic.claude-code'], get('/extensions', { id: 'anthropic.claude-code' })],
  [['extensions', 'status', 'anthropic.claude-code', '--latest'], get('/extensions', { id: 'anthropic.claude-code', latest: '1' })],
  [['extensions', 'update'], post('/extensions/update')],
  [['extensions', 'update', 'a.b'], post('/extensions/update', { id: 'a.b' })],
  [['claude', 'new'], post('/claude/new')],
  [['claude', 'context'], post('/claude/context/view')],
  [['claude', 'context', '--session', 'abc'], post('/claude/context/view', { sessionId: 'abc' })],
  [['claude', 'context', '--json', '--session', 'abc'], post('/claude/context', { sessionId: 'abc' })],
  [['mode', 'claudecode'], post('/mode/claudecode')],
  [['mode', 'claudetty'], post('/mode/claudetty')],
  [['mode', 'tty'], post('/mode/tty')],
  [['mode', 'tty', '-c', 'htop'], post('/mode/tty', { command: 'htop' })],
  [['mode', 'tty', '-n', 'Monitor'], post('/mode/tty', { name: 'Monitor' })],
  [['mode', 'reset'], post('/mode/reset')],
  [['sidebar', 'toggle'], post('/command', { command: 'workbench.action.toggleSidebarVisibility' })],
  [['panel', 'hide'], post('/command', { command: 'workbench.action.closePanel' })],
  [['terminal', 'new'], post('/command', { command: 'workbench.action.terminal.new' })],
  [['activity-bar', 'show'], post('/activity-bar', { action: 'show' })],
  [['reload'], post('/command', { command: 'workbench.action.reloadWindow' })],
  [['command', 'x.y'], post('/command', { command: 'x.y' })],
  [['command', 'x.y', '--args', '{"a":1}'], post('/command', { command: 'x.y', args: { a: 1 } })],
  [['command', 'x.y', '--args', '[1,'], post('/command', { command: 'x.y' })],
  [['notify', 'hello'], post('/notify', { message: 'hello', level: 'info' })],
  [['notify', 'hello', '--level', 'oops'], post('/notify', { message: 'hello', level: 'oops' })],
  [['config', 'get', 'editor.fontSize'], get('/config', { key: 'editor.fontSize' })],
  [['config', 'set', 'editor.fontSize', '14'], post('/config', { key: 'editor.fontSize', value: 14 })],
  [['config', 'set', 'editor.fontSize', 'null'], post('/config', { key: 'editor.fontSize', value: null })],
  [['config', 'set', 'workbench.colorTheme', 'Tovi Dark'], post('/config', { key: 'workbench.colorTheme', value: 'Tovi Dark' })],
  [['theme', 'get'], get('/theme')],
  [['theme', 'set', 'Tovi Dark'], post('/theme', { theme: 'Tovi Dark' })],
  [['font', 'get'], get('/fonts')],
  [['font', 'set', '--editor-size', '13.5', '--prose-family', 'Inter'], post('/fonts', { editorSize: 13.5, proseFamily: 'Inter' })],
  [['font-size', 'get'], get('/fonts')],
  [['font-size', 'set', '--prose-code', '12', '--editor', '14'], post('/fonts', { editorSize: 14, proseCodeSize: 12 })],
  [['exec', '--json', 'true'], post('/exec', { command: 'true', timeoutSec: 120 })],
  [['exec', '--json', '--cwd', '/tmp', '--timeout', '7', 'true'], post('/exec', { command: 'true', cwd: '/tmp', timeoutSec: 7 })],
  [['exec', 'true'], { method: 'POST', path: '/exec/stream', params: {}, body: { command: 'true', timeoutSec: 300 } }],
  [
    ['exec', '--cwd', '/tmp', '--timeout', '9', 'true'],
    { method: 'POST', path: '/exec/stream', params: {}, body: { command: 'true', cwd: '/tmp', timeoutSec: 9 } },
  ],
  [['queue', 'push', 'login'], post('/queue/push', { topic: 'login', type: 'event' })],
  [
    ['queue', 'push', 'login', '--type', 'refresh-needed', '--payload', '{}', '--ttl', '600'],
    post('/queue/push', { topic: 'login', type: 'refresh-needed', payload: {}, ttlSec: 600 }),
  ],
  [['queue', 'push', 't', '--payload', 'plain words'], post('/queue/push', { topic: 't', type: 'event', payload: 'plain words' })],
  [['queue', 'pull'], post('/queue/pull', { max: 50, peek: false })],
  [['queue', 'pull', '--peek', '--topic', 'login', '--max', '5'], post('/queue/pull', { max: 5, peek: true, topic: 'login' })],
  [['queue', 'status'], get('/queue/status')],
  [['queue', 'clear'], post('/queue/clear')],
  [['queue', 'clear', '--topic', 'login'], post('/queue/clear', { topic: 'login' })],
  [['container'], get('/container')],
  [['apikey', 'status'], get('/apikey')],
  [['apikey', 'set', ' k '], post('/apikey', { value: ' k ' })],
  [['apikey', 'set', '--stdin'], post('/apikey', { value: 'from-stdin' }), '  from-stdin\n'],
  [['health'], get('/health')],
];

for (const [args, expected, stdin] of cases) {
  test(args.join(' '), () => {
    const mark = b.mark();
    const r = b.run(args, { stdin });
    assert.deepEqual(b.requestsSince(mark), [expected], `stdout: ${r.text}\nstderr: ${r.errText}`);
  });
}

test('commands that must not contact the extension send nothing', () => {
  const mark = b.mark();
  for (const args of [['font', 'set'], ['font-size', 'set'], ['apikey', 'set'], ['completions', 'bash'], ['--version'], ['--help']]) {
    b.run(args);
  }
  assert.deepEqual(b.requestsSince(mark), []);
});
