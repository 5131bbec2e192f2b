// A TLS front that speaks HTTP/2 to its clients and HTTP/1.1 to a gateway on loopback, as a
// reverse proxy before a node does: a browser then sends its calls to the node as streams of one
// connection instead of at most six connections, one call each. Each stream becomes a request on
// a keep-alive connection to the gateway, its Host header naming the gateway. The certificate is
// made for "localhost" at start (openssl, a key of the moment), so a browser must be told to take
// it. For benches only: it listens on and connects to loopback only.
import http from 'node:http';
import http2 from 'node:http2';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

// Headers HTTP/2 does not carry, or that belong to one connection.
const HOP_BY_HOP = new Set(['connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade',
  'http2-settings', 'te']);
// Connections to the gateway: above the streams a browser keeps open to one host.
const GATEWAY_CONNECTIONS = 64;

function localhostCertificate() {
  const dir = mkdtempSync(join(tmpdir(), 'quenra-h2-front-'));
  try {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes',
      '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem'), '-days', '1', '-subj', '/CN=localhost',
      '-addext', 'subjectAltName=DNS:localhost'], { stdio: 'ignore' });
    return { key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function withoutHopByHop(headers) {
  const kept = {};
  for (const [name, value] of Object.entries(headers)) {
    if (!name.startsWith(':') && !HOP_BY_HOP.has(name)) kept[name] = value;
  }
  return kept;
}

// Starts the front towards `target` ("127.0.0.1:PORT"); resolves to { port, close() }.
export function startH2Front({ target }) {
  const [host, port] = [target.slice(0, target.lastIndexOf(':')), Number(target.slice(target.lastIndexOf(':') + 1))];
  if (!/^127\.\d+\.\d+\.\d+$/.test(host)) throw new Error(`not a loopback address: ${target}`);
  const agent = new http.Agent({ keepAlive: true, maxSockets: GATEWAY_CONNECTIONS });
  const server = http2.createSecureServer(localhostCertificate());
  const sessions = new Set();
  server.on('session', (session) => {
    sessions.add(session);
    session.on('close', () => sessions.delete(session));
  });
  server.on('stream', (stream, headers) => {
    const request = http.request({
      host, port, agent, method: headers[':method'], path: headers[':path'],
      headers: { ...withoutHopByHop(headers), host: target },
    }, (answer) => {
      if (stream.destroyed) return answer.resume();
      stream.respond({ ':status': answer.statusCode, ...withoutHopByHop(answer.headers) });
      answer.pipe(stream);
    });
    request.on('error', () => stream.destroyed || stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR));
    stream.on('error', () => request.destroy());
    stream.pipe(request);
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve({
      port: server.address().port,
      close: () => new Promise((done) => {
        for (const session of sessions) session.destroy();
        agent.destroy();
        server.close(() => done());
      }),
    }));
  });
}
