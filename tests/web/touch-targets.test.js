// On a phone (375px, touch): every view is reached by tapping, and every control a finger can
// hit is at least 24 × 24 px (WCAG 2.2, target size), on every view and in the states that bring
// out more controls (a loaded tool catalog, a call in the history, the messenger signed in, a
// dialog, the bottom bar's menu). Measured from the boxes the browser lays out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv } from './support/client-page.js';
import { startGateway } from './support/gateway.js';
import { standinNodeList, STANDIN_NODE_ID } from './support/console-page.js';

const PHONE = { width: 375, height: 812 };
const MIN_TARGET_PX = 24;
const BAR_ROUTES = ['home', 'chat', 'files', 'apps', 'network', 'settings'];
const MENU_ROUTES = ['forum', 'identity', 'devtools'];
// Each console view with a tool of the stand-in's that runs without arguments.
const CONSOLE_TOOLS = {
  home: 'node_status', forum: 'forum_list_threads', files: 'keldfs_list_objects', apps: 'pakko_list_packages',
  network: 'brakka_peers', identity: 'identity_show', devtools: 'vitrel_chain_head',
};
const TITLES = {
  zh: { home: '首页总览', chat: '加密通讯', forum: '社区论坛', files: '安全存储', apps: '应用中心', network: '网络节点', identity: '身份与贡献', devtools: '开发工具', settings: '系统设置' },
  en: { home: 'Home', chat: 'Pellam', forum: 'Forum', files: 'Files & Vault', apps: 'App Store', network: 'Network Nodes', identity: 'Identity & PoUW', devtools: 'Dev Tools', settings: 'Settings' },
};

let env;
let gw;
before(async () => {
  env = await startClientEnv();
  gw = await startGateway();
});
after(async () => {
  await gw?.close();
  await env?.close();
});

const remoteOn = (lang, extra = {}) => ({
  quenra_mode: 'remote',
  quenra_lang: lang,
  quenra_remote_nodes: JSON.stringify(standinNodeList(gw.url)),
  quenra_active_node_id: STANDIN_NODE_ID,
  ...extra,
});

async function openPhone({ lang = 'zh', storage = {}, hash = '' } = {}) {
  const page = await env.open({ phone: PHONE, storage: remoteOn(lang, storage), hash });
  await page.addStyleTag({ content: '* { transition: none !important; animation: none !important; }' });
  return page;
}

function pageState(page) {
  return page.evaluate(() => ({
    hash: location.hash,
    title: document.getElementById('current-page-title').textContent,
    menuOpen: !document.getElementById('bottom-more-menu').hidden,
    expanded: document.getElementById('bottom-more-btn').getAttribute('aria-expanded'),
    moreActive: document.getElementById('bottom-more-btn').classList.contains('active'),
  }));
}

// Every visible control smaller than the target size, described so a failure names it. A
// checkbox or radio button inside a label is hit through the whole label, so the label is its
// target.
function smallTargets(page, minimum = MIN_TARGET_PX) {
  return page.evaluate((min) => {
    const CONTROLS = 'a[href], button, input:not([type="hidden"]), select, textarea, summary, [role="button"], [role="switch"], [tabindex]:not([tabindex="-1"])';
    const small = [];
    for (const control of document.querySelectorAll(CONTROLS)) {
      if (!control.checkVisibility({ visibilityProperty: true })) continue;
      const label = ['checkbox', 'radio'].includes(control.type) ? control.closest('label') : null;
      const box = (label ?? control).getBoundingClientRect();
      if (box.width >= min && box.height >= min) continue;
      const name = (control.getAttribute('aria-label') || control.textContent || control.value || '').trim().slice(0, 24);
      const classes = [...control.classList].map((c) => `.${c}`).join('');
      small.push(`${control.tagName.toLowerCase()}${control.id ? `#${control.id}` : ''}${classes} "${name}" ${Math.round(box.width)}×${Math.round(box.height)}`);
    }
    return small;
  }, minimum);
}

async function show(page, route) {
  await page.evaluate((name) => { window.location.hash = `#${name}`; }, route);
  await page.waitForFunction((name) => window.location.hash === `#${name}` && document.getElementById('content-container').childElementCount > 0, route);
}

test('at 375px every view is reached by touch: six in the bar, three in its menu', async (t) => {
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const page = await openPhone({ lang });
      assert.equal(await page.locator('#sidebar').isVisible(), false);
      for (const route of BAR_ROUTES) {
        await page.tap(`.bottom-item[data-tab="${route}"]`);
        assert.deepEqual(await pageState(page),
          { hash: `#${route}`, title: TITLES[lang][route], menuOpen: false, expanded: 'false', moreActive: false }, route);
      }
      for (const route of MENU_ROUTES) {
        await page.tap('#bottom-more-btn');
        assert.deepEqual((await pageState(page)).menuOpen, true);
        const labels = await page.$$eval('#bottom-more-menu .bottom-more-item', (items) => items.map((item) => [item.dataset.tab, item.textContent]));
        const icons = { forum: '📜', identity: '🔑', devtools: '🛠️' };
        assert.deepEqual(labels, MENU_ROUTES.map((name) => [name, `${icons[name]}${TITLES[lang][name]}`]));
        await page.tap(`.bottom-more-item[data-tab="${route}"]`);
        assert.deepEqual(await pageState(page),
          { hash: `#${route}`, title: TITLES[lang][route], menuOpen: false, expanded: 'false', moreActive: true }, route);
        assert.deepEqual(await page.$$eval('.bottom-more-item.active', (items) => items.map((item) => item.dataset.tab)), [route]);
      }
      assert.equal(await page.textContent('#bottom-more-btn'), `⋯${lang === 'en' ? 'More' : '更多'}`);
    });
  }

  await t.test('the menu closes on a second tap, a tap elsewhere and Escape', async () => {
    const page = await openPhone();
    for (const close of [
      () => page.tap('#bottom-more-btn'),
      () => page.tap('#current-page-title'),
      () => page.keyboard.press('Escape'),
    ]) {
      await page.tap('#bottom-more-btn');
      assert.equal((await pageState(page)).expanded, 'true');
      await close();
      assert.deepEqual(await pageState(page), { hash: '#home', title: '首页总览', menuOpen: false, expanded: 'false', moreActive: false });
    }
  });

  await t.test('under the local lock the menu items are locked and lead to settings', async () => {
    const page = await env.open({ phone: PHONE, storage: { quenra_mode: 'local' }, local: 'down' });
    await page.tap('#bottom-more-btn');
    assert.deepEqual(await page.$$eval('.bottom-more-item', (items) => items.map((item) => item.classList.contains('nav-locked'))), [true, true, true]);
    await page.tap('.bottom-more-item[data-tab="forum"]');
    assert.equal((await pageState(page)).hash, '#settings');
    assert.deepEqual(await page.$$eval('#toast-container .toast', (all) => all.map((toast) => toast.textContent)), ['ℹ 本地节点未启动，当前仅开放【系统设置】页。']);
  });
});

test(`at 375px every control is at least ${MIN_TARGET_PX} × ${MIN_TARGET_PX} px`, async (t) => {
  for (const lang of ['zh', 'en']) {
    await t.test(`every view, ${lang}`, async () => {
      const page = await openPhone({ lang });
      for (const route of [...BAR_ROUTES, ...MENU_ROUTES]) {
        await show(page, route);
        assert.deepEqual(await smallTargets(page), [], route);
      }
      await page.tap('#bottom-more-btn');
      assert.deepEqual(await smallTargets(page), [], 'the bottom bar menu');
    });

    await t.test(`the consoles with the catalog loaded and a call in the history, ${lang}`, async () => {
      const page = await openPhone({ lang });
      for (const [route, tool] of Object.entries(CONSOLE_TOOLS)) {
        await show(page, route);
        await page.fill('#operation-token', gw.token);
        await page.tap('#load-real-tools');
        await page.waitForFunction(() => document.getElementById('real-tool').options.length > 0);
        await page.selectOption('#real-tool', tool);
        await page.tap('#run-real-tool');
        await page.locator('.call-history-item').first().waitFor();
        assert.deepEqual(await smallTargets(page), [], route);
      }
    });

    await t.test(`the messenger signed in and its sign-in, ${lang}`, async () => {
      for (const storage of [{ pellam_logged_in: 'true' }, { pellam_logged_in: 'true', pellam_ui_mode: 'minimalist' }, { pellam_ui_mode: 'minimalist' }, {}]) {
        const page = await openPhone({ lang, storage, hash: '#chat' });
        await page.evaluate(() => { document.getElementById('chat-admin-panel')?.removeAttribute('hidden'); });
        assert.deepEqual(await smallTargets(page), [], JSON.stringify(storage));
        await page.context().close();
      }
    });

    await t.test(`a confirmation dialog, ${lang}`, async () => {
      const page = await openPhone({ lang, hash: '#settings' });
      await page.tap('#clear-cache-btn');
      await page.locator('#modal-ok').waitFor();
      assert.deepEqual(await smallTargets(page), []);
    });
  }
});
