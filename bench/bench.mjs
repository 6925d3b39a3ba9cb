// Runs every benchmark side by side with what users would use instead and
// prints one table. Normally started by bench/run.sh, which builds first.
//
//   node bench/bench.mjs [--quick] [--no-editor] [--only=1,3,5] [--record]
//                        [--fail-on-regression] [--history=FILE]
//
//   --quick      fewer repetitions and smaller sizes (a smoke run, not figures)
//   --no-editor  skip the figures that need the real code-server
//   --only=LIST  run only these figure numbers
//   --record     write the table into bench/RESULTS.md and append the run's
//                figures to the history
//   --fail-on-regression  exit with status 1 when a row got worse than its
//                last recorded figures by more than its spread
//   --history=FILE  the history of recorded runs (default bench/history.jsonl)
//
// Every row is compared with its figures in the last recorded run of the
// same kind (quick or full) that had it; lib/history.mjs says how.
//
// Env: TOVI_BINARY (default build-bench/tovi-vscode).
import { spawn, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { secretOf, SECRET_HEADER } from '../tests/e2e/headless/harness.mjs';
import { bareHandler } from './bare-server.mjs';
import { startBridge } from './lib/bridge.mjs';
import { append, compare, entryOf, readLastRows } from './lib/history.mjs';
import { serve, timeListeners } from './lib/inProcess.mjs';
import { hyperfine, timed, wrk } from './lib/measure.mjs';
import { realEditorMissing, startRealEditor, timeOpen } from './lib/realEditor.mjs';
import { mad, median } from './lib/stats.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '..');
const argv = process.argv.slice(2);
const flag = (name) => argv.includes(name);
const onlyArg = argv.find((a) => a.startsWith('--only='));
const only = onlyArg ? new Set(onlyArg.slice(7).split(',').map(Number)) : null;
const wanted = (n) => !only || only.has(n);
const quick = flag('--quick');
const historyArg = argv.find((a) => a.startsWith('--history='));
const historyFile = historyArg ? path.resolve(historyArg.slice(10)) : path.join(here, 'history.jsonl');
const binary = process.env.TOVI_BINARY || path.join(root, 'build-bench', 'tovi-vscode');
const vsix = path.join(path.dirname(binary), 'extension', 'tovi-vscode.vsix');

const P = quick
  ? { rounds: 2, runs: 10, warmup: 2, wrkSec: 2, wrkRounds: 1, healthRounds: 1, inProcessRounds: 3, inProcessRuns: 5000, streamMB: 32, streamRuns: 2, rssRuns: 3, trackerMB: 20, openIter: 3 }
  : { rounds: 5, runs: 20, warmup: 3, wrkSec: 3, wrkRounds: 5, healthRounds: 9, inProcessRounds: 15, inProcessRuns: 20000, streamMB: 256, streamRuns: 3, rssRuns: 9, trackerMB: 200, openIter: 12 };

const say = (m) => process.stderr.write(`bench: ${m}\n`);

// ---- the table ----------------------------------------------------------------

const rows = [];
const notes = [];
/**
 * id: the row's key in the history, kept when its text changes.
 * ok: true (pass), false (miss), null (reported, no goal).
 * judged: the ratio as a number, which way is better and its per-round
 * ratios, for the comparison with the last recorded run (see higher/lower).
 */
function row(id, figure, ours, ref, ratio, goal, ok, judged) {
  rows.push({ id, figure, ours, ref, ratio, goal, result: ok === null ? 'report' : ok ? 'pass' : 'MISS', ...(judged ? { judged } : {}) });
}
const higher = (value, rounds) => ({ value, better: 'higher', rounds });
const lower = (value, rounds) => ({ value, better: 'lower', rounds });
/** Ratios of paired measurements (one round or run of each side, taken back to back). */
const pairRatios = (a, b) => a.map((v, i) => v / b[i]);
/** Per-round ratios of two commands timed together by hyperfine: each round's medians. */
const roundRatios = (t, a, b) => pairRatios(t.rounds[a].map(median), t.rounds[b].map(median));
const ms = (x) => (x >= 100 ? `${x.toFixed(0)} ms` : `${x.toFixed(2)} ms`);
const msPm = (xs) => `${ms(median(xs))} ±${mad(xs).toFixed(2)}`;
const x = (r) => `${r.toFixed(2)}×`;
const mb = (kb) => `${(kb / 1024).toFixed(1)} MB`;

function renderTable(sinceLast) {
  const head = ['figure', 'this project', 'reference', 'ratio', 'goal', 'result', 'since last'];
  const body = rows.map((r) => [r.figure, r.ours, r.ref, r.ratio, r.goal, r.result, sinceLast.get(r.id) ?? '—']);
  const line = (cells) => `| ${cells.join(' | ')} |`;
  return [line(head), line(head.map(() => '---')), ...body.map(line)].join('\n');
}

function commitOf() {
  const git = (...args) => spawnSync('git', ['-C', root, ...args], { encoding: 'utf8' }).stdout?.trim() ?? '';
  const dirty = git('status', '--porcelain', '--', 'src', 'extension/src', 'extension/test/headless') !== '';
  return `${git('rev-parse', '--short', 'HEAD') || '?'}${dirty ? ' (with uncommitted changes in src/ or extension/)' : ''}`;
}

const now = () => new Date().toISOString().replace(/\.\d+Z$/, 'Z');

const cpu = (fs.readFileSync('/proc/cpuinfo', 'utf8').match(/model name\s*:\s*(.*)/) || [])[1] || '?';
/** What the history tells machines apart by: figures from another are not judged. */
const machineKind = `${cpu}, nproc ${os.cpus().length}`;

function machineLine(loadStart, at) {
  const load = (l) => l.map((v) => v.toFixed(2)).join(' ');
  return (
    `nproc ${os.cpus().length}, ${cpu}, load average ${load(loadStart)} at start, ${load(os.loadavg())} at end; ` +
    `${at}, Node ${process.version}, commit ${commitOf()}` +
    `${quick ? ', QUICK run' : ''}`
  );
}

// ---- helpers ------------------------------------------------------------------

// Each window's secret by port, from its registry entry, as a user's own
// script would take it; hand-made requests (curl, wrk, Node) send it.
const secrets = new Map();
const secretFor = (port) => {
  const s = secrets.get(port);
  if (!s) throw new Error(`no secret known for port ${port}`);
  return s;
};
/** curl's option for the window on `port`, quoted for hyperfine's shell-like split. */
const curlAuth = (port) => `-H '${SECRET_HEADER}: ${secretFor(port)}'`;
const curlAuthArgs = (port) => ['-H', `${SECRET_HEADER}: ${secretFor(port)}`];

/** The command that streams `mbytes` MB of zeros through base64, and its exact output size. */
function streamCommand(mbytes) {
  const inBytes = mbytes * 2 ** 20;
  return { cmd: `head -c ${mbytes}M /dev/zero | base64 -w0`, bytes: Math.ceil(inBytes / 3) * 4 };
}

function countStreamed(env, cmd) {
  const r = spawnSync('bash', ['-c', '"$B" exec "$C" | wc -c'], { env: { ...env, B: binary, C: cmd }, encoding: 'utf8' });
  return Number(r.stdout.trim());
}

function startBare(healthJson) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(here, 'bare-server.mjs'), healthJson], { stdio: ['ignore', 'pipe', 'inherit'] });
    child.once('error', reject);
    child.stdout.once('data', (d) => resolve({ port: JSON.parse(String(d)).port, stop: () => child.kill('SIGTERM') }));
  });
}

/**
 * One request on its own connection: the timed runs block this process's
 * event loop, so a pooled keep-alive socket may be stale by the next request.
 */
function request(port, method, p, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : JSON.stringify(body);
    const req = http.request(
      {
        host: '127.0.0.1',
        port,
        method,
        path: p,
        agent: false,
        headers: { [SECRET_HEADER]: secretFor(port), ...(data ? { 'Content-Type': 'application/json' } : {}) },
      },
      (res) => {
        let text = '';
        res.setEncoding('utf8');
        res.on('data', (d) => (text += d));
        res.on('end', () => resolve(text));
      },
    );
    req.once('error', reject);
    req.end(data);
  });
}
const getJson = async (port, p) => JSON.parse(await request(port, 'GET', p));
const post = async (port, p, body) => JSON.parse(await request(port, 'POST', p, body));

// ---- figures on the headless bridge --------------------------------------------

function figStartup() {
  say('3: start-up (--version, /bin/true, curl --version)');
  const t = hyperfine(
    [
      { name: 'tovi', cmd: `${binary} --version` },
      { name: 'true', cmd: '/bin/true' },
      { name: 'curl', cmd: 'curl --version' },
    ],
    P,
  );
  const [a, b, c] = [median(t.tovi), median(t.true), median(t.curl)];
  row('startup-vs-true', '3 start-up `--version` vs /bin/true', msPm(t.tovi), msPm(t.true), `${x(a / b)} (+${(a - b).toFixed(2)} ms)`, '≤ +2 ms', a - b <= 2, lower(a / b, roundRatios(t, 'tovi', 'true')));
  row('startup-vs-curl', '3 start-up `--version` vs `curl --version`', ms(a), ms(c), x(a / c), '—', null, lower(a / c, roundRatios(t, 'tovi', 'curl')));
}

function figHealth(env, port, label) {
  say(`1: health round trip (${label})`);
  const t = hyperfine(
    [
      { name: 'tovi', cmd: `${binary} health` },
      { name: 'curl', cmd: `curl -s ${curlAuth(port)} http://127.0.0.1:${port}/health` },
    ],
    { ...P, env },
  );
  const r = median(t.tovi) / median(t.curl);
  row(`health-${label.replaceAll(' ', '-')}`, `1 \`health\` round trip (${label}) vs \`curl -s\``, msPm(t.tovi), msPm(t.curl), x(r), '≤ 1.0×', r <= 1.0, lower(r, roundRatios(t, 'tovi', 'curl')));
}

async function figExec(env, port) {
  say('4: exec true vs bash -lc true');
  const streamUrl = `http://127.0.0.1:${port}/exec/stream`;
  const t = hyperfine(
    [
      { name: 'tovi', cmd: `${binary} exec true` },
      { name: 'bash', cmd: 'bash -lc true' },
      // The same request from curl: what the server side costs without our client.
      // hyperfine splits the line like a shell: single quotes keep the JSON whole.
      { name: 'curl', cmd: `curl -sfN -X POST ${curlAuth(port)} -H 'Content-Type: application/json' -d '{"command":"true","timeoutSec":300}' ${streamUrl}` },
      // The buffered form: the same spawn, over the hand-built transport instead of libcurl.
      { name: 'json', cmd: `${binary} exec --json true` },
    ],
    { ...P, env },
  );
  const r = median(t.tovi) / median(t.bash);
  row('exec-true', '4 `exec true` vs local `bash -lc true`', msPm(t.tovi), msPm(t.bash), x(r), '≤ 1.5×', r <= 1.5, lower(r, roundRatios(t, 'tovi', 'bash')));
  const rc = median(t.tovi) / median(t.curl);
  row('exec-true-vs-curl', '4 (detail) `exec true` vs `curl -sN` of the same stream', ms(median(t.tovi)), ms(median(t.curl)), x(rc), '—', null, lower(rc, roundRatios(t, 'tovi', 'curl')));
  const rjs = median(t.tovi) / median(t.json);
  row('exec-true-vs-json', '4 (detail) `exec true` vs `exec --json true` (no libcurl)', ms(median(t.tovi)), ms(median(t.json)), x(rjs), '—', null, lower(rjs, roundRatios(t, 'tovi', 'json')));

  say('4: exec true, spawner vs Node spawn');
  const nodeBridge = await startBridge({ nodeSpawn: true });
  secrets.set(nodeBridge.port, nodeBridge.secret);
  try {
    const s = hyperfine(
      [
        { name: 'spawner', cmd: `env HOME=${env.HOME} ${binary} exec true` },
        { name: 'node', cmd: `env HOME=${nodeBridge.home} ${binary} exec true` },
      ],
      { ...P, env },
    );
    const rs = median(s.spawner) / median(s.node);
    row('exec-true-spawner-vs-node', '4 (detail) `exec true`: shells from the spawner vs from Node spawn', msPm(s.spawner), msPm(s.node), x(rs), '—', null, lower(rs, roundRatios(s, 'spawner', 'node')));
  } finally {
    await nodeBridge.stop();
  }

  say('4: exec --json with 4 MB of output');
  const once = spawnSync(binary, ['exec', '--json', 'head -c 3000000 /dev/zero | base64 -w0'], { env, encoding: 'utf8' });
  const answer = once.status === 0 ? JSON.parse(once.stdout) : null;
  if (!answer?.ok || answer.stdout.length !== 64000) {
    notes.push(`\`exec --json\` with 4 MB of output did not answer the last 64,000 characters (status ${once.status})`);
  }
  const json = hyperfine(
    [
      { name: 'tovi', cmd: `${binary} exec --json 'head -c 3000000 /dev/zero | base64 -w0'` },
      { name: 'bash', cmd: `bash -lc 'head -c 3000000 /dev/zero | base64 -w0'` },
    ],
    { ...P, rounds: Math.max(2, P.rounds - 2), runs: Math.max(5, P.runs / 2), env },
  );
  const rj = median(json.tovi) / median(json.bash);
  row('exec-json-4mb', '4 `exec --json`, 4 MB output, vs local', msPm(json.tovi), msPm(json.bash), x(rj), '—', null, lower(rj, roundRatios(json, 'tovi', 'bash')));

  const s = streamCommand(P.streamMB);
  say(`4/7: streamed exec of ${P.streamMB} MB through base64 (${(s.bytes / 1e6).toFixed(0)} MB out)`);
  const got = countStreamed(env, s.cmd);
  if (got !== s.bytes) notes.push(`streamed exec delivered ${got} bytes of ${s.bytes}: throughput figure is not valid`);
  const ours = [];
  const local = [];
  const rss = [];
  for (let i = 0; i < P.streamRuns; i++) {
    const a = timed([binary, 'exec', s.cmd], { env });
    if (a.status !== 0) throw new Error(`streamed exec failed (${a.status}): ${a.stderr}`);
    ours.push(a.ms);
    rss.push(a.peakRssKB);
    local.push(timed(['bash', '-lc', s.cmd], { env }).ms);
  }
  // The same stream read by curl: the server's ceiling without our client.
  const viaCurl = [];
  for (let i = 0; i < P.streamRuns; i++) {
    const c = timed(['curl', '-sfN', '-X', 'POST', ...curlAuthArgs(port), '-d', JSON.stringify({ command: s.cmd }), streamUrl], { env });
    if (c.status !== 0) throw new Error(`curl of the stream failed (${c.status}): ${c.stderr}`);
    viaCurl.push(c.ms);
  }
  const mbps = (t) => s.bytes / 1e6 / (t / 1000);
  const ro = mbps(median(ours)) / mbps(median(local));
  // Throughput ratios: the local time over ours, run by run.
  row(
    'exec-stream',
    `4 streamed \`exec\` ${P.streamMB} MB→base64 to /dev/null vs local`,
    `${mbps(median(ours)).toFixed(0)} MB/s`,
    `${mbps(median(local)).toFixed(0)} MB/s`,
    x(ro),
    '≥ 0.5×',
    ro >= 0.5 && got === s.bytes,
    higher(ro, pairRatios(local, ours)),
  );
  const rcs = mbps(median(viaCurl)) / mbps(median(local));
  row(
    'exec-stream-curl',
    '4 (detail) the same stream read by `curl -sN` (SSE framing, not decoded)',
    `${mbps(median(viaCurl)).toFixed(0)} MB/s`,
    `${mbps(median(local)).toFixed(0)} MB/s`,
    x(rcs),
    '—',
    null,
    higher(rcs, pairRatios(local, viaCurl)),
  );
  return rss;
}

function figMemory(env, port, streamRss) {
  say('7: peak RSS');
  const health = [];
  const curl = [];
  const small = [];
  for (let i = 0; i < P.rssRuns; i++) {
    health.push(timed([binary, 'health'], { env }).peakRssKB);
    curl.push(timed(['curl', '-s', ...curlAuthArgs(port), `http://127.0.0.1:${port}/health`], { env }).peakRssKB);
    small.push(timed([binary, 'exec', 'echo small'], { env }).peakRssKB);
  }
  const h = median(health);
  row('rss-health', '7 peak RSS `health` vs `curl -s`', mb(h), mb(median(curl)), x(h / median(curl)), '≤ 8 MB', h <= 8 * 1024, lower(h / median(curl), pairRatios(health, curl)));
  if (streamRss) {
    const big = Math.max(...streamRss);
    const ok = big <= 8 * 1024 && big <= median(small) * 1.1 + 256;
    const rr = big / median(small);
    row(
      'rss-stream',
      `7 peak RSS streamed \`exec\` ${P.streamMB} MB vs \`exec 'echo small'\``,
      mb(big),
      mb(median(small)),
      x(rr),
      'flat (≤ 1.1×), ≤ 8 MB',
      ok,
      lower(rr, streamRss.map((kb) => kb / median(small))),
    );
  }
}

async function figServer(bridge) {
  const healthJson = await request(bridge.port, 'GET', '/health');
  const bare = await startBare(healthJson);
  // The bare server ignores the secret; it gets the same header, so both parse the same requests.
  secrets.set(bare.port, secretFor(bridge.port));
  try {
    say('5: wrk GET /health');
    const rps = { bridge: [], bare: [] };
    const errors = { bridge: 0, bare: 0 };
    for (let i = 0; i < P.healthRounds; i++) {
      for (const [who, port] of i % 2 ? [['bare', bare.port], ['bridge', bridge.port]] : [['bridge', bridge.port], ['bare', bare.port]]) {
        const w = wrk(`http://127.0.0.1:${port}/health`, { seconds: P.wrkSec, headers: { [SECRET_HEADER]: secretFor(port) } });
        rps[who].push(w.rps);
        errors[who] += w.errors;
      }
    }
    const rh = median(rps.bridge) / median(rps.bare);
    row('wrk-health', '5 wrk GET /health, req/s vs bare Node http', `${median(rps.bridge).toFixed(0)}/s`, `${median(rps.bare).toFixed(0)}/s`, x(rh), '≥ 0.8×', rh >= 0.8, higher(rh, pairRatios(rps.bridge, rps.bare)));
    if (errors.bridge) notes.push(`wrk GET /health: ${errors.bridge} socket or status errors against the bridge`);
    await figRouterInProcess(bridge, healthJson);

    say('5: filling the queue to 1,000 items');
    for (let i = 0; i < 1000; i++) await post(bridge.port, '/queue/push', { topic: 'fill', payload: { i, text: 'x'.repeat(64) } });
    const depth = (await getJson(bridge.port, '/queue/status')).depth;
    if (depth !== 1000) notes.push(`queue depth before the push runs was ${depth}, not 1000`);
    const body = { topic: 'bench', type: 'tick', payload: { n: 1, text: 'x'.repeat(64) } };

    say('5: wrk POST /queue/push at depth 1,000');
    const prps = { bridge: [], bare: [] };
    const many = { bridge: [], bare: [] };
    const lat = { bridge: [], bare: [] };
    for (let i = 0; i < P.wrkRounds; i++) {
      for (const [who, port] of i % 2 ? [['bare', bare.port], ['bridge', bridge.port]] : [['bridge', bridge.port], ['bare', bare.port]]) {
        const url = `http://127.0.0.1:${port}/queue/push`;
        const auth = { [SECRET_HEADER]: secretFor(port) };
        const w = wrk(url, { post: body, seconds: P.wrkSec, headers: auth });
        prps[who].push(w.rps);
        errors[who] += w.errors;
        // Many clients at once: pushes that arrive during a save share the next one.
        const w64 = wrk(url, { post: body, seconds: P.wrkSec, connections: 64, headers: auth });
        many[who].push(w64);
        errors[who] += w64.errors;
        // One connection: the latency of a push itself, without queueing behind others.
        lat[who].push(wrk(url, { post: body, seconds: P.wrkSec, connections: 1, headers: auth }));
      }
    }
    // Each push waits for the save that holds it: 8 clients share a save at most 8 ways.
    const pushRate = median(prps.bridge);
    const rp = pushRate / median(prps.bare);
    row('wrk-push', '5 wrk POST /queue/push at depth 1,000, req/s vs bare', `${pushRate.toFixed(0)}/s`, `${median(prps.bare).toFixed(0)}/s`, x(rp), '—', null, higher(rp, pairRatios(prps.bridge, prps.bare)));
    const of = (ws, k) => ws.map((w) => w[k]);
    const [manyRate, manyBare] = [median(of(many.bridge, 'rps')), median(of(many.bare, 'rps'))];
    const rm = manyRate / manyBare;
    row('wrk-push-64', '5 same, 64 connections, req/s vs bare', `${manyRate.toFixed(0)}/s`, `${manyBare.toFixed(0)}/s`, x(rm), '—', null, higher(rm, pairRatios(of(many.bridge, 'rps'), of(many.bare, 'rps'))));
    const [m99, mb99] = [median(of(many.bridge, 'p99Ms')), median(of(many.bare, 'p99Ms'))];
    row('wrk-push-64-p99', '5 same, 64 connections, p99', ms(m99), ms(mb99), x(m99 / mb99), '—', null, lower(m99 / mb99, pairRatios(of(many.bridge, 'p99Ms'), of(many.bare, 'p99Ms'))));
    const p50 = median(of(lat.bridge, 'p50Ms'));
    const p99 = median(of(lat.bridge, 'p99Ms'));
    const b50 = median(of(lat.bare, 'p50Ms'));
    const b99 = median(of(lat.bare, 'p99Ms'));
    row('push-p50', '5 push latency p50 (1 connection, answered once saved)', ms(p50), ms(b50), x(p50 / b50), '< 2 ms', p50 < 2, lower(p50 / b50, pairRatios(of(lat.bridge, 'p50Ms'), of(lat.bare, 'p50Ms'))));
    row('push-p99', '5 push latency p99', ms(p99), ms(b99), x(p99 / b99), '—', null, lower(p99 / b99, pairRatios(of(lat.bridge, 'p99Ms'), of(lat.bare, 'p99Ms'))));
    if (errors.bridge) notes.push(`wrk: ${errors.bridge} socket or status errors against the bridge in all`);
    const after = (await getJson(bridge.port, '/queue/status')).depth;
    if (after !== 1000) notes.push(`queue depth after the push runs was ${after}, not 1000`);
  } finally {
    bare.stop();
  }
}

/**
 * GET /health through the extension's router and health route in this
 * process, against the bare server's listener: the server's own code per
 * request, which wrk's figure holds among the kernel's and the parser's
 * work and the machine's load.
 */
async function figRouterInProcess(bridge, healthJson) {
  say('5: GET /health through the router and through the bare listener, in process');
  const require = createRequire(import.meta.url);
  const out = path.join(root, 'extension', 'out-tsc', 'src');
  const { createRequestHandler } = require(path.join(out, 'server', 'router.js'));
  const { healthRoutes } = require(path.join(out, 'ops', 'health.js'));
  const health = JSON.parse(healthJson);
  const routes = healthRoutes({ port: () => health.port, portFile: health.portFile, version: health.version, verbs: health.verbs });
  const listeners = { router: createRequestHandler(routes, { secret: bridge.secret }), bare: bareHandler(health) };
  const request = { method: 'GET', url: '/health', headers: { host: `127.0.0.1:${bridge.port}`, 'user-agent': 'bench', [SECRET_HEADER.toLowerCase()]: bridge.secret } };
  for (const [name, listener] of Object.entries(listeners)) {
    const a = await serve(listener, request);
    if (a.status !== 200 || a.body !== healthJson) throw new Error(`${name} in process answered ${a.status}: ${a.body}`);
  }
  const t = await timeListeners(listeners, request, { rounds: P.inProcessRounds, perRound: P.inProcessRuns });
  const r = median(t.router) / median(t.bare);
  const us = (xs) => `${median(xs).toFixed(2)} µs`;
  row('router-health-in-process', '5 (detail) GET /health through the router in process (no sockets) vs the bare listener', us(t.router), us(t.bare), x(r), '—', null, lower(r, pairRatios(t.router, t.bare)));
}

/** Figure 8: a tools/call of health through a running `mcp` server against a fresh `health` process. */
async function figMcp(env) {
  say('8: MCP tools/call health vs a fresh `tovi-vscode health`');
  const server = spawn(binary, ['mcp'], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  const waiting = new Map();
  let buf = '';
  server.stdout.on('data', (d) => {
    buf += d;
    for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
      const msg = JSON.parse(buf.slice(0, nl));
      buf = buf.slice(nl + 1);
      waiting.get(msg.id)?.(msg);
    }
  });
  let next = 0;
  const ask = (method, params) =>
    new Promise((resolve) => {
      const id = next++;
      waiting.set(id, resolve);
      server.stdin.write(`${JSON.stringify({ jsonrpc: '2.0', id, method, params })}\n`);
    });
  try {
    await ask('initialize', { protocolVersion: '2025-11-25', capabilities: {}, clientInfo: { name: 'bench', version: '1' } });
    server.stdin.write('{"jsonrpc":"2.0","method":"notifications/initialized"}\n');
    // Rounds alternate with the fresh processes, so both see the same load.
    const fresh = [];
    const times = [];
    const ratios = [];
    for (let round = 0; round < P.rounds; round++) {
      const freshRound = hyperfine([{ name: 'tovi', cmd: `${binary} health` }], { ...P, rounds: 1, env }).tovi;
      fresh.push(...freshRound);
      const calls = [];
      for (let i = 0; i < P.warmup + P.runs; i++) {
        const start = process.hrtime.bigint();
        const answer = await ask('tools/call', { name: 'health', arguments: {} });
        const took = Number(process.hrtime.bigint() - start) / 1e6;
        if (answer.result?.isError !== false) throw new Error(`health through mcp failed: ${JSON.stringify(answer)}`);
        if (i >= P.warmup) calls.push(took);
      }
      times.push(...calls);
      ratios.push(median(calls) / median(freshRound));
    }
    const r = median(times) / median(fresh);
    row('mcp-health', '8 MCP `tools/call` health vs fresh `health` process', msPm(times), msPm(fresh), x(r), '≤ 0.5×', r <= 0.5, lower(r, ratios));
  } finally {
    server.stdin.end();
    await new Promise((resolve) => server.once('exit', resolve));
  }
}

// ---- context tracker (its own benchmark) ----------------------------------------

function figTracker() {
  say(`6: context tracker on a ${P.trackerMB} MB transcript`);
  const r = spawnSync(process.execPath, [path.join(here, 'context-tracker.mjs'), String(P.trackerMB)], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`context tracker bench failed:\n${r.stdout}${r.stderr}`);
  const grab = (re) => {
    const m = r.stdout.match(re);
    if (!m) throw new Error(`context tracker bench: no ${re} in:\n${r.stdout}`);
    return m.slice(1).map(Number);
  };
  const [base] = grab(/JSON\.parse of every line:\s+([\d.]+) ms/);
  const [first] = grab(/first summary:\s+([\d.]+) ms/);
  const [speed] = grab(/speed vs JSON\.parse:\s+([\d.]+)%/);
  const [growth] = grab(/memory growth \(peak RSS\):\s+(-?[\d.]+) MB/);
  const [again, share] = grab(/refresh after 10 lines:\s+([\d.]+) ms = ([\d.]+)% of first/);
  // Best of three fresh processes: no rounds, so these rows are not judged against the last run.
  row('tracker-first', `6 tracker first summary, ${P.trackerMB} MB, vs \`JSON.parse\` of lines`, ms(first), ms(base), `${speed}% speed`, '≥ 70%', speed >= 70);
  row('tracker-memory', '6 tracker memory growth (peak RSS)', `${growth.toFixed(1)} MB`, '—', '—', '≤ 64 MB', growth <= 64);
  row('tracker-refresh', '6 tracker refresh after 10 lines vs first summary', ms(again), ms(first), `${share}%`, '< 1%', share < 1);
}

// ---- the real editor -----------------------------------------------------------

async function figRealEditor() {
  let missing = await realEditorMissing();
  if (!missing && !fs.existsSync(vsix)) missing = `no extension package at ${vsix}`;
  if (missing) {
    for (const [id, f] of [
      ['skipped health-code-server', '1 `health` round trip (code-server)'],
      ['skipped open', '2 `open FILE` vs `code-server -r FILE` (code-server)'],
      ['skipped knowledge', '8 `diagnostics` and `definition` (code-server)'],
    ]) {
      rows.push({ id, figure: f, ours: '—', ref: '—', ratio: '—', goal: '—', result: 'skipped' });
    }
    notes.push(`real-editor figures skipped: ${missing}`);
    return;
  }
  say('starting code-server with the extension and a headless browser');
  const { ed, bridge } = await startRealEditor({ vsix, log: (m) => say(`  ${m}`) });
  secrets.set(bridge.port, secretOf(ed.home, bridge.port));
  try {
    const env = { ...process.env, ...ed.env() };
    if (wanted(1)) figHealth(env, bridge.port, 'code-server');
    if (wanted(4)) {
      // The same spawn from a real extension host, whose size makes every fork dearer.
      say('4: exec true in code-server vs bash -lc true');
      const t = hyperfine(
        [
          { name: 'tovi', cmd: `${binary} exec true` },
          { name: 'bash', cmd: 'bash -lc true' },
        ],
        { ...P, env },
      );
      const r = median(t.tovi) / median(t.bash);
      row('exec-true-code-server', '4 `exec true` (code-server) vs local `bash -lc true`', msPm(t.tovi), msPm(t.bash), x(r), '—', null, lower(r, roundRatios(t, 'tovi', 'bash')));
    }
    if (wanted(2)) {
      say('2: open FILE vs code-server -r FILE, to the tab');
      const t = await timeOpen(ed, binary, bridge.port, { iterations: P.openIter });
      // Each iteration runs every tool once, back to back: its ratios pair them.
      const r = median(t.tovi.tabMs) / median(t.cli.tabMs);
      row('open-tab', '2 `open FILE` vs `code-server -r FILE`, to the tab (code-server)', msPm(t.tovi.tabMs), msPm(t.cli.tabMs), x(r), '≤ 0.10×', r <= 0.1, lower(r, pairRatios(t.tovi.tabMs, t.cli.tabMs)));
      const re = median(t.tovi.exitMs) / median(t.cli.exitMs);
      row('open-exit', '2 same, until the process exits', msPm(t.tovi.exitMs), msPm(t.cli.exitMs), x(re), '—', null, lower(re, pairRatios(t.tovi.exitMs, t.cli.exitMs)));
      const rc = median(t.tovi.tabMs) / median(t.curl.tabMs);
      row('open-vs-curl', '2 (detail) `open FILE` vs `curl` POST /open, to the tab', ms(median(t.tovi.tabMs)), ms(median(t.curl.tabMs)), x(rc), '—', null, lower(rc, pairRatios(t.tovi.tabMs, t.curl.tabMs)));
    }
    if (wanted(8)) await guard('8 what the editor knows', () => figKnowledge(ed, env, bridge.port));
  } finally {
    await ed.stop();
  }
}

// ---- what the editor knows --------------------------------------------------------

async function figKnowledge(ed, env, port) {
  say('8: diagnostics and definition vs curl of the same request; diagnostics --wait on a file just opened');
  const dir = path.join(ed.workspace, 'bench8');
  fs.mkdirSync(dir, { recursive: true });
  const lib = path.join(dir, 'lib.ts');
  const use = path.join(dir, 'use.ts');
  fs.writeFileSync(lib, 'export function add(a: number, b: number): number {\n  return a + b;\n}\nexport const bad: string = add(1, 2);\n');
  fs.writeFileSync(use, "import { add } from './lib';\nadd(3, 4);\n");
  const run = (args) => spawnSync(binary, args, { env, encoding: 'utf8' });
  const t0 = Date.now();
  const first = run(['diagnostics', lib, '--wait', '60']);
  const firstMs = Date.now() - t0;
  if (first.status !== 0 || !first.stdout.includes('2322')) throw new Error(`diagnostics --wait: ${first.status} ${first.stdout}${first.stderr}`);
  row('diagnostics-wait', '8 `diagnostics FILE --wait` on a file just opened, to its settled answer', ms(firstMs), '—', '—', '—', null);
  // Keep it open, and let the language server load, so the timed runs measure the request alone.
  run(['open', lib]);
  for (let i = 0; i < 60 && !run(['definition', `${use}:2:1`]).stdout.includes(lib); i++) await new Promise((r) => setTimeout(r, 1000));
  const curl = (p, body) => `curl -s -X POST ${curlAuth(port)} -H 'Content-Type: application/json' -d '${JSON.stringify(body)}' http://127.0.0.1:${port}${p}`;
  const t = hyperfine(
    [
      { name: 'diag', cmd: `${binary} diagnostics ${lib}` },
      { name: 'diagCurl', cmd: curl('/diagnostics', { paths: [lib] }) },
      { name: 'def', cmd: `${binary} definition ${use}:2:1` },
      { name: 'defCurl', cmd: curl('/definition', { path: use, line: 2, column: 1 }) },
    ],
    { ...P, env },
  );
  const rd = median(t.diag) / median(t.diagCurl);
  row('diagnostics', '8 `diagnostics FILE` (open file) vs `curl` of the same request', msPm(t.diag), msPm(t.diagCurl), x(rd), '≤ 1.5×', rd <= 1.5, lower(rd, roundRatios(t, 'diag', 'diagCurl')));
  const rf = median(t.def) / median(t.defCurl);
  row('definition', '8 `definition PATH:LINE:COL` vs `curl` of the same request', msPm(t.def), msPm(t.defCurl), x(rf), '≤ 1.5×', rf <= 1.5, lower(rf, roundRatios(t, 'def', 'defCurl')));
}

// ---- main ---------------------------------------------------------------------

/** Runs one figure; a failure becomes a FAILED row and a note, and the rest still run. */
let failures = 0;
async function guard(figure, fn) {
  try {
    return await fn();
  } catch (e) {
    failures++;
    rows.push({ id: `failed ${figure}`, figure, ours: '—', ref: '—', ratio: '—', goal: '—', result: 'FAILED' });
    notes.push(`${figure} failed: ${String(e.message).split('\n').slice(0, 4).join(' / ')}`);
    say(`${figure} failed: ${e.stack || e.message}`);
    return null;
  }
}

async function main() {
  if (!fs.existsSync(binary)) throw new Error(`program not built: ${binary} (bash bench/run.sh builds it)`);
  const loadStart = os.loadavg();
  say(`load average ${loadStart.map((v) => v.toFixed(2)).join(' ')} on ${os.cpus().length} cores`);
  if (wanted(3)) await guard('3 start-up', figStartup);

  if ([1, 4, 7, 8].some(wanted)) {
    const bridge = await startBridge();
    secrets.set(bridge.port, bridge.secret);
    try {
      const env = { ...process.env, HOME: bridge.home };
      delete env.TOVI_VSCODE_PORT;
      if (wanted(1)) await guard('1 health (headless bridge)', () => figHealth(env, bridge.port, 'headless bridge'));
      const streamRss = wanted(4) ? await guard('4 exec', () => figExec(env, bridge.port)) : null;
      if (wanted(7)) await guard('7 memory', () => figMemory(env, bridge.port, streamRss));
      if (wanted(8)) await guard('8 mcp', () => figMcp(env));
    } finally {
      await bridge.stop();
    }
  }
  if (wanted(5)) {
    // A fresh bridge: after streaming hundreds of MB, Node's grown heap slows
    // small requests for a while, which is not what this figure is about.
    const bridge = await startBridge();
    secrets.set(bridge.port, bridge.secret);
    try {
      await guard('5 server throughput', () => figServer(bridge));
    } finally {
      await bridge.stop();
    }
  }
  if (wanted(6)) await guard('6 context tracker', figTracker);
  if ([1, 2, 8].some(wanted) && !flag('--no-editor')) await guard('real editor (figures 1, 2, 8)', figRealEditor);
  else if (wanted(2)) notes.push('real-editor figures skipped (--no-editor)');

  const at = now();
  const last = readLastRows(historyFile, { quick, machine: machineKind });
  const since = compare(rows, last);
  const table = renderTable(since.cells);
  const machine = machineLine(loadStart, at);
  const text = `${table}\n\nMachine: ${machine}\n\nSince last: ${since.summary}\n${notes.map((n) => `\nNote: ${n}`).join('')}\n`;
  process.stdout.write(`\n${text}`);
  if (flag('--record')) {
    record(text);
    append(historyFile, entryOf(rows, { at, commit: commitOf(), quick, only: only ? [...only] : null, cpu: machineKind, machine }));
    say(`appended the run to ${historyFile}`);
  }
  if (since.regressions.length > 0) {
    say(`since last: ${since.summary}`);
    if (flag('--fail-on-regression')) process.exitCode = 1;
  }
  if (failures) process.exitCode = 1;
}

/** Replaces the generated part of bench/RESULTS.md, keeping the notes around it. */
function record(text) {
  const file = path.join(here, 'RESULTS.md');
  const begin = '<!-- generated by bench/run.sh: begin -->';
  const end = '<!-- generated by bench/run.sh: end -->';
  const block = `${begin}\n${text}${end}`;
  let doc = fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : '';
  const i = doc.indexOf(begin);
  const j = doc.indexOf(end);
  if (i >= 0 && j > i) doc = doc.slice(0, i) + block + doc.slice(j + end.length);
  else doc = `# Benchmark results\n\nCommand: \`bash bench/run.sh --record\`\n\n${block}\n`;
  fs.writeFileSync(file, doc);
  say(`wrote ${file}`);
}

main().catch((e) => {
  process.stderr.write(`bench: ${e.stack || e.message}${e.cause ? `\ncause: ${e.cause.stack || e.cause}` : ''}\n`);
  process.exit(1);
});
