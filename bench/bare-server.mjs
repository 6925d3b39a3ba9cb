// The reference for server throughput: a bare Node.js http server that
// answers GET /health and POST /queue/push with the same JSON as the bridge,
// and does nothing else (no routing table, no queue, no file writes).
//
//   node bench/bare-server.mjs HEALTH_JSON   -> prints {"port":N} and serves
//
// bareHandler() is its request listener, which the in-process row of
// figure 5 drives without sockets.
import http from 'node:http';
import { fileURLToPath } from 'node:url';

/**
 * The listener for one health answer. Kept as an object and serialised per
 * request, as any server with a live port in its answer must: the comparison
 * is of the routing, not of JSON.
 */
export function bareHandler(health) {
  let counter = 0;
  return (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      let body;
      if (req.method === 'GET' && req.url === '/health') {
        body = JSON.stringify(health);
      } else if (req.method === 'POST' && req.url === '/queue/push') {
        // Read the parameters as the bridge must, then answer as it would at full depth.
        JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}');
        body = JSON.stringify({ ok: true, id: `q${Date.now()}-${++counter}`, depth: 1000 });
      } else {
        res.writeHead(404, { 'Content-Type': 'application/json' });
        res.end('{"error":"not found"}');
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(body);
    });
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const server = http.createServer(bareHandler(JSON.parse(process.argv[2] ?? '{"ok":true}')));
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(`${JSON.stringify({ port: server.address().port })}\n`);
  });
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}
