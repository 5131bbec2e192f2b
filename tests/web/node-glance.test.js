// The node at a glance on the home view: reachability, round trip and a chart of the probes the
// client makes anyway (the local probe on a fake clock; no request of its own), identity and
// network from the local status, the local components in the desktop window, the transfers since
// the page opened; in both languages.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const START = new Date('2026-03-01T08:00:00Z').getTime();
const STATUS_PATH = '/api/gateway/status';
const IDENTITY = 'did:quenra:glance:0f3e9a';
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*' };
const COMPONENT_NAMES = ['Vitrel Blockchain', 'Brakka Mesh Cluster', 'Holm & Pakko Storage', 'Pellam Bridge', 'Tresk Onion Gateway'];

// The local gateway's status answers, counted; `state.down` makes it refuse connections.
function localStatus(state) {
  return (route) => {
    if (state.down) return route.abort('connectionrefused');
    if (new URL(route.request().url()).pathname === STATUS_PATH) state.requests += 1;
    return route.fulfill({ headers: CORS, contentType: 'application/json', body: JSON.stringify({ identity: IDENTITY, network: 'quenra-glance' }) });
  };
}

function glance(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id)?.textContent ?? null;
    const chart = document.querySelector('#glance-rtt svg');
    return {
      title: text('node-glance-title'),
      reach: text('glance-reachability'),
      rtt: document.querySelector('#glance-rtt .glance-rtt-value')?.textContent ?? null,
      chartLabel: chart?.getAttribute('aria-label') ?? null,
      points: chart ? chart.querySelectorAll('.sparkline-point').length : null,
      failures: chart ? chart.querySelectorAll('.sparkline-failure').length : null,
      identity: text('glance-identity'),
      network: text('glance-network'),
      transfers: text('glance-transfers'),
      components: [...document.querySelectorAll('#glance-components li')].map((item) => item.textContent),
      consoleTitle: document.querySelector('#content-container .tool-console h2')?.textContent ?? null,
    };
  });
}

// A few turns of the page's task queue, which the fake clock does not hold back.
async function settle(page) {
  for (let turn = 0; turn < 5; turn += 1) {
    await page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    }));
  }
}

test('local mode: reachable, identity and network, and a chart that moves with each probe', async (t) => {
  const cases = [
    { lang: 'zh', title: '节点概况', reach: '可访问', transfers: '完成 0 次 · 0 B · --', chart: /^最近 (\d+) 次探测的往返时间：\d+ 至 \d+ 毫秒$/ },
    { lang: 'en', title: 'Node at a glance', reach: 'Reachable', transfers: '0 done · 0 B · --', chart: /^Round trips of the last (\d+) probes: \d+ to \d+ ms$/ },
  ];
  for (const c of cases) {
    await t.test(c.lang, async () => {
      const state = { down: false, requests: 0 };
      const context = await env.newContext({ storage: { quenra_mode: 'local', quenra_lang: c.lang }, clock: { time: START, paused: true } });
      const page = await env.open({ context, hash: '#home', local: localStatus(state) });
      await settle(page);
      const first = await glance(page);
      assert.equal(first.title, c.title);
      assert.equal(first.reach, c.reach);
      assert.match(first.rtt, /^\d+ ms$/);
      assert.equal(first.points, 1);
      assert.equal(first.identity, IDENTITY);
      assert.equal(first.network, 'quenra-glance');
      assert.equal(first.transfers, c.transfers);
      assert.deepEqual(first.components, [], 'no local components outside the desktop window');
      assert.equal(first.consoleTitle, '节点实时总览', 'the console follows below');
      const requestsAtStart = state.requests;

      // The watch's next probe (30 s while online) adds a point; the glance asks nothing itself.
      await page.clock.runFor(30000);
      // The probe's answer comes over the network: a few more turns until it has been drawn.
      for (let turn = 0; turn < 50 && (await glance(page)).points < 2; turn += 1) await settle(page);
      const second = await glance(page);
      assert.equal(second.points, 2);
      assert.equal(Number(c.chart.exec(second.chartLabel)[1]), 2);
      assert.equal(state.requests, requestsAtStart + 1, 'one status request per probe, none for the glance');
      await context.close();
    });
  }
});

test('in the desktop window the local components are listed with their states', async (t) => {
  // A host whose service manager knows holm as running and tresk as stopped, and nothing else.
  const host = () => {
    const states = { holm: 'active', tresk: 'inactive' };
    Object.defineProperty(window, '__QUENRA__', {
      value: Object.freeze({
        invoke: (command, args) => {
          if (command !== 'component_details' || !states[args?.name]) return Promise.reject(new Error('not in this test'));
          return Promise.resolve({ name: args.name, unit: `${args.name}.service`, active_state: states[args.name], sub_state: 'x' });
        },
      }),
    });
  };
  for (const [name, install, expected] of [
    ['states read from the host at once', host, { 'Holm & Pakko Storage': 'ONLINE', 'Tresk Onion Gateway': 'INACTIVE' }],
    ['a host that cannot tell leaves them unverified', () => {
      Object.defineProperty(window, '__QUENRA__', { value: Object.freeze({ invoke: () => Promise.reject(new Error('no')) }) });
    }, {}],
  ]) {
    await t.test(name, async () => {
      const context = await env.newContext({ storage: { quenra_mode: 'local', quenra_lang: 'en' } });
      await context.addInitScript(install);
      const page = await env.open({ context, hash: '#home', local: localStatus({ down: false, requests: 0 }) });
      const want = COMPONENT_NAMES.map((component) => `${component} ${expected[component] ?? 'UNVERIFIED'}`);
      await page.waitForFunction((lines) => JSON.stringify([...document.querySelectorAll('#glance-components li')]
        .map((item) => item.textContent)) === JSON.stringify(lines), want).catch(() => {});
      assert.deepEqual((await glance(page)).components, want);
      await context.close();
    });
  }
});

test('remote mode: the node test\'s outcome; identity and network are not asked for', async () => {
  const context = await env.newContext({ storage: { quenra_mode: 'remote', quenra_lang: 'zh' } });
  const page = await env.open({ context, hash: '#home', local: 'down' });
  const shown = await glance(page);
  assert.equal(shown.reach, '尚未测试');
  assert.equal(shown.rtt, '--');
  assert.equal(shown.points, 0);
  assert.equal(shown.chartLabel, '尚无探测应答');
  assert.equal(shown.identity, '--');
  assert.equal(shown.network, '--');
  await context.close();
});
