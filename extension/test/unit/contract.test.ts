// The extension's half of contract/bridge.json, the routes and limits the
// program and the extension must agree on (tests/cli/contract_test.cpp holds
// the program to the same file). Each failure names the entry that differs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as os from 'node:os';
import * as path from 'node:path';
import { ASK_DEFAULT_TIMEOUT_SEC, ASK_MAX_TIMEOUT_SEC, PROPOSAL_BYTES_LIMIT } from '../../src/ops/ask';
import { BUFFERED_LIMITS, STREAM_LIMITS } from '../../src/ops/execLimits';
import { EventQueue, PULL_DEFAULT, PULL_WAIT_MAX_SEC } from '../../src/ops/queue';
import { allRoutes } from '../../src/routes';
import { newSecret, SECRET_HEADER } from '../../src/server/secret';
import { CallLog } from '../fakes/callLog';
import { createFakeRouteDeps } from '../fakes/routeDeps';

interface Contract {
  secretHeader: string;
  secretLength: number;
  exec: { bufferedDefaultSec: number; streamDefaultSec: number };
  ask: { defaultTimeoutSec: number; maxTimeoutSec: number; proposalBytesMax: number };
  queue: { pullMaxWaitSec: number; pullDefaultMax: number };
  routes: { methods: string[]; path: string; verb?: string }[];
  apiOnly: Record<string, string>;
}

// Run from out-tsc/test/unit/; the repository is above extension/.
const repo = path.resolve(__dirname, '..', '..', '..', '..');
const contract = JSON.parse(fs.readFileSync(path.join(repo, 'contract', 'bridge.json'), 'utf8')) as Contract;

/** One line per method and path: "POST /open open". */
const lines = (routes: { methods: string[]; path: string; verb?: string }[]): string[] =>
  routes.flatMap((r) => r.methods.map((m) => `${m} ${r.path}${r.verb === undefined ? '' : ` ${r.verb}`}`)).sort();

describe('the contract with the program', () => {
  test('the route table serves exactly the contract routes, methods and verbs', () => {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), 'contract-test-'));
    try {
      const served = lines(
        allRoutes(
          createFakeRouteDeps({
            log: new CallLog(),
            home,
            queue: new EventQueue(path.join(home, 'queue.json')),
            port: () => 0,
            portFile: path.join(home, 'port.json'),
          }),
        ),
      );
      const agreed = lines(contract.routes);
      assert.deepEqual(
        { servedOnly: served.filter((l) => !agreed.includes(l)), contractOnly: agreed.filter((l) => !served.includes(l)) },
        { servedOnly: [], contractOnly: [] },
      );
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

  test('every API-only entry names a served method and path, with its reason', () => {
    const keys = new Set(lines(contract.routes).map((l) => l.split(' ').slice(0, 2).join(' ')));
    for (const [key, reason] of Object.entries(contract.apiOnly)) {
      assert.ok(keys.has(key), `${key} is not a contract route`);
      assert.ok(reason.length > 0, `${key} gives no reason`);
    }
  });

  const limits: [string, unknown, unknown][] = [
    ['secretHeader', SECRET_HEADER, contract.secretHeader],
    ['secretLength', newSecret().length, contract.secretLength],
    ['exec.bufferedDefaultSec', BUFFERED_LIMITS.defaultSec, contract.exec.bufferedDefaultSec],
    ['exec.streamDefaultSec', STREAM_LIMITS.defaultSec, contract.exec.streamDefaultSec],
    ['ask.defaultTimeoutSec', ASK_DEFAULT_TIMEOUT_SEC, contract.ask.defaultTimeoutSec],
    ['ask.maxTimeoutSec', ASK_MAX_TIMEOUT_SEC, contract.ask.maxTimeoutSec],
    ['ask.proposalBytesMax', PROPOSAL_BYTES_LIMIT, contract.ask.proposalBytesMax],
    ['queue.pullMaxWaitSec', PULL_WAIT_MAX_SEC, contract.queue.pullMaxWaitSec],
    ['queue.pullDefaultMax', PULL_DEFAULT, contract.queue.pullDefaultMax],
  ];
  for (const [name, ours, agreed] of limits) {
    test(`${name} is the contract's`, () => assert.equal(ours, agreed, `${name}: extension ${String(ours)}, contract ${String(agreed)}`));
  }
});
