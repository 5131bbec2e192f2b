// Opens the client page (or a bare page that imports the core's source modules) in Chromium.
//
//   const env = await startClientEnv();                 // one static server + one browser per file
//   const page = await env.open({ hash: '#chat', storage: { quenra_mode: 'local' }, local: 'down' });
//   const core = await env.openCore({ storage });        // bare page, window.core = the core's modules
//   await env.close();
//
// `timezoneId` sets the browser's time zone (an IANA name). `phone: { width, height }` opens it as
// a phone: that viewport, touch, the page's viewport rules.
// `clock: { time, paused }` installs Playwright's clock (paused: timers wait for runFor).
// `local` decides what the fixed local gateway http://127.0.0.1:8185 answers: 'down' (connection
// refused), 'hang' (never answers), a gateway URL to forward to, or a route handler of your own.
import { readFile } from 'node:fs/promises';
import { extname } from 'node:path';
import { launchBrowser } from './browser.js';
import { serveDist, servedFile, DIST_DIR } from './static-server.js';

export { DIST_DIR };

export const LOCAL_GATEWAY = 'http://127.0.0.1:8185';
export const READY_LINE = '[Quenra GUI] Universal Client Initialized.';
export const CORE_PAGE = '/core-page.html';

// The core and the sections around it (texts, notices, dialogs, digests, the frame, the built-in
// packs), loaded as the served module /core.js, as one record window.core.
// Notices the core asks for and its theme follow its events as the controller has them do.
export const CORE_MODULES_SCRIPT = `import * as core from '/core.js';
core.Events.on('notice', ({ text, kind }) => core.showToast(text, kind));
core.Events.on('theme_changed', (theme) => core.applyTheme(theme));
window.core = { ...core };`;

// The frame follows the core's events as the controller has it do in the page.
const FRAME_WIRING = `for (const name of ['local_node_status_changed', 'mode_changed', 'active_node_changed', 'remote_nodes_changed', 'language_changed']) {
  core.Events.on(name, () => core.updateAppNodeBadge());
}`;

// A bare page with the elements the core's dialogs and badge use, and window.core.
export const CORE_PAGE_HTML = `<!DOCTYPE html>
<html lang="zh-CN" data-theme="dark"><head><meta charset="utf-8"><link rel="stylesheet" href="style.css"></head>
<body>
<aside id="sidebar"><span class="status-dot"></span><span id="sidebar-node-label"></span></aside>
<div id="user-did-pill"></div>
<div id="modal-overlay" class="modal-overlay"><div class="modal-card">
<h3 id="modal-title">操作确认</h3><div id="modal-body"></div><div id="modal-footer"></div></div></div>
<div id="toast-container"></div>
<script type="module">${CORE_MODULES_SCRIPT}
${FRAME_WIRING}</script>
</body></html>`;

const SEED_FLAG = '__client_test_seeded';

export async function startClientEnv({ overrides = {} } = {}) {
  const server = await serveDist({ overrides: { [CORE_PAGE]: { type: 'text/html; charset=utf-8', body: CORE_PAGE_HTML }, ...overrides } });
  const browser = await launchBrowser();
  const contexts = [];

  async function newContext({ locale = 'zh-CN', timezoneId, storage = null, clock = null, permissions = [], phone = null } = {}) {
    // `phone`: a viewport size; the page is then laid out and touched as on a phone.
    const device = phone ? { viewport: phone, hasTouch: true, isMobile: true } : {};
    const context = await browser.newContext({ serviceWorkers: 'block', locale, timezoneId, ...device });
    contexts.push(context);
    if (permissions.length) await context.grantPermissions(permissions);
    if (storage) {
      // Seed the store once per tab, before any page script runs; reloads keep what the page wrote.
      await context.addInitScript(({ entries, flag }) => {
        if (sessionStorage.getItem(flag)) return;
        sessionStorage.setItem(flag, '1');
        for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, value);
      }, { entries: storage, flag: SEED_FLAG });
    }
    if (clock) {
      await context.clock.install({ time: clock.time });
      // Paused a minute ahead: page timers then run only when the test moves the clock.
      if (clock.paused) await context.clock.pauseAt(clock.time + 60_000);
    }
    return context;
  }

  async function routeLocal(page, local, routes = []) {
    for (const [pattern, handler] of routes) await page.route(pattern, handler);
    if (!local) return;
    await page.route(`${LOCAL_GATEWAY}/**`, (route) => {
      if (typeof local === 'function') return local(route);
      if (local === 'down') return route.abort('connectionrefused');
      if (local === 'hang') return undefined;
      return forward(route, local);
    });
  }

  async function open({ path = '/', hash = '', locale, timezoneId, storage, clock, permissions, phone, local = 'down', routes, origin = server.url, context: given, waitReady = true } = {}) {
    const context = given ?? await newContext({ locale, timezoneId, storage, clock, permissions, phone });
    const page = await context.newPage();
    page.consoleLines = [];
    page.on('console', (message) => page.consoleLines.push(message.text()));
    await routeLocal(page, local, routes);
    const ready = page.waitForEvent('console', { predicate: (message) => message.text() === READY_LINE });
    ready.catch(() => {});
    page.ready = ready;
    await page.goto(`${origin}${path}${hash}`);
    if (waitReady) await ready;
    return page;
  }

  async function openCore({ locale, storage, clock, permissions, local = 'down', routes, origin = server.url, context: given } = {}) {
    const context = given ?? await newContext({ locale, storage, clock, permissions });
    const page = await context.newPage();
    await routeLocal(page, local, routes);
    await page.goto(`${origin}${CORE_PAGE}`);
    await page.waitForFunction(() => window.core !== undefined);
    return page;
  }

  // Answers every request to `origin` from dist/ (plus the core page), without any name lookup.
  async function serveAs(context, origin) {
    await context.route(`${origin}/**`, async (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === CORE_PAGE) return route.fulfill({ contentType: 'text/html; charset=utf-8', body: CORE_PAGE_HTML });
      const file = servedFile(path);
      try {
        if (!file) throw new Error('outside the served folders');
        const body = await readFile(file);
        return route.fulfill({ body, contentType: CONTENT_TYPES[extname(file)] ?? 'application/octet-stream' });
      } catch {
        return route.fulfill({ status: 404, body: 'not found' });
      }
    });
  }

  return {
    url: server.url,
    server,
    browser,
    newContext,
    open,
    openCore,
    serveAs,
    close: async () => {
      for (const context of contexts) await context.close().catch(() => {});
      await browser.close();
      await server.close();
    },
  };
}

const CONTENT_TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json; charset=utf-8',
};

// Passes a request for the fixed local gateway on to a gateway listening elsewhere on loopback.
export async function forward(route, baseUrl) {
  const original = new URL(route.request().url());
  try {
    const response = await route.fetch({ url: `${baseUrl}${original.pathname}${original.search}` });
    await route.fulfill({ response });
  } catch {
    await route.abort('connectionrefused').catch(() => {});
  }
}

// The texts a user reads in the content area, the title line and the sidebar badge.
export function shellTexts(page) {
  return page.evaluate(() => ({
    hash: location.hash,
    title: document.title,
    titleLine: document.getElementById('current-page-title').textContent,
    content: document.getElementById('content-container').innerText,
    badge: document.getElementById('sidebar-node-label').textContent,
    pill: document.getElementById('user-did-pill').textContent,
    active: [...document.querySelectorAll('.nav-item.active, .bottom-item.active')].map((item) => item.dataset.tab),
    locked: [...document.querySelectorAll('.nav-locked')].map((item) => item.dataset.tab),
  }));
}

export function toastTexts(page) {
  return page.$$eval('#toast-container .toast', (toasts) => toasts.map((toast) => ({
    type: toast.className,
    text: toast.textContent,
  })));
}
