// Running things side by side: hyperfine for short commands, /usr/bin/time for
// long ones (elapsed time and peak RSS), wrk for server throughput.
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-bench-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
let serial = 0;
export const scratchFile = (name) => path.join(scratch, `${serial++}-${name}`);

function check(r, what) {
  if (r.error) throw new Error(`${what}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${what} failed (status ${r.status}):\n${r.stderr ?? ''}`);
  return r;
}

/**
 * Times short commands with hyperfine (no shell, output to /dev/null). The
 * machine is shared: instead of one long block per command, `rounds` blocks
 * alternate between the commands (order reversed every other round) and the
 * times of all rounds are pooled. Returns { name: [ms, ...] }, and each
 * round's times apart in `.rounds`: { name: [[ms, ...], ...] }.
 */
export function hyperfine(commands, { rounds = 5, runs = 20, warmup = 3, env = process.env } = {}) {
  if (commands.some((c) => c.name === 'rounds')) throw new Error('hyperfine: "rounds" is not a command name');
  const times = Object.fromEntries(commands.map((c) => [c.name, []]));
  times.rounds = Object.fromEntries(commands.map((c) => [c.name, []]));
  for (let r = 0; r < rounds; r++) {
    const order = r % 2 === 0 ? commands : [...commands].reverse();
    const out = scratchFile('hyperfine.json');
    const args = ['-N', '--style', 'none', '--warmup', String(warmup), '--runs', String(runs), '--export-json', out];
    for (const c of order) args.push('-n', c.name, c.cmd);
    check(spawnSync('hyperfine', args, { env, encoding: 'utf8' }), `hyperfine ${order.map((c) => c.name).join(', ')}`);
    for (const res of JSON.parse(fs.readFileSync(out, 'utf8')).results) {
      if (res.exit_codes?.some((s) => s !== 0)) throw new Error(`${res.command}: non-zero exit status in a timed run`);
      const ms = res.times.map((s) => s * 1000);
      times[res.command].push(...ms);
      times.rounds[res.command].push(ms);
    }
  }
  return times;
}

/**
 * Runs argv once with standard output to /dev/null (or `stdout`), under
 * /usr/bin/time. Returns { ms, peakRssKB, status, stderr }.
 */
export function timed(argv, { env = process.env, stdout = 'null', input } = {}) {
  const rssFile = scratchFile('time.txt');
  const outFd = fs.openSync(stdout === 'null' ? '/dev/null' : stdout, 'w');
  try {
    const t0 = process.hrtime.bigint();
    const r = spawnSync('/usr/bin/time', ['-f', '%M', '-o', rssFile, ...argv], {
      env,
      input,
      stdio: [input === undefined ? 'ignore' : 'pipe', outFd, 'pipe'],
      encoding: 'utf8',
      maxBuffer: 16 << 20,
    });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.error) throw r.error;
    const lines = fs.readFileSync(rssFile, 'utf8').trim().split('\n');
    return { ms, peakRssKB: Number(lines[lines.length - 1]), status: r.status, stderr: r.stderr };
  } finally {
    fs.closeSync(outFd);
  }
}

const REPORT_LUA = `
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    'WRKJSON {"requests":%d,"durationUs":%d,"connect":%d,"read":%d,"write":%d,"status":%d,"timeout":%d,"p50Us":%d,"p90Us":%d,"p99Us":%d}\\n',
    summary.requests, summary.duration, e.connect, e.read, e.write, e.status, e.timeout,
    latency:percentile(50), latency:percentile(90), latency:percentile(99)))
end
`;

/**
 * One wrk run. `post` is a JSON body (the request is then a POST); `headers`
 * go on every request. Returns
 * { rps, p50Ms, p90Ms, p99Ms, errors, requests }.
 */
export function wrk(url, { post, headers = {}, connections = 8, threads = 1, seconds = 5 } = {}) {
  const script = scratchFile('wrk.lua');
  let lua = REPORT_LUA;
  for (const [k, v] of Object.entries(headers)) lua = `wrk.headers[${JSON.stringify(k)}] = ${JSON.stringify(v)}\n` + lua;
  if (post !== undefined) {
    lua =
      `wrk.method = "POST"\nwrk.body = ${JSON.stringify(JSON.stringify(post))}\n` +
      `wrk.headers["Content-Type"] = "application/json"\n` +
      lua;
  }
  fs.writeFileSync(script, lua);
  const r = check(
    spawnSync('wrk', ['-t', String(threads), '-c', String(connections), '-d', `${seconds}s`, '-s', script, url], {
      encoding: 'utf8',
    }),
    `wrk ${url}`,
  );
  const line = r.stdout.split('\n').find((l) => l.startsWith('WRKJSON '));
  if (!line) throw new Error(`wrk gave no report:\n${r.stdout}${r.stderr}`);
  const j = JSON.parse(line.slice(8));
  const errors = j.connect + j.read + j.write + j.status + j.timeout;
  return {
    rps: j.requests / (j.durationUs / 1e6),
    requests: j.requests,
    errors,
    p50Ms: j.p50Us / 1000,
    p90Ms: j.p90Us / 1000,
    p99Ms: j.p99Us / 1000,
  };
}
