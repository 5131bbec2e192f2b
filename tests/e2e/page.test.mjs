// Inside the real web view: the app origin, its policy, local storage and the window's guard.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { tempProfile, runProbe, poll, findWindow, clickWindow, closeWindow, pressKeys } from './support/host.mjs';

// An origin outside connect-src and img-src that counts what reaches it.
let outside;
let outsideHits = [];
before(async () => {
  const server = createServer((req, res) => {
    outsideHits.push(req.url);
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('reached');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  outside = { server, origin: `http://127.0.0.2:${server.address().port}` };
});
after(() => outside.server.close());

const PIXEL = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('the page shows its loading placeholder before the first view replaces it', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  // Runs before the page's own start-up, which empties the content area.
  const { code, reports } = await runProbe(`
    document.addEventListener('DOMContentLoaded', () => {
      const placeholder = document.getElementById('app-loading-placeholder');
      probe.report('origin', location.origin);
      probe.report('placeholder', placeholder ? placeholder.innerText.split('\\n').map((s) => s.trim()).filter(Boolean) : null);
      probe.report('placeholder_height', placeholder ? placeholder.getBoundingClientRect().height : 0);
      probe.quit();
    }, { capture: true });
  `, { profile, atStart: true });
  assert.equal(code, 0);
  assert.equal(reports.origin, 'quenra://localhost');
  assert.deepEqual(reports.placeholder, ['⚡', '正在启动 Quenra 统一客户端...', 'Initializing PWA Shell & Microservices Engine']);
  assert.ok(reports.placeholder_height > 0);
});

test('the policy blocks inline handlers and foreign origins but lets data: images and the app origin through', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  outsideHits = [];
  const { code, reports, lines } = await runProbe(`
    window.addEventListener('load', async () => {
      const violations = [];
      document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));

      window.__inlineHandlerRan = false;
      const button = document.createElement('button');
      button.setAttribute('onclick', 'window.__inlineHandlerRan = true');
      document.body.append(button);
      button.click();
      button.remove();
      probe.report('inline_handler_ran', window.__inlineHandlerRan);

      try {
        await fetch('${outside.origin}/fetch');
        probe.report('outside_fetch', 'reached');
      } catch (error) {
        probe.report('outside_fetch', 'refused');
      }

      const page = await fetch('/');
      probe.report('index_headers', {
        status: page.status,
        type: page.headers.get('content-type'),
        policy: page.headers.get('content-security-policy'),
        allowOrigin: page.headers.get('access-control-allow-origin'),
      });
      const bundle = await fetch('/app.js?v=1');
      probe.report('bundle_headers', { status: bundle.status, type: bundle.headers.get('content-type'),
        policy: bundle.headers.get('content-security-policy') });

      const image = (src) => new Promise((resolve) => {
        const img = new Image();
        img.onload = () => resolve('loaded');
        img.onerror = () => resolve('failed');
        img.src = src;
      });
      probe.report('data_image', await image('${PIXEL}'));
      probe.report('outside_image', await image('${outside.origin}/image.png'));

      await new Promise((resolve) => setTimeout(resolve, 0)); // violation events are queued tasks
      probe.report('violations', [...new Set(violations)].sort());
      probe.quit();
    });
  `, { profile });
  assert.equal(code, 0, lines.join('\n'));
  assert.equal(reports.inline_handler_ran, false);
  assert.equal(reports.outside_fetch, 'refused');
  assert.equal(reports.data_image, 'loaded');
  assert.equal(reports.outside_image, 'failed');
  assert.deepEqual(outsideHits, [], 'nothing may reach an origin outside the policy');
  assert.deepEqual(reports.violations, ['connect-src', 'img-src', 'script-src-attr']);

  assert.equal(reports.index_headers.status, 200);
  assert.equal(reports.index_headers.type, 'text/html');
  assert.equal(reports.index_headers.allowOrigin, 'quenra://localhost');
  assert.match(reports.index_headers.policy, /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src /);
  assert.deepEqual(reports.bundle_headers, { status: 200, type: 'text/javascript', policy: null });
});

test('local storage written in one run is read in the next', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const marker = `kept-${Date.now()}`;
  const first = await runProbe(`
    window.addEventListener('load', () => {
      localStorage.setItem('quenra_e2e_marker', '${marker}');
      probe.report('written', localStorage.getItem('quenra_e2e_marker'));
      probe.quit();
    });
  `, { profile });
  assert.equal(first.code, 0);
  assert.equal(first.reports.written, marker);
  // Kept in the user's data directory under the application identifier.
  assert.ok(existsSync(join(profile.env.XDG_DATA_HOME, 'network.quenra.client')));

  const second = await runProbe(`
    window.addEventListener('load', () => {
      probe.report('read', localStorage.getItem('quenra_e2e_marker'));
      probe.quit();
    });
  `, { profile });
  assert.equal(second.code, 0);
  assert.equal(second.reports.read, marker);
});

test('the window stays on the app origin: web links open in the browser, files and redirects are refused', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  outsideHits = [];
  let clicked;
  const run = runProbe(`
    window.addEventListener('pagehide', () => probe.report('left_page', location.href));
    window.addEventListener('load', () => {
      location.href = 'file:///etc/hostname';              // what dropping a file on the window does
      location.href = '${outside.origin}/redirect';        // a scripted redirect
      const link = document.createElement('a');
      link.href = '${outside.origin}/downloads';
      document.body.append(link);
      link.click();                                        // a followed link
      // A link to a new window over the whole page, for the user to click.
      const popup = document.createElement('a');
      popup.href = '${outside.origin}/new-window';
      popup.target = '_blank';
      popup.style.cssText = 'position:fixed;inset:0;z-index:99999;display:block';
      document.body.append(popup);
      probe.report('ready', location.origin + location.pathname);
    });
  `, {
    profile,
    onReport: (name, value, child) => {
      if (name !== 'ready') return;
      clicked = (async () => {
        const id = await findWindow(child.pid);
        clickWindow(id, 600, 400);
        await poll(() => profile.openedInBrowser().length >= 2, { what: 'both links to open in the browser' });
        closeWindow(id);
      })();
    },
  });
  const { code, reports, lines } = await run;
  await clicked;
  assert.equal(code, 0);
  assert.equal(reports.ready, 'quenra://localhost/index.html');
  assert.deepEqual(profile.openedInBrowser().sort(), [`${outside.origin}/downloads`, `${outside.origin}/new-window`]);
  assert.equal(reports.left_page, undefined, 'the page must never be replaced');
  assert.equal(lines.filter((line) => line === 'load-finished').length, 1);
  assert.deepEqual(outsideHits, []);
});

test('the zoom hot-keys leave the page at its size', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const run = runProbe(`
    const keys = [];
    window.addEventListener('keydown', (event) => {
      if (event.ctrlKey && !['Control', 'Shift'].includes(event.key)) keys.push(event.key);
    });
    window.addEventListener('keyup', (event) => {
      if (event.key !== 'Escape') return;
      probe.report('ctrl_keys', keys);
      probe.report('width_after', document.documentElement.clientWidth);
      probe.quit();
    });
    window.addEventListener('load', () => probe.report('width_before', document.documentElement.clientWidth));
  `, {
    profile,
    onReport: async (name, value, child) => {
      if (name !== 'width_before') return;
      const id = await findWindow(child.pid);
      pressKeys(id, ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+0', 'Escape']);
    },
  });
  const { code, reports } = await run;
  assert.equal(code, 0);
  assert.deepEqual(reports.ctrl_keys, ['+', '=', '-', '0'], 'the keys reached the page');
  assert.equal(reports.width_before, 1240);
  assert.equal(reports.width_after, 1240);
});
