// Request listeners driven in this process, without sockets: what a server's
// own code costs a request, apart from the kernel and Node's HTTP parser.
// Under load this moves far less than wrk's throughput does, so a change to
// the code every request runs shows in it however busy the machine is.

/**
 * One request through `listener`, with just the request and response
 * members the router and the bare server use; resolves with
 * { status, body } once the answer ends.
 */
export function serve(listener, request) {
  return new Promise((resolve) => {
    const req = {
      method: request.method,
      url: request.url,
      headers: request.headers,
      complete: true,
      on(event, fn) {
        if (event === 'end') queueMicrotask(fn);
        return req;
      },
    };
    const res = {
      headersSent: false,
      destroyed: false,
      writableEnded: false,
      writableFinished: false,
      statusCode: 0,
      writeHead(status) {
        res.statusCode = status;
        res.headersSent = true;
        return res;
      },
      setHeader: () => res,
      once: () => res,
      end(body) {
        res.writableEnded = true;
        resolve({ status: res.statusCode, body });
      },
    };
    listener(req, res);
  });
}

/**
 * Times `perRound` requests through each listener, one after another, in
 * `rounds` alternating rounds (after one untimed round each), in this
 * process's CPU time: a round that other processes preempt is not charged
 * for their share. Returns { name: [µs of CPU a request, one per round] }.
 */
export async function timeListeners(listeners, request, { rounds, perRound }) {
  const names = Object.keys(listeners);
  const out = Object.fromEntries(names.map((n) => [n, []]));
  for (let r = -1; r < rounds; r++) {
    for (const name of r % 2 === 0 ? names : [...names].reverse()) {
      const t0 = process.cpuUsage();
      for (let i = 0; i < perRound; i++) await serve(listeners[name], request);
      const used = process.cpuUsage(t0);
      if (r >= 0) out[name].push((used.user + used.system) / perRound);
    }
  }
  return out;
}
