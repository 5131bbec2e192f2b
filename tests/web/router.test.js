// Routing: fragments, navigation clicks, number keys, the command prompt, the local lock,
// the view-error card, the DID pill and the install button.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, shellTexts, toastTexts } from './support/client-page.js';
import { unprintableChatTexts } from './support/render-failure.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const REMOTE = { quenra_mode: 'remote' };
const LONG_NOTICE = 'ℹ 本地节点未启动。使用本地节点需要用户本地真实有节点运行，当前仅开放【系统设置】页。';
const SHORT_NOTICE = 'ℹ 本地节点未启动，当前仅开放【系统设置】页。';
const ROUTES = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];
const TITLES = ['首页总览', '加密通讯', '社区论坛', '安全存储', '应用中心', '网络节点', '身份与贡献', '开发工具', '系统设置'];

const historyLength = (page) => page.evaluate(() => history.length);

test('the first view follows the fragment', async (t) => {
  const cases = [
    { hash: '#Settings%20', shown: 'settings' },
    { hash: '#FORUM', shown: 'forum' },
    { hash: '#devtools', shown: 'devtools' },
    { hash: '#nowhere', shown: 'home' },
    { hash: '', shown: 'home' },
  ];
  for (const c of cases) {
    await t.test(c.hash || '(none)', async () => {
      const page = await env.open({ storage: REMOTE, hash: c.hash });
      const shell = await shellTexts(page);
      assert.equal(shell.hash, `#${c.shown}`);
      assert.equal(shell.titleLine, TITLES[ROUTES.indexOf(c.shown)]);
      assert.equal(shell.title, `${TITLES[ROUTES.indexOf(c.shown)]} - Quenra 统一图形客户端`);
      assert.deepEqual(shell.active.sort(), (['home', 'chat', 'files', 'apps', 'network', 'settings'].includes(c.shown) ? [c.shown, c.shown] : [c.shown]));
      assert.ok(!(await page.$('#app-loading-placeholder')));
    });
  }
});

test('navigation items, fragments and number keys switch views without adding history', async () => {
  const page = await env.open({ storage: REMOTE });
  const entries = await historyLength(page);
  await page.click('.nav-item[data-tab="files"]');
  assert.equal((await shellTexts(page)).hash, '#files');
  // The bottom bar is hidden on a wide screen; its items still navigate.
  await page.$eval('.bottom-item[data-tab="apps"]', (item) => item.click());
  let shell = await shellTexts(page);
  assert.equal(shell.hash, '#apps');
  assert.deepEqual(shell.active, ['apps', 'apps']);
  assert.equal(await historyLength(page), entries);

  for (let key = 1; key <= 9; key += 1) {
    await page.keyboard.press(String(key));
    assert.equal((await shellTexts(page)).hash, `#${ROUTES[key - 1]}`);
  }
  await page.keyboard.press('0');
  assert.equal((await shellTexts(page)).hash, '#settings');
  // Modifier keys are not looked at.
  await page.keyboard.press('Shift+1');
  assert.equal((await shellTexts(page)).hash, '#home');

  // A fragment the user enters moves there; one that names nothing is left alone.
  await page.evaluate(() => { location.hash = '#chat'; });
  await page.waitForFunction(() => document.title.startsWith('加密通讯'));
  await page.evaluate(() => new Promise((resolve) => {
    addEventListener('hashchange', resolve, { once: true });
    location.hash = '#nothing-here';
  }));
  shell = await shellTexts(page);
  assert.equal(shell.titleLine, '加密通讯');
  assert.equal(shell.hash, '#nothing-here');
});

test('keys typed into fields never switch views; Escape still closes the dialog', async () => {
  const page = await env.open({ storage: REMOTE });
  await page.evaluate(() => {
    const field = document.createElement('input');
    field.id = 'probe-field';
    const area = document.createElement('textarea');
    area.id = 'probe-area';
    const select = document.createElement('select');
    select.id = 'probe-select';
    document.getElementById('topbar').append(field, area, select);
    document.getElementById('modal-overlay').style.display = 'flex';
  });
  await page.focus('#probe-field');
  await page.keyboard.press('5');
  await page.focus('#probe-area');
  await page.keyboard.press('3');
  assert.equal((await shellTexts(page)).hash, '#home');
  assert.equal(await page.inputValue('#probe-field'), '5');
  await page.keyboard.press('Escape');
  assert.equal(await page.$eval('#modal-overlay', (o) => getComputedStyle(o).display), 'none');
  // A focused selection list does not stop the number keys.
  await page.focus('#probe-select');
  await page.keyboard.press('4');
  assert.equal((await shellTexts(page)).hash, '#files');
});

test('Ctrl+K and Cmd+K ask for a view by name', async (t) => {
  const cases = [
    { keys: 'Control+k', answer: 'Chat', shown: '#chat' },
    { keys: 'Meta+K', answer: 'SETTINGS', shown: '#settings' },
    { keys: 'Control+k', answer: ' chat', shown: '#home' },
    { keys: 'Control+k', answer: 'chat ', shown: '#home' },
    { keys: 'Control+k', answer: null, shown: '#home' },
  ];
  for (const c of cases) {
    await t.test(`${c.keys} → ${JSON.stringify(c.answer)}`, async () => {
      const page = await env.open({ storage: REMOTE });
      const asked = [];
      page.on('dialog', (dialog) => {
        asked.push([dialog.type(), dialog.message()]);
        return c.answer === null ? dialog.dismiss() : dialog.accept(c.answer);
      });
      await page.keyboard.press(c.keys);
      await page.evaluate(() => 0);
      assert.deepEqual(asked, [['prompt', '全局快捷检索 / 命令 (输入 home, chat, forum, files, apps, network, identity, devtools, settings):']]);
      assert.equal((await shellTexts(page)).hash, c.shown);
    });
  }
});

test('the local lock keeps every view but settings out', async (t) => {
  await t.test('a fragment at start-up: settings, no notice', async () => {
    const page = await env.open({ hash: '#chat' });
    const shell = await shellTexts(page);
    assert.equal(shell.hash, '#settings');
    assert.equal(shell.titleLine, '系统设置');
    assert.deepEqual(await toastTexts(page), []);
  });

  await t.test('a fragment naming nothing: settings', async () => {
    const page = await env.open({ hash: '#nowhere' });
    assert.equal((await shellTexts(page)).hash, '#settings');
  });

  const page = await env.open({ clock: { time: Date.UTC(2026, 0, 1), paused: true } });
  const entries = await historyLength(page);
  await t.test('a number key: the long notice', async () => {
    await page.keyboard.press('3');
    assert.equal((await shellTexts(page)).hash, '#settings');
    assert.deepEqual((await toastTexts(page)).map((toast) => [toast.type, toast.text]), [['toast warning', LONG_NOTICE]]);
  });
  await t.test('a click on a locked item: one short notice', async () => {
    await page.clock.runFor(4000);
    assert.deepEqual(await toastTexts(page), []);
    await page.click('.nav-item[data-tab="forum"]');
    assert.equal((await shellTexts(page)).hash, '#settings');
    assert.deepEqual((await toastTexts(page)).map((toast) => toast.text), [SHORT_NOTICE]);
  });
  await t.test('a fragment entered: settings without a notice', async () => {
    await page.clock.runFor(4000);
    await page.evaluate(() => { location.hash = '#files'; });
    await page.waitForFunction(() => location.hash === '#settings');
    assert.equal((await shellTexts(page)).titleLine, '系统设置');
    assert.deepEqual(await toastTexts(page), []);
  });
  await t.test('settings itself stays open', async () => {
    await page.click('.nav-item[data-tab="settings"]');
    await page.keyboard.press('9');
    assert.deepEqual(await toastTexts(page), []);
    assert.equal((await shellTexts(page)).hash, '#settings');
    assert.equal(await historyLength(page), entries + 1);
  });
});

test('the lock notices follow the client language', async () => {
  // The clock stands still, so the first notice cannot expire before the second is read.
  const page = await env.open({ locale: 'en-US', clock: { time: Date.UTC(2026, 0, 1), paused: true } });
  await page.keyboard.press('2');
  await page.click('.nav-item[data-tab="apps"]');
  assert.deepEqual((await toastTexts(page)).map((toast) => toast.text), [
    'ℹ Local node is offline. Local mode requires a running node; only Settings is accessible.',
    'ℹ Local node is offline. Only Settings is accessible.',
  ]);
});

test('a view that throws while rendering shows the view-error card; its button leads home', async () => {
  const texts = unprintableChatTexts();
  const page = await env.open({
    storage: REMOTE,
    hash: '#chat',
    routes: [['**/i18n/zh.json', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ chat: texts }) })]],
  });
  const card = await page.$eval('#content-container .view-error-card', (node) => ({
    heading: node.querySelector('h3').textContent,
    line: node.querySelector('p').textContent,
    route: node.querySelector('p strong').textContent,
    button: node.querySelector('button').textContent,
    inline: node.querySelector('button').getAttribute('onclick'),
  }));
  assert.equal(card.heading, '⚠️ 模块加载异常 / Component Render Error');
  assert.equal(card.route, 'chat');
  assert.match(card.line, /^无法加载模块 chat: .+/);
  assert.equal(card.button, '返回首页 / Return Home');
  assert.equal(card.inline, null);
  assert.ok(page.consoleLines.some((line) => line.startsWith('[Router] Error rendering chat:')));
  // The rest of the shell keeps working.
  const shell = await shellTexts(page);
  assert.equal(shell.titleLine, '加密通讯');
  await page.click('#content-container .view-error-card button');
  await page.waitForFunction(() => location.hash === '#home');
  assert.equal((await shellTexts(page)).titleLine, '首页总览');
  assert.equal(await page.$('.view-error-card'), null);
});

test('the DID pill copies the stored DID', async (t) => {
  await t.test('with clipboard access', async () => {
    const page = await env.open({ storage: { ...REMOTE, quenra_did: 'did:quenra:0123456789abcdef0123456789' }, permissions: ['clipboard-read', 'clipboard-write'] });
    assert.equal((await shellTexts(page)).pill, 'did:quenra:012...456789');
    await page.click('#user-did-pill');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'did:quenra:0123456789abcdef0123456789');
    assert.deepEqual((await toastTexts(page)).map((toast) => [toast.type, toast.text]), [['toast success', '✓ 已复制到剪贴板']]);
  });
  await t.test('without clipboard access the DID shows in a notice', async () => {
    const page = await env.open({ storage: { ...REMOTE, quenra_did: 'did:quenra:me' } });
    await page.evaluate(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true }));
    await page.click('#user-did-pill');
    assert.deepEqual((await toastTexts(page)).map((toast) => [toast.type, toast.text]), [['toast info', 'ℹ did:quenra:me']]);
  });
});

test('the install button shows when the browser offers installation', async () => {
  const page = await env.open({ storage: REMOTE });
  const display = () => page.$eval('#pwa-install-btn', (button) => button.style.display);
  assert.equal(await display(), 'none');
  const prevented = await page.evaluate(() => {
    const offer = new Event('beforeinstallprompt', { cancelable: true });
    offer.prompt = () => { window.prompted = true; };
    offer.userChoice = Promise.resolve({ outcome: 'accepted' });
    window.dispatchEvent(offer);
    return offer.defaultPrevented;
  });
  assert.equal(prevented, true);
  assert.equal(await display(), 'inline-flex');
  const choice = page.waitForEvent('console', { predicate: (message) => message.text() === '[PWA] User choice: accepted' });
  await page.click('#pwa-install-btn');
  await choice;
  assert.equal(await page.evaluate(() => window.prompted), true);
  assert.equal(await display(), 'none');

  await page.evaluate(() => {
    document.getElementById('pwa-install-btn').style.display = 'inline-flex';
    window.dispatchEvent(new Event('appinstalled'));
  });
  assert.equal(await display(), 'none');
  assert.deepEqual((await toastTexts(page)).map((toast) => toast.text), ['✓ Quenra 客户端已成功安装到本地设备']);
  assert.ok(page.consoleLines.includes('[PWA] Application successfully installed.'));
});
