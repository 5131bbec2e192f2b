// Language packs, text lookup, language and theme switches.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startClientEnv, shellTexts, DIST_DIR } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const SECTIONS = ['app', 'nav', 'common', 'home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];
const CHAT_EXTRA = ['login_title', 'login_desc', 'login_btn', 'username_placeholder', 'passphrase_placeholder', 'logout_btn', 'classic_telemetry', 'ratchet_status', 'cipher_info', 'onion_route'];
const keyCount = (pack) => Object.values(pack).reduce((sum, section) => sum + Object.keys(section).length, 0);
const readPack = (name) => readFile(join(DIST_DIR, 'i18n', `${name}.json`), 'utf8');
const jsonAnswer = (body) => (route) => route.fulfill({ contentType: 'application/json; charset=utf-8', body: JSON.stringify(body) });

test('the pack files agree with the built-in packs', async () => {
  const core = await env.openCore();
  const builtin = await core.evaluate(() => window.core.BUILTIN_I18N);
  for (const [lang, variant] of [['zh', 'zh-CN'], ['en', 'en-US']]) {
    assert.deepEqual(Object.keys(builtin[lang]), SECTIONS);
    assert.equal(keyCount(builtin[lang]), 180);
    // Same texts, written two-space indented in section order.
    assert.equal(await readPack(variant), `${JSON.stringify(builtin[lang], null, 2)}\n`, `${variant}.json`);
    const mainText = await readPack(lang);
    const main = JSON.parse(mainText);
    assert.equal(mainText, `${JSON.stringify(main, null, 2)}\n`, `${lang}.json layout`);
    assert.deepEqual(Object.keys(main), SECTIONS);
    assert.equal(keyCount(main), 190);
    for (const section of SECTIONS) {
      if (section !== 'chat') assert.deepEqual(main[section], builtin[lang][section], `${lang}.json ${section}`);
    }
    assert.deepEqual(Object.keys(main.chat), [...Object.keys(builtin[lang].chat), ...CHAT_EXTRA]);
    for (const [key, text] of Object.entries(builtin[lang].chat)) assert.equal(main.chat[key], text);
    for (const text of Object.values(main).flatMap(Object.values)) assert.ok(typeof text === 'string' && text !== '');
  }
  const shape = (pack) => Object.fromEntries(Object.entries(pack).map(([s, texts]) => [s, Object.keys(texts)]));
  assert.deepEqual(shape(builtin.zh), shape(builtin.en));
  assert.deepEqual(shape(JSON.parse(await readPack('zh'))), shape(JSON.parse(await readPack('en'))));
});

test('t looks texts up by path', async (t) => {
  const cases = [
    {
      name: 'with the served file',
      routes: [],
      lookups: { 'nav.settings': '系统设置', 'chat.login_title': 'Pellam 密聊身份登录', 'nav.home.x': 'nav.home.x', 'nav.missing': 'nav.missing', 'nav.toString': 'nav.toString', 'nope': 'nope', '': '' },
    },
    {
      name: 'file missing: built-in pack alone',
      routes: [['**/i18n/zh.json', (route) => route.fulfill({ status: 404, body: 'not found' })]],
      lookups: { 'nav.settings': '系统设置', 'chat.login_title': 'chat.login_title', 'chat.send': '发送' },
    },
    {
      name: 'file not JSON: built-in pack alone',
      routes: [['**/i18n/zh.json', (route) => route.fulfill({ contentType: 'application/json', body: '{ nope' })]],
      lookups: { 'nav.settings': '系统设置', 'chat.login_title': 'chat.login_title' },
    },
    {
      name: 'a section of the file replaces the built-in section whole',
      routes: [['**/i18n/zh.json', jsonAnswer({ chat: { title: '换过的标题' }, extra: { only: '仅文件' }, nav: { home: '' } })]],
      lookups: { 'chat.title': '换过的标题', 'chat.send': 'chat.send', 'extra.only': '仅文件', 'nav.home': '', 'nav.chat': 'nav.chat', 'common.cancel': '取消' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const core = await env.openCore({ routes: c.routes });
      const got = await core.evaluate(async (paths) => {
        await window.core.initI18n();
        return Object.fromEntries(paths.map((path) => [path, window.core.t(path)]));
      }, Object.keys(c.lookups));
      assert.deepEqual(got, c.lookups);
    });
  }
  await t.test('a path naming a section answers the section', async () => {
    const core = await env.openCore();
    const section = await core.evaluate(async () => { await window.core.initI18n(); return window.core.t('nav'); });
    assert.equal(section.settings, '系统设置');
  });
});

test('with the English file unreachable, English comes from the built-in pack', async () => {
  const page = await env.open({
    storage: { quenra_lang: 'en', quenra_mode: 'remote' },
    routes: [['**/i18n/en.json', (route) => route.abort('connectionrefused')]],
  });
  const shell = await shellTexts(page);
  assert.equal(shell.title, 'Home - Quenra Unified Graphical Client');
  assert.equal(await page.textContent('.nav-item[data-tab="chat"] .nav-label'), 'Pellam');
});

test('the language switch relabels the navigation and the title and redraws the view', async () => {
  const page = await env.open({ storage: { quenra_mode: 'remote' }, hash: '#settings' });
  const labels = () => page.$$eval('.nav-label, .bottom-label', (items) => items.map((item) => item.textContent));
  const before = await shellTexts(page);
  assert.equal(before.title, '系统设置 - Quenra 统一图形客户端');
  assert.deepEqual(await labels(), ['首页总览', '加密通讯', '社区论坛', '安全存储', '应用中心', '网络节点', '身份与贡献', '开发工具', '系统设置', '总览', '通讯', '存储', '应用', '网络', '设置']);

  await page.click('#quick-lang-btn');
  await page.waitForFunction(() => document.title.startsWith('Settings'));
  const english = await shellTexts(page);
  assert.equal(english.title, 'Settings - Quenra Unified Graphical Client');
  assert.equal(english.titleLine, 'Settings');
  assert.equal(english.badge, 'Remote: Disconnected');
  assert.match(english.content, /System & Component Lifecycle Settings/);
  assert.deepEqual(await labels(), ['Home', 'Pellam', 'Forum', 'Files & Vault', 'App Store', 'Network Nodes', 'Identity & PoUW', 'Dev Tools', 'Settings', 'Home', 'Pellam', 'Files & Vault', 'App Store', 'Network Nodes', 'Settings']);
  assert.equal(await page.evaluate(() => localStorage.getItem('quenra_lang')), 'en');

  await page.click('#quick-lang-btn');
  await page.waitForFunction(() => document.title.startsWith('系统设置'));
  const chinese = await shellTexts(page);
  assert.equal(chinese.badge, '远程网关: 无法连接');
  assert.match(chinese.content, /系统与组件生命周期设置/);
  assert.equal((await labels())[9], '首页总览');
  assert.equal(await page.evaluate(() => localStorage.getItem('quenra_lang')), 'zh');
});

test('an English client shows English navigation labels from the start', async () => {
  const page = await env.open({ locale: 'en-US', storage: { quenra_mode: 'remote' } });
  const labels = await page.$$eval('.bottom-label', (items) => items.map((item) => item.textContent));
  assert.deepEqual(labels, ['Home', 'Pellam', 'Files & Vault', 'App Store', 'Network Nodes', 'Settings']);
});

test('the quick theme button toggles dark and light, and leaves contrast for dark', async (t) => {
  const cases = [
    { stored: 'dark', after: ['light', 'dark'] },
    { stored: 'light', after: ['dark', 'light'] },
    { stored: 'contrast', after: ['dark', 'light'] },
  ];
  for (const c of cases) {
    await t.test(c.stored, async () => {
      const page = await env.open({ storage: { quenra_mode: 'remote', quenra_theme: c.stored } });
      assert.equal(await page.getAttribute('html', 'data-theme'), c.stored);
      const seen = [];
      for (let i = 0; i < c.after.length; i += 1) {
        await page.click('#quick-theme-btn');
        seen.push([await page.getAttribute('html', 'data-theme'), await page.evaluate(() => localStorage.getItem('quenra_theme'))]);
      }
      assert.deepEqual(seen, c.after.map((theme) => [theme, theme]));
    });
  }
});

test('setTheme stores the theme and announces it; unknown events do nothing', async () => {
  const core = await env.openCore();
  const seen = await core.evaluate(() => {
    const log = [];
    window.core.Events.on('theme_changed', (theme) => log.push([theme, document.documentElement.dataset.theme, localStorage.getItem('quenra_theme')]));
    window.core.setTheme('contrast');
    window.core.Events.emit('nobody_listens', 1);
    return log;
  });
  assert.deepEqual(seen, [['contrast', 'contrast', 'contrast']]);
});
