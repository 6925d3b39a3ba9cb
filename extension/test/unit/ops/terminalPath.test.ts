import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as fs from 'node:fs';
import * as path from 'node:path';
import { findOnPath, probeShell, shellFindsProgram, terminalFindsProgram } from '../../../src/ops/terminalPath';
import { marked, tempDir } from '../../leftovers';

describe('findOnPath', () => {
  const present = new Set(['/opt/a/claude', '/usr/bin/claude']);
  const cases: [string, string | undefined][] = [
    ['/opt/a:/usr/bin', '/opt/a/claude'],
    ['/usr/local/bin:/usr/bin', '/usr/bin/claude'],
    ['', undefined],
    // A relative entry would depend on where the editor was started.
    ['.:bin:/nowhere', undefined],
    ['::/opt/a', '/opt/a/claude'],
  ];
  for (const [pathValue, want] of cases) {
    test(`PATH=${JSON.stringify(pathValue)}`, () => {
      assert.equal(findOnPath('claude', pathValue, (f) => present.has(f)), want);
    });
  }
});

test('probeShell: only shells whose answer is read', () => {
  const cases: [string | undefined, string | undefined][] = [
    ['/bin/bash', '/bin/bash'],
    ['/usr/bin/zsh', '/usr/bin/zsh'],
    ['/usr/bin/fish', '/usr/bin/fish'],
    ['/usr/bin/pwsh', undefined],
    ['bash', undefined],
    ['', undefined],
    [undefined, undefined],
  ];
  for (const [shell, want] of cases) assert.equal(probeShell(shell), want, String(shell));
});

describe('the terminal shell is asked', () => {
  /** A home whose ~/.bashrc holds `rc`, and a bin folder with an executable `claude`. */
  function home(rc: string): { env: NodeJS.ProcessEnv; bin: string } {
    const dir = tempDir('tovi-termpath-');
    const bin = path.join(dir, 'bin');
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, 'claude'), '#!/bin/sh\n', { mode: 0o755 });
    fs.writeFileSync(path.join(dir, '.bashrc'), rc.replace('BIN', bin));
    return { env: marked({ HOME: dir, PATH: '/usr/bin:/bin' }), bin };
  }

  test('a PATH set by ~/.bashrc counts, as in a terminal', async () => {
    const { env } = home('export PATH="BIN:$PATH"\n');
    assert.equal(await terminalFindsProgram('claude', '/bin/bash', env), true);
  });

  test('a shell that cannot find it says no', async () => {
    const { env } = home('# nothing\n');
    assert.equal(await terminalFindsProgram('claude', '/bin/bash', env), false);
    // Without a shell to ask, only the host's PATH counts.
    assert.equal(await terminalFindsProgram('claude', '/usr/bin/pwsh', env), false);
  });

  test("the host's PATH answers without a shell", async () => {
    const { env, bin } = home('exit 1\n');
    assert.equal(await terminalFindsProgram('claude', undefined, { ...env, PATH: `${bin}:/bin` }), true);
  });

  test('a shell that does not answer in time is unknown, and is ended', async () => {
    const { env } = home('echo $$ > "$HOME/pid"; sleep 30\n');
    assert.equal(await shellFindsProgram('/bin/bash', 'claude', env, 500), 'unknown');
    const pid = Number(fs.readFileSync(path.join(env['HOME'] ?? '', 'pid'), 'utf8'));
    await new Promise((r) => setTimeout(r, 300));
    assert.throws(() => process.kill(pid, 0), { code: 'ESRCH' });
  });
});
