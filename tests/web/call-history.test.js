// The tool console's call history, through the real page in remote mode against the stand-in:
// outcomes kept newest first with time and duration (on a fake clock), shown again and put back
// into the form, per view for the page session, bounded, and never written to any storage.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsoleView } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const FAIL = '操作失败：';
const EMPTY = '本页会话尚无调用。';
// Argument values that appear nowhere else, to look for in storage.
const RELAY = 'marker-relay-4b1e.example';
const MISSING = 'marker-missing-9c2d';

useConsoleFixture({ tokens: ['history-token-5e7a'] });

async function loadCatalog(page, token = gateway.token) {
  if (token) await page.locator('#operation-token').fill(token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
}

async function outcome(page) {
  const handle = await page.waitForFunction(() => {
    const text = document.getElementById('real-result').textContent;
    return !document.getElementById('run-real-tool').disabled && text ? text : false;
  });
  return handle.jsonValue();
}

async function prepareRun(page, tool, args, confirm) {
  await page.locator('#real-tool').selectOption(tool);
  if (confirm) await page.locator('#real-confirm').check();
  await page.locator('#real-arguments').fill(JSON.stringify(args));
  await page.evaluate(() => { document.getElementById('real-result').textContent = ''; });
}

function historyItems(page) {
  return page.evaluate(() => [...document.querySelectorAll('#call-history li')].map((item) => ({
    time: item.querySelector('time').textContent,
    tool: item.querySelector('.call-history-tool').textContent,
    args: item.querySelector('.call-history-args').textContent,
    outcome: item.querySelector('.call-history-outcome').textContent,
    duration: item.querySelector('.call-history-duration').textContent,
    buttons: [...item.querySelectorAll('button')].map((button) => button.getAttribute('aria-label')),
  })));
}

async function storedEverywhere(page) {
  return page.evaluate(async () => JSON.stringify({
    local: { ...localStorage },
    session: { ...sessionStorage },
    cookie: document.cookie,
    databases: await indexedDB.databases(),
    caches: 'caches' in window ? await caches.keys() : [],
  }));
}

test('calls are kept with their outcome, time and duration; shown again; put back into the form', async (t) => {
  const { context, page, pageErrors } = await openConsoleView(browser, site, gateway, 'network', {
    prepare: (p) => p.clock.install({ time: new Date(2026, 11, 15, 10, 11, 12) }),
  });
  assert.equal(await page.locator('#call-history').textContent(), `本页会话的调用${EMPTY}`);
  await loadCatalog(page);

  // Each call's answer is held until the fake clock has moved on by the given time.
  let gate = null;
  await page.route(`${gateway.url}/api/gateway/tools/call`, async (route) => {
    const response = await route.fetch();
    if (gate) {
      gate.arrived();
      await gate.released;
    }
    await route.fulfill({ response });
  });
  const timedRun = async (ms) => {
    let release;
    const arrived = new Promise((resolve) => { gate = { arrived: resolve, released: new Promise((r) => { release = r; }) }; });
    await page.locator('#run-real-tool').click();
    await arrived;
    await page.clock.runFor(ms);
    release();
    return outcome(page);
  };
  await page.clock.pauseAt(new Date(2026, 11, 15, 10, 20, 30));

  const openArgs = { params: { destination: RELAY, hops: 2 } };
  await prepareRun(page, 'tresk_open_circuit', openArgs, true);
  const opened = await timedRun(1500);
  assert.equal(JSON.parse(opened).result.destination, RELAY);
  await prepareRun(page, 'tresk_close_circuit', { params: { circuit: MISSING } }, true);
  assert.equal(await timedRun(250), `${FAIL}no circuit ${MISSING}`);

  await t.test('newest first, ok and failed with the short text', async () => {
    assert.deepEqual(await historyItems(page), [
      {
        time: '10:20:31', tool: 'tresk_close_circuit', args: JSON.stringify({ params: { circuit: MISSING } }),
        outcome: `失败：no circuit ${MISSING}`, duration: '250 ms',
        buttons: ['显示结果: tresk_close_circuit 10:20:31', '填回表单: tresk_close_circuit 10:20:31'],
      },
      {
        time: '10:20:30', tool: 'tresk_open_circuit', args: JSON.stringify(openArgs), outcome: '成功', duration: '1500 ms',
        buttons: ['显示结果: tresk_open_circuit 10:20:30', '填回表单: tresk_open_circuit 10:20:30'],
      },
    ]);
  });

  await t.test('a call is shown again in the result block', async () => {
    await page.getByRole('button', { name: '显示结果: tresk_open_circuit 10:20:30' }).click();
    assert.equal(await page.locator('#real-result').textContent(), opened);
    await page.getByRole('button', { name: '显示结果: tresk_close_circuit 10:20:31' }).click();
    assert.equal(await page.locator('#real-result').textContent(), `${FAIL}no circuit ${MISSING}`);
  });

  await t.test('a call is put back: tool selected, text and form filled, the box not ticked', async () => {
    assert.equal(await page.locator('#real-confirm').isChecked(), true);
    await page.getByRole('button', { name: '填回表单: tresk_open_circuit 10:20:30' }).click();
    assert.equal(await page.locator('#real-tool').inputValue(), 'tresk_open_circuit');
    assert.equal(await page.locator('#real-confirm').isChecked(), false);
    assert.deepEqual(JSON.parse(await page.locator('#real-arguments').inputValue()), openArgs);
    assert.equal(await page.getByLabel('destination').inputValue(), RELAY);
    assert.equal(await page.getByLabel('hops').inputValue(), '2');
  });

  await t.test('kept per view across redraws, never stored, gone after a reload', async () => {
    await page.clock.resume();
    await page.evaluate(() => { location.hash = '#home'; });
    await page.locator('h2', { hasText: '节点实时总览' }).waitFor();
    assert.equal(await page.locator('#call-history li').count(), 0, 'another view has its own calls');
    await page.evaluate(() => { location.hash = '#network'; });
    await page.locator('h2', { hasText: 'Brakka / Tresk 实时网络能力' }).waitFor();
    assert.equal((await historyItems(page)).length, 2);

    // The catalog is kept in page memory across views: a call put back selects its tool again.
    await page.getByRole('button', { name: '填回表单: tresk_close_circuit 10:20:31' }).click();
    assert.equal(await page.locator('#real-tool').inputValue(), 'tresk_close_circuit');
    assert.deepEqual(JSON.parse(await page.locator('#real-arguments').inputValue()), { params: { circuit: MISSING } });

    // Without a catalog (the token forgotten), a call put back fills the text and says why no tool is selected.
    await page.locator('#console-token-mark .token-forget').click();
    await page.getByRole('button', { name: '填回表单: tresk_close_circuit 10:20:31' }).click();
    assert.deepEqual(JSON.parse(await page.locator('#real-arguments').inputValue()), { params: { circuit: MISSING } });
    assert.equal(await page.locator('#real-result').textContent(), '该工具不在当前列表中，请先连接并刷新工具；参数已填入。');

    const stored = await storedEverywhere(page);
    for (const secret of [RELAY, MISSING, gateway.token]) assert.ok(!stored.includes(secret), `${secret} in ${stored}`);
    await page.reload();
    await page.locator('#load-real-tools').waitFor();
    assert.equal(await page.locator('#call-history').textContent(), `本页会话的调用${EMPTY}`);
  });
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('the history keeps the newest 50 calls', async () => {
  const { context, page } = await openConsoleView(browser, site, gateway, 'network');
  await loadCatalog(page);
  await page.locator('#real-tool').selectOption('tresk_circuits');
  for (let n = 1; n <= 52; n += 1) {
    await page.locator('#real-arguments').fill(JSON.stringify({ params: {}, n }));
    await page.evaluate(() => { document.getElementById('real-result').textContent = ''; });
    await page.locator('#run-real-tool').click();
    await outcome(page);
  }
  const items = await historyItems(page);
  assert.equal(items.length, 50);
  assert.equal(items[0].args, JSON.stringify({ params: {}, n: 52 }));
  assert.equal(items.at(-1).args, JSON.stringify({ params: {}, n: 3 }));
  await context.close();
});
