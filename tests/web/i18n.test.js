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
    // The texts the client started with; later additions only add to them.
    assert.ok(keyCount(builtin[lang]) >= 180, `${lang}: ${keyCount(builtin[lang])} built-in texts`);
    // Same texts, written two-space indented in section order.
    assert.equal(await readPack(variant), `${JSON.stringify(builtin[lang], null, 2)}\n`, `${variant}.json`);
    const mainText = await readPack(lang);
    const main = JSON.parse(mainText);
    assert.equal(mainText, `${JSON.stringify(main, null, 2)}\n`, `${lang}.json layout`);
    assert.deepEqual(Object.keys(main), SECTIONS);
    assert.equal(keyCount(main), keyCount(builtin[lang]) + CHAT_EXTRA.length);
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

// The texts the views show, in Chinese and English, as the product words them.
const SHOWN_TEXTS = [
  ['app.title', 'Quenra 统一图形客户端', 'Quenra Unified Graphical Client'],
  ['app.subtitle', '去中心化原生操作系统与应用生态控制中心', 'Decentralized Native OS & Application Ecosystem Console'],
  ['app.version', 'v1.0.0 (Core Native)', 'v1.0.0 (Core Native)'],
  ['app.mode_local', '本地节点', 'Local Node'],
  ['app.mode_remote', '远程网关', 'Remote Gateway'],
  ['app.mode_hybrid', '混合模式', 'Hybrid Mode'],
  ['app.theme_dark', '赛博深黑', 'Cyber Dark'],
  ['app.theme_light', '清爽明亮', 'Clean Light'],
  ['app.theme_contrast', '高对比度', 'High Contrast'],
  ['nav.home', '首页总览', 'Home'],
  ['nav.chat', '加密通讯', 'Pellam'],
  ['nav.forum', '社区论坛', 'Forum'],
  ['nav.files', '安全存储', 'Files & Vault'],
  ['nav.apps', '应用中心', 'App Store'],
  ['nav.network', '网络节点', 'Network Nodes'],
  ['nav.identity', '身份与贡献', 'Identity & PoUW'],
  ['nav.devtools', '开发工具', 'Dev Tools'],
  ['nav.settings', '系统设置', 'Settings'],
  ['common.confirm', '确认', 'Confirm'],
  ['common.cancel', '取消', 'Cancel'],
  ['common.save', '保存', 'Save'],
  ['common.copy', '复制', 'Copy'],
  ['common.copied', '已复制到剪贴板', 'Copied to clipboard'],
  ['common.search', '搜索...', 'Search...'],
  ['common.name', '名称', 'Name'],
  ['common.close', '关闭', 'Close'],
  ['home.welcome', '欢迎使用 Quenra 统一图形客户端', 'Welcome to Quenra Unified Graphical Client'],
  ['home.local_offline_alert', '⚠️ 未检测到本地真实节点: 当前处于本地模式，但 http://127.0.0.1:8185 未响应。使用本地节点需要用户本地真实有节点运行。', '⚠️ No local real node detected: Currently in local mode, but http://127.0.0.1:8185 is not responding. Local mode requires an actual running Quenra node.'],
  ['home.remote_unauth_alert', '🔒 远程节点需要身份鉴权: 当前活跃远程节点尚未配置有效的 Auth Token 凭证。', '🔒 Remote node requires authentication: Active remote node does not have a valid Auth Token configured.'],
  ['chat.title', 'Pellam 端到端加密通讯', 'Pellam End-to-End Encrypted Messenger'],
  ['chat.dual_ui', '界面风格切换', 'UI Switcher'],
  ['chat.ui_minimalist', '现代简约版', 'Modern Minimalist'],
  ['chat.ui_classic', '经典丰富版', 'Classic Rich'],
  ['chat.new_conversation', '新建加密对话', 'New Secure Chat'],
  ['chat.enter_recipient', '输入对方 DID 或公钥地址', 'Enter recipient DID or public key'],
  ['chat.send', '发送', 'Send'],
  ['chat.input_placeholder', '输入加密消息...', 'Type encrypted message...'],
  ['chat.login_title', 'Pellam 密聊身份登录', 'Pellam Identity Sign In'],
  ['chat.login_desc', '选择您偏好的 UI 风格并解锁端到端加密会话凭证', 'Choose your preferred UI style and unlock your end-to-end encrypted session'],
  ['chat.login_btn', '登录并进入加密通讯', 'Sign In & Enter Encrypted Chat'],
  ['chat.username_placeholder', '输入用户名或 DID', 'Enter username or DID'],
  ['chat.passphrase_placeholder', '输入加密私钥密码 / 会话密令', 'Enter private key passphrase / session secret'],
  ['chat.logout_btn', '锁定会话 / 退出', 'Lock Session / Sign Out'],
  ['forum.title', 'Vitrel 去中心化社区论坛', 'Vitrel Decentralized Community Forum'],
  ['files.title', 'Holm & KeldFS 安全存储保险库', 'Holm & KeldFS Secure Storage Vault'],
  ['apps.title', 'Pakko 去中心化应用中心', 'Pakko Decentralized App Center'],
  ['network.title', 'Brakka & Tresk 网络节点网格', 'Brakka & Tresk Network Mesh'],
  ['identity.title', '身份管理与贡献证明 (PoUW)', 'Identity & Proof of Useful Work (PoUW)'],
  ['devtools.title', '原生组件全功能开发工具箱', 'Native Component Developer Studio'],
  ['settings.title', '系统与组件生命周期设置', 'System & Component Lifecycle Settings'],
  ['settings.runtime_mode', '客户端运行模式配置', 'Client Runtime Mode'],
  ['settings.components_lifecycle', '按需组件启动管理 (On-demand Launcher)', 'On-Demand Component Launcher'],
  ['settings.accessibility', '无障碍与键盘导航', 'Accessibility & Keyboard Navigation'],
  ['settings.keyboard_shortcuts', '快捷键说明: [1-9] 切换模块，[Esc] 关闭弹窗，[Ctrl+K] 全局搜索', 'Shortcuts: [1-9] Switch Modules, [Esc] Close Modals, [Ctrl+K] Global Search'],
  ['settings.local_node_title', '本地节点连接与真实状态', 'Local Node Connection & Real Verification'],
  ['settings.local_node_desc', '使用本地节点需要用户本地真实有节点运行。若本地未启动，客户端将无法进行写操作与本地 RPC 交互。', 'Using local node requires an actual Quenra node daemon running locally. If not running, local RPC and write operations are blocked.'],
  ['settings.local_node_probe', '探测本地节点', 'Probe Local Node'],
  ['settings.local_node_online', '本地真实节点在线', 'Local Real Node Online'],
  ['settings.local_node_offline', '未检测到本地真实节点', 'No Local Real Node Detected'],
  ['settings.local_node_checking', '检测本地节点中...', 'Probing Local Node...'],
  ['settings.local_node_help', '本地启动指引: 请在终端执行 systemctl start quenra-gateway 或运行 ./tools/control_center.sh', "Start local node daemon: run 'systemctl start quenra-gateway' or './tools/control_center.sh' in terminal."],
  ['settings.remote_nodes_title', '远程节点网关与鉴权管理', 'Remote Node Gateways & Auth Management'],
  ['settings.remote_nodes_desc', '使用远程节点需要身份鉴权 (Auth Token)。您可以自定义添加新的远程节点并测试连接与鉴权有效性。', 'Using a remote node requires authentication (Auth Token). You can add custom remote nodes and test their connection and auth validity.'],
  ['settings.add_node', '添加新远程节点', 'Add New Remote Node'],
  ['settings.node_name', '节点名称', 'Node Name'],
  ['settings.node_url', '节点地址 (URL)', 'Node Endpoint (URL)'],
  ['settings.auth_token', '鉴权凭证 (Auth Token)', 'Auth Token'],
  ['settings.auth_token_tip', '用于 Bearer / X-Quenra-Auth 远程身份验证', 'Used for Bearer / X-Quenra-Auth remote authentication'],
  ['settings.test_auth', '测试鉴权', 'Test Auth'],
  ['settings.set_active', '设为活跃', 'Set Active'],
  ['settings.active_badge', '当前活跃', 'Active'],
  ['settings.auth_valid', '鉴权通过', 'Auth Verified'],
  ['settings.auth_invalid', '鉴权失败', 'Auth Failed'],
  ['settings.auth_required', '待鉴权', 'Auth Required'],
  ['settings.delete_node', '删除节点', 'Delete Node'],
  ['settings.add_node_btn', '添加并测试该节点', 'Add & Verify Node'],
];

test('the shown texts read as worded, in both pack files, the built-in packs and through t', async (t) => {
  const inMainFilesOnly = new Set(CHAT_EXTRA.map((key) => `chat.${key}`));
  const builtin = await (await env.openCore()).evaluate(() => window.core.BUILTIN_I18N);
  const at = (pack, path) => {
    const [section, key] = path.split('.');
    return pack[section]?.[key];
  };
  for (const [index, lang] of [[1, 'zh'], [2, 'en']]) {
    await t.test(lang, async () => {
      const expected = Object.fromEntries(SHOWN_TEXTS.map((row) => [row[0], row[index]]));
      const file = JSON.parse(await readPack(lang));
      assert.deepEqual(Object.fromEntries(SHOWN_TEXTS.map(([path]) => [path, at(file, path)])), expected, `i18n/${lang}.json`);
      assert.deepEqual(
        Object.fromEntries(SHOWN_TEXTS.filter(([path]) => !inMainFilesOnly.has(path)).map(([path]) => [path, at(builtin[lang], path)])),
        Object.fromEntries(Object.entries(expected).filter(([path]) => !inMainFilesOnly.has(path))),
        `built-in ${lang}`,
      );
      const core = await env.openCore({ locale: lang === 'en' ? 'en-US' : 'zh-CN' });
      const looked = await core.evaluate(async (paths) => {
        await window.core.initI18n();
        return Object.fromEntries(paths.map((path) => [path, window.core.t(path)]));
      }, SHOWN_TEXTS.map(([path]) => path));
      assert.deepEqual(looked, expected, `t in ${lang}`);
    });
  }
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
