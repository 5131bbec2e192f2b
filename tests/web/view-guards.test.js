// What an outside review broke in the views: a token changed while its node is tested, tokens an
// HTTP header cannot carry, an unknown stored mode, and a web storage that refuses writes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { toastTexts } from './support/client-page.js';
import { env, gw as gateway, useClientFixture } from './support/page-fixture.js';
import {
  openSettings, waitForToast, store, nodeBoxByName, nodeBoxes, addNode,
} from './support/settings-page.js';

const GOOD_TOKEN = 'good-token-4f1c';
const OTHER_TOKEN = 'other-token-77aa';
useClientFixture({ tokens: [GOOD_TOKEN] });

const NON_LATIN1 = {
  en: 'Auth Token may only contain Latin-1 characters: it is sent in an HTTP header',
  zh: '鉴权凭证 (Auth Token) 只能包含 Latin-1 字符：它要放在 HTTP 请求头中发送',
};
const NOT_SAVED = {
  en: 'Browser storage is full or refused the write: the change was not saved and has been undone',
  zh: '浏览器存储已满或拒绝写入：更改未保存，已撤销',
};
const SESSION_ONLY = {
  en: 'Browser storage is full or refused the write: the setting holds only until the page is reloaded',
  zh: '浏览器存储已满或拒绝写入：该设置仅在本次页面中有效，重新加载后失效',
};

// From now on every write to the web storage fails as a full store does.
function fillStorage(page) {
  return page.evaluate(() => {
    Storage.prototype.setItem = function setItem() {
      throw new DOMException('The quota has been exceeded.', 'QuotaExceededError');
    };
  });
}

async function clearToasts(page) {
  await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
}

test('a token changed while its node is tested leaves the node unverified', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
  await addNode(page, { name: 'Moving', url: gateway.url, token: GOOD_TOKEN });
  await waitForToast(page, '✓ New node authenticated and ready!');
  const { id } = await nodeBoxByName(page, 'Moving');

  await gateway.setFaults({ delay_ms: 2500, match: 'tools', times: 1 });
  await page.click(`.test-node-btn[data-id="${id}"]`);
  await page.fill(`.node-token-input[data-id="${id}"]`, OTHER_TOKEN);
  await page.click(`.save-token-btn[data-id="${id}"]`);
  await waitForToast(page, '✓ Auth token saved for node');
  // The test's own outcome, whichever it is.
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')]
    .some((toast) => /^(✓ Node auth verified!|✕ Auth failed: )/.test(toast.textContent)));
  await gateway.clearFaults();

  const box = await nodeBoxByName(page, 'Moving');
  assert.equal(box.status, '● 未验证');
  assert.ok((await toastTexts(page)).some((toast) => toast.text === '✕ Auth failed: Auth Token changed during the test; test it again'));
  const stored = JSON.parse((await store(page)).quenra_remote_nodes).find((node) => node.id === id);
  assert.equal(stored.status, 'unverified');
});

test('a token outside Latin-1 is refused where it is typed, in both languages', async (t) => {
  for (const lang of ['en', 'zh']) {
    await t.test(lang, async () => {
      const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: lang } });
      await gateway.clearRequests();
      // The add form: nothing added, nothing sent.
      await addNode(page, { name: 'Wide', url: gateway.url, token: '令牌-abc' });
      await waitForToast(page, `✕ ${NON_LATIN1[lang]}`);
      assert.equal(await nodeBoxByName(page, 'Wide'), undefined);
      assert.equal(await page.inputValue('#new-node-token'), '令牌-abc');

      // The token field of a node: the node keeps its token and its status.
      await addNode(page, { name: 'Narrow', url: gateway.url, token: GOOD_TOKEN });
      await page.waitForFunction(() => document.querySelectorAll('.node-box').length === 2
        && [...document.querySelectorAll('.node-status')].some((status) => /Auth Verified|鉴权通过/.test(status.textContent)));
      const { id, status } = await nodeBoxByName(page, 'Narrow');
      await clearToasts(page);
      await page.fill(`.node-token-input[data-id="${id}"]`, 'clé-€');
      await page.click(`.save-token-btn[data-id="${id}"]`);
      await waitForToast(page, `✕ ${NON_LATIN1[lang]}`);
      assert.equal((await nodeBoxByName(page, 'Narrow')).status, status);
      await page.click(`.test-node-btn[data-id="${id}"]`);
      await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((toast) => toast.textContent.startsWith('✓ ')));
      assert.equal((await gateway.requests()).some((request) => JSON.stringify(request).includes('clé')), false);
    });
  }

  await t.test('the tool console token field', async () => {
    const page = await env.open({ hash: '#home', storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
    await page.fill('#operation-token', 'トークン');
    await page.click('#load-real-tools');
    await page.waitForFunction(() => document.getElementById('real-result').textContent !== '');
    assert.equal(await page.textContent('#real-result'), `操作失败：${NON_LATIN1.en}`);
  });
});

test('an unknown stored mode is shown as the remote mode the client runs in', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'satellite', quenra_lang: 'en' } });
  assert.equal(await page.$eval('#setting-mode-select', (select) => select.value), 'remote');
  assert.match(await page.textContent('#sidebar-node-label'), /^Remote: /);
  assert.equal(await page.textContent('.settings-hint'),
    '💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.');
  // Shown, not rewritten: the store keeps what it holds until the user picks a mode.
  assert.equal((await store(page)).quenra_mode, 'satellite');
});

test('a write the web storage refuses is told, and the page keeps what was stored', async (t) => {
  for (const lang of ['en', 'zh']) {
    await t.test(`adding a node (${lang})`, async () => {
      const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: lang } });
      await fillStorage(page);
      await addNode(page, { name: 'Lost', url: gateway.url, token: GOOD_TOKEN });
      await waitForToast(page, `✕ ${NOT_SAVED[lang]}`);
      assert.deepEqual((await nodeBoxes(page)).map((box) => box.name), ['Quenra Mainnet Gateway (Tokyo)']);
      await page.reload();
      await page.locator('#settings-reset-card').waitFor();
      assert.deepEqual((await nodeBoxes(page)).map((box) => box.name), ['Quenra Mainnet Gateway (Tokyo)']);
    });
  }

  await t.test('a setting holds for the session and says so', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en', quenra_theme: 'dark' } });
    await fillStorage(page);
    await page.click('.theme-btn[data-theme="light"]');
    await waitForToast(page, `ℹ ${SESSION_ONLY.en}`);
    assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), 'light');
    assert.equal((await store(page)).quenra_theme, 'dark');
  });

  await t.test('a message sent in the messenger', async () => {
    const page = await env.open({ hash: '#chat', storage: { quenra_mode: 'remote', quenra_lang: 'en', pellam_logged_in: 'true' } });
    await page.locator('#chat-input').waitFor();
    const before = await page.$$eval('.chat-bubble', (messages) => messages.length);
    await fillStorage(page);
    await page.fill('#chat-input', 'kept only if stored');
    await page.press('#chat-input', 'Enter');
    await waitForToast(page, `✕ ${NOT_SAVED.en}`);
    assert.equal(await page.$$eval('.chat-bubble', (messages) => messages.length), before);
    assert.equal((await page.textContent('#content-container')).includes('kept only if stored'), false);
  });
});
