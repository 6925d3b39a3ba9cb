import js from '@eslint/js';
import tseslint from 'typescript-eslint';

// Node's globals, for the scripts linted as plain JavaScript.
const nodeGlobals = Object.fromEntries(
  [
    'AbortController', 'Buffer', 'URL', 'URLSearchParams', 'TextDecoder', 'TextEncoder', 'clearInterval', 'clearTimeout',
    'console', 'fetch', 'performance', 'process', 'queueMicrotask', 'setImmediate', 'setInterval', 'setTimeout',
  ].map((name) => [name, 'readonly']),
);
// What the functions handed to the browser (Playwright's page.evaluate) use.
const pageGlobals = Object.fromEntries(
  ['ClipboardItem', 'MutationObserver', 'btoa', 'document', 'navigator', 'window'].map((name) => [name, 'readonly']),
);

// What the paste interceptor uses in the page.
const browserScriptGlobals = Object.fromEntries(
  [
    'ClipboardEvent', 'DataTransfer', 'KeyboardEvent', 'console', 'document', 'fetch', 'navigator',
    'requestAnimationFrame', 'setTimeout', 'window',
  ].map((name) => [name, 'readonly']),
);

export default tseslint.config(
  { ignores: ['out/**', 'out-tsc/**', 'node_modules/**', '*.mjs'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.ts', 'test/**/*.ts', 'scripts/**/*.ts'],
    languageOptions: { parserOptions: { project: './tsconfig.json' } },
    rules: {
      '@typescript-eslint/no-floating-promises': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }],
    },
  },
  {
    // The editor's API exists only inside the editor: everything else must run headless.
    files: ['src/**/*.ts', 'test/**/*.ts'],
    ignores: ['src/adapter/**', 'src/views/**', 'src/extension.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        { paths: [{ name: 'vscode', message: 'reach the editor through an interface implemented in src/adapter/' }] },
      ],
    },
  },
  {
    // node:test's test() and describe() return promises the runner awaits.
    files: ['test/**/*.ts'],
    rules: { '@typescript-eslint/no-floating-promises': 'off' },
  },
  {
    // The paste interceptor: a plain script run in code-server's page, not part
    // of the extension; the program embeds it (src/installer/paste_script.h).
    files: ['page/**/*.js'],
    languageOptions: { sourceType: 'script', globals: browserScriptGlobals },
    // Its fallbacks name the error they drop, as older browsers require.
    rules: { '@typescript-eslint/no-unused-vars': ['error', { caughtErrors: 'none' }] },
  },
  {
    // The end-to-end and benchmark scripts, linted from the repository root (npm run lint).
    files: ['tests/e2e/**/*.mjs', 'bench/**/*.mjs'],
    languageOptions: { sourceType: 'module', globals: nodeGlobals },
    rules: { '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_' }] },
  },
  {
    files: ['tests/e2e/real/**/*.mjs', 'bench/lib/realEditor.mjs'],
    languageOptions: { globals: pageGlobals },
  },
);
