// Live local node status: the background probe's rhythm on a fake clock, one probe at a time,
// silence while the status stays the same, the pause while the page is hidden, and the lock that
// follows the stand-in gateway going down and coming back without a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { shellTexts, toastTexts, forward } from './support/client-page.js';
import { env, gw, useClientFixture } from './support/page-fixture.js';
import { startGateway } from './support/gateway.js';

useClientFixture();

const START = new Date('2026-03-01T08:00:00Z').getTime();
const STATUS_PATH = '/api/gateway/status';
const ONLINE_BADGE = '本地节点: 在线 (8185)';
const OFFLINE_BADGE = '本地节点: 离线 (未启动)';

// Counts the page's requests for the local status as the page makes them: started, ended (body
// read, or aborted), and the most that were ever in flight at once.
function countStatusRequests(statusPath) {
  const real = window.fetch.bind(window);
  const probes = { started: 0, ended: 0, inFlight: 0, maxInFlight: 0 };
  window.__probes = probes;
  window.fetch = (input, init = {}) => {
    const url = String(input instanceof Request ? input.url : input);
    if (!url.endsWith(statusPath)) return real(input, init);
    probes.started += 1;
    probes.inFlight += 1;
    probes.maxInFlight = Math.max(probes.maxInFlight, probes.inFlight);
    let open = true;
    const end = () => {
      if (!open) return;
      open = false;
      probes.inFlight -= 1;
      probes.ended += 1;
    };
    if (init.signal) init.signal.addEventListener('abort', end);
    return real(input, init).then(async (response) => {
      // Read here, so that "ended" means the page holds the whole answer.
      const body = await response.text();
      end();
      return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
    }, (error) => {
      end();
      throw error;
    });
  };
}

// Lets the page's visibility be switched by the test.
function controllableVisibility() {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (window.__hidden ? 'hidden' : 'visible') });
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => Boolean(window.__hidden) });
  window.__setHidden = (hidden) => {
    window.__hidden = hidden;
    document.dispatchEvent(new Event('visibilitychange'));
  };
}

// What the fixed local gateway address answers: forwarded to `target` (a stand-in's URL), refused
// when there is none, or held (the routes kept until `release`).
function localGateway(target = null) {
  const local = { target, hold: false, held: [] };
  local.handler = (route) => {
    if (local.hold) {
      local.held.push(route);
      return undefined;
    }
    if (!local.target) return route.abort('connectionrefused');
    return forward(route, local.target);
  };
  local.release = async () => {
    local.hold = false;
    for (const route of local.held.splice(0)) await local.handler(route).catch(() => {});
  };
  return local;
}

async function openWatched({ local, hash = '', storage = { quenra_mode: 'local' } }) {
  const context = await env.newContext({ storage, clock: { time: START, paused: true } });
  await context.addInitScript(countStatusRequests, STATUS_PATH);
  await context.addInitScript(controllableVisibility);
  const page = await env.open({ context, hash, local: local.handler });
  await settle(page);
  return page;
}

const probes = (page) => page.evaluate(() => ({ ...window.__probes }));

// Starts recording every change to the page's body: nodes, texts and attributes.
function watchForChanges(page) {
  return page.evaluate(() => {
    window.__changes = [];
    new MutationObserver((records) => {
      for (const record of records) {
        const target = record.target.nodeType === Node.ELEMENT_NODE ? record.target : record.target.parentElement;
        window.__changes.push(`${record.type} ${target?.id || target?.className || target?.tagName}`);
      }
    }).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
}

const changes = (page) => page.evaluate(() => window.__changes);

// Waits until every status request has ended and the page has done what follows from it (a few
// turns of its task queue, which the fake clock does not hold back).
async function settle(page) {
  await page.waitForFunction(() => window.__probes.inFlight === 0);
  for (let turn = 0; turn < 3; turn += 1) {
    await page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    }));
  }
}

// Moves the fake clock by `ms` and checks that exactly `count` probes started in that time.
async function expectProbes(page, ms, count, label) {
  const before = (await probes(page)).started;
  await page.clock.runFor(ms);
  await settle(page);
  assert.equal((await probes(page)).started - before, count, label);
}

// Moves to `delay - 1`: nothing; then 1 ms more: one probe.
async function expectProbeAfter(page, delay, label) {
  await expectProbes(page, delay - 1, 0, `${label}: nothing before ${delay} ms`);
  await expectProbes(page, 1, 1, `${label}: one probe at ${delay} ms`);
}

test('backoff: 5 s after an offline answer, doubling up to 30 s; 30 s while online', async () => {
  const local = localGateway(null);
  const page = await openWatched({ local });
  assert.equal((await probes(page)).started, 1, 'the start-up probe');
  assert.equal((await shellTexts(page)).badge, OFFLINE_BADGE);

  for (const [index, delay] of [5000, 10000, 20000, 30000, 30000, 30000].entries()) {
    await expectProbeAfter(page, delay, `offline probe ${index + 1}`);
  }
  assert.equal((await shellTexts(page)).hash, '#settings');

  local.target = gw.url;
  await expectProbeAfter(page, 30000, 'the probe that finds the node');
  assert.equal((await shellTexts(page)).badge, ONLINE_BADGE);
  for (const index of [1, 2, 3]) await expectProbeAfter(page, 30000, `online probe ${index}`);

  // Down again: the rhythm starts over at 5 s.
  local.target = null;
  await expectProbeAfter(page, 30000, 'the probe that loses the node');
  assert.equal((await shellTexts(page)).badge, OFFLINE_BADGE);
  await expectProbeAfter(page, 5000, 'first offline probe after the loss');
  await expectProbeAfter(page, 10000, 'second offline probe after the loss');
  assert.equal((await probes(page)).maxInFlight, 1);
});

test('never two probes at once', async (t) => {
  await t.test('a timer that fires while the user\'s probe waits for a slow answer sends nothing', async () => {
    const local = localGateway(null);
    const page = await openWatched({ local, hash: '#settings' });
    await page.clock.runFor(4000);
    local.hold = true;
    await page.click('#probe-local-node-btn');
    await page.waitForFunction(() => window.__probes.started === 2);
    // The background probe was due at 5 s; the user's has been waiting since 4 s.
    await page.clock.runFor(2000);
    assert.deepEqual(await probes(page), { started: 2, ended: 1, inFlight: 1, maxInFlight: 1 });
    local.target = gw.url;
    await local.release();
    await settle(page);
    assert.equal((await shellTexts(page)).badge, ONLINE_BADGE);
    // The user's probe ended at 6 s: the watch goes on from there, at the online pace.
    await expectProbeAfter(page, 30000, 'first background probe after the user\'s');
    assert.equal((await probes(page)).maxInFlight, 1);
  });

  await t.test('the user\'s probe takes over from a background probe still waiting', async () => {
    const local = localGateway(null);
    const page = await openWatched({ local, hash: '#settings' });
    local.hold = true;
    await page.clock.runFor(5000);
    await page.waitForFunction(() => window.__probes.started === 2);
    local.target = gw.url;
    await page.click('#probe-local-node-btn');
    await page.waitForFunction(() => window.__probes.started === 3);
    await local.release();
    await settle(page);
    const counted = await probes(page);
    assert.equal(counted.maxInFlight, 1);
    assert.equal(counted.inFlight, 0);
    assert.equal((await shellTexts(page)).badge, ONLINE_BADGE);
    const toasts = (await toastTexts(page)).map((toast) => toast.text);
    assert.deepEqual(toasts, ['✓ 本地真实节点检测通过，状态在线！']);
  });
});

test('a repeated status redraws nothing, moves nobody and says nothing', async (t) => {
  await t.test('online, typing in the tool console', async () => {
    const page = await openWatched({ local: localGateway(gw.url), hash: '#files' });
    const args = page.locator('#real-arguments');
    await args.fill('{"typed": "by hand"}');
    await args.evaluate((field) => { field.__sameElement = true; });
    await watchForChanges(page);
    await expectProbeAfter(page, 30000, 'online probe');
    assert.deepEqual(await changes(page), [], 'nothing on the page changed');
    assert.equal(await args.inputValue(), '{"typed": "by hand"}');
    assert.equal(await args.evaluate((field) => field.__sameElement === true && document.activeElement === field), true);
    const shell = await shellTexts(page);
    assert.deepEqual([shell.hash, shell.badge, shell.locked], ['#files', ONLINE_BADGE, []]);
    assert.deepEqual(await toastTexts(page), []);
  });

  await t.test('offline, typing in the settings view', async () => {
    const page = await openWatched({ local: localGateway(null), hash: '#settings' });
    const name = page.locator('#new-node-name');
    await name.fill('my half-typed name');
    await page.evaluate(() => {
      document.getElementById('new-node-name').__sameElement = true;
      document.getElementById('settings-local-warning').__sameElement = true;
    });
    await watchForChanges(page);
    await expectProbeAfter(page, 5000, 'offline probe');
    await expectProbeAfter(page, 10000, 'offline probe');
    assert.deepEqual(await changes(page), [], 'nothing on the page changed');
    assert.equal(await name.inputValue(), 'my half-typed name');
    assert.deepEqual(await page.evaluate(() => [
      document.getElementById('new-node-name').__sameElement,
      document.getElementById('settings-local-warning').__sameElement,
      document.activeElement.id,
    ]), [true, true, 'new-node-name']);
    assert.deepEqual(await toastTexts(page), []);
  });
});

test('no probes while the page is hidden; one soon after it shows again', async () => {
  const page = await openWatched({ local: localGateway(gw.url) });
  await page.clock.runFor(10000);
  await page.evaluate(() => window.__setHidden(true));
  await expectProbes(page, 10 * 60_000, 0, 'hidden for ten minutes');
  await page.evaluate(() => window.__setHidden(false));
  await expectProbes(page, 1000, 1, 'within a second of showing again');
  await expectProbeAfter(page, 30000, 'then the online pace again');
});

test('the watch stops when the mode leaves local and starts when it comes back', async () => {
  const local = localGateway(null);
  const page = await openWatched({ local, hash: '#settings' });
  await page.selectOption('#setting-mode-select', 'remote');
  await expectProbes(page, 10 * 60_000, 0, 'remote mode');
  local.target = gw.url;
  await page.selectOption('#setting-mode-select', 'local');
  await settle(page);
  assert.equal((await probes(page)).started, 2, 'the switch to local probes once');
  assert.equal((await shellTexts(page)).badge, ONLINE_BADGE);
  await expectProbeAfter(page, 30000, 'the watch runs again');
});

test('the stand-in stopped and started again relocks and unlocks the same page', async () => {
  const first = await startGateway();
  let second;
  try {
    const local = localGateway(first.url);
    const page = await openWatched({ local, hash: '#home' });
    await page.evaluate(() => { window.__samePage = 'not reloaded'; });
    assert.equal((await shellTexts(page)).badge, ONLINE_BADGE);

    await first.close();
    await expectProbeAfter(page, 30000, 'the probe that finds the stand-in gone');
    const down = await shellTexts(page);
    assert.equal(down.badge, OFFLINE_BADGE);
    assert.equal(down.pill, '本地节点离线 (无可用身份)');
    assert.equal(down.hash, '#settings');
    assert.deepEqual(down.locked, ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools',
      'home', 'chat', 'files', 'apps', 'network', 'forum', 'identity', 'devtools']);
    assert.equal(await page.locator('#settings-local-warning').count(), 1);
    // Moved as the start-up lock moves: without a notice.
    assert.deepEqual(await toastTexts(page), []);

    second = await startGateway();
    local.target = second.url;
    await expectProbeAfter(page, 5000, 'the probe that finds the stand-in back');
    const up = await shellTexts(page);
    assert.equal(up.badge, ONLINE_BADGE);
    assert.deepEqual(up.locked, []);
    assert.equal(up.hash, '#settings', 'nobody is moved when the node comes back');
    assert.equal(await page.locator('#settings-local-warning').count(), 0);
    assert.equal(await page.locator('#local-node-status-badge').textContent(), '本地真实节点在线');

    await page.click('.nav-item[data-tab="files"]');
    assert.equal((await shellTexts(page)).hash, '#files');
    assert.equal(await page.evaluate(() => window.__samePage), 'not reloaded');
    const seen = await second.requests();
    assert.ok(seen.some((request) => request.method === 'GET' && request.path === STATUS_PATH));
  } finally {
    await first.close();
    await second?.close();
  }
});
