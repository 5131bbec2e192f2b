// Text contrast in every theme: each view, and the states that colour text differently (node
// statuses, local node states, the messenger's screens, notices of each kind, the dialog, the
// narrow bottom bar, hovered controls), measured in Chromium against WCAG AA (4.5:1, large 3:1).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, LOCAL_GATEWAY } from './support/client-page.js';
import { textContrastFailures } from './support/contrast.js';

const THEMES = ['dark', 'light', 'contrast'];
const ROUTES = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];
const LAB_URL = 'http://127.0.0.2:9';
const LAB_ID = 'node-lab';
const NODES = [
  { id: 'node-official-tokyo', name: 'Quenra Mainnet Gateway (Tokyo)', url: 'https://app.quenra.network', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null },
  { id: LAB_ID, name: 'Lab Gateway', url: LAB_URL, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null },
];
const REMOTE = { quenra_mode: 'remote', quenra_remote_nodes: JSON.stringify(NODES) };
const LAB_ACTIVE = { ...REMOTE, quenra_active_node_id: LAB_ID };
const CORS = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'GET, POST, OPTIONS' };
const TOOLS = {
  tools: [{
    name: 'quenra_echo',
    description: 'Echo',
    annotations: { readOnlyHint: true, destructiveHint: false },
    inputSchema: {
      type: 'object',
      required: ['text'],
      properties: {
        text: { type: 'string', description: 'What to echo' },
        count: { type: 'integer', minimum: 1, description: 'How often' },
        nested: { type: 'object', properties: { flag: { type: 'boolean' } } },
      },
    },
  }],
  count: 1,
};

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

// The lab node: `mode` decides how it answers (ok, refuse, error, down).
function labGateway(state) {
  return [`${LAB_URL}/**`, (route) => {
    const request = route.request();
    if (state.mode === 'down') return route.abort('connectionrefused');
    if (request.method() === 'OPTIONS') return route.fulfill({ status: 204, headers: CORS });
    if (state.mode === 'refuse') return route.fulfill({ status: 401, headers: CORS, contentType: 'application/json', body: '{"error":"unauthorized"}' });
    if (state.mode === 'error') return route.fulfill({ status: 500, headers: CORS, contentType: 'application/json', body: '{"error":"boom"}' });
    const path = new URL(request.url()).pathname;
    if (path === '/api/gateway/tools') return route.fulfill({ headers: CORS, contentType: 'application/json', body: JSON.stringify(TOOLS) });
    if (path === '/api/gateway/tools/call') {
      const result = { content: [{ type: 'text', text: '{"echo":"hi"}' }], structuredContent: { echo: 'hi' } };
      return route.fulfill({ headers: CORS, contentType: 'application/json', body: JSON.stringify({ jsonrpc: '2.0', result }) });
    }
    return route.fulfill({ headers: CORS, contentType: 'application/json', body: '{"status":"ok","network":"quenra-lab"}' });
  }];
}

// The local gateway answering its status probe.
const LOCAL_ONLINE = (route) => route.fulfill({ headers: CORS, contentType: 'application/json', body: '{"status":"ok","network":"quenra-main"}' });

async function open(theme, { storage = REMOTE, hash = '', local = 'down', lab = { mode: 'ok' }, width = 1280, locale } = {}) {
  const page = await env.open({ storage: { ...storage, quenra_theme: theme }, hash, local, locale, routes: [labGateway(lab)] });
  await page.setViewportSize({ width, height: 900 });
  // Colours are read at rest: no notice fading in, no hover colour half-way.
  await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
  return page;
}

async function show(page, route) {
  await page.evaluate((name) => { window.location.hash = `#${name}`; }, route);
  await page.waitForFunction((name) => window.location.hash === `#${name}`
    && document.getElementById('content-container').childElementCount > 0
    && !document.getElementById('app-loading-placeholder'), route);
}

function toastShown(page, kind) {
  return page.locator(`#toast-container .toast.${kind}`).first().waitFor();
}

async function testLabNode(page, kind) {
  await page.click(`.test-node-btn[data-id="${LAB_ID}"]`);
  await toastShown(page, kind);
}

async function saveLabToken(page) {
  await page.fill(`.node-token-input[data-id="${LAB_ID}"]`, 'lab-token');
  await page.click(`.save-token-btn[data-id="${LAB_ID}"]`);
  await page.locator(`.node-token-input[data-id="${LAB_ID}"]`).waitFor();
}

function report(failures) {
  return failures.map((f) => `${f.selector} "${f.text}" ${f.ratio}:1 < ${f.required}:1 (${f.color} on ${f.background})`).join('\n');
}

async function expectReadable(t, page, name) {
  await t.test(name, async () => {
    const failures = await page.evaluate(textContrastFailures);
    assert.equal(failures.length, 0, `${failures.length} texts below AA:\n${report(failures)}`);
  });
}

// Hovered controls: the colour a pointer gives them must read as well.
async function expectHoverReadable(t, page, name, selectors) {
  await t.test(name, async () => {
    const failures = [];
    for (const selector of selectors) {
      const target = page.locator(selector).first();
      if (!(await target.isVisible())) continue;
      await target.hover();
      const found = await target.evaluate(textContrastFailures);
      failures.push(...found.map((f) => ({ ...f, selector: `${f.selector} (hovering ${selector})` })));
    }
    await page.mouse.move(0, 0);
    assert.equal(failures.length, 0, `${failures.length} texts below AA:\n${report(failures)}`);
  });
}

for (const theme of THEMES) {
  test(`every text reads in the ${theme} theme`, async (t) => {
    await t.test('each view, wide and narrow', async (t) => {
      const page = await open(theme, { storage: LAB_ACTIVE });
      for (const route of ROUTES) {
        await show(page, route);
        await expectReadable(t, page, route);
      }
      await page.setViewportSize({ width: 375, height: 812 });
      for (const route of ['home', 'chat', 'settings']) {
        await show(page, route);
        await expectReadable(t, page, `${route} at 375px with the bottom bar`);
      }
      await show(page, 'settings');
      await page.setViewportSize({ width: 1280, height: 900 });
      await expectHoverReadable(t, page, 'hovered controls', [
        '.nav-item:not(.active)', '#quick-lang-btn', '#user-did-pill', '.btn-secondary', '.btn-primary', '.btn-danger',
      ]);
      await page.context().close();
    });

    await t.test('a tool console with a catalog, a form, a result and its history', async (t) => {
      const lab = { mode: 'ok' };
      const page = await open(theme, { storage: LAB_ACTIVE, hash: '#devtools', lab });
      await page.fill('#operation-token', 'lab-token');
      await page.click('#load-real-tools');
      await page.locator('#real-tool option').first().waitFor({ state: 'attached' });
      await page.fill('#real-arguments', '{"text":"hi"}');
      await page.dispatchEvent('#real-arguments', 'input');
      await page.click('#run-real-tool');
      await page.locator('.call-history-item').first().waitFor();
      lab.mode = 'error';
      await page.click('#run-real-tool');
      await page.locator('.call-history-item.call-failed').first().waitFor();
      // A field that breaks the form's rules shows its error.
      const count = page.locator('.schema-form input[type="number"]').first();
      if (await count.count()) { await count.fill('0'); await count.blur(); }
      await expectReadable(t, page, 'loaded console');
      await expectHoverReadable(t, page, 'hovered console controls', ['.call-history-item .btn', '#load-real-tools']);
      // The sign-in marks with a token held, and the whole catalogue open.
      await page.locator('#token-status').waitFor();
      await page.click('#open-catalogue');
      await page.locator('#catalogue-list li').first().waitFor();
      await expectReadable(t, page, 'token held, catalogue open');
      await expectHoverReadable(t, page, 'hovered catalogue entry', ['.catalogue-choose', '#token-status .token-forget']);
      await page.context().close();
    });

    await t.test('remote nodes in each status', async (t) => {
      const lab = { mode: 'ok' };
      const page = await open(theme, { storage: REMOTE, hash: '#settings', lab });
      await page.locator('#settings-remote-card').waitFor();
      await testLabNode(page, 'error');
      await expectReadable(t, page, 'unauthenticated (no token), with an error notice');
      await saveLabToken(page);
      await testLabNode(page, 'success');
      await expectReadable(t, page, 'online, with a success notice');
      lab.mode = 'refuse';
      await testLabNode(page, 'error');
      await expectReadable(t, page, 'auth failed');
      lab.mode = 'down';
      await testLabNode(page, 'error');
      await expectReadable(t, page, 'offline');
      lab.mode = 'error';
      await testLabNode(page, 'error');
      await expectReadable(t, page, 'error');
      await page.click(`.activate-node-btn[data-id="${LAB_ID}"]`);
      await expectReadable(t, page, 'the lab node active');
      await page.click('#add-node-btn');
      await toastShown(page, 'error');
      await page.click('.theme-btn[data-theme="dark"]');
      await toastShown(page, 'info');
      await expectReadable(t, page, 'info notice');
      await page.click(`.delete-node-btn[data-id="${LAB_ID}"]`).catch(() => {});
      await page.locator('#modal-overlay').waitFor({ state: 'visible' }).catch(() => {});
      await expectReadable(t, page, 'confirmation dialog');
      await page.context().close();
    });

    await t.test('the local node in each state', async (t) => {
      const offline = await open(theme, { storage: { quenra_mode: 'local' }, local: 'down' });
      await offline.locator('#settings-local-warning').waitFor();
      await offline.click('.nav-item[data-tab="home"]');
      await toastShown(offline, 'warning');
      await expectReadable(t, offline, 'offline: warning banner, locked navigation, notice, a warning notice');
      await offline.context().close();
      const checking = await open(theme, { storage: { quenra_mode: 'local' }, hash: '#settings', local: 'hang' });
      await checking.locator('#settings-local-card').waitFor();
      await expectReadable(t, checking, 'checking');
      await checking.context().close();
      const online = await open(theme, { storage: { quenra_mode: 'local' }, hash: '#settings', local: LOCAL_ONLINE });
      await online.locator('#local-node-ok').waitFor();
      await expectReadable(t, online, 'online');
      await show(online, 'home');
      await online.locator('#glance-rtt svg').waitFor();
      await expectReadable(t, online, 'online: the node at a glance');
      await online.context().close();
    });

    await t.test('component rows online and offline through a native bridge', async (t) => {
      const context = await env.newContext({ storage: { ...REMOTE, quenra_theme: theme } });
      await context.addInitScript(() => {
        // Vitrel's unit runs (its state line shows it all), the others are stopped.
        const running = { active_state: 'active', sub_state: 'running', since: '2026-12-15T15:46:27.000Z', main_pid: 4242, memory_bytes: 18874368 };
        const stopped = { active_state: 'inactive', sub_state: 'dead', since: null, main_pid: null, memory_bytes: null };
        window.__QUENRA__ = { invoke: async (command, args) => (command === 'component_details'
          ? { name: args.name, unit: `${args.name}.service`, ...(args.name === 'vitrel' ? running : stopped) }
          : { name: args.name, status: 'active', port: 1, message: 'started' }) };
      });
      const page = await env.open({ context, hash: '#settings' });
      await page.addStyleTag({ content: '*, *::before, *::after { transition: none !important; animation: none !important; }' });
      await page.click('.toggle-comp-btn[data-key="vitrel"]');
      await page.locator('.toggle-comp-btn.btn-danger[data-key="vitrel"]').waitFor();
      await page.locator('.component-row[data-key="tresk"] .component-details').waitFor();
      await expectReadable(t, page, 'one online, the others offline');
      await show(page, 'home');
      await page.locator('#glance-components li').first().waitFor();
      await expectReadable(t, page, 'the components at a glance');
      await context.close();
    });

    await t.test('the messenger screens', async (t) => {
      const page = await open(theme, { hash: '#chat' });
      await page.locator('.pellam-classic-root').waitFor();
      await page.fill('#chat-username', 'reader');
      await page.fill('#chat-passphrase', 'passphrase');
      await expectReadable(t, page, 'classic sign-in');
      await page.click('#chat-login-btn');
      await page.fill('#chat-input', 'a message of mine');
      await page.click('#chat-send-btn');
      await page.click('#chat-admin-btn');
      await page.click('#voice-record-btn');
      await expectReadable(t, page, 'classic room: drawer open, recording, a success notice');
      await page.click('#toggle-minimalist');
      await page.locator('.chat-bubble.bubble-mine').first().waitFor();
      await expectReadable(t, page, 'minimalist room');
      await page.click('#chat-logout-btn');
      await page.locator('.login-minimalist').waitFor();
      await expectReadable(t, page, 'minimalist sign-in');
      await page.context().close();
    });
  });
}
