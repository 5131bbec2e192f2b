// Texts from nodes, gateways, storage, language files and callers are shown literally, never run.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, shellTexts, toastTexts } from './support/client-page.js';
import { unprintableChatTexts } from './support/render-failure.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const EVIL = '<img src=x onerror="window.__pwned=1">';
const EVIL_SCRIPT = '<script>window.__pwned=2</script>';

// No markup became elements: no images, no scripts besides the page's own, nothing ran.
async function assertInert(page) {
  const found = await page.evaluate(() => ({
    images: document.querySelectorAll('img').length,
    scripts: [...document.querySelectorAll('script')].filter((s) => !s.src && !s.textContent.includes('showLoadError') && !s.textContent.includes('window.core')).length,
    pwned: window.__pwned ?? null,
  }));
  assert.deepEqual(found, { images: 0, scripts: 0, pwned: null });
}

test('node names and URLs in the badge and the DID pill', async (t) => {
  const gatewayAnswer = (route) => route.fulfill({ status: 200, contentType: 'application/json', body: '{"tools":[]}' });
  await t.test('a named node that passed its test', async () => {
    const page = await env.openCore({ storage: { quenra_mode: 'remote' }, routes: [['http://127.0.0.1:9/**', gatewayAnswer]] });
    const shown = await page.evaluate(async (name) => {
      const node = window.core.addRemoteNode({ name, url: 'http://127.0.0.1:9', authToken: 'tok' });
      window.core.setActiveRemoteNode(node.id);
      await window.core.verifyRemoteNodeAuth(node.id);
      return [document.getElementById('sidebar-node-label').textContent, document.getElementById('user-did-pill').textContent];
    }, EVIL);
    assert.match(shown[0], /^远程网关: <img src=x onerror="window.__pwned=1"> \(\d+ms\)$/);
    assert.equal(shown[1], 'did:quenra:<im...ed=1">');
    await assertInert(page);
  });
  await t.test('a node named by its URL', async () => {
    const url = `http://127.0.0.1:9/${EVIL_SCRIPT}`;
    const page = await env.openCore({ storage: { quenra_mode: 'remote' }, routes: [['http://127.0.0.1:9/**', gatewayAnswer]] });
    const shown = await page.evaluate(async (address) => {
      const node = window.core.addRemoteNode({ name: '', url: address, authToken: 'tok' });
      window.core.setActiveRemoteNode(node.id);
      await window.core.verifyRemoteNodeAuth(node.id);
      return document.getElementById('sidebar-node-label').textContent;
    }, url);
    assert.match(shown, /^远程网关: http:\/\/127\.0\.0\.1:9\/<script>window\.__pwned=2<\/script> \(\d+ms\)$/);
    await assertInert(page);
  });
});

test('gateway error texts and identities', async (t) => {
  await t.test('a probe error shown in a notice', async () => {
    const page = await env.openCore({
      routes: [],
      local: (route) => route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: EVIL }) }),
    });
    const text = await page.evaluate(async () => {
      const { error } = await window.core.checkLocalNodeHealth();
      window.core.showToast(error, 'error');
      return document.querySelector('#toast-container .toast').textContent;
    });
    assert.equal(text, `✕ ${EVIL}`);
    await assertInert(page);
  });
  await t.test('a node identity in the DID pill', async () => {
    const identity = `did:quenra:${EVIL}`;
    const page = await env.open({ local: (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ identity }) }) });
    assert.equal((await shellTexts(page)).pill, `${identity.slice(0, 14)}...${identity.slice(-6)}`);
    await assertInert(page);
  });
  await t.test('a stored DID', async () => {
    const page = await env.open({ storage: { quenra_mode: 'remote', quenra_did: EVIL_SCRIPT }, permissions: ['clipboard-read', 'clipboard-write'] });
    assert.equal((await shellTexts(page)).pill, '<script>window...cript>');
    await page.evaluate(() => Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => undefined, configurable: true }));
    await page.click('#user-did-pill');
    assert.deepEqual((await toastTexts(page)).map((toast) => toast.text), [`ℹ ${EVIL_SCRIPT}`]);
    await assertInert(page);
  });
});

test('notices, dialogs, language texts and render errors', async (t) => {
  await t.test('notice messages, dialog titles and texts', async () => {
    const page = await env.openCore();
    const shown = await page.evaluate(async ([a, b]) => {
      await window.core.initI18n();
      window.core.showToast(a, 'warning');
      window.core.showConfirm(a, b);
      const confirm = [document.getElementById('modal-title').textContent, document.getElementById('modal-body').textContent];
      window.core.showJsonModal(b, { html: a });
      const json = [document.getElementById('modal-title').textContent, document.querySelector('#modal-body pre').textContent];
      return { toast: document.querySelector('.toast').textContent, confirm, json };
    }, [EVIL, EVIL_SCRIPT]);
    assert.deepEqual(shown, {
      toast: `ℹ ${EVIL}`,
      confirm: [EVIL, EVIL_SCRIPT],
      json: [EVIL_SCRIPT, JSON.stringify({ html: EVIL }, null, 2)],
    });
    await assertInert(page);
  });
  await t.test('navigation labels and titles from a language file', async () => {
    const page = await env.open({
      storage: { quenra_mode: 'remote', quenra_lang: 'en' },
      routes: [['**/i18n/en.json', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ nav: { home: EVIL }, app: { title: EVIL_SCRIPT } }) })]],
    });
    const shell = await shellTexts(page);
    assert.equal(shell.titleLine, EVIL);
    assert.equal(shell.title, `${EVIL} - ${EVIL_SCRIPT}`);
    assert.equal(await page.textContent('.nav-item[data-tab="home"] .nav-label'), EVIL);
    await assertInert(page);
  });
  await t.test('the message of a render error', async () => {
    const page = await env.open({
      storage: { quenra_mode: 'remote' },
      hash: '#chat',
      routes: [['**/i18n/zh.json', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({ chat: unprintableChatTexts(), nav: { chat: EVIL } }) })]],
    });
    assert.equal(await page.textContent('.view-error-card strong'), 'chat');
    assert.equal((await shellTexts(page)).titleLine, EVIL);
    await assertInert(page);
  });
});
