// Benchmark of the assistant context tracker on a 200 MB transcript.
//
//   (cd extension && npx tsc -p .) && node bench/context-tracker.mjs [sizeMB]
//
// Measures, each in a fresh process:
//   - the first summary of the transcript against reading its lines and
//     running JSON.parse on each (goal: at least ~70% of that speed);
//   - how much the process's memory grows during that first summary
//     (goal: at most ~64 MB);
//   - a second summary after 10 more lines (goal: under 1% of the first).
import { spawnSync } from 'node:child_process';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = path.dirname(fileURLToPath(import.meta.url));
const built = path.join(here, '..', 'extension', 'out-tsc', 'src', 'contextTracker');
const require = createRequire(import.meta.url);

const SESSION = '5b1c2f0e-7a3d-4c8e-9f10-bench0000001';
const CWD = '/home/me/bench_app';

function homeDir() {
  return path.join(os.tmpdir(), 'tovi-context-bench');
}
function transcriptPath() {
  return path.join(homeDir(), '.claude', 'projects', '-home-me-bench-app', `${SESSION}.jsonl`);
}

// --- synthetic transcript, shaped like Claude Code's ----------------------

let n = 0;
function rec(type, extra) {
  n++;
  return JSON.stringify({
    parentUuid: `00000000-0000-4000-8000-${String(n - 1).padStart(12, '0')}`,
    isSidechain: false,
    userType: 'external',
    cwd: CWD,
    sessionId: SESSION,
    version: '2.0.14',
    gitBranch: 'main',
    type,
    uuid: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    timestamp: new Date(1767607200000 + n * 1000).toISOString(),
    ...extra,
  });
}

const words = 'the build fails because a header is missing from the include path so we add it and run make again then check tests'.split(' ');
function prose(chars, seed) {
  let s = '';
  let i = seed;
  while (s.length < chars) s += words[(i++ * 7) % words.length] + (i % 13 === 0 ? '.\n' : ' ');
  return s.slice(0, chars);
}
function codeLike(chars, seed) {
  let s = '';
  let i = seed;
  while (s.length < chars) {
    s += `${String(i).padStart(5)}\tconst value${i % 97} = compute("${words[i % words.length]}", ${i * 31 % 1000}); // é\n`;
    i++;
  }
  return s.slice(0, chars);
}

const tools = ['Bash', 'Read', 'Edit', 'Grep', 'Glob', 'Write', 'TodoWrite'];

/** One exchange: prompt or tool results, then an assistant message in several records, plus clutter. */
function* exchange(k) {
  const msgId = `msg_01${String(k).padStart(20, '0')}`;
  const usage = (out) => ({
    input_tokens: 3 + (k % 5),
    cache_creation_input_tokens: 500 + (k % 900),
    cache_read_input_tokens: 20000 + ((k * 37) % 150000),
    output_tokens: out,
    service_tier: 'standard',
  });
  const message = (content, out, stop) => ({
    model: 'claude-sonnet-4-6',
    id: msgId,
    type: 'message',
    role: 'assistant',
    content,
    stop_reason: stop,
    stop_sequence: null,
    usage: usage(out),
  });
  if (k % 8 === 0) yield rec('user', { message: { role: 'user', content: prose(200 + (k % 400), k) } });
  yield rec('assistant', { requestId: `req_${k}`, message: message([{ type: 'thinking', thinking: prose(600 + (k % 1500), k), signature: 'x'.repeat(400) }], 10, null) });
  yield rec('assistant', { requestId: `req_${k}`, message: message([{ type: 'text', text: prose(150 + (k % 300), k + 1) }], 60, null) });
  const nTools = 1 + (k % 3);
  const ids = [];
  for (let t = 0; t < nTools; t++) {
    const id = `toolu_01${String(k).padStart(16, '0')}${t}`;
    ids.push(id);
    const name = tools[(k + t) % tools.length];
    const skill = k % 11 === 0 ? { attributionSkill: 'build-fixer' } : {};
    yield rec('assistant', { requestId: `req_${k}`, ...skill, message: message([{ type: 'tool_use', id, name, input: { command: prose(120, k + t), file_path: `/home/me/bench_app/src/file${t}.ts` } }], 120 + t * 40, 'tool_use') });
  }
  for (const [t, id] of ids.entries()) {
    const size = 1500 + ((k * 7919 + t * 104729) % 18000);
    const content = (k + t) % 4 === 0 ? [{ type: 'text', text: codeLike(size, k) }] : codeLike(size, k + t);
    yield rec('user', { message: { role: 'user', content: [{ tool_use_id: id, type: 'tool_result', content, is_error: false }] }, toolUseResult: { stdout: '', stderr: '', interrupted: false } });
    yield rec('progress', { data: { type: 'hook_progress', hookEvent: 'PostToolUse', hookName: 'PostToolUse:Bash', command: 'format-on-save.sh' }, parentToolUseID: id, toolUseID: id });
  }
  if (k % 20 === 0) yield JSON.stringify({ type: 'file-history-snapshot', messageId: `m${k}`, snapshot: { messageId: `m${k}`, trackedFileBackups: { 'src/a.ts': { backupFileName: `abc@v${k}`, version: k, backupTime: '2026-01-05T10:00:00.000Z' } }, timestamp: '2026-01-05T10:00:00.000Z' }, isSnapshotUpdate: k % 40 === 0 });
  if (k % 500 === 499) {
    yield rec('system', { subtype: 'compact_boundary', content: 'Conversation compacted', level: 'info', compactMetadata: { trigger: 'auto', preTokens: 167000, postTokens: 9000, durationMs: 41000 } });
    yield rec('user', { isCompactSummary: true, isVisibleInTranscriptOnly: true, message: { role: 'user', content: prose(4000, k) } });
  }
  if (k % 300 === 1) yield JSON.stringify({ type: 'ai-title', sessionId: SESSION, aiTitle: `Fix the build, part ${k}` });
}

function generate(bytes) {
  fs.rmSync(homeDir(), { recursive: true, force: true });
  fs.mkdirSync(path.dirname(transcriptPath()), { recursive: true });
  const fd = fs.openSync(transcriptPath(), 'w');
  let written = 0;
  let k = 0;
  let batch = [];
  let batchBytes = 0;
  while (written + batchBytes < bytes) {
    for (const line of exchange(k++)) {
      batch.push(line);
      batchBytes += Buffer.byteLength(line) + 1;
    }
    if (batchBytes > 4 << 20) {
      written += fs.writeSync(fd, batch.join('\n') + '\n');
      batch = [];
      batchBytes = 0;
    }
  }
  if (batch.length > 0) written += fs.writeSync(fd, batch.join('\n') + '\n');
  fs.closeSync(fd);
  return { written, exchanges: k };
}

function writeSessionFile() {
  const dir = path.join(homeDir(), '.claude', 'sessions');
  fs.mkdirSync(dir, { recursive: true });
  // No pid: the registry keeps the session without asking for its process.
  fs.writeFileSync(path.join(dir, 'bench.json'), JSON.stringify({ sessionId: SESSION, cwd: CWD, startedAt: 0 }));
}

// --- children --------------------------------------------------------------

function ms(t0) {
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

function childBaseline() {
  const { readCompleteLines } = require(path.join(built, 'transcriptReader.js'));
  const file = transcriptPath();
  const t0 = process.hrtime.bigint();
  const fd = fs.openSync(file, 'r');
  let lines = 0;
  readCompleteLines(fd, 0, fs.fstatSync(fd).size, (line) => {
    JSON.parse(line);
    lines++;
  });
  fs.closeSync(fd);
  return { ms: ms(t0), lines };
}

/** The same summary with every line parsed and no shortcuts, to show the fast path changes nothing. */
function childReference() {
  const { TranscriptCursor } = require(path.join(built, 'transcriptCursor.js'));
  const { summariseSession } = require(path.join(built, 'sessionSummary.js'));
  const { ContextTracker } = require(path.join(built, 'contextTracker.js'));
  const { readCompleteLines } = require(path.join(built, 'transcriptReader.js'));
  const file = transcriptPath();
  const cursor = new TranscriptCursor(SESSION, file);
  const fd = fs.openSync(file, 'r');
  readCompleteLines(fd, 0, fs.fstatSync(fd).size, (line) => {
    let record;
    try {
      record = JSON.parse(line);
    } catch {
      return;
    }
    cursor.applyRecord(record);
  });
  fs.closeSync(fd);
  const reference = summariseSession(cursor, CWD, '');
  const fast = new ContextTracker({ homeDir: homeDir() }).context().sessions[0];
  return { same: JSON.stringify(reference) === JSON.stringify(fast) };
}

function childTracker() {
  const { ContextTracker } = require(path.join(built, 'contextTracker.js'));
  const tracker = new ContextTracker({ homeDir: homeDir() });
  globalThis.gc?.();
  const rssBefore = process.memoryUsage().rss;
  const heapBefore = process.memoryUsage().heapUsed;
  const t0 = process.hrtime.bigint();
  const first = tracker.context();
  const firstMs = ms(t0);
  const peakRss = process.resourceUsage().maxRSS * 1024;
  globalThis.gc?.();
  const heapAfter = process.memoryUsage().heapUsed;

  // Ten more lines, as a live session would append them.
  n = 10_000_000;
  const extra = [];
  for (const line of exchange(1_000_001)) if (extra.length < 10) extra.push(line);
  while (extra.length < 10) extra.push(rec('progress', { data: { type: 'hook_progress' } }));
  fs.appendFileSync(transcriptPath(), extra.join('\n') + '\n');
  const t1 = process.hrtime.bigint();
  const second = tracker.context();
  const secondMs = ms(t1);
  const s1 = first.sessions[0];
  const s2 = second.sessions[0];
  return {
    firstMs,
    secondMs,
    peakGrowthMB: (peakRss - rssBefore) / 2 ** 20,
    retainedHeapMB: (heapAfter - heapBefore) / 2 ** 20,
    turns: s1?.turnCount,
    turnsAfter: s2?.turnCount,
    compactions: s1?.compactions.length,
    title: s1?.title,
  };
}

function runChild(mode) {
  const r = spawnSync(process.execPath, ['--expose-gc', fileURLToPath(import.meta.url), '--child', mode], {
    encoding: 'utf8',
    maxBuffer: 1 << 20,
  });
  if (r.status !== 0) throw new Error(`${mode} child failed: ${r.stderr}`);
  return JSON.parse(r.stdout);
}

// --- main ------------------------------------------------------------------

if (process.argv[2] === '--child') {
  const mode = process.argv[3];
  const out = mode === 'baseline' ? childBaseline() : mode === 'reference' ? childReference() : childTracker();
  process.stdout.write(JSON.stringify(out));
} else {
  if (!fs.existsSync(path.join(built, 'contextTracker.js'))) {
    console.error('build first: (cd extension && npx tsc -p .)');
    process.exit(2);
  }
  const sizeMB = Number(process.argv[2] ?? 200);
  const g = generate(sizeMB * 2 ** 20);
  console.log(`transcript: ${(g.written / 2 ** 20).toFixed(1)} MB, ${g.exchanges} exchanges, ${transcriptPath()}`);
  const rounds = 3;
  const base = [];
  const track = [];
  for (let i = 0; i < rounds; i++) {
    writeSessionFile(); // the first summary of each child starts cold
    base.push(runChild('baseline'));
    track.push(runChild('tracker'));
    fs.truncateSync(transcriptPath(), g.written); // drop the lines the tracker child appended
  }
  const exact = runChild('reference').same;
  const best = (xs, f) => xs.reduce((a, b) => (f(b) < f(a) ? b : a));
  const b = best(base, (x) => x.ms);
  const t = best(track, (x) => x.firstMs);
  const peak = Math.max(...track.map((x) => x.peakGrowthMB));
  console.log(`JSON.parse of every line: ${b.ms.toFixed(0)} ms (${b.lines} lines)`);
  console.log(`first summary:            ${t.firstMs.toFixed(0)} ms (${t.turns} turns, ${t.compactions} compactions, title "${t.title}")`);
  console.log(`speed vs JSON.parse:      ${((b.ms / t.firstMs) * 100).toFixed(0)}%   (goal >= 70%)`);
  console.log(`same summary as parsing every line: ${exact ? 'yes' : 'NO'}`);
  console.log(`memory growth (peak RSS): ${peak.toFixed(1)} MB   (goal <= 64 MB); retained heap ${t.retainedHeapMB.toFixed(1)} MB`);
  console.log(`refresh after 10 lines:   ${t.secondMs.toFixed(2)} ms = ${((t.secondMs / t.firstMs) * 100).toFixed(3)}% of first   (goal < 1%); turns ${t.turns} -> ${t.turnsAfter}`);
  if (!process.env.KEEP) fs.rmSync(homeDir(), { recursive: true, force: true });
}
