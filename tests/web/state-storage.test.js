// Client state and stored settings: token migration, first-start defaults, the storage accessors.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, shellTexts, LOCAL_GATEWAY } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const storeOf = (page) => page.evaluate(() => Object.fromEntries(Object.entries(localStorage)));

test('tokens stored by an older client are gone once the bundle has loaded', async () => {
  const oldList = [
    { id: 'node-official-tokyo', name: 'Tokyo', url: 'https://app.quenra.network', authToken: 'old-default-secret', isDefault: true, status: 'online', latency: '9ms', verifiedAt: 5 },
    { id: 'node-old-abcde', name: 'Old', url: 'http://127.0.0.1:9', authToken: 'old-node-secret', isDefault: false, status: 'online', latency: '7ms', verifiedAt: 6 },
  ];
  const page = await env.open({
    storage: { quenra_auth_token: 'old-page-secret', quenra_remote_nodes: JSON.stringify(oldList), quenra_mode: 'remote' },
  });
  const store = await storeOf(page);
  assert.equal(store.quenra_auth_token, undefined);
  assert.doesNotMatch(JSON.stringify(store), /secret/);
  assert.deepEqual(JSON.parse(store.quenra_remote_nodes), oldList.map(({ authToken, ...rest }) => rest));

  // The core, loaded on its own, reads the cleaned list: nodes come back without tokens.
  const core = await env.openCore({ storage: { quenra_auth_token: 'x', quenra_remote_nodes: JSON.stringify(oldList) } });
  const seen = await core.evaluate(() => ({
    tokens: window.core.State.remoteNodes.map((node) => node.authToken),
    pageToken: window.core.State.authToken,
    read: window.core.getStorage('quenra_auth_token', 'fallback'),
    raw: localStorage.getItem('quenra_auth_token'),
  }));
  assert.deepEqual(seen, { tokens: ['', ''], pageToken: '', read: '', raw: null });
});

test('a broken stored node list still loses the token key and falls back to the default list', async () => {
  const core = await env.openCore({ storage: { quenra_auth_token: 'old-page-secret', quenra_remote_nodes: 'not json {' } });
  const seen = await core.evaluate(() => ({
    token: localStorage.getItem('quenra_auth_token'),
    list: localStorage.getItem('quenra_remote_nodes'),
    nodes: window.core.getRemoteNodes().map((node) => node.id),
  }));
  assert.deepEqual(seen, { token: null, list: 'not json {', nodes: ['node-official-tokyo'] });
});

test('first start takes its language from the browser and starts local over http', async (t) => {
  const cases = [
    { locale: 'fr-FR', lang: 'zh', title: '系统设置 - Quenra 统一图形客户端', label: '首页总览', badge: '本地节点: 离线 (未启动)' },
    { locale: 'en-GB', lang: 'en', title: 'Settings - Quenra Unified Graphical Client', label: 'Home', badge: 'Local Node: Offline (Not Running)' },
  ];
  for (const c of cases) {
    await t.test(c.locale, async () => {
      const page = await env.open({ locale: c.locale });
      const shell = await shellTexts(page);
      assert.equal(shell.title, c.title);
      assert.equal(shell.badge, c.badge);
      assert.equal(await page.textContent('.nav-item[data-tab="home"] .nav-label'), c.label);
      const store = await storeOf(page);
      assert.equal(store.quenra_theme, 'dark');
      assert.equal(store.quenra_remote_nodes, '[]');
      assert.equal(store.quenra_lang, undefined);
      assert.equal(store.quenra_mode, undefined);
      const core = await env.openCore({ locale: c.locale });
      assert.deepEqual(await core.evaluate(() => ({
        language: window.core.State.language,
        mode: window.core.State.runtimeMode,
        active: window.core.getActiveRemoteNode().id,
        nodes: window.core.getRemoteNodes().map((node) => node.url),
        gateway: window.core.State.gatewayUrl,
      })), {
        language: c.lang,
        mode: 'local',
        active: 'node-official-tokyo',
        nodes: ['https://app.quenra.network'],
        gateway: 'https://node.quenra.network',
      });
    });
  }
});

test('the stored language wins over the browser language', async (t) => {
  const cases = [
    { stored: 'EN-us', locale: 'zh-CN', lang: 'en' },
    { stored: '', locale: 'en-US', lang: 'en' },
    { stored: '', locale: 'de-DE', lang: 'zh' },
    { stored: 'zh', locale: 'en-GB', lang: 'zh' },
  ];
  for (const c of cases) {
    await t.test(`${JSON.stringify(c.stored)} with ${c.locale}`, async () => {
      const core = await env.openCore({ locale: c.locale, storage: { quenra_lang: c.stored } });
      assert.equal(await core.evaluate(() => window.core.getInitialLang()), c.lang);
    });
  }
});

test('over https the client starts remote, probes nothing and names the official node after the page', async (t) => {
  for (const origin of ['https://app.quenra.network', 'https://node.quenra.network']) {
    await t.test(origin, async () => {
      const context = await env.newContext();
      await env.serveAs(context, origin);
      const probes = [];
      await context.route(`${LOCAL_GATEWAY}/**`, (route) => { probes.push(route.request().url()); return route.abort(); });
      const page = await env.open({ context, origin, local: null });
      const shell = await shellTexts(page);
      assert.equal(shell.badge, '远程网关: 无法连接');
      assert.equal(shell.pill, 'did:quenra:Que...Tokyo)');
      assert.deepEqual(shell.locked, []);
      assert.equal(shell.hash, '#home');
      assert.deepEqual(probes, []);
      const core = await env.openCore({ context, origin, local: null });
      assert.deepEqual(await core.evaluate(() => [window.core.State.runtimeMode, window.core.getActiveRemoteNode().url]), ['remote', origin]);
    });
  }
});

test('the auth-token key never reaches the store', async () => {
  const core = await env.openCore();
  const seen = await core.evaluate(() => {
    const { getStorage, setStorage, State } = window.core;
    setStorage('quenra_auth_token', 'typed-secret');
    setStorage('quenra_theme', 'light');
    return {
      pageToken: State.authToken,
      read: getStorage('quenra_auth_token', 'fallback'),
      raw: localStorage.getItem('quenra_auth_token'),
      theme: getStorage('quenra_theme'),
      absent: getStorage('quenra_nothing', 'fallback'),
      absentDefault: getStorage('quenra_nothing'),
    };
  });
  assert.deepEqual(seen, { pageToken: 'typed-secret', read: '', raw: null, theme: 'light', absent: 'fallback', absentDefault: '' });
});

test('a store that refuses writes logs a warning and the page goes on', async () => {
  const core = await env.openCore();
  const warned = core.waitForEvent('console', {
    predicate: (message) => message.type() === 'warning' && message.text().startsWith('Failed to set storage for quenra_theme:'),
  });
  const theme = await core.evaluate(() => {
    Storage.prototype.setItem = () => { throw new DOMException('full', 'QuotaExceededError'); };
    window.core.setTheme('light');
    return [window.core.State.theme, document.documentElement.dataset.theme];
  });
  assert.deepEqual(theme, ['light', 'light']);
  await warned;
});

test('stored settings are taken as they stand', async () => {
  const page = await env.open({ storage: { quenra_theme: 'contrast', quenra_mode: 'hybrid', quenra_active_node_id: 'node-gone', quenra_did: 'did:quenra:me' } });
  const shell = await shellTexts(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'contrast');
  // Hybrid behaves as remote: no lock and the badge reads the active (first) node.
  assert.equal(shell.badge, '远程网关: 无法连接');
  assert.deepEqual(shell.locked, []);
  assert.equal(shell.pill, 'did:quenra:me');
});

test('a stored empty value', async (t) => {
  await t.test('theme: kept as given; the page looks dark', async () => {
    const page = await env.open({ storage: { quenra_theme: '', quenra_mode: 'remote' } });
    assert.deepEqual(await page.evaluate(() => ({
      attribute: document.documentElement.getAttribute('data-theme'),
      background: getComputedStyle(document.documentElement).getPropertyValue('--bg-main').trim(),
      stored: localStorage.getItem('quenra_theme'),
    })), { attribute: '', background: '#070a12', stored: '' });
  });

  await t.test('mode: kept as given; over http it behaves as remote', async () => {
    const probes = [];
    const page = await env.open({ storage: { quenra_mode: '' }, local: (route) => { probes.push(route.request().url()); return route.abort(); } });
    const shell = await shellTexts(page);
    assert.equal(shell.badge, '远程网关: 无法连接');
    assert.deepEqual(shell.locked, []);
    assert.deepEqual(probes, []);
    const core = await env.openCore({ storage: { quenra_mode: '' } });
    assert.equal(await core.evaluate(() => window.core.State.runtimeMode), '');
  });

  await t.test('active node: kept as given; it names no node, so the first node is active', async () => {
    const nodes = [
      { id: 'node-first-aaaaa', name: 'First', url: 'http://127.0.0.1:9', isDefault: false, status: 'online', latency: '--', verifiedAt: null },
      { id: 'node-official-tokyo', name: 'Tokyo', url: 'https://app.quenra.network', isDefault: true, status: 'online', latency: '--', verifiedAt: null },
    ];
    const core = await env.openCore({ storage: { quenra_active_node_id: '', quenra_remote_nodes: JSON.stringify(nodes) } });
    assert.deepEqual(await core.evaluate(() => [window.core.State.activeRemoteNodeId, window.core.getActiveRemoteNode().id]), ['', 'node-first-aaaaa']);
  });

  await t.test('gateway: counts as absent, so requests never go to the page\'s own origin', async () => {
    // The active node has no URL of its own, so requests take the gateway URL.
    const nodes = [{ id: 'node-bare-aaaaa', name: 'Bare', url: '', isDefault: false, status: 'unverified', latency: '--', verifiedAt: null }];
    const sent = [];
    const core = await env.openCore({
      storage: { quenra_gateway: '', quenra_mode: 'remote', quenra_remote_nodes: JSON.stringify(nodes), quenra_active_node_id: 'node-bare-aaaaa' },
      routes: [['https://node.quenra.network/**', (route) => {
        sent.push([route.request().url(), route.request().headers()['x-quenra-auth']]);
        return route.fulfill({ contentType: 'application/json', body: '{"content":[{"type":"text","text":"1"}]}' });
      }]],
    });
    const before = env.server.requests.length;
    const answer = await core.evaluate(async () => {
      window.core.State.authToken = 'secret-token';
      return [window.core.State.gatewayUrl, await window.core.callTool('echo', {})];
    });
    assert.deepEqual(answer, ['https://node.quenra.network', 1]);
    assert.deepEqual(sent, [['https://node.quenra.network/api/gateway/tools/call', 'secret-token']]);
    assert.deepEqual(env.server.requests.slice(before).filter((r) => r.path.startsWith('/api/')), []);
  });
});
