// Browser use outside the native host: the offline-cache worker in Chromium (pre-cache, fetch
// strategies, offline fallbacks, purge on a new cache name) and the shell launcher's choices.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtemp, mkdir, copyFile, writeFile, readFile, symlink, rm } from 'node:fs/promises';
import { readFileSync, existsSync } from 'node:fs';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from './support/browser.js';
import { serveDist, DIST_DIR } from './support/static-server.js';

const CACHE_NAME = 'quenra-gui-cache-v1.1.0-real';
const PRECACHED = ['/', '/index.html', '/app.js', '/style.css', '/manifest.json', '/icons/icon-192.png',
  '/icons/icon-512.png', '/icons/icon.svg', '/i18n/zh.json', '/i18n/en.json', '/i18n/zh-CN.json', '/i18n/en-US.json'];
const POLL_LIMIT_MS = 10000;

// A gateway mounted under a path prefix: 200 for the right token in either header, else 401.
const GATEWAY_STATUS = '/gw/api/gateway/status';
const GOOD_TOKEN = 'good-token';
const LIVE = '{"node":"live"}';
const REFUSED = '{"error":"bad token"}';
function tokenAnswer(headers) {
  const good = headers.authorization === `Bearer ${GOOD_TOKEN}` || headers['x-quenra-auth'] === GOOD_TOKEN;
  return good ? { status: 200, type: 'application/json', body: LIVE } : { status: 401, type: 'application/json', body: REFUSED };
}

async function startPrefixedGateway() {
  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': '*',
      'Access-Control-Allow-Headers': 'Authorization, X-Quenra-Auth, Accept',
      'Cache-Control': 'no-store',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      return res.end();
    }
    const { status, type, body } = req.url === '/gw/style.css'
      ? { status: 200, type: 'text/css', body: '/* live */' }
      : tokenAnswer(req.headers);
    res.writeHead(status, { ...cors, 'Content-Type': type });
    return res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  let closed;
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    close: () => {
      closed ??= new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); });
      return closed;
    },
  };
}

// Cache writes are deliberately not awaited by the worker, so their effect is polled for.
async function until(probe, what) {
  const end = Date.now() + POLL_LIMIT_MS;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`gave up waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

describe('offline-cache worker', () => {
  let browser;
  let context;
  let page;
  let server;
  const overrides = {
    '/app.js': { type: 'text/javascript; charset=utf-8', body: '// bundle v1' },
  };

  const cachedText = (path) => page.evaluate(async ({ name, path }) => {
    const hit = await (await caches.open(name)).match(path);
    return hit ? hit.text() : null;
  }, { name: CACHE_NAME, path });
  const pageFetch = (path, init) => page.evaluate(async ({ path, init }) => {
    try {
      const response = await fetch(path, init);
      return { status: response.status, text: await response.text() };
    } catch (err) {
      return { failed: err.name };
    }
  }, { path, init });

  before(async () => {
    browser = await launchBrowser();
    server = await serveDist({ overrides });
    context = await browser.newContext({ serviceWorkers: 'allow' });
    page = await context.newPage();
    await page.goto(server.url + '/');
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      if (!navigator.serviceWorker.controller) {
        await new Promise((resolve) => navigator.serviceWorker.addEventListener('controllerchange', resolve, { once: true }));
      }
    });
  });
  after(async () => {
    await context?.close();
    await browser?.close();
    await server?.close();
  });

  it('pre-caches the app shell into its one cache and takes control at once', async () => {
    const state = await page.evaluate(async (name) => ({
      names: await caches.keys(),
      keys: (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname),
      controlled: Boolean(navigator.serviceWorker.controller),
    }), CACHE_NAME);
    assert.deepEqual(state.names, [CACHE_NAME]);
    assert.deepEqual(state.keys.sort(), [...PRECACHED].sort());
    assert.equal(state.controlled, true);
  });

  it('answers scripts from the network and refreshes the cached copy on 200 only', async () => {
    overrides['/app.js'] = { type: 'text/javascript; charset=utf-8', body: '// bundle v2' };
    overrides['/missing.js'] = null;
    overrides['/probe.js'] = { type: 'text/javascript; charset=utf-8', body: '// probe' };

    assert.deepEqual(await pageFetch('app.js'), { status: 200, text: '// bundle v2' });
    await until(async () => (await cachedText('/app.js')) === '// bundle v2', 'the refreshed app.js');

    assert.equal((await pageFetch('missing.js')).status, 404);
    assert.deepEqual(await pageFetch('probe.js'), { status: 200, text: '// probe' });
    await until(async () => (await cachedText('/probe.js')) === '// probe', 'probe.js in the cache');
    assert.equal(await cachedText('/missing.js'), null);
  });

  it('answers the style sheet from the cache at once and fetches a fresh copy for next time', async () => {
    const original = readFileSync(join(DIST_DIR, 'style.css'), 'utf8');
    overrides['/style.css'] = { type: 'text/css; charset=utf-8', body: '/* fresh */' };
    const asked = server.requests.filter((r) => r.path === '/style.css').length;

    assert.deepEqual(await pageFetch('style.css'), { status: 200, text: original });
    await until(async () => (await cachedText('/style.css')) === '/* fresh */', 'the revalidated style sheet');
    assert.equal(server.requests.filter((r) => r.path === '/style.css').length, asked + 1);
    assert.deepEqual(await pageFetch('style.css'), { status: 200, text: '/* fresh */' });
  });

  it('never stores gateway answers', async () => {
    overrides['/api/gateway/status'] = { type: 'application/json', body: '{"ok":true}' };
    assert.deepEqual(await pageFetch('/api/gateway/status'), { status: 200, text: '{"ok":true}' });
    assert.equal((await pageFetch('/api/gateway/status', { method: 'POST', body: '{}' })).status, 200);
    assert.equal(await cachedText('/api/gateway/status'), null);
  });

  it('keeps requests with a token and requests to other origins away from the cache', async () => {
    const gateway = await startPrefixedGateway();
    overrides[GATEWAY_STATUS] = (req) => tokenAnswer(req.headers);
    const putCached = (url, body) => page.evaluate(async ({ name, url, body }) => {
      await (await caches.open(name)).put(url, new Response(body, { headers: { 'Content-Type': 'application/json' } }));
    }, { name: CACHE_NAME, url, body });
    const dropCached = (url) => page.evaluate(async ({ name, url }) => (await caches.open(name)).delete(url), { name: CACHE_NAME, url });
    const bearer = (token) => ({ Authorization: `Bearer ${token}` });
    const quenraAuth = (token) => ({ 'X-Quenra-Auth': token });
    const cases = [
      ['other origin, Authorization', `${gateway.url}${GATEWAY_STATUS}`, bearer],
      ['other origin, X-Quenra-Auth', `${gateway.url}${GATEWAY_STATUS}`, quenraAuth],
      ['same origin, Authorization', `${server.url}${GATEWAY_STATUS}`, bearer],
      ['same origin, X-Quenra-Auth', `${server.url}${GATEWAY_STATUS}`, quenraAuth],
    ];
    try {
      for (const [label, url, headers] of cases) {
        // A 200 left in the cache for this address, as an earlier worker stored it.
        await putCached(url, '{"node":"stale"}');
        assert.deepEqual(await pageFetch(url, { headers: headers(GOOD_TOKEN) }), { status: 200, text: LIVE }, label);
        assert.deepEqual(await pageFetch(url, { headers: headers('wrong-token') }), { status: 401, text: REFUSED }, label);
        await dropCached(url);
      }
      const otherOriginFile = `${gateway.url}/gw/style.css`;
      await putCached(otherOriginFile, '/* stale */');
      assert.deepEqual(await pageFetch(otherOriginFile), { status: 200, text: '/* live */' });
      await dropCached(otherOriginFile);

      // Nothing of the above is stored: a later write of the page's own file lands, theirs never do.
      for (const [, url, headers] of cases) await pageFetch(url, { headers: headers(GOOD_TOKEN) });
      await pageFetch(otherOriginFile);
      await pageFetch('icons/icon.svg?after-gateway');
      await until(async () => (await cachedText('/icons/icon.svg?after-gateway')) !== null, 'the page\'s own icon in the cache');
      for (const url of [...new Set(cases.map(([, url]) => url)), otherOriginFile]) assert.equal(await cachedText(url), null, url);

      // Offline, the stale copies are not answered either.
      await putCached(cases[0][1], '{"node":"stale"}');
      await putCached(otherOriginFile, '/* stale */');
      await gateway.close();
      assert.deepEqual(await pageFetch(cases[0][1], { headers: bearer(GOOD_TOKEN) }), { failed: 'TypeError' });
      assert.deepEqual(await pageFetch(otherOriginFile), { failed: 'TypeError' });
    } finally {
      delete overrides[GATEWAY_STATUS];
      await gateway.close();
    }
  });

  it('purges every other cache when a worker with a new cache name activates', async () => {
    const worker = readFileSync(join(DIST_DIR, 'sw.js'), 'utf8');
    assert.ok(worker.includes(`'${CACHE_NAME}'`));
    overrides['/sw.js'] = { type: 'text/javascript; charset=utf-8', body: worker.replace(CACHE_NAME, 'quenra-next') };
    await page.evaluate(async () => {
      await caches.open('unrelated-old-cache');
      const registration = await navigator.serviceWorker.getRegistration();
      await registration.update();
    });
    await until(async () => {
      const names = await page.evaluate(() => caches.keys());
      return names.length === 1 && names[0] === 'quenra-next';
    }, 'the purge of the superseded caches');
    delete overrides['/sw.js'];
  });

  it('offline, answers the cached page, then the cached index, then the gateway copy; gateway requests fail', async () => {
    const name = 'quenra-next';
    const putPage = (path, title) => page.evaluate(async ({ name, path, title }) => {
      const cache = await caches.open(name);
      await cache.put(path, new Response(`<title>${title}</title>`, { headers: { 'Content-Type': 'text/html' } }));
    }, { name, path, title });
    const url = server.url;
    await page.evaluate((name) => caches.open(name).then((cache) => cache.add('/')), name);
    await putPage('/index.html', 'index copy');
    await server.close();

    assert.deepEqual(await pageFetch('/api/gateway/status'), { failed: 'TypeError' });

    await page.goto(url + '/');
    assert.equal(await page.title(), 'Quenra 统一图形客户端');

    await page.goto(url + '/?never-visited');
    assert.equal(await page.title(), 'index copy');

    await page.evaluate((name) => caches.open(name).then((cache) => cache.delete('/index.html')), name);
    await putPage('/gateway-assets/gui/index.html', 'gateway copy');
    await page.goto(url + '/?another');
    assert.equal(await page.title(), 'gateway copy');

    await page.evaluate((name) => caches.open(name).then((cache) => cache.delete('/gateway-assets/gui/index.html')), name);
    await assert.rejects(page.goto(url + '/?nothing-left'));
  });
});

describe('shell launcher', () => {
  const LAUNCHER = join(DIST_DIR, 'quenra-launcher.sh');
  const PORT = 8190;
  let work;
  let appDir;
  let python;

  before(async () => {
    work = await mkdtemp(join(tmpdir(), 'quenra-launcher-'));
    appDir = join(work, 'client dir');
    await mkdir(appDir);
    await copyFile(LAUNCHER, join(appDir, 'quenra-launcher.sh'));
    await writeFile(join(appDir, 'index.html'), '<title>launched</title>');
    try {
      python = execFileSync('python3', ['-c', 'import sys; print(sys.executable)'], { encoding: 'utf8' }).trim();
    } catch {
      python = null;
    }
  });
  after(async () => { await rm(work, { recursive: true, force: true }); });

  // A PATH holding only what the case provides: the coreutils the script needs, python3 when
  // wanted, and fake openers that record what they were asked to open.
  async function makePath(label, { withPython, openers }) {
    const bin = join(work, `bin-${label}`);
    await mkdir(bin);
    for (const tool of ['dirname', 'sleep']) await symlink(`/usr/bin/${tool}`, join(bin, tool));
    if (withPython) await symlink(python, join(bin, 'python3'));
    for (const opener of openers) {
      await writeFile(join(bin, opener), `#!/bin/bash\necho "${opener} $1" >> "${join(work, `opened-${label}`)}"\n`, { mode: 0o755 });
    }
    return bin;
  }

  function start(bin) {
    const child = spawn('/bin/bash', [join(appDir, 'quenra-launcher.sh')], {
      cwd: '/',
      env: { PATH: bin },
      stdio: ['ignore', 'pipe', 'pipe'],
      detached: true, // its own process group, so a failed case can still stop the server it started
    });
    let stdout = '';
    child.stdout.on('data', (d) => { stdout += d; });
    const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
    return { child, exited, stdout: () => stdout };
  }

  const opened = async (label) => (existsSync(join(work, `opened-${label}`))
    ? (await readFile(join(work, `opened-${label}`), 'utf8')).trim().split('\n') : []);

  const WITHOUT_PYTHON = [
    // label, openers on PATH, what gets opened, what gets printed after the banner
    ['file-none', [], [], `Please open ${'DIR'}/index.html in your browser.`],
    ['file-xdg', ['xdg-open', 'open'], ['xdg-open DIR/index.html'], ''],
    ['file-open', ['open'], ['open DIR/index.html'], ''],
  ];
  for (const [label, openers, expectOpened, expectPrinted] of WITHOUT_PYTHON) {
    it(`without python3 and with ${openers.length ? openers.join(', ') : 'no opener'} it opens the page file`, async () => {
      const run = start(await makePath(label, { withPython: false, openers }));
      assert.deepEqual(await run.exited, { code: 0, signal: null });
      const fill = (s) => s.replaceAll('DIR', appDir);
      assert.equal(run.stdout(), fill(`>> Starting Quenra Unified Graphical Client...\n${expectPrinted ? `${expectPrinted}\n` : ''}`));
      assert.deepEqual(await opened(label), expectOpened.map(fill));
    });
  }

  const portOpen = () => new Promise((resolve) => {
    const socket = createConnection({ host: '127.0.0.1', port: PORT });
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
  });

  const WITH_PYTHON = [
    // label, openers, signal, expected exit code, what gets opened, what gets printed
    ['serve-none', [], 'SIGINT', 130, [], `Please open http://127.0.0.1:${PORT} in your browser.`],
    ['serve-xdg', ['xdg-open'], 'SIGTERM', 143, [`xdg-open http://127.0.0.1:${PORT}`], ''],
  ];
  for (const [label, openers, signal, code, expectOpened, expectPrinted] of WITH_PYTHON) {
    it(`with python3 it serves its directory on loopback, opens the address and stops the server on ${signal}`, async (t) => {
      if (!python) return t.skip('python3 is not installed');
      if (await portOpen()) return t.skip(`port ${PORT} is taken on this machine`);
      const run = start(await makePath(label, { withPython: true, openers }));
      try {
        const page = await until(async () => {
          try {
            return await (await fetch(`http://127.0.0.1:${PORT}/index.html`)).text();
          } catch {
            return null;
          }
        }, 'the launcher\'s server');
        assert.equal(page, '<title>launched</title>');
        await until(async () => (await opened(label)).length === expectOpened.length &&
          run.stdout().includes('Starting'), 'the opener');
        if (expectPrinted) await until(async () => run.stdout().includes(expectPrinted), 'the address hint');
        run.child.kill(signal);
        assert.deepEqual(await run.exited, { code, signal: null });
        assert.equal(run.stdout(),
          `>> Starting Quenra Unified Graphical Client...\n${expectPrinted ? `${expectPrinted}\n` : ''}`);
        assert.deepEqual(await opened(label), expectOpened);
        await until(async () => !(await portOpen()), 'the server to stop');
      } finally {
        try { process.kill(-run.child.pid, 'SIGKILL'); } catch { /* already gone */ }
      }
    });
  }
});
