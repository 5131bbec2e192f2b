#!/usr/bin/env node
// A loopback link with a one-way delay and a rate, in front of a gateway: every byte leaves after
// the bytes before it (at most `rateMbit`), then arrives `delayMs` later, in both directions, as
// on a link to a node far away. The Host header of each request is rewritten to the target's, so
// a gateway that checks its own name and port answers as if called directly. Requests must have
// a Content-Length or no body (the clients here send nothing else); anything else ends the
// connection. With `raw` the bytes pass unchanged: TLS crosses the link to a server behind it that
// names the gateway itself. For benches and tests only: it listens on and connects to loopback
// addresses only.
//
//   node tests/support/delay-proxy.mjs --target 127.0.0.1:8186 [--listen 127.0.0.1:8185]
//        [--delay-ms 25] [--rate-mbit 100] [--raw]
// Prints "listening <host>:<port>" once it accepts connections.
import net from 'node:net';

const LOOPBACK = /^(127\.\d{1,3}\.\d{1,3}\.\d{1,3}|::1|localhost)$/;
// Bytes a direction may hold before it stops reading its source: above a 1 Gbit/s × 100 ms link.
export const MAX_QUEUED_BYTES = 16 * 1024 * 1024;
const MAX_HEAD_BYTES = 65536;

// One direction of the link. `push` takes bytes in order; each is handed to `deliver` once its
// turn on the link (rate) and the delay have passed.
function makeLink({ delayMs, rateMbit, deliver, pause, resume }) {
  const bytesPerMs = rateMbit > 0 ? (rateMbit * 1e6) / 8 / 1000 : Infinity;
  const queue = []; // { at, data }
  let queued = 0;
  let linkFreeAt = 0; // when the link has sent everything given so far
  let timer = null;
  let paused = false;
  let stopped = false; // nothing more is carried

  const drain = () => {
    timer = null;
    const now = performance.now();
    while (queue.length && queue[0].at <= now) {
      const { data } = queue.shift();
      queued -= data.length;
      deliver(data);
    }
    if (paused && queued < MAX_QUEUED_BYTES / 2) {
      paused = false;
      resume();
    }
    if (queue.length) timer = setTimeout(drain, Math.max(0, queue[0].at - performance.now()));
  };

  return {
    push(data) {
      if (stopped || !data.length) return;
      const now = performance.now();
      linkFreeAt = Math.max(linkFreeAt, now) + data.length / bytesPerMs;
      queue.push({ at: linkFreeAt + delayMs, data });
      queued += data.length;
      if (!paused && queued >= MAX_QUEUED_BYTES) {
        paused = true;
        pause();
      }
      if (!timer) timer = setTimeout(drain, Math.max(0, queue[0].at - now));
    },
    idle() {
      return queue.length === 0;
    },
    stop() {
      stopped = true;
      if (timer) clearTimeout(timer);
      timer = null;
      queue.length = 0;
    },
  };
}

// Rewrites the Host header of each request that passes, counting body bytes by Content-Length.
// Answers the bytes to send on, or null when the stream cannot be framed.
function makeHostRewriter(targetHost) {
  let head = Buffer.alloc(0);
  let bodyLeft = 0;
  return (data) => {
    const out = [];
    while (data.length) {
      if (bodyLeft > 0) {
        const take = Math.min(bodyLeft, data.length);
        out.push(data.subarray(0, take));
        bodyLeft -= take;
        data = data.subarray(take);
        continue;
      }
      head = Buffer.concat([head, data]);
      const end = head.indexOf('\r\n\r\n');
      if (end < 0) {
        if (head.length > MAX_HEAD_BYTES) return null;
        return Buffer.concat(out);
      }
      const lines = head.subarray(0, end).toString('latin1').split('\r\n');
      data = head.subarray(end + 4);
      head = Buffer.alloc(0);
      let length = 0;
      for (let i = 1; i < lines.length; i += 1) {
        const colon = lines[i].indexOf(':');
        const name = lines[i].slice(0, colon).trim().toLowerCase();
        const value = lines[i].slice(colon + 1).trim();
        if (name === 'host') lines[i] = `Host: ${targetHost}`;
        if (name === 'transfer-encoding') return null;
        if (name === 'content-length') {
          if (!/^\d+$/.test(value)) return null;
          length = Number(value);
        }
      }
      out.push(Buffer.from(`${lines.join('\r\n')}\r\n\r\n`, 'latin1'));
      bodyLeft = length;
    }
    return Buffer.concat(out);
  };
}

function parseAddress(text) {
  const at = text.lastIndexOf(':');
  const host = text.slice(0, at).replace(/^\[|\]$/g, '');
  const port = Number(text.slice(at + 1));
  if (!LOOPBACK.test(host) || !Number.isInteger(port) || port < 0 || port > 65535) {
    throw new Error(`not a loopback address: ${text}`);
  }
  return { host, port };
}

// Starts the proxy; resolves to { port, close() } once it listens.
export function startDelayProxy({ listen = '127.0.0.1:0', target, delayMs = 25, rateMbit = 100, raw = false }) {
  const from = parseAddress(listen);
  const to = parseAddress(target);
  const targetHost = `${to.host.includes(':') ? `[${to.host}]` : to.host}:${to.port}`;
  const sockets = new Set();
  const server = net.createServer((client) => {
    const gateway = net.connect({ host: to.host, port: to.port });
    sockets.add(client);
    sockets.add(gateway);
    client.setNoDelay(true);
    gateway.setNoDelay(true);
    const rewrite = raw ? (data) => data : makeHostRewriter(targetHost);
    let ended = false;
    const endBoth = (reset = false) => {
      if (ended) return;
      ended = true;
      up.stop();
      down.stop();
      for (const socket of [client, gateway]) {
        if (reset && !socket.destroyed) socket.resetAndDestroy();
        else socket.destroy();
        sockets.delete(socket);
      }
    };
    // A side reset (or failed): as on a real link, the bytes it sent before cross first and the
    // reset reaches the other side after them; nothing more goes towards the side that failed.
    let failing = false;
    const resetAfter = (fromFailed, towardsFailed) => {
      if (failing) return;
      failing = true;
      towardsFailed.stop();
      const check = () => (fromFailed.idle() ? endBoth(true) : setTimeout(check, 5));
      check();
    };
    // A side that ends is passed on once the bytes before its end have crossed the link.
    const endAfter = (link, other) => {
      const check = () => (link.idle() ? other.end() : setTimeout(check, 5));
      check();
    };
    const up = makeLink({
      delayMs,
      rateMbit,
      deliver: (data) => gateway.write(data),
      pause: () => client.pause(),
      resume: () => client.resume(),
    });
    const down = makeLink({
      delayMs,
      rateMbit,
      deliver: (data) => client.write(data),
      pause: () => gateway.pause(),
      resume: () => gateway.resume(),
    });
    client.on('data', (data) => {
      const out = rewrite(data);
      if (out === null) return endBoth(true);
      up.push(out);
    });
    gateway.on('data', (data) => down.push(data));
    client.on('end', () => endAfter(up, gateway));
    gateway.on('end', () => endAfter(down, client));
    client.on('error', () => resetAfter(up, down));
    gateway.on('error', () => resetAfter(down, up));
    // A closed side: what is still on the link crosses first.
    const endWhenIdle = () => (up.idle() && down.idle() ? endBoth(failing) : setTimeout(endWhenIdle, 5));
    client.on('close', endWhenIdle);
    gateway.on('close', endWhenIdle);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(from.port, from.host, () => {
      resolve({
        port: server.address().port,
        close: () =>
          new Promise((done) => {
            for (const socket of sockets) socket.destroy();
            server.close(() => done());
          }),
      });
    });
  });
}

const isMain = process.argv[1] && import.meta.url === new URL(`file://${process.argv[1]}`).href;
if (isMain) {
  const option = (name, fallback) => {
    const at = process.argv.indexOf(`--${name}`);
    return at > 0 ? process.argv[at + 1] : fallback;
  };
  const target = option('target');
  if (!target) {
    console.error('usage: delay-proxy.mjs --target HOST:PORT [--listen HOST:PORT] [--delay-ms N] [--rate-mbit N] [--raw]');
    process.exit(2);
  }
  const listen = option('listen', '127.0.0.1:0');
  const proxy = await startDelayProxy({
    listen,
    target,
    delayMs: Number(option('delay-ms', 25)),
    rateMbit: Number(option('rate-mbit', 100)),
    raw: process.argv.includes('--raw'),
  });
  console.log(`listening ${parseAddress(listen).host}:${proxy.port}`);
  process.on('SIGTERM', () => proxy.close().then(() => process.exit(0)));
}
