import { spawnSync } from 'node:child_process';
import { renameSync, rmSync } from 'node:fs';
import * as esbuild from 'esbuild';

// One CommonJS file for the extension host; `vscode` is provided at run time.
await esbuild.build({
  entryPoints: ['src/extension.ts'],
  bundle: true,
  platform: 'node',
  format: 'cjs',
  target: 'node18',
  external: ['vscode'],
  outfile: 'out/extension.js',
  sourcemap: false,
  minify: false,
  logLevel: 'warning',
});

// The spawner that starts exec's shells (src/ops/execSpawner.ts). Linked
// statically: the package may run on an older C library than it was built on.
// Without a C compiler the extension still works, on Node's spawn.
const cc = process.env.CC || 'cc';
// Written beside and renamed: a running spawner's file cannot be rewritten in place.
const partial = `out/tovi-spawner.partial-${process.pid}`;
// The same warnings as the program's C++; shown, not fatal, so a newer
// compiler's new warning does not cost users the spawner.
const flags = ['-std=gnu17', '-O2', '-Wall', '-Wextra', '-Wpedantic', '-Wshadow', '-Wconversion', '-Wno-sign-conversion', '-s', '-o', partial, 'native/spawner.c'];
let built = spawnSync(cc, ['-static', ...flags], { stdio: 'inherit' });
if (built.status !== 0) built = spawnSync(cc, flags, { stdio: 'inherit' });
if (built.status === 0) {
  renameSync(partial, 'out/tovi-spawner');
} else {
  rmSync(partial, { force: true });
  rmSync('out/tovi-spawner', { force: true });
  console.warn(`esbuild.mjs: could not build out/tovi-spawner with ${cc}; exec will start shells with Node's spawn`);
}
