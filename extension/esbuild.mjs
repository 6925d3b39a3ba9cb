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
