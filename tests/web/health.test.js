// Gateway health: the local probe, node tests, the node badge, lock marks and the DID pill.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shellTexts } from './support/client-page.js';
import { env, gw, useClientFixture } from './support/page-fixture.js';

useClientFixture();

const START = new Date('2026-01-01T00:00:00Z').getTime();
const GREEN = 'rgb(16, 185, 129)';
const AMBER = 'rgb(245, 158, 11)';
const RED = 'rgb(239, 68, 68)';
const CYAN = 'rgb(56, 189, 248)';

const look = (page) => page.evaluate(() => {
  // Colours are read as they end, not halfway through the theme's transitions.
  if (!document.getElementById('no-transitions')) {
    const style = document.createElement('style');
    style.id = 'no-transitions';
    style.textContent = '* { transition: none !important; }';
    document.head.append(style);
  }
  const dot = getComputedStyle(document.querySelector('#sidebar .status-dot'));
  // The dot's colour, named together with its glow's whenever the two differ.
  const glow = /^rgba?\([^)]*\)/.exec(dot.boxShadow)?.[0] ?? dot.boxShadow;
  const pill = document.getElementById('user-did-pill');
  return {
    badge: document.getElementById('sidebar-node-label').textContent,
    dot: glow === dot.backgroundColor ? dot.backgroundColor : `${dot.backgroundColor} glowing ${glow}`,
    pill: pill.textContent,
    pillColor: getComputedStyle(pill).color,
  };
});

// Probes from the bare core page, recording the events in the order they came.
async function probe(options) {
  const page = await env.openCore(options);
  const run = page.evaluate(async () => {
    const events = [];
    window.core.Events.on('local_node_status_changed', (e) => events.push(['local_node_status_changed', e.status, e.error ?? null]));
    window.core.Events.on('local_node_offline', (e) => events.push(['local_node_offline', e.error]));
    const result = await window.core.checkLocalNodeHealth();
    return { result, events, status: window.core.State.localNodeStatus, details: window.core.State.localNodeDetails };
  });
  return { page, run };
}

test('the local probe against the stand-in gateway', async (t) => {
  const status = await (await fetch(`${gw.url}/api/gateway/status`)).json();

  await t.test('up', async () => {
    await gw.clearFaults();
    const { page, run } = await probe({ local: gw.url });
    const { result, events, status: local, details } = await run;
    assert.equal(result.ok, true);
    assert.equal(result.data.identity, status.identity);
    assert.deepEqual(events, [['local_node_status_changed', 'checking', null], ['local_node_status_changed', 'online', null]]);
    assert.equal(local, 'online');
    assert.equal(details.network, status.network);
    assert.deepEqual(await look(page), {
      badge: '本地节点: 在线 (8185)',
      dot: GREEN,
      pill: status.identity.length > 24 ? `${status.identity.slice(0, 14)}...${status.identity.slice(-6)}` : status.identity,
      pillColor: GREEN,
    });
  });

  const failures = [
    { name: '500 with a JSON error', faults: { status: 500, error: 'gateway is <b>broken</b>', match: '/api/gateway/status' }, error: 'gateway is <b>broken</b>' },
    { name: '500 without a JSON error', faults: { status: 500, body: 'plain failure', content_type: 'text/plain', match: '/api/gateway/status' }, error: 'HTTP 500: Internal Server Error' },
    { name: '503 with an empty JSON error', faults: { status: 503, body: '{"error":""}', content_type: 'application/json', match: '/api/gateway/status' }, error: 'HTTP 503: Service Unavailable' },
    { name: 'a success that is not JSON', faults: { status: 200, body: 'all good, honestly', content_type: 'text/plain', match: '/api/gateway/status' }, error: /JSON/ },
    { name: 'down', local: 'down', error: /Failed to fetch/ },
  ];
  for (const c of failures) {
    await t.test(c.name, async () => {
      await gw.clearFaults();
      if (c.faults) await gw.setFaults(c.faults);
      const { page, run } = await probe({ local: c.local ?? gw.url });
      const { result, events, status: local, details } = await run;
      assert.equal(result.ok, false);
      if (c.error instanceof RegExp) assert.match(result.error, c.error);
      else assert.equal(result.error, c.error);
      assert.deepEqual(events, [
        ['local_node_status_changed', 'checking', null],
        ['local_node_status_changed', 'offline', result.error],
        ['local_node_offline', result.error],
      ]);
      assert.equal(local, 'offline');
      assert.deepEqual(details, { error: result.error });
      assert.deepEqual(await look(page), { badge: '本地节点: 离线 (未启动)', dot: RED, pill: '本地节点离线 (无可用身份)', pillColor: RED });
    });
  }
  await gw.clearFaults();

  await t.test('no answer within 2500 ms', async () => {
    const { page, run } = await probe({ local: 'hang', clock: { time: START, paused: true } });
    await page.waitForFunction(() => document.getElementById('sidebar-node-label').textContent === '本地节点: 检测中...');
    await page.clock.runFor(2499);
    assert.equal(await page.evaluate(() => window.core.State.localNodeStatus), 'checking');
    assert.deepEqual(await look(page), { badge: '本地节点: 检测中...', dot: AMBER, pill: 'did:quenra:Que...Tokyo)', pillColor: CYAN });
    await page.clock.runFor(1);
    const { result, status: local } = await run;
    assert.equal(result.ok, false);
    assert.match(result.error, /abort/i);
    assert.equal(local, 'offline');
  });
});

test('local mode with no gateway locks every view but settings', async (t) => {
  for (const [locale, texts] of [
    ['zh-CN', { badge: '本地节点: 离线 (未启动)', pill: '本地节点离线 (无可用身份)', tip: '已锁定: 本地节点未运行 (仅开放系统设置)' }],
    ['en-US', { badge: 'Local Node: Offline (Not Running)', pill: 'Local: Offline (No Node)', tip: 'Locked: Local node is offline (Settings only)' }],
  ]) {
    await t.test(locale, async () => {
      const page = await env.open({ locale, hash: '#files' });
      const shell = await shellTexts(page);
      assert.equal(shell.badge, texts.badge);
      assert.equal(shell.pill, texts.pill);
      assert.equal(shell.hash, '#settings');
      const items = await page.$$eval('.nav-item, .bottom-item', (all) => all.map((item) => [item.dataset.tab, item.classList.contains('nav-locked'), item.getAttribute('title')]));
      for (const [tab, locked, title] of items) {
        if (tab === 'settings') assert.deepEqual([locked, title], [false, null]);
        else assert.deepEqual([locked, title], [true, texts.tip], tab);
      }
      const colors = await look(page);
      assert.equal(colors.dot, RED);
      assert.equal(colors.pillColor, RED);
    });
  }
});

test('a dot marked offline is red and glows red', async () => {
  const page = await env.openCore();
  const dot = await page.evaluate(() => {
    const span = document.createElement('span');
    span.className = 'status-dot offline';
    document.body.append(span);
    const style = getComputedStyle(span);
    return [style.backgroundColor, style.boxShadow];
  });
  assert.deepEqual(dot, [RED, `${RED} 0px 0px 8px 0px`]);
});

test('local mode with the gateway up: green badge, no locks, the node identity shortened', async () => {
  const identity = `did:quenra:${'a1b2c3d4e5'.repeat(2)}0123456789`;
  assert.equal(identity.length, 41);
  const page = await env.open({
    local: (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ identity, network: 'quenra-test' }) }),
    storage: { quenra_did: 'did:quenra:stored-user' },
  });
  const shell = await shellTexts(page);
  assert.equal(shell.badge, '本地节点: 在线 (8185)');
  assert.deepEqual(shell.locked, []);
  assert.equal(shell.pill, 'did:quenra:a1b...456789');
  assert.equal(shell.hash, '#home');
  assert.deepEqual(await look(page), { badge: shell.badge, dot: GREEN, pill: shell.pill, pillColor: GREEN });
});

test('while the start-up probe runs nothing is locked and a chosen view shows at once', async () => {
  const page = await env.open({ local: 'hang', clock: { time: START, paused: true }, waitReady: false });
  await page.waitForFunction(() => document.getElementById('sidebar-node-label').textContent === '本地节点: 检测中...');
  assert.deepEqual((await shellTexts(page)).locked, []);
  await page.click('.nav-item[data-tab="forum"]');
  const during = await shellTexts(page);
  assert.equal(during.hash, '#forum');
  assert.equal(during.titleLine, '社区论坛');
  await page.clock.runFor(2500);
  await page.ready;
  const afterProbe = await shellTexts(page);
  assert.equal(afterProbe.hash, '#settings');
  assert.equal(afterProbe.badge, '本地节点: 离线 (未启动)');
  // Start-up moves to settings without a notice.
  assert.equal(await page.$$eval('#toast-container .toast', (toasts) => toasts.length), 0);
});

test('node tests', async (t) => {
  // Each case: the node's token, faults armed on the stand-in, and what the test should give.
  const cases = [
    { name: '200', token: 'test-token', want: { ok: true }, status: 'online', badge: /^远程网关: Edge \(\d+ms\)$/, dot: GREEN },
    { name: '401', token: 'test-token', faults: { status: 401, error: 'who are you', match: '/api/gateway/tools' }, want: { ok: false, error: 'Authentication failed (HTTP 401)' }, status: 'auth_failed', badge: /^远程网关: 无法连接$/, dot: RED },
    { name: '403', token: 'wrong-token', want: { ok: false, error: 'Authentication failed (HTTP 403)' }, status: 'auth_failed', badge: /^远程网关: 无法连接$/, dot: RED },
    { name: '500', token: 'test-token', faults: { status: 500, error: 'broken', match: '/api/gateway/tools' }, want: { ok: false, error: 'HTTP 500: Internal Server Error' }, status: 'error', badge: /^远程网关: 无法连接$/, dot: RED },
    { name: 'no token', token: '  ', want: { ok: false, error: 'Auth Token is empty' }, status: 'unauthenticated', badge: /^远程网关: 待鉴权凭证$/, dot: AMBER, sends: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await gw.clearFaults();
      await gw.clearRequests();
      if (c.faults) await gw.setFaults(c.faults);
      const page = await env.openCore({ storage: { quenra_mode: 'remote' } });
      const out = await page.evaluate(async ({ url, token }) => {
        const { addRemoteNode, setActiveRemoteNode, setStorage, verifyRemoteNodeAuth, getRemoteNodes } = window.core;
        const node = addRemoteNode({ name: 'Edge', url, authToken: token });
        setActiveRemoteNode(node.id);
        setStorage('quenra_auth_token', 'page-wide-token');
        const before = Date.now();
        const result = await verifyRemoteNodeAuth(node.id);
        const after = getRemoteNodes().find((n) => n.id === node.id);
        const live = window.core.State.remoteNodes.find((n) => n.id === node.id);
        return { result, before, stored: after, live, active: window.core.State.activeRemoteNodeId === node.id, pageToken: window.core.State.authToken };
      }, { url: gw.url, token: c.token });
      assert.equal(out.result.ok, c.want.ok);
      if (!c.want.ok) assert.equal(out.result.error, c.want.error);
      assert.equal(out.live.status, c.status);
      assert.ok(out.live.verifiedAt >= out.before);
      assert.equal(out.stored.verifiedAt, out.live.verifiedAt);
      if (c.sends === false) assert.equal(out.live.latency, '--');
      else {
        assert.match(out.live.latency, /^\d+ms$/);
        if (c.want.ok) assert.equal(out.result.latency, out.live.latency);
      }
      // The test changes neither the active node nor the page-wide token.
      assert.deepEqual([out.active, out.pageToken], [true, 'page-wide-token']);
      const { badge, dot } = await look(page);
      assert.match(badge, c.badge);
      assert.equal(dot, c.dot);

      const seen = (await gw.requests()).filter((r) => r.path === '/api/gateway/tools');
      if (c.sends === false) assert.deepEqual(seen, []);
      else {
        assert.equal(seen.length, 1);
        const headers = Object.fromEntries(Object.entries(seen[0].headers).map(([k, v]) => [k.toLowerCase(), v]));
        assert.equal(headers.authorization, `Bearer ${c.token}`);
        assert.equal(headers['x-quenra-auth'], c.token);
        assert.equal(seen[0].method, 'GET');
      }
    });
  }
  await gw.clearFaults();

  await t.test('no answer within 4000 ms', async () => {
    const page = await env.openCore({
      clock: { time: START, paused: true },
      routes: [['http://127.0.0.1:9/**', () => {}]],
    });
    const run = page.evaluate(async () => {
      const node = window.core.addRemoteNode({ url: 'http://127.0.0.1:9', authToken: 'tok' });
      const result = await window.core.verifyRemoteNodeAuth(node.id);
      window.testEnded = true;
      return { result, node: window.core.State.remoteNodes.find((n) => n.id === node.id) };
    });
    await page.waitForFunction(() => window.core.State.remoteNodes.length === 2);
    await page.clock.runFor(3999);
    assert.deepEqual(await page.evaluate(() => [window.testEnded ?? false, window.core.State.remoteNodes[1].status]), [false, 'unverified']);
    await page.clock.runFor(1);
    const { result, node } = await run;
    assert.equal(result.ok, false);
    assert.match(result.error, /abort/i);
    assert.deepEqual([node.status, node.latency], ['offline', '--']);
  });

  await t.test('connection refused', async () => {
    const page = await env.openCore({ routes: [['http://127.0.0.1:9/**', (route) => route.abort('connectionrefused')]] });
    const out = await page.evaluate(async () => {
      const node = window.core.addRemoteNode({ url: 'http://127.0.0.1:9', authToken: 'tok' });
      return { result: await window.core.verifyRemoteNodeAuth(node.id), node: window.core.State.remoteNodes[1] };
    });
    assert.deepEqual([out.result.ok, out.node.status, out.node.latency], [false, 'offline', '--']);
    assert.match(out.result.error, /Failed to fetch/);
  });

  await t.test('an unknown node', async () => {
    const page = await env.openCore();
    const error = await page.evaluate(() => window.core.verifyRemoteNodeAuth('node-nobody').then(() => null, (err) => err.message));
    assert.equal(error, 'Node not found');
  });
});
