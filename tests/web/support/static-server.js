// Serves dist/ over loopback the way any static server would, with per-test overrides:
// `overrides` maps a path to null (answer 404), to { status, type, body } to answer instead, or to
// a function of the request that gives such a record.
import { createServer } from 'node:http';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join, normalize, extname } from 'node:path';

export const DIST_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'dist');

// The file a path names in the served tree.
export function servedFile(path, root = DIST_DIR) {
  const file = normalize(join(root, path === '/' ? '/index.html' : path));
  return file.startsWith(root) ? file : null;
}

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.sh': 'text/x-shellscript; charset=utf-8',
  '.bat': 'text/plain; charset=utf-8',
};

export async function serveDist({ host = '127.0.0.1', root = DIST_DIR, overrides = {} } = {}) {
  const requests = [];
  const server = createServer(async (req, res) => {
    const path = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    requests.push({ method: req.method, path });
    if (Object.hasOwn(overrides, path)) {
      const o = typeof overrides[path] === 'function' ? overrides[path](req) : overrides[path];
      if (o === null) return send(res, 404, 'text/plain', 'not found');
      return send(res, o.status ?? 200, o.type ?? TYPES[extname(path)] ?? 'text/plain', o.body ?? '');
    }
    const file = servedFile(path, root);
    if (!file) return send(res, 403, 'text/plain', 'forbidden');
    try {
      const body = await readFile(file);
      send(res, 200, TYPES[extname(file)] ?? 'application/octet-stream', body);
    } catch {
      send(res, 404, 'text/plain', 'not found');
    }
  });
  await new Promise((resolve) => server.listen(0, host, resolve));
  const { port } = server.address();
  return {
    url: `http://${host}:${port}`,
    requests,
    close: () => new Promise((resolve) => { server.closeAllConnections?.(); server.close(resolve); }),
  };
}

function send(res, status, type, body) {
  res.writeHead(status, { 'Content-Type': type, 'Cache-Control': 'no-store' });
  res.end(body);
}
