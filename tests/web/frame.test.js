// The page frame in Chromium: the markup as shown before any script, the three colour themes,
// the narrow-screen breakpoint, the load-error card of the inline script, and when the
// offline-cache worker is registered. The script bundle is replaced by small fixtures here,
// so these cases depend on index.html and style.css alone.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { launchBrowser } from './support/browser.js';
import { serveDist } from './support/static-server.js';

const js = (body) => ({ type: 'text/javascript; charset=utf-8', body });

const SIDEBAR = [
  ['home', '📊', '首页总览'],
  ['chat', '💬', '加密通讯'],
  ['forum', '📜', '社区论坛'],
  ['files', '🔒', '安全存储'],
  ['apps', '📦', '应用中心'],
  ['network', '🌐', '网络节点'],
  ['identity', '🔑', '身份与贡献'],
  ['devtools', '🛠️', '开发工具'],
  ['settings', '⚙️', '系统设置'],
];

const BOTTOM_BAR = [
  ['home', '📊', '总览'],
  ['chat', '💬', '通讯'],
  ['files', '🔒', '存储'],
  ['apps', '📦', '应用'],
  ['network', '🌐', '网络'],
  ['settings', '⚙️', '设置'],
];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

// One server and one page per case; service workers stay off unless a case is about them.
async function openPage({ appJs = '', host, viewport, javaScriptEnabled = true, serviceWorkers = 'block', init } = {}) {
  const server = await serveDist({ host, overrides: { '/app.js': js(appJs) } });
  const context = await browser.newContext({ viewport, javaScriptEnabled, serviceWorkers });
  const page = await context.newPage();
  const consoleLines = [];
  page.on('console', (msg) => consoleLines.push(msg.text()));
  if (init) await page.addInitScript(init);
  return {
    server,
    page,
    consoleLines,
    close: async () => { await context.close(); await server.close(); },
  };
}

describe('frame before any script runs', () => {
  let env;
  before(async () => {
    env = await openPage({ javaScriptEnabled: false, viewport: { width: 1240, height: 820 } });
    await env.page.goto(env.server.url + '/');
  });
  after(async () => { await env.close(); });

  it('shows the loading placeholder in the content area', async () => {
    const { page } = env;
    const placeholder = page.locator('#content-container > #app-loading-placeholder');
    assert.equal(await placeholder.isVisible(), true);
    assert.deepEqual(
      (await placeholder.locator(':scope > *').allInnerTexts()).map((s) => s.trim()),
      ['⚡', '正在启动 Quenra 统一客户端...', 'Initializing PWA Shell & Microservices Engine'],
    );
  });

  it('labels the sidebar links in Chinese, each linking to its view, the first active', async () => {
    const items = await env.page.locator('#sidebar .nav-menu .nav-item').evaluateAll((links) => links.map((a) => ({
      tab: a.dataset.tab,
      href: a.getAttribute('href'),
      icon: a.querySelector('.nav-icon').textContent,
      label: a.querySelector('.nav-label').textContent,
      active: a.classList.contains('active'),
    })));
    assert.deepEqual(items, SIDEBAR.map(([tab, icon, label], i) => ({ tab, href: `#${tab}`, icon, label, active: i === 0 })));
  });

  it('holds the six bottom-bar links with their short labels, hidden on a wide screen', async () => {
    const { page } = env;
    const items = await page.locator('#bottombar .bottom-item').evaluateAll((links) => links.map((a) => ({
      tab: a.dataset.tab,
      href: a.getAttribute('href'),
      icon: a.querySelector('.bottom-icon').textContent,
      label: a.querySelector('.bottom-label').textContent,
      active: a.classList.contains('active'),
    })));
    assert.deepEqual(items, BOTTOM_BAR.map(([tab, icon, label], i) => ({ tab, href: `#${tab}`, icon, label, active: i === 0 })));
    assert.equal(await page.locator('#bottombar').isVisible(), false);
  });

  it('shows the top bar, the node badge and the static DID pill', async () => {
    const { page } = env;
    const visibleText = async (selector) => (await page.locator(selector).innerText()).trim();
    assert.equal(await page.title(), 'Quenra 统一图形客户端');
    assert.equal(await visibleText('#current-page-title'), '首页总览');
    assert.equal(await visibleText('#topbar .mode-pill'), 'NATIVE HYBRID');
    assert.equal(await visibleText('#user-did-pill'), 'did:quenra:800a3e...0065');
    assert.equal(await visibleText('#sidebar-node-label'), 'Gateway: 8185 (Connected)');
    assert.equal(await visibleText('#sidebar .brand-title'), 'QUENRA CLIENT');

    const tooltips = [
      ['#quick-lang-btn', '🌐 中/EN', '切换语言'],
      ['#quick-theme-btn', '🌓', '切换主题'],
      ['#user-did-pill', 'did:quenra:800a3e...0065', '点击复制当前 DID'],
    ];
    for (const [selector, text, title] of tooltips) {
      const el = page.locator(selector);
      assert.equal(await el.isVisible(), true, selector);
      assert.equal((await el.innerText()).trim(), text, selector);
      assert.equal(await el.getAttribute('title'), title, selector);
    }
  });

  it('keeps the install button and the dialog layer hidden, the dialog titled for confirmation', async () => {
    const { page } = env;
    assert.equal(await page.locator('#pwa-install-btn').isVisible(), false);
    assert.equal(await page.locator('#pwa-install-btn').textContent(), '📲 安装应用');
    assert.equal(await page.locator('#modal-overlay').isVisible(), false);
    assert.equal(await page.locator('#modal-title').textContent(), '操作确认');
    assert.equal(await page.locator('#toast-container').count(), 1);
  });

  it('carries exactly one inline script, followed by the bundle', async () => {
    const scripts = await env.page.locator('script').evaluateAll((list) => list.map((s) => s.getAttribute('src')));
    assert.deepEqual(scripts, [null, 'app.js']);
    const inlineHandlers = await env.page.evaluate(() =>
      [...document.querySelectorAll('*')].flatMap((el) => el.getAttributeNames().filter((n) => n.startsWith('on'))));
    assert.deepEqual(inlineHandlers, []);
  });
});

describe('colour themes', () => {
  const VARIABLES = ['--bg-main', '--bg-sidebar', '--bg-card', '--bg-card-hover', '--bg-input', '--border-subtle',
    '--border-bright', '--text-main', '--text-muted', '--text-dim', '--primary', '--primary-hover', '--primary-glow',
    '--accent-cyan', '--accent-green', '--accent-amber', '--accent-purple', '--accent-red'];
  // Faint text, primary and (in the light theme) the accents are darkened or lightened from the
  // first palette until every text reaches WCAG AA; the contrast test measures it.
  const DARK = ['#070a12', '#0d121f', '#131b2e', '#19233c', '#0a0e17', '#1e293b', '#334155', '#f8fafc', '#94a3b8',
    '#7d8ca1', '#027cbb', '#0369a1', 'rgba(56, 189, 248, 0.25)', '#38bdf8', '#10b981', '#f59e0b', '#818cf8', '#ef4444'];
  const LIGHT = ['#f1f5f9', '#ffffff', '#ffffff', '#f8fafc', '#f8fafc', '#e2e8f0', '#cbd5e1', '#0f172a', '#475569',
    '#5d718d', '#027cbb', '#0369a1', 'rgba(2, 132, 199, 0.15)', '#066f9e', '#0b7f58', '#9a6306', '#4e5df5', '#b61010'];
  const CONTRAST = ['#000000', '#000000', '#0a0a0a', '#171717', '#000000', '#ffffff', '#ffffff', '#ffffff', '#e5e5e5',
    '#d4d4d4', '#38bdf8', '#047bbc', 'rgba(56, 189, 248, 0.25)', '#38bdf8', '#22c55e', '#facc15', '#818cf8', '#ef4444'];
  const CASES = [
    ['dark', DARK, 'rgb(7, 10, 18)'],
    ['light', LIGHT, 'rgb(241, 245, 249)'],
    ['contrast', CONTRAST, 'rgb(0, 0, 0)'],
    ['sepia', DARK, 'rgb(7, 10, 18)'],
    [null, DARK, 'rgb(7, 10, 18)'],
  ];

  let env;
  before(async () => {
    env = await openPage();
    await env.page.goto(env.server.url + '/');
  });
  after(async () => { await env.close(); });

  for (const [theme, expected, background] of CASES) {
    it(`data-theme ${theme === null ? 'absent' : `"${theme}"`} applies the ${expected === DARK ? 'dark' : theme} palette`, async () => {
      const seen = await env.page.evaluate(({ theme, names }) => {
        const root = document.documentElement;
        if (theme === null) root.removeAttribute('data-theme');
        else root.setAttribute('data-theme', theme);
        const style = getComputedStyle(root);
        return {
          variables: names.map((n) => style.getPropertyValue(n).trim()),
          background: getComputedStyle(document.body).backgroundColor,
          text: getComputedStyle(document.body).color,
        };
      }, { theme, names: VARIABLES });
      assert.deepEqual(Object.fromEntries(VARIABLES.map((n, i) => [n, seen.variables[i]])),
        Object.fromEntries(VARIABLES.map((n, i) => [n, expected[i]])));
      assert.equal(seen.background, background);
    });
  }

  it('gives every theme the same fixed layout variables', async () => {
    const fixed = await env.page.evaluate(() => ['dark', 'light', 'contrast'].map((theme) => {
      document.documentElement.setAttribute('data-theme', theme);
      const style = getComputedStyle(document.documentElement);
      return ['--sidebar-width', '--topbar-height', '--bottombar-height', '--radius-sm', '--radius-md', '--radius-lg']
        .map((n) => style.getPropertyValue(n).trim());
    }));
    for (const values of fixed) assert.deepEqual(values, ['250px', '56px', '60px', '6px', '10px', '14px']);
  });
});

describe('narrow-screen breakpoint', () => {
  const CASES = [
    // width, sidebar shown, bottom bar shown, content padding
    [768, false, true, '16px 14px 76px'],
    [769, true, false, '24px'],
    [1240, true, false, '24px'],
    [360, false, true, '16px 14px 76px'],
  ];

  for (const [width, sidebar, bottombar, padding] of CASES) {
    it(`at ${width}px the ${sidebar ? 'sidebar' : 'bottom bar'} is the navigation`, async () => {
      const env = await openPage({ viewport: { width, height: 800 } });
      try {
        const { page } = env;
        await page.goto(env.server.url + '/');
        assert.equal(await page.locator('#sidebar').isVisible(), sidebar);
        assert.equal(await page.locator('#bottombar').isVisible(), bottombar);
        assert.equal(await page.locator('#content-container').evaluate((el) => getComputedStyle(el).padding), padding);
        if (bottombar) {
          const box = await page.locator('#bottombar').boundingBox();
          assert.deepEqual([box.x, box.width, box.y + box.height, box.height], [0, width, 800, 60]);
          assert.deepEqual(await page.locator('#bottombar .bottom-label').allInnerTexts(),
            BOTTOM_BAR.map(([, , label]) => label));
        } else {
          assert.equal((await page.locator('#sidebar').boundingBox()).width, 250);
        }
      } finally {
        await env.close();
      }
    });
  }
});

describe('load-error card', () => {
  const HOSTILE = '<img src=x onerror="window.__injected = true">';

  it('replaces the placeholder with the error message, shown as text', async () => {
    const env = await openPage({ appJs: `window.__loaded = true; throw new Error(${JSON.stringify(HOSTILE)});` });
    try {
      const { page } = env;
      await page.goto(env.server.url + '/');
      const card = page.locator('#content-container .load-error-card');
      await card.waitFor();
      assert.equal(await page.locator('#app-loading-placeholder').count(), 0);
      const lines = (await card.innerText()).split('\n').map((s) => s.trim()).filter(Boolean);
      assert.deepEqual(lines, ['⚠️', '客户端加载异常 / Application Load Error', HOSTILE, '🔄 清除缓存并重载 (Clear Cache & Reload)']);
      assert.equal(await page.locator('#content-container img').count(), 0);
      assert.equal(await page.evaluate(() => window.__injected), undefined);
      assert.equal(await page.evaluate(() => window.__loaded), true);
      assert.ok(env.consoleLines.some((line) => line.startsWith('[Quenra Global Error]')));
    } finally {
      await env.close();
    }
  });

  const LATER_ERRORS = [
    // what the bundle does before its error, whether the card appears
    ['empties the content area', "document.getElementById('content-container').textContent = '';", true],
    ['renders a view', "const v = document.createElement('div'); v.id = 'view'; v.textContent = 'view'; " +
      "document.getElementById('content-container').replaceChildren(v);", false],
  ];
  for (const [what, before, shown] of LATER_ERRORS) {
    it(`an error after the bundle ${what} ${shown ? 'shows' : 'leaves the view alone and shows no'} card`, async () => {
      const env = await openPage({ appJs: `${before}\nsetTimeout(() => { throw new Error('late failure'); });` });
      try {
        const { page } = env;
        const logged = page.waitForEvent('console', (msg) => msg.text().startsWith('[Quenra Global Error]'));
        await page.goto(env.server.url + '/');
        await logged;
        assert.equal(await page.locator('.load-error-card').count(), shown ? 1 : 0);
        if (shown) assert.match(await page.locator('.load-error-card').innerText(), /late failure/);
        else assert.equal(await page.locator('#content-container').innerText(), 'view');
      } finally {
        await env.close();
      }
    });
  }

  it('shows a fallback text for an error without a message and keeps the first card', async () => {
    const env = await openPage({
      appJs: "window.dispatchEvent(new ErrorEvent('error')); setTimeout(() => { throw new Error('second'); });",
    });
    try {
      const { page } = env;
      const second = page.waitForEvent('console', (msg) => msg.text().startsWith('[Quenra Global Error]'));
      await page.goto(env.server.url + '/');
      await second;
      assert.equal(await page.locator('.load-error-card').count(), 1);
      assert.equal((await page.locator('.load-error-card .load-error-message').innerText()).trim(), '未知脚本错误');
    } finally {
      await env.close();
    }
  });

  it('its button deletes every cache of the page and reloads', async () => {
    const env = await openPage({ appJs: "throw new Error('bundle broken');" });
    try {
      const { page, server } = env;
      await page.goto(env.server.url + '/');
      await page.evaluate(async () => {
        const offline = await caches.open('quenra-gui-cache-v1.1.0-real');
        await offline.put('/style.css', new Response('cached'));
        await caches.open('some-other-cache');
      });
      assert.deepEqual((await page.evaluate(() => caches.keys())).sort(), ['quenra-gui-cache-v1.1.0-real', 'some-other-cache']);
      await page.evaluate(() => { window.__beforeReload = true; });

      const pageLoads = () => server.requests.filter((r) => r.path === '/').length;
      assert.equal(pageLoads(), 1);
      await Promise.all([
        page.waitForEvent('load'),
        page.getByRole('button', { name: '🔄 清除缓存并重载 (Clear Cache & Reload)' }).click(),
      ]);
      assert.equal(pageLoads(), 2);
      assert.equal(await page.evaluate(() => window.__beforeReload), undefined);
      assert.deepEqual(await page.evaluate(() => caches.keys()), []);
      await page.locator('.load-error-card').waitFor();
    } finally {
      await env.close();
    }
  });
});

describe('under the page policy of the native host', () => {
  // The policy the host sends with index.html, its script digest taken from the page as served.
  const policyFor = (html) => {
    const inline = [...html.matchAll(/<script>([\s\S]*?)<\/script>/g)].map((m) => m[1]);
    assert.equal(inline.length, 1);
    const digest = createHash('sha256').update(inline[0], 'utf8').digest('base64');
    return "default-src 'self'; " +
      `script-src 'self' 'sha256-${digest}'; ` +
      "style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; media-src 'self' blob:; " +
      "connect-src 'self' https://node.quenra.network wss://node.quenra.network http://127.0.0.1:8185 " +
      'https://mcp.quenra.network https://app.quenra.network';
  };

  it('runs the inline script, and the card and its button work without any policy violation', async () => {
    const env = await openPage({ appJs: "throw new Error('bundle broken');" });
    try {
      const { page, server } = env;
      await page.route(`${server.url}/`, async (route) => {
        const response = await route.fetch();
        const html = await response.text();
        await route.fulfill({ response, body: html, headers: { ...response.headers(), 'content-security-policy': policyFor(html) } });
      });
      await page.goto(server.url + '/');
      await page.locator('.load-error-card').waitFor();
      await Promise.all([
        page.waitForEvent('load'),
        page.getByRole('button', { name: '🔄 清除缓存并重载 (Clear Cache & Reload)' }).click(),
      ]);
      await page.locator('.load-error-card').waitFor();
      assert.equal(server.requests.filter((r) => r.path === '/').length, 2);
      assert.deepEqual(env.consoleLines.filter((line) => /Content Security Policy|Refused to/i.test(line)), []);
    } finally {
      await env.close();
    }
  });
});

describe('offline-cache worker registration', () => {
  // Records the registration calls instead of letting them happen, so the condition alone is tested.
  const RECORD_REGISTER = () => {
    window.__registered = [];
    if (navigator.serviceWorker) {
      navigator.serviceWorker.register = (url) => {
        window.__registered.push(String(url));
        return new Promise(() => {});
      };
    }
  };
  const afterLoad = () => new Promise((resolve) => {
    const settle = () => setTimeout(() => resolve(window.__registered), 0);
    if (document.readyState === 'complete') settle();
    else window.addEventListener('load', settle);
  });

  const CASES = [
    ['127.0.0.1', ['sw.js?v=1.0.3']],
    ['127.0.0.2', []],
  ];
  for (const [host, expected] of CASES) {
    it(`http://${host} ${expected.length ? 'registers' : 'does not register'} the worker`, async () => {
      const env = await openPage({ host, init: RECORD_REGISTER, serviceWorkers: 'allow' });
      try {
        await env.page.goto(env.server.url + '/');
        assert.deepEqual(await env.page.evaluate(afterLoad), expected);
      } finally {
        await env.close();
      }
    });
  }

  it('registers for real on 127.0.0.1 with the page directory as scope', async () => {
    const env = await openPage({ serviceWorkers: 'allow' });
    try {
      const { page, server } = env;
      const logged = page.waitForEvent('console', (msg) => msg.text().startsWith('[Quenra PWA] ServiceWorker registered with scope:'));
      await page.goto(server.url + '/');
      assert.equal((await logged).text(), `[Quenra PWA] ServiceWorker registered with scope: ${server.url}/`);
      assert.ok(server.requests.some((r) => r.path === '/sw.js'));
    } finally {
      await env.close();
    }
  });
});
