import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { CallLog } from '../../fakes/callLog';
import { createFakeContainerDeps, type FakeContainerOptions } from '../../fakes/container';
import { containerRoutes, createContainerDeps } from '../../../src/ops/container';
import { parseOsRelease, summariseOsRelease } from '../../../src/ops/osRelease';
import { call } from './opsHelpers';

describe('os-release', () => {
  test('keys, quotes and odd lines', () => {
    const text = [
      'PRETTY_NAME="Debian GNU/Linux 12 (bookworm)"',
      'ID=debian',
      'VERSION_ID="12"',
      '=nokey',
      '# a comment',
      'EMPTY=',
      'EQ=a=b',
      "SINGLE='kept'",
      'HALF="open',
      'ID_LIKE=x\r',
      '__proto__=polluted',
    ].join('\n');
    const keys = parseOsRelease(text);
    assert.equal(keys.get('__proto__'), 'polluted');
    keys.delete('__proto__');
    assert.deepEqual(Object.fromEntries(keys), {
      PRETTY_NAME: 'Debian GNU/Linux 12 (bookworm)',
      ID: 'debian',
      VERSION_ID: '12',
      EMPTY: '',
      EQ: 'a=b',
      SINGLE: "'kept'",
      HALF: 'open',
      ID_LIKE: 'x',
    });
  });

  test('summary with absent keys and an unreadable file', () => {
    assert.deepEqual(summariseOsRelease('ID=alpine\n'), { pretty: '', id: 'alpine', versionId: '' });
    assert.deepEqual(summariseOsRelease(undefined), { pretty: '', id: '', versionId: '' });
  });
});

describe('GET /container', () => {
  const QD = '/etc/profile.d/qd-env.sh';
  const CLOUD = 'https://ws-42.tovi.cloud/proxy/{{port}}/';
  const cases: {
    name: string;
    opts: FakeContainerOptions;
    kind: string;
    markers: [boolean, boolean, boolean];
  }[] = [
    { name: 'plain container', opts: {}, kind: 'unknown', markers: [false, false, false] },
    { name: 'desktop marker file', opts: { files: { [QD]: '' } }, kind: 'qd', markers: [true, false, false] },
    { name: 'WSL kernel', opts: { kernel: '5.15.153.1-microsoft-standard-WSL2' }, kind: 'qd', markers: [false, true, false] },
    { name: 'wsl in any case', opts: { kernel: '6.6.0-WSL' }, kind: 'qd', markers: [false, true, false] },
    { name: 'cloud proxy', opts: { env: { VSCODE_PROXY_URI: CLOUD } }, kind: 'qw', markers: [false, false, true] },
    { name: 'desktop wins over cloud', opts: { files: { [QD]: '' }, env: { VSCODE_PROXY_URI: CLOUD } }, kind: 'qd', markers: [true, false, true] },
    { name: 'local proxy is not cloud', opts: { env: { VSCODE_PROXY_URI: 'http://127.0.0.1:8080/proxy/{{port}}/' } }, kind: 'unknown', markers: [false, false, false] },
  ];
  for (const c of cases) {
    test(c.name, async () => {
      const routes = containerRoutes(createFakeContainerDeps(new CallLog(), c.opts));
      const a = await call(routes, 'GET', '/container');
      assert.equal(a.status, 200);
      assert.equal(a.body['kind'], c.kind);
      assert.equal(a.body['local'], c.kind === 'qd');
      assert.equal(a.body['cloud'], c.markers[2]);
      assert.deepEqual(a.body['markers'], { qdEnvSh: c.markers[0], wslKernel: c.markers[1], cloudProxy: c.markers[2] });
    });
  }

  test('facts, os and env; empty variables are null', async () => {
    const routes = containerRoutes(
      createFakeContainerDeps(new CallLog(), { env: { TOVI_PELLAR_URL: 'https://p.example', TOVI_QUENBY_URL: '' } }),
    );
    const a = await call(routes, 'GET', '/container');
    assert.deepEqual(a.body, {
      ok: true,
      kind: 'unknown',
      local: false,
      cloud: false,
      hostname: 'devbox',
      os: { pretty: 'Debian GNU/Linux 12 (bookworm)', id: 'debian', versionId: '12' },
      kernel: '6.1.0-18-amd64',
      arch: 'x64',
      workspaceUser: 'tovi',
      env: { pellarUrl: 'https://p.example', quenbyUrl: null, vscodeProxyUri: null },
      markers: { qdEnvSh: false, wslKernel: false, cloudProxy: false },
    });
  });

  test('on this machine the report is complete and never fails', async () => {
    const a = await call(containerRoutes(createContainerDeps()), 'GET', '/container');
    assert.equal(a.status, 200);
    for (const k of ['hostname', 'kernel', 'arch', 'workspaceUser']) assert.equal(typeof a.body[k], 'string', k);
    assert.equal(typeof (a.body['os'] as { id: unknown }).id, 'string');
  });
});
