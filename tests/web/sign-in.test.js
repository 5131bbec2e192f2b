// One sign-in for the window, through the real page in remote mode against the stand-in: a token
// given once (Enter in the field) holds across views, redraws and theme switches; the catalogue,
// each console's chosen tool and its arguments come back from page memory; the top bar and every
// console say that a token is held and forget it on request; a refused token is told in the
// client's language and leaves the console usable.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsoleView, sentRequests } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const FAIL = '操作失败：';
const TOOLS_PATH = '/api/gateway/tools';
const WRONG_TOKEN = 'not-the-token-77';

let catalog;

useConsoleFixture(undefined, async () => {
  const response = await fetch(`${gateway.url}${TOOLS_PATH}`, { headers: { 'X-Quenra-Auth': gateway.token } });
  catalog = await response.json();
});

async function catalogueRequests() {
  return (await sentRequests(gateway)).filter((record) => record.path === TOOLS_PATH).length;
}

async function show(page, view) {
  await page.evaluate((name) => { location.hash = `#${name}`; }, view);
  await page.locator('#load-real-tools').waitFor();
  await page.waitForFunction((name) => location.hash === `#${name}`, view);
}

async function signInWithEnter(page, token = gateway.token) {
  await page.locator('#operation-token').fill(token);
  await page.locator('#operation-token').press('Enter');
}

function marks(page) {
  return page.evaluate(() => {
    const top = document.getElementById('token-status');
    const inConsole = document.getElementById('console-token-mark');
    return {
      top: top.hidden ? null : top.querySelector('.token-mark-text').textContent,
      topForget: !top.hidden && !top.querySelector('.token-forget').hidden,
      console: inConsole?.querySelector('.token-mark-text').textContent ?? null,
      consoleForget: Boolean(inConsole) && !inConsole.querySelector('.token-forget').hidden,
    };
  });
}

test('a token given once holds across views, redraws and theme switches', async () => {
  const { context, page, pageErrors } = await open('devtools');
  assert.deepEqual(await marks(page), {
    top: null, topForget: false, console: '尚未持有访问凭证：在上方输入后按回车', consoleForget: false,
  });
  await gateway.clearRequests();
  await signInWithEnter(page);
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  assert.equal(await page.locator('#operation-token').inputValue(), '');
  assert.deepEqual(await marks(page), {
    top: '本窗口已持有访问凭证', topForget: true, console: '本窗口已持有访问凭证', consoleForget: true,
  });

  const kept = catalog.tools.map((tool) => tool.name).filter((name) => ['vitrel_', 'ulvar_', 'mirex_', 'kr9_', 'quenra_'].some((p) => name.startsWith(p)));
  const chosen = kept[kept.length - 1];
  await page.locator('#real-tool').selectOption(chosen);
  const args = '{"params": {"marker": "sign-in-7f3a"}}';
  await page.locator('#real-arguments').fill(args);

  // Another console shows the same catalogue at once, from memory, with its own view's tools.
  await show(page, 'files');
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  const files = catalog.tools.map((tool) => tool.name).filter((name) => name.startsWith('keldfs_') || name.startsWith('holm_'));
  assert.deepEqual(await page.locator('#real-tool option').allTextContents(), files);
  assert.equal((await marks(page)).console, '本窗口已持有访问凭证');

  // Back, and through a theme switch: the chosen tool and its arguments are as they were left.
  for (const step of [() => show(page, 'devtools'), () => page.locator('#quick-theme-btn').click()]) {
    await step();
    await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
    assert.equal(await page.locator('#real-tool').inputValue(), chosen);
    assert.equal(await page.locator('#real-arguments').inputValue(), args);
    assert.equal(await page.locator('#real-schema').textContent(),
      JSON.stringify(catalog.tools.find((tool) => tool.name === chosen).inputSchema, null, 2));
  }
  assert.equal(await catalogueRequests(), 1, 'views and redraws reuse the catalogue in memory');

  // Refreshed on demand: one more request, the choice kept.
  await Promise.all([
    page.waitForResponse((response) => response.url().endsWith(TOOLS_PATH) && response.request().method() === 'GET'),
    page.locator('#load-real-tools').click(),
  ]);
  assert.equal(await catalogueRequests(), 2);
  assert.equal(await page.locator('#real-tool').inputValue(), chosen);

  const stores = await page.evaluate(() => JSON.stringify({ local: { ...localStorage }, session: { ...sessionStorage } }));
  assert.ok(!stores.includes(gateway.token), 'the token is kept in memory only');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a console opened while a token is held loads its tools at once', async () => {
  const { context, page } = await open('forum');
  // The token is taken, but the catalogue does not come: nothing is remembered.
  await gateway.setFaults({ status: 500, error: 'busy', match: TOOLS_PATH });
  await signInWithEnter(page);
  await page.locator('#real-result').filter({ hasText: `${FAIL}busy` }).waitFor();
  await gateway.clearFaults();
  await gateway.clearRequests();
  await show(page, 'network');
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  assert.equal(await catalogueRequests(), 1);
  await context.close();
});

test('forgetting the token, from the top bar or a console', async (t) => {
  for (const where of ['#token-status', '#console-token-mark']) {
    await t.test(where, async () => {
      const { context, page } = await open('identity');
      await signInWithEnter(page);
      await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
      await page.locator(`${where} .token-forget`).click();
      await page.locator('#token-status').waitFor({ state: 'hidden' });
      assert.equal((await marks(page)).console, '尚未持有访问凭证：在上方输入后按回车');
      // Without the token the page asks for one again: the catalogue is not shown from memory.
      await show(page, 'devtools');
      assert.deepEqual(await page.locator('#real-tool option').allTextContents(), []);
      await page.locator('#load-real-tools').click();
      await page.locator('#real-result').filter({ hasText: FAIL }).waitFor();
      assert.equal(await page.locator('#real-result').textContent(),
        `${FAIL}使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。`);
      await context.close();
    });
  }
});

test('a refused token is told in the client language; the console stays usable', async (t) => {
  const cases = [
    { lang: 'zh', text: `${FAIL}节点拒绝了该访问凭证 (HTTP 403：access token refused)。请检查后重新输入；本窗口已不再持有它。` },
    { lang: 'en', text: `${FAIL}The node refused this token (HTTP 403: access token refused). Check it and enter it again; the window no longer holds it.` },
  ];
  for (const c of cases) {
    await t.test(c.lang, async () => {
      const { context, page } = await open('network', { lang: c.lang });
      await signInWithEnter(page);
      await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
      const tools = await page.locator('#real-tool option').allTextContents();
      await signInWithEnter(page, WRONG_TOKEN);
      await page.locator('#real-result').filter({ hasText: FAIL }).waitFor();
      assert.equal(await page.locator('#real-result').textContent(), c.text);
      // The refused token stays in the field to be corrected, and is no longer held.
      assert.equal(await page.locator('#operation-token').inputValue(), WRONG_TOKEN);
      assert.equal((await marks(page)).top, null);
      assert.deepEqual(await page.locator('#real-tool option').allTextContents(), tools);
      await signInWithEnter(page);
      await page.locator('#token-status').waitFor();
      assert.equal(await page.locator('#operation-token').inputValue(), '');
      await context.close();
    });
  }
});

async function open(view, options) {
  return openConsoleView(browser, site, gateway, view, options);
}

test('the texts the page adds follow the client language; the console\'s own stay Chinese', async (t) => {
  const cases = [
    { lang: 'en', mark: 'No token held: enter it above and press Enter', placeholder: 'e.g. 3f9c…e1 (the token issued by the node)' },
    { lang: 'zh', mark: '尚未持有访问凭证：在上方输入后按回车', placeholder: '例如 3f9c…e1（节点签发的访问凭证）' },
  ];
  for (const c of cases) {
    await t.test(c.lang, async () => {
      const { context, page } = await open('apps', { lang: c.lang });
      assert.equal((await marks(page)).console, c.mark);
      assert.equal(await page.locator('#load-real-tools').textContent(), '连接并刷新工具');
      await page.evaluate(() => { location.hash = '#settings'; });
      await page.locator('#new-node-token').waitFor();
      assert.equal(await page.locator('#new-node-token').getAttribute('placeholder'), c.placeholder);
      await context.close();
    });
  }
});
