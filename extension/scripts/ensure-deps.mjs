// Runs `npm ci` only when node_modules does not match package-lock.json.
// A fresh install wipes node_modules, which would pull the tools out from
// under anyone else building or testing in the same tree, so it is done only
// when a package is missing or has the wrong version.
//
//   node scripts/ensure-deps.mjs [--stamp FILE]
import { readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

function installedVersion(packagePath) {
  try {
    return JSON.parse(readFileSync(path.join(root, packagePath, 'package.json'), 'utf8')).version;
  } catch {
    return undefined;
  }
}

function staleReason() {
  const lock = JSON.parse(readFileSync(path.join(root, 'package-lock.json'), 'utf8'));
  for (const [packagePath, entry] of Object.entries(lock.packages ?? {})) {
    if (packagePath === '' || entry.link) continue;
    const version = installedVersion(packagePath);
    // Optional packages for other platforms are never installed.
    if (version === undefined && entry.optional) continue;
    if (version !== entry.version) return `${packagePath} is ${version ?? 'missing'}, lock wants ${entry.version}`;
  }
  return undefined;
}

const args = process.argv.slice(2);
const stampIndex = args.indexOf('--stamp');
const stamp = stampIndex >= 0 ? args[stampIndex + 1] : undefined;

const reason = staleReason();
if (reason !== undefined) {
  console.log(`ensure-deps: ${reason}; running npm ci`);
  const result = spawnSync('npm', ['ci', '--no-audit', '--no-fund', '--loglevel=error'], { cwd: root, stdio: 'inherit' });
  if (result.status !== 0) {
    console.error('ensure-deps: npm ci failed');
    process.exit(1);
  }
}
if (stamp) {
  mkdirSync(path.dirname(stamp), { recursive: true });
  writeFileSync(stamp, '');
}
