// The settings view in the real page: its cards in both languages, mode and endpoint, the two
// probes, the component toggle with and without a native bridge, theme, language and the reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shellTexts, LOCAL_GATEWAY } from './support/client-page.js';
import { env, gw, useClientFixture } from './support/page-fixture.js';
import {
  GREEN, AMBER, RED, CYAN, DIM, DEFAULT_ID, openSettings, toastsOf, waitForToast, store, confirmDialog, openWithBridge, RUNNING_UNIT,
} from './support/settings-page.js';

let gwStatus;
useClientFixture(undefined, async () => {
  gwStatus = await (await fetch(`${gw.url}/api/gateway/status`)).json();
});

const START = new Date('2026-01-01T00:00:00Z').getTime();
const NO_BRIDGE = '此浏览器没有本地进程管理权限；请通过原生客户端或服务管理器操作';

const view = (page) => page.evaluate(() => {
  // Rendered text, one line per block, however wide the margins between blocks.
  const text = (selector) => document.querySelector(selector)?.innerText.replace(/\n+/g, '\n') ?? null;
  const local = document.getElementById('settings-local-card');
  return {
    cards: [...document.querySelector('.settings-view').children].map((card) => card.id || card.className),
    warning: text('#settings-local-warning'),
    header: text('.settings-header'),
    modes: [...document.querySelectorAll('#setting-mode-select option')].map((option) => [option.value, option.textContent, option.selected]),
    endpoint: document.getElementById('setting-gateway-input').value,
    hint: text('.settings-hint'),
    localBorder: getComputedStyle(local).borderLeftColor,
    localBadge: text('#local-node-status-badge'),
    localBadgeColor: getComputedStyle(document.getElementById('local-node-status-badge')).color,
    localUrl: document.getElementById('setting-local-url-input').value,
    probe: text('#probe-local-node-btn'),
    ok: text('#local-node-ok'),
    help: text('#local-node-help'),
    components: [...document.querySelectorAll('.component-row')].map((row) => ({
      key: row.dataset.key,
      name: row.querySelector('.component-name').textContent,
      meta: row.querySelector('.component-meta').textContent,
      statusColor: getComputedStyle(row.querySelector('.component-status')).color,
      button: row.querySelector('.toggle-comp-btn').textContent,
      danger: row.querySelector('.toggle-comp-btn').classList.contains('btn-danger'),
      disabled: row.querySelector('.toggle-comp-btn').disabled,
      note: row.querySelector('.component-note')?.textContent ?? null,
      spinner: Boolean(row.querySelector('.spinner')),
    })),
    components_text: text('#settings-components-card'),
    themes: [...document.querySelectorAll('.theme-btn')].map((b) => [b.dataset.theme, b.textContent, b.classList.contains('btn-primary')]),
    languages: [...document.querySelectorAll('.lang-btn')].map((b) => [b.dataset.lang, b.textContent, b.classList.contains('btn-primary')]),
    languageTitle: text('#settings-language-card .card-title'),
    themeTitle: text('#settings-theme-card .card-title'),
    shortcuts: [...document.querySelectorAll('.shortcut-entry')].map((entry) => entry.textContent),
    shortcutText: text('#settings-shortcuts-card'),
    reset: text('#settings-reset-card'),
    resetTitleColor: getComputedStyle(document.querySelector('#settings-reset-card .card-title')).color,
  };
});

const ZH = {
  header: '系统与组件生命周期设置\n配置本地/远程节点拓扑、身份鉴权凭证、组件按需生命周期、外观主题与无障碍交互',
  modes: [['local', '本地节点 (纯本地私有节点环境)'], ['remote', '远程网关 (连接远程主网关)'], ['hybrid', '混合模式 (本地存储 + 远程共识中继)']],
  localHint: '💡 本地模式将所有 RPC 与交互直接打入本地主机。本机必须真实运行有 Quenra 节点服务。',
  remoteHint: '💡 远程模式通过云端可信网关中继访问，必须配置有效的访问鉴权 Token。',
  warning: '⚠️\n本地真实节点未运行 — 当前仅开放系统设置\n当前客户端处于【本地节点】模式，但未在本地检测到运行中的 Quenra 节点服务 (http://127.0.0.1:8185)。在本地真实节点启动前，总览、聊天、文件存储、身份等其他选项卡已锁定。您可以启动本地节点后重试探测，或在此直接切换至远程网关。\n⚡ 立即探测本地节点 (8185)\n🌐 一键切换至远程网关',
  offline: '未检测到本地真实节点',
  checking: '检测本地节点中...',
  online: '本地真实节点在线',
  probe: '⚡ 探测本地节点',
  help: '节点未就绪提示: 本地启动指引: 请在终端执行 systemctl start quenra-gateway 或运行 ./tools/control_center.sh',
  components: [
    ['vitrel', 'Vitrel Blockchain', '本地端口: 8545 • 状态: UNVERIFIED'],
    ['brakka', 'Brakka Mesh Cluster', '本地端口: 8186 • 状态: UNVERIFIED'],
    ['holm', 'Holm & Pakko Storage', '本地端口: 8184 • 状态: UNVERIFIED'],
    ['pellam', 'Pellam Bridge', '本地端口: 8181 • 状态: UNVERIFIED'],
    ['tresk', 'Tresk Onion Gateway', '本地端口: 9050 • 状态: UNVERIFIED'],
  ],
  componentsIntro: '按需组件启动管理 (On-demand Launcher)\n按需独立加载，避免强制全量开销\n客户端无需强制常驻所有服务，您可以根据使用场景自由启闭本地后台进程：',
  start: '▶️ 启动服务',
  stop: '⏹️ 停止服务',
  themeTitle: '外观主题',
  themes: [['dark', '🌙 赛博深黑'], ['light', '☀️ 清爽明亮'], ['contrast', '⚡ 高对比度']],
  shortcuts: ['[1] 首页总览', '[2] Pellam 通讯', '[3] 社区论坛', '[4] 安全存储', '[5] 应用中心', '[6] 网络节点', '[7] 身份与贡献', '[8] 开发工具', '[9] 系统设置'],
  shortcutText: '无障碍与键盘导航\n快捷键说明: [1-9] 切换模块，[Esc] 关闭弹窗，[Ctrl+K] 全局搜索',
  reset: '危险操作 / 缓存清理\n重置本地缓存、断开网关会话，但不会删除您存储在 Holm/KeldFS 中的链上物理密文：\n清除客户端本地缓存并重置会话',
};

const EN = {
  header: 'System & Component Lifecycle Settings\nConfigure local/remote node topology, authentication credentials, component lifecycle, themes and accessibility',
  modes: [['local', 'Local Node (Local Private Environment)'], ['remote', 'Remote Gateway (Remote Gateway Node)'], ['hybrid', 'Hybrid Mode (Local Storage + Remote Relay)']],
  localHint: '💡 Local mode routes all RPC and transactions directly to localhost. A real running Quenra node is required.',
  remoteHint: '💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.',
  warning: '⚠️\nLocal Node Required — Only Settings Accessible\nYou are currently in Local Node Mode, but no Quenra daemon is detected at http://127.0.0.1:8185. All other tabs (Home, Chat, Files, Apps, Identity, etc.) are locked until a real node is verified, or until you switch to a remote gateway.\n⚡ Probe Local Node (8185)\n🌐 One-Click Switch to Remote Gateway',
  offline: 'No Local Real Node Detected',
  checking: 'Probing Local Node...',
  online: 'Local Real Node Online',
  probe: '⚡ Probe Local Node',
  help: "Notice: Start local node daemon: run 'systemctl start quenra-gateway' or './tools/control_center.sh' in terminal.",
  components: [
    ['vitrel', 'Vitrel Blockchain', 'Local Port: 8545 • Status: UNVERIFIED'],
    ['brakka', 'Brakka Mesh Cluster', 'Local Port: 8186 • Status: UNVERIFIED'],
    ['holm', 'Holm & Pakko Storage', 'Local Port: 8184 • Status: UNVERIFIED'],
    ['pellam', 'Pellam Bridge', 'Local Port: 8181 • Status: UNVERIFIED'],
    ['tresk', 'Tresk Onion Gateway', 'Local Port: 9050 • Status: UNVERIFIED'],
  ],
  componentsIntro: 'On-Demand Component Launcher\nOn-demand loading to save system overhead\nThe client does not mandate all daemon processes to run permanently. You can toggle local background microservices freely:',
  start: '▶️ Start Service',
  stop: '⏹️ Stop Service',
  themeTitle: 'Appearance Theme',
  themes: [['dark', '🌙 Cyber Dark'], ['light', '☀️ Clean Light'], ['contrast', '⚡ High Contrast']],
  shortcuts: ['[1] Home Overview', '[2] Pellam Comms', '[3] Community Forum', '[4] Safe Storage', '[5] App Store', '[6] Mesh Nodes', '[7] Identity & Stake', '[8] Dev Tools', '[9] System Settings'],
  shortcutText: 'Accessibility & Keyboard Navigation\nShortcuts: [1-9] Switch Modules, [Esc] Close Modals, [Ctrl+K] Global Search',
  reset: 'Danger Zone / Cache Reset\nReset local client cache and session state. On-chain ciphertext in Holm/KeldFS will not be deleted:\nClear Local Cache & Reset Session',
};

const CARD_ORDER = ['settings-header', 'settings-mode-card', 'settings-local-card', 'settings-remote-card',
  'settings-components-card', 'grid-cards settings-pair', 'settings-shortcuts-card', 'settings-reset-card'];

test('every card in both languages, local mode with no local node', async (t) => {
  for (const [lang, texts] of [['zh', ZH], ['en', EN]]) {
    await t.test(lang, async () => {
      const page = await openSettings(env, { storage: { quenra_lang: lang, quenra_mode: 'local' } });
      const v = await view(page);
      assert.deepEqual(v.cards, ['settings-local-warning', ...CARD_ORDER]);
      assert.equal(v.warning, texts.warning);
      assert.equal(v.header, texts.header);
      assert.deepEqual(v.modes, texts.modes.map(([value, text]) => [value, text, value === 'local']));
      assert.equal(v.endpoint, LOCAL_GATEWAY);
      assert.equal(v.hint, texts.localHint);
      assert.deepEqual([v.localBadge, v.localBadgeColor, v.localBorder], [texts.offline, RED, RED]);
      assert.deepEqual([v.localUrl, v.probe, v.ok, v.help], [LOCAL_GATEWAY, texts.probe, null, texts.help]);
      assert.deepEqual(v.components.map((c) => [c.key, c.name, c.meta]), texts.components);
      for (const c of v.components) assert.deepEqual([c.statusColor, c.button, c.danger, c.disabled, c.note], [RED, texts.start, false, false, null]);
      assert.ok(v.components_text.startsWith(texts.componentsIntro), v.components_text);
      assert.equal(v.themeTitle, texts.themeTitle);
      assert.deepEqual(v.themes, texts.themes.map(([theme, label]) => [theme, label, theme === 'dark']));
      assert.equal(v.languageTitle, '语言 / Language');
      assert.deepEqual(v.languages, [['zh', '🇨🇳 简体中文', lang === 'zh'], ['en', '🇬🇧 English', lang === 'en']]);
      assert.deepEqual(v.shortcuts, texts.shortcuts);
      assert.ok(v.shortcutText.startsWith(texts.shortcutText));
      assert.equal(v.reset, texts.reset);
      assert.equal(v.resetTitleColor, RED);
      // Only settings is open under the lock.
      assert.equal((await shellTexts(page)).locked.length > 0, true);
    });
  }
});

test('the local node card by local status', async (t) => {
  await t.test('online: green, the network name from the status record, no warning', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'local' }, local: gw.url });
    const v = await view(page);
    assert.deepEqual(v.cards, CARD_ORDER);
    assert.deepEqual([v.localBadge, v.localBadgeColor, v.localBorder], [ZH.online, GREEN, GREEN]);
    assert.equal(v.ok, `✓ HTTP 200 OK (${gwStatus.network})`);
    assert.equal(v.help, null);
  });

  await t.test('online without a network name: quenra-main', async () => {
    const page = await openSettings(env, {
      storage: { quenra_mode: 'local' },
      local: (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ identity: 'did:quenra:x', network: '' }) }),
    });
    assert.equal((await view(page)).ok, '✓ HTTP 200 OK (quenra-main)');
  });

  await t.test('checking in local mode: the warning and the amber badge together, no notice', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'local' } });
    await page.route(`${LOCAL_GATEWAY}/**`, () => {}); // from now on the probe hangs
    await page.click('#probe-local-node-btn');
    // Another control draws the view again while the probe waits.
    await page.click('.theme-btn[data-theme="dark"]');
    const v = await view(page);
    assert.deepEqual(v.cards, ['settings-local-warning', ...CARD_ORDER]);
    assert.deepEqual([v.localBadge, v.localBadgeColor, v.localBorder, v.help, v.ok], [ZH.checking, AMBER, AMBER, null, null]);
  });

  for (const [mode, lang, notChecked] of [['remote', 'zh', '当前模式下未检测'], ['hybrid', 'en', 'Not checked in this mode']]) {
    await t.test(`${mode} after start-up: no probe ran, so "not checked" (not "checking" for ever), the active node's URL, the remote hint`, async () => {
      let localHits = 0;
      const page = await openSettings(env, { storage: { quenra_mode: mode, quenra_lang: lang }, local: (route) => { localHits += 1; return route.abort('connectionrefused'); } });
      const v = await view(page);
      assert.deepEqual(v.cards, CARD_ORDER);
      assert.deepEqual([v.localBadge, v.localBadgeColor, v.localBorder, v.help, v.ok], [notChecked, DIM, DIM, null, null]);
      assert.equal(v.endpoint, 'https://app.quenra.network');
      assert.equal(v.hint, lang === 'en' ? EN.remoteHint : ZH.remoteHint);
      assert.deepEqual(v.modes.map((m) => m[2]), ['local', 'remote', 'hybrid'].map((m) => m === mode));
      assert.equal(localHits, 0);
    });
  }
});

test('outside local mode the card shows the last known local state, "checking" only while a probe runs', async (t) => {
  await t.test('a probe asked for in remote mode: amber while it runs, then its outcome, kept after a redraw', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote' }, local: gw.url });
    await page.click('#probe-local-node-btn');
    await waitForToast(page, '✓ 本地真实节点检测通过，状态在线！');
    await page.click('.theme-btn[data-theme="dark"]');
    let v = await view(page);
    assert.deepEqual([v.localBadge, v.localBadgeColor, v.ok], [ZH.online, GREEN, `✓ HTTP 200 OK (${gwStatus.network})`]);
    await page.route(`${LOCAL_GATEWAY}/**`, () => {}); // from now on the probe hangs
    await page.click('#probe-local-node-btn');
    await page.click('.theme-btn[data-theme="dark"]');
    v = await view(page);
    assert.deepEqual([v.localBadge, v.localBadgeColor], [ZH.checking, AMBER]);
  });

  await t.test('from local mode with the node down to hybrid: offline stays on show, in red with its notice', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'local', quenra_lang: 'en' } });
    await page.selectOption('#setting-mode-select', 'hybrid');
    await waitForToast(page, 'ℹ Runtime mode switched to HYBRID');
    const v = await view(page);
    assert.deepEqual([v.localBadge, v.localBadgeColor, v.localBorder, v.help], [EN.offline, RED, RED, EN.help]);
  });
});

test('switching the mode to local probes and locks or unlocks; to remote nothing is probed', async (t) => {
  await t.test('local node down: locked, warning on show', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote' } });
    await page.selectOption('#setting-mode-select', 'local');
    await waitForToast(page, 'ℹ 客户端运行模式已切换为: LOCAL');
    const v = await view(page);
    assert.equal(v.cards[0], 'settings-local-warning');
    assert.equal(v.localBadge, ZH.offline);
    assert.equal((await store(page)).quenra_mode, 'local');
    const shell = await shellTexts(page);
    assert.equal(shell.badge, '本地节点: 离线 (未启动)');
    assert.deepEqual([...new Set(shell.locked)], ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools']);
  });

  await t.test('local node up: unlocked, online', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' }, local: gw.url });
    await page.selectOption('#setting-mode-select', 'local');
    await waitForToast(page, 'ℹ Runtime mode switched to LOCAL');
    const v = await view(page);
    assert.equal(v.localBadge, EN.online);
    assert.deepEqual((await shellTexts(page)).locked, []);
    assert.equal((await shellTexts(page)).badge, 'Local Node: Online (8185)');
  });

  await t.test('back to hybrid: no probe, unlocked', async () => {
    let localHits = 0;
    const page = await openSettings(env, { storage: { quenra_mode: 'local' }, local: (route) => { localHits += 1; return route.abort('connectionrefused'); } });
    const hitsAtStart = localHits;
    await page.selectOption('#setting-mode-select', 'hybrid');
    await waitForToast(page, 'ℹ 客户端运行模式已切换为: HYBRID');
    assert.equal(localHits, hitsAtStart);
    assert.deepEqual((await shellTexts(page)).locked, []);
    assert.equal((await view(page)).cards[0], 'settings-header');
    assert.equal((await store(page)).quenra_mode, 'hybrid');
  });
});

test('the banner probe uses the state URL, the card probe takes its field first', async () => {
  const localHits = [];
  const page = await openSettings(env, { storage: { quenra_mode: 'local' }, local: (route) => { localHits.push(route.request().url()); return route.abort('connectionrefused'); } });
  await page.fill('#setting-local-url-input', gw.url);

  // The banner probe: the uncommitted field is not read.
  const hitsBefore = localHits.length;
  await page.click('#settings-probe-top-btn');
  await page.waitForFunction(() => document.querySelector('#toast-container .toast.error'));
  assert.equal(localHits.length, hitsBefore + 1);
  assert.ok(localHits.at(-1).startsWith(`${LOCAL_GATEWAY}/api/gateway/status`));
  const failures = (await toastsOf(page)).filter((text) => text.startsWith('✕'));
  assert.equal(failures.length, 1);
  assert.match(failures[0], /^✕ 本地真实节点未响应: .+/);
  assert.equal((await view(page)).localBadge, ZH.offline);

  // The card probe: the field's text becomes the local gateway URL.
  await page.fill('#setting-local-url-input', `  ${gw.url}  `);
  await gw.clearRequests();
  await page.click('#probe-local-node-btn');
  await waitForToast(page, '✓ 本地真实节点检测通过，状态在线！');
  assert.equal(localHits.length, hitsBefore + 1);
  assert.deepEqual((await gw.requests()).filter((r) => r.method === 'GET').map((r) => r.path), ['/api/gateway/status']);
  const v = await view(page);
  assert.deepEqual([v.localBadge, v.localUrl, v.endpoint, v.cards[0]], [ZH.online, gw.url, gw.url, 'settings-header']);
  assert.deepEqual((await shellTexts(page)).locked, []);
});

test('probe buttons are disabled with a stand-in label while they wait', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'local', quenra_lang: 'en' }, local: 'down' });
  await page.route(`${LOCAL_GATEWAY}/**`, () => {}); // from now on the probe hangs
  await page.click('#probe-local-node-btn');
  assert.deepEqual(await page.$eval('#probe-local-node-btn', (b) => [b.disabled, b.textContent]), [true, 'Probing...']);
  // Other controls stay usable meanwhile.
  assert.equal(await page.$eval('#settings-probe-top-btn', (b) => b.disabled), false);
  await page.click('#settings-probe-top-btn');
  assert.deepEqual(await page.$eval('#settings-probe-top-btn', (b) => [b.disabled, b.textContent]), [true, '...']);
});

test('the endpoint field by mode', async (t) => {
  await t.test('local: memory only, not drawn again', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'local' } });
    const before = await store(page);
    await page.evaluate(() => { document.getElementById('setting-gateway-input').dataset.mark = 'same'; });
    await page.fill('#setting-gateway-input', '  http://127.0.0.1:9999  ');
    await page.press('#setting-gateway-input', 'Enter');
    await waitForToast(page, '✓ 端点已更新');
    assert.equal(await page.$eval('#setting-gateway-input', (f) => f.dataset.mark), 'same');
    assert.deepEqual(await store(page), before);
    // The local gateway URL now is the committed text: the card shows it at the next render.
    await page.click('.theme-btn[data-theme="dark"]');
    assert.equal((await view(page)).localUrl, 'http://127.0.0.1:9999');
  });

  await t.test('remote: stored as the gateway URL, the active node URL shows again', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
    await page.fill('#setting-gateway-input', ' https://elsewhere.example ');
    await page.press('#setting-gateway-input', 'Enter');
    await waitForToast(page, '✓ Endpoint saved');
    assert.equal((await store(page)).quenra_gateway, 'https://elsewhere.example');
    assert.equal((await view(page)).endpoint, ' https://elsewhere.example ');
    await page.click('.theme-btn[data-theme="dark"]');
    assert.equal((await view(page)).endpoint, 'https://app.quenra.network');
  });

  await t.test('a gateway URL the host would refuse is refused where it is typed, in both fields', async () => {
    const cases = [
      ['remote', '#setting-gateway-input', 'http://127.0.0.1:8185/x\tX-Injected:yes', '✕ Gateway URL must not contain control characters such as line breaks or tabs'],
      ['remote', '#setting-gateway-input', 'https://', '✕ URL must be an http:// or https:// address with a host, e.g. https://gateway.example.org'],
      ['local', '#setting-gateway-input', 'http://127.0.0.1:8185/x\u0000y', '✕ Gateway URL must not contain control characters such as line breaks or tabs'],
    ];
    for (const [mode, field, url, toast] of cases) {
      const page = await openSettings(env, { storage: { quenra_mode: mode, quenra_lang: 'en' } });
      const before = await store(page);
      await page.fill(field, url);
      await page.press(field, 'Enter');
      await waitForToast(page, toast);
      assert.deepEqual(await store(page), before, url);
      assert.deepEqual(await toastsOf(page), [toast], url);
    }
    // The local node card's own field: refused before any probe.
    let localHits = 0;
    const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' }, local: (route) => { localHits += 1; return route.abort('connectionrefused'); } });
    await page.fill('#setting-local-url-input', 'http://127.0.0.1:8185/x\tX-Injected:yes');
    await page.click('#probe-local-node-btn');
    await waitForToast(page, '✕ Gateway URL must not contain control characters such as line breaks or tabs');
    assert.equal(localHits, 0);
  });

  await t.test('remote: a URL holding a user name or password is refused and nothing is stored', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
    const before = await store(page);
    await page.fill('#setting-gateway-input', 'https://user:secret@elsewhere.example');
    await page.press('#setting-gateway-input', 'Enter');
    await waitForToast(page, '✕ Node URL must not contain a user name or password; enter the credential as the Auth Token instead');
    assert.deepEqual(await store(page), before);
    assert.equal(await page.evaluate(() => JSON.stringify(localStorage).includes('secret')), false);
  });

  await t.test('hybrid with a node without URL: the stored gateway URL', async () => {
    const nodes = [{ id: DEFAULT_ID, name: 'x', url: '', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null }];
    const page = await openSettings(env, { storage: { quenra_mode: 'hybrid', quenra_gateway: 'https://fallback.example', quenra_remote_nodes: JSON.stringify(nodes) } });
    assert.equal((await view(page)).endpoint, 'https://fallback.example');
  });
});

test('the component toggle in a plain browser: the fixed notice, no call, the row unchanged', async (t) => {
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: lang } });
      const before = (await view(page)).components;
      await page.click('.toggle-comp-btn[data-key="holm"]');
      await waitForToast(page, `✕ ${NO_BRIDGE}`);
      assert.deepEqual(await toastsOf(page), [`✕ ${NO_BRIDGE}`]);
      assert.deepEqual((await view(page)).components, before);
    });
  }
});

const openWithFakeBridge = (...args) => openWithBridge(env, ...args);

const row = async (page, key) => (await view(page)).components.find((c) => c.key === key);

test('the component toggle through a native bridge', async (t) => {
  await t.test('inactive → start, one call after the other; the row shows the work, then ONLINE and the message', async () => {
    const { page, calls, answer, waitCalls, setUnit } = await openWithFakeBridge();
    await page.click('.toggle-comp-btn[data-key="vitrel"]');
    await waitCalls(1);
    assert.deepEqual(await calls(), [{ command: 'manage_component', name: 'vitrel', action: 'status' }]);
    let r = await row(page, 'vitrel');
    assert.deepEqual([r.disabled, r.button, r.spinner], [true, '...', true]);
    // A redraw caused by another control keeps the row busy.
    await page.click('.theme-btn[data-theme="dark"]');
    r = await row(page, 'vitrel');
    assert.deepEqual([r.disabled, r.button, r.spinner], [true, '...', true]);

    await answer({ name: 'vitrel', status: 'inactive', port: 8545, message: 'Observed systemd unit quenra-vitrel-consensus.service' });
    await waitCalls(2);
    assert.deepEqual((await calls())[1], { command: 'manage_component', name: 'vitrel', action: 'start' });
    await setUnit('vitrel', RUNNING_UNIT);
    await answer({ name: 'vitrel', status: 'active', port: 8545, message: 'Observed systemd unit quenra-vitrel-consensus.service' });
    await waitForToast(page, 'ℹ Vitrel Blockchain 已启动 — active');
    r = await row(page, 'vitrel');
    assert.deepEqual(r, {
      key: 'vitrel', name: 'Vitrel Blockchain', meta: '本地端口: 8545 • 状态: ONLINE', statusColor: GREEN,
      button: ZH.stop, danger: true, disabled: false, note: 'Observed systemd unit quenra-vitrel-consensus.service', spinner: false,
    });
    // The message stays in the row after the notice has gone.
    await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 0, null, { timeout: 10000 });
    assert.equal((await row(page, 'vitrel')).note, 'Observed systemd unit quenra-vitrel-consensus.service');
  });

  await t.test('active → stop; another word shows in capitals, red, with a start button', async () => {
    const { page, calls, answer, waitCalls, setUnit } = await openWithFakeBridge('en');
    await page.click('.toggle-comp-btn[data-key="tresk"]');
    await waitCalls(1);
    await answer({ name: 'tresk', status: 'active', port: 9050, message: 'm1' });
    await waitCalls(2);
    assert.equal((await calls())[1].action, 'stop');
    await setUnit('tresk', { active_state: 'Failed', sub_state: 'failed', since: null, main_pid: null, memory_bytes: null });
    await answer({ name: 'tresk', status: 'Failed', port: 9050, message: 'm2' });
    await waitForToast(page, 'ℹ Tresk Onion Gateway stopped — Failed');
    const r = await row(page, 'tresk');
    assert.deepEqual([r.meta, r.statusColor, r.button, r.danger], ['Local Port: 9050 • Status: FAILED', RED, EN.start, false]);
  });

  await t.test('a refused call: its text as an error notice, the row as it was', async () => {
    const { page, refuse, waitCalls } = await openWithFakeBridge();
    const before = await row(page, 'pellam');
    await page.click('.toggle-comp-btn[data-key="pellam"]');
    await waitCalls(1);
    await refuse('Service operation rejected; verify installed unit and local privileges');
    await waitForToast(page, '✕ Pellam Bridge 状态读取失败 — Service operation rejected; verify installed unit and local privileges');
    assert.deepEqual(await row(page, 'pellam'), before);
  });

  await t.test('a call that ends after the user left the view does not draw the view again', async () => {
    const { page, answer, waitCalls, setUnit } = await openWithFakeBridge();
    await page.click('.toggle-comp-btn[data-key="brakka"]');
    await waitCalls(1);
    await page.click('.nav-item[data-tab="home"]');
    await page.waitForFunction(() => !document.getElementById('settings-reset-card'));
    await answer({ status: 'inactive' });
    await waitCalls(2);
    await setUnit('brakka', RUNNING_UNIT);
    await answer({ name: 'brakka', status: 'active', port: 8186, message: 'Observed systemd unit brakka-cluster.service' });
    await waitForToast(page, 'ℹ Brakka Mesh Cluster 已启动 — active');
    assert.equal(await page.$('#settings-reset-card'), null);
    assert.equal((await shellTexts(page)).hash, '#home');
    // Back on settings, the row shows the outcome.
    await page.click('.nav-item[data-tab="settings"]');
    const r = await row(page, 'brakka');
    assert.deepEqual([r.meta, r.button, r.note], ['本地端口: 8186 • 状态: ONLINE', ZH.stop, 'Observed systemd unit brakka-cluster.service']);
  });

  await t.test('markup in the host\'s answer shows as text', async () => {
    const { page, answer, waitCalls, setUnit } = await openWithFakeBridge();
    await page.click('.toggle-comp-btn[data-key="holm"]');
    await waitCalls(1);
    await answer({ status: 'inactive' });
    await waitCalls(2);
    const markup = '<img src=x onerror="window.__ran=1">';
    await setUnit('holm', { active_state: markup, sub_state: '<b>sub</b>', since: null, main_pid: null, memory_bytes: null });
    await answer({ name: 'holm', status: markup, message: '<b>bold</b>' });
    await waitForToast(page, `ℹ Holm & Pakko Storage 已启动 — ${markup}`);
    const r = await row(page, 'holm');
    assert.equal(r.meta, '本地端口: 8184 • 状态: <IMG SRC=X ONERROR="WINDOW.__RAN=1">');
    assert.equal(r.note, '<b>bold</b>');
    assert.equal(await page.evaluate(() => [document.querySelectorAll('#content-container img, #content-container b, #toast-container img, #toast-container b').length, window.__ran ?? null]).then(JSON.stringify), '[0,null]');
  });
});

test('theme and language buttons', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote' } });
  await page.click('.theme-btn[data-theme="light"]');
  await waitForToast(page, 'ℹ 主题已切换为: ☀️ 清爽明亮');
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
  assert.equal((await store(page)).quenra_theme, 'light');
  assert.deepEqual((await view(page)).themes.map((b) => b[2]), [false, true, false]);

  await page.click('.lang-btn[data-lang="en"]');
  await waitForToast(page, 'ℹ Language switched to: 🇬🇧 English');
  let v = await view(page);
  assert.equal(v.header, EN.header);
  assert.deepEqual(v.languages.map((b) => b[2]), [false, true]);
  assert.deepEqual(v.themes.map(([theme, label, chosen]) => [theme, label, chosen]), EN.themes.map(([theme, label]) => [theme, label, theme === 'light']));
  assert.equal((await store(page)).quenra_lang, 'en');

  // The language notice is English whichever language is chosen.
  await page.click('.lang-btn[data-lang="zh"]');
  await waitForToast(page, 'ℹ Language switched to: 🇨🇳 简体中文');
  v = await view(page);
  assert.equal(v.header, ZH.header);
  assert.equal((await shellTexts(page)).titleLine, '系统设置');
});

test('the reset clears every key of the origin and reloads into first-start defaults', async (t) => {
  const seeded = {
    quenra_lang: 'en',
    quenra_theme: 'contrast',
    quenra_mode: 'remote',
    quenra_gateway: 'http://127.0.0.1:9',
    quenra_active_node_id: 'node-x',
    quenra_remote_nodes: JSON.stringify([
      { id: DEFAULT_ID, name: 'Quenra Mainnet Gateway (Tokyo)', url: 'https://app.quenra.network', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null },
      { id: 'node-x', name: 'Mine', url: 'http://127.0.0.1:9', isDefault: false, status: 'unverified', latency: '--', verifiedAt: null },
    ]),
    pellam_conversations: '[{"with":"did:quenra:abc"}]',
    pellam_session: 'x',
    other_key: 'y',
  };

  await t.test('cancel keeps everything', async () => {
    const page = await openSettings(env, { storage: seeded });
    const before = await store(page);
    await page.click('#clear-cache-btn');
    const dialog = await confirmDialog(page, false);
    assert.deepEqual(dialog, { title: 'Reset Confirmation', message: 'Are you sure you want to clear all local sessions and caches? The app will reset to defaults.' });
    assert.deepEqual(await store(page), before);
    assert.deepEqual(await toastsOf(page), []);
  });

  await t.test('confirm: cleared, notice, reload 800 ms later', async () => {
    const page = await openSettings(env, { storage: seeded, locale: 'zh-CN', clock: { time: START, paused: true } });
    // A token held in memory before the reset.
    await page.fill('.node-token-input[data-id="node-x"]', 'memory-only-token');
    await page.click('.save-token-btn[data-id="node-x"]');
    await page.click('#clear-cache-btn');
    const dialog = await confirmDialog(page, true);
    assert.equal(dialog.title, 'Reset Confirmation');
    await waitForToast(page, '✓ Cache cleared, resetting client...');
    assert.deepEqual(await store(page), {});

    let loaded = false;
    page.once('load', () => { loaded = true; });
    await page.clock.runFor(799);
    assert.equal(loaded, false);
    const reloaded = page.waitForEvent('load');
    await page.clock.runFor(1);
    await reloaded;
    await page.locator('#settings-reset-card').waitFor();

    // First start: the browser's language, theme dark, local mode, the default node list alone.
    const after = await store(page);
    assert.equal(Object.keys(after).some((key) => key.startsWith('pellam_') || key === 'other_key'), false);
    assert.equal(after.quenra_lang, undefined);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'dark');
    const v = await view(page);
    assert.equal(v.header, ZH.header);
    assert.equal(v.modes.find((m) => m[2])[0], 'local');
    const boxes = await page.$$eval('.node-box', (list) => list.map((box) => box.dataset.id));
    assert.deepEqual(boxes, [DEFAULT_ID]);
    assert.equal(JSON.stringify(after).includes('memory-only-token'), false);
  });
});

// ---------------------------------------------------------------------------
// Restart, start at boot and the recent log on each component row
// ---------------------------------------------------------------------------

const serviceRow = (page, key) => page.evaluate((k) => {
  const r = document.querySelector(`.component-row[data-key="${k}"]`);
  const control = (selector) => [r.querySelector(selector).textContent, r.querySelector(selector).disabled];
  const boot = r.querySelector('.boot-switch');
  return {
    boot: [boot.checked, boot.disabled, r.querySelector('.boot-state').textContent],
    bootLabel: r.querySelector('.boot-toggle').textContent,
    restart: control('.restart-comp-btn'),
    log: control('.log-comp-btn'),
    toggle: control('.toggle-comp-btn'),
    meta: r.querySelector('.component-meta').textContent,
    note: r.querySelector('.component-note')?.textContent ?? null,
    error: Boolean(r.querySelector('.component-note.component-error')),
    spinner: Boolean(r.querySelector('.spinner')),
  };
}, key);
const bootQueriesOf = (page) => page.evaluate(() => [...window.bootQueries].sort());
const waitBootShown = (page, key, word) => page.waitForFunction(([k, w]) => document.querySelector(`.component-row[data-key="${k}"] .boot-state`)?.textContent === w, [key, word]);
const SERVICE_TEXTS = {
  zh: { boot: '开机自启', restart: '🔄 重启', log: '📜 日志', start: ZH.start },
  en: { boot: 'Start at boot', restart: '🔄 Restart', log: '📜 Log', start: EN.start },
};

test('each component row: boot state asked once per drawn row, restart and log buttons, in both languages', async (t) => {
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const texts = SERVICE_TEXTS[lang];
      const { page } = await openWithFakeBridge(lang, { holm: 'enabled', tresk: 'masked', pellam: { error: 'Service boot state unavailable' } });
      await waitBootShown(page, 'pellam', 'Service boot state unavailable');
      await waitBootShown(page, 'tresk', 'masked');
      assert.deepEqual(await bootQueriesOf(page), ['brakka', 'holm', 'pellam', 'tresk', 'vitrel']);
      const cases = [['holm', [true, false, 'enabled']], ['tresk', [false, false, 'masked']], ['vitrel', [false, false, 'disabled']],
        ['pellam', [false, true, 'Service boot state unavailable']]];
      for (const [key, boot] of cases) {
        assert.deepEqual(await serviceRow(page, key), {
          boot, bootLabel: texts.boot, restart: [texts.restart, false], log: [texts.log, false], toggle: [texts.start, false],
          meta: (await row(page, key)).meta, note: null, error: false, spinner: false,
        }, key);
      }
      // A redraw asks again.
      await page.click('.theme-btn[data-theme="dark"]');
      await page.waitForFunction(() => window.bootQueries.length === 10);
    });
  }
});

test('the start-at-boot switch round trip: enable, then disable, the row busy while each call runs', async () => {
  const { page, calls, answer, waitCalls } = await openWithFakeBridge('en');
  await waitBootShown(page, 'vitrel', 'disabled');
  await page.click('.boot-switch[data-key="vitrel"]');
  await waitCalls(1);
  assert.deepEqual(await calls(), [{ command: 'component_boot', name: 'vitrel', action: 'enable' }]);
  let r = await serviceRow(page, 'vitrel');
  assert.deepEqual([r.boot, r.restart[1], r.toggle[1], r.spinner], [[true, true, '...'], true, true, true]);
  await answer({ name: 'vitrel', boot_state: 'enabled', message: 'Unit quenra-vitrel-consensus.service enabled' });
  await waitForToast(page, 'ℹ Unit quenra-vitrel-consensus.service enabled');
  r = await serviceRow(page, 'vitrel');
  assert.deepEqual([r.boot, r.restart[1], r.toggle[1], r.spinner, r.note, r.error],
    [[true, false, 'enabled'], false, false, false, 'Unit quenra-vitrel-consensus.service enabled', false]);

  await page.click('.boot-switch[data-key="vitrel"]');
  await waitCalls(2);
  assert.deepEqual((await calls())[1], { command: 'component_boot', name: 'vitrel', action: 'disable' });
  await answer({ name: 'vitrel', boot_state: 'disabled', message: 'Unit quenra-vitrel-consensus.service disabled' });
  await waitBootShown(page, 'vitrel', 'disabled');
  r = await serviceRow(page, 'vitrel');
  assert.deepEqual([r.boot, r.note], [[false, false, 'disabled'], 'Unit quenra-vitrel-consensus.service disabled']);
});

test('restart: one call, the row busy, then the new status and the unit message', async () => {
  const { page, calls, answer, waitCalls, setUnit } = await openWithFakeBridge();
  await waitBootShown(page, 'holm', 'disabled');
  await page.click('.restart-comp-btn[data-key="holm"]');
  await waitCalls(1);
  assert.deepEqual(await calls(), [{ command: 'restart_component', name: 'holm' }]);
  let r = await serviceRow(page, 'holm');
  assert.deepEqual([r.restart, r.toggle[1], r.boot[1], r.spinner], [['...', true], true, true, true]);
  await setUnit('holm', RUNNING_UNIT);
  await answer({ name: 'holm', status: 'active', port: 8184, message: 'Observed systemd unit quenra-holm.service' });
  await waitForToast(page, 'ℹ Holm & Pakko Storage 已重启 — active');
  r = await serviceRow(page, 'holm');
  assert.deepEqual([r.meta, r.restart, r.toggle, r.note, r.error, r.spinner],
    ['本地端口: 8184 • 状态: ONLINE', ['🔄 重启', false], [ZH.stop, false], 'Observed systemd unit quenra-holm.service', false, false]);
});

test('a refused restart or boot change: the host message on the row as an error, the controls live again', async (t) => {
  const refusals = [
    ['restart', '.restart-comp-btn', 'Service operation rejected; verify installed unit and local privileges'],
    ['enable', '.boot-switch', 'Service operation timed out'],
  ];
  for (const [name, selector, message] of refusals) {
    await t.test(name, async () => {
      const { page, refuse, waitCalls } = await openWithFakeBridge();
      await waitBootShown(page, 'brakka', 'disabled');
      await page.click(`${selector}[data-key="brakka"]`);
      await waitCalls(1);
      await refuse(message);
      await page.waitForFunction(() => document.querySelector('.component-row[data-key="brakka"] .component-error'));
      const r = await serviceRow(page, 'brakka');
      assert.deepEqual([r.note, r.error, r.boot, r.restart[1], r.toggle[1], r.spinner],
        [message, true, [false, false, 'disabled'], false, false, false]);
    });
  }
});

const logView = (page, key) => page.evaluate((k) => {
  const panel = document.querySelector(`.component-row[data-key="${k}"] .component-log`);
  if (!panel) return null;
  const lines = panel.querySelector('.log-lines');
  return {
    title: panel.querySelector('.log-title').textContent,
    lines: [...panel.querySelectorAll('.log-line')].map((line) => [line.className,
      line.querySelector('.log-time').textContent, line.querySelector('.log-level').textContent, line.querySelector('.log-message').textContent]),
    bars: [...panel.querySelectorAll('.log-line')].map((line) => getComputedStyle(line).borderLeftColor),
    elementsInMessages: panel.querySelectorAll('.log-message *').length,
    truncated: panel.querySelector('.log-truncated')?.textContent ?? null,
    error: panel.querySelector('.log-error')?.textContent ?? null,
    state: panel.querySelector('.log-state:not(.log-truncated)')?.textContent ?? null,
    mono: lines ? getComputedStyle(lines).fontFamily : null,
    wrap: lines ? getComputedStyle(panel.querySelector('.log-line')).whiteSpace : null,
    refresh: [panel.querySelector('.log-refresh-btn').textContent, panel.querySelector('.log-refresh-btn').disabled],
    pageWidth: document.documentElement.scrollWidth,
  };
}, key);

test('the log panel: journal text shown as text in local time, a class and colour per level, refresh, copy, refusal, close', async () => {
  const { page, calls, answer, refuse, waitCalls } = await openWithFakeBridge('en', {}, { timezoneId: 'Asia/Shanghai' });
  await page.setViewportSize({ width: 375, height: 800 });
  await page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (text) => { window.copied = text; } } });
  });
  await page.click('.log-comp-btn[data-key="tresk"]');
  await waitCalls(1);
  assert.deepEqual(await calls(), [{ command: 'component_log', name: 'tresk', lines: 200 }]);
  assert.deepEqual((await serviceRow(page, 'tresk')).log, ['...', true]);
  assert.equal((await logView(page, 'tresk')).state, 'Reading log...');

  const long = `${'x'.repeat(600)} end`;
  const entries = [
    { time: '2026-12-15T15:46:27.123Z', priority: 6, message: '<img src=x onerror="window.pwned=1">started' },
    { time: '2026-12-15T15:46:28.000Z', priority: 3, message: '<b>bold</b> &amp; \u{FFFD}\u{FFFD} broken bytes' },
    { time: '2026-12-15T15:46:29.000Z', priority: 4, message: long },
    { time: '', priority: null, message: '  indented\ttab\nsecond line' },
    { time: '2026-12-15T15:46:30.000Z', priority: 7, message: '' },
    { time: '2026-12-15T15:46:31.000Z', priority: 5, message: 'last' },
  ];
  await answer({ name: 'tresk', unit: 'quenra-tresk.service', entries, truncated: true });
  await page.waitForSelector('.component-row[data-key="tresk"] .log-line');
  let v = await logView(page, 'tresk');
  assert.equal(v.title, 'Recent log: Tresk Onion Gateway');
  assert.deepEqual(v.lines, [
    ['log-line log-info', '2026-12-15 23:46:27.123', 'info', entries[0].message],
    ['log-line log-err', '2026-12-15 23:46:28.000', 'err', entries[1].message],
    ['log-line log-warning', '2026-12-15 23:46:29.000', 'warning', long],
    ['log-line log-none', '', 'no level', entries[3].message],
    ['log-line log-debug', '2026-12-15 23:46:30.000', 'debug', ''],
    ['log-line log-notice', '2026-12-15 23:46:31.000', 'notice', 'last'],
  ]);
  assert.deepEqual([v.bars[1], v.bars[2], v.bars[5]], [RED, AMBER, CYAN]);
  assert.equal(v.elementsInMessages, 0);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  assert.equal(v.truncated, 'Older lines were left out: the log output reached its size limit');
  assert.match(v.mono, /monospace/);
  assert.equal(v.wrap, 'pre-wrap');
  assert.ok(v.pageWidth <= 375, `page ${v.pageWidth}px wide at 375px`);
  assert.deepEqual((await serviceRow(page, 'tresk')).log, ['📜 Log', false]);

  await page.click('.log-copy-btn[data-key="tresk"]');
  await waitForToast(page, '✓ Copied to clipboard');
  const copied = await page.evaluate(() => window.copied);
  assert.equal(copied.split('\n')[0], '2026-12-15T15:46:27.123Z [info] <img src=x onerror="window.pwned=1">started');
  assert.ok(copied.endsWith('2026-12-15T15:46:31.000Z [notice] last'), copied);

  await page.click('.log-refresh-btn[data-key="tresk"]');
  await waitCalls(2);
  assert.deepEqual((await logView(page, 'tresk')).refresh, ['...', true]);
  const denied = 'Not allowed to read the system journal: this user is not in the systemd-journal (or adm) group';
  await refuse(denied);
  await page.waitForSelector('.component-row[data-key="tresk"] .log-error');
  v = await logView(page, 'tresk');
  assert.deepEqual([v.error, v.lines, v.refresh[1]], [denied, [], false]);

  await page.click('.log-refresh-btn[data-key="tresk"]');
  await waitCalls(3);
  await answer({ name: 'tresk', unit: 'quenra-tresk.service', entries: [], truncated: false });
  await page.waitForFunction(() => document.querySelector('.component-row[data-key="tresk"] .log-state')?.textContent === 'No log entries for this unit');

  await page.click('.log-close-btn[data-key="tresk"]');
  assert.equal(await logView(page, 'tresk'), null);
});

test('restart, start at boot and log in a plain browser: the fixed notice, no panel, the row unchanged', async (t) => {
  for (const selector of ['.restart-comp-btn', '.boot-switch', '.log-comp-btn']) {
    await t.test(selector, async () => {
      const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
      const before = await serviceRow(page, 'holm');
      assert.deepEqual(before.boot, [false, false, '-']);
      await page.click(`${selector}[data-key="holm"]`);
      await waitForToast(page, `✕ ${NO_BRIDGE}`);
      assert.deepEqual(await serviceRow(page, 'holm'), before);
      assert.equal(await logView(page, 'holm'), null);
    });
  }
});
