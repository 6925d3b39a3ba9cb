// A local stand-in for the documentation wiki's file API, over HTTPS with a throw-away
// self-signed certificate, serving the repository's skill documents: a test fixture for the
// update path of `install` (which needs no wiki; the program carries the same documents).
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';

export const FILES_PREFIX = '/api/v1/pages/tovi-vscode/files';

/** Maps a requested file path (after the files prefix) to candidate files under docsDir. */
export function candidates(docsDir, rel) {
  const clean = path.posix.normalize(`/${rel}`);
  if (clean.includes('/../') || clean.endsWith('/..')) return [];
  const out = [path.join(docsDir, clean)];
  if (clean === '/SKILL.md') out.push(path.join(docsDir, 'tovi-vscode/SKILL.md'));
  const m = /^\/skills\/([^/]+)\/SKILL\.md$/.exec(clean);
  if (m) out.push(path.join(docsDir, m[1], 'SKILL.md'));
  return out;
}

function makeCert(dir) {
  const key = path.join(dir, 'key.pem');
  const cert = path.join(dir, 'cert.pem');
  execFileSync('openssl', [
    'req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2',
    '-keyout', key, '-out', cert, '-subj', '/CN=127.0.0.1',
    '-addext', 'subjectAltName=IP:127.0.0.1,DNS:localhost',
  ], { stdio: 'ignore' });
  return { key, cert };
}

/**
 * Starts the stand-in. Returns { url (for TOVI_VSCODE_WIKI_URL), certFile (for SSL_CERT_FILE),
 * requests (paths asked for), close() }.
 */
export async function startWiki({ docsDir, dir } = {}) {
  const workDir = dir || fs.mkdtempSync(path.join(os.tmpdir(), 'tovi-wiki-'));
  // Also when the run ends without close().
  const removeWorkDir = () => {
    if (!dir) fs.rmSync(workDir, { recursive: true, force: true });
  };
  process.once('exit', removeWorkDir);
  const { key, cert } = makeCert(workDir);
  const requests = [];
  const server = https.createServer({ key: fs.readFileSync(key), cert: fs.readFileSync(cert) }, (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    requests.push(url.pathname);
    let rel = url.pathname;
    if (rel.startsWith(FILES_PREFIX)) rel = rel.slice(FILES_PREFIX.length);
    const file = req.method === 'GET' ? candidates(docsDir, rel).find((f) => fs.existsSync(f) && fs.statSync(f).isFile()) : null;
    if (!file) {
      res.writeHead(404, { 'Content-Type': 'text/plain' });
      res.end('not found\n');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/markdown; charset=utf-8' });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', resolve);
  });
  const { port } = server.address();
  return {
    url: `https://127.0.0.1:${port}${FILES_PREFIX}`,
    certFile: cert,
    requests,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections?.();
        server.close(() => {
          process.off('exit', removeWorkDir);
          removeWorkDir();
          r();
        });
      }),
  };
}
