// The whole catalogue, opened from any tool console in remote mode against the stand-in: every
// tool with its description and a read/write mark, a search over names and descriptions that each
// view keeps for itself, and a chosen tool opening in the console even where the view's name rule
// leaves it out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsoleView, standinCatalog } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

let catalog;

useConsoleFixture(undefined, async () => {
  catalog = await standinCatalog(gateway);
});

async function openSignedIn(view, options) {
  const opened = await openConsoleView(browser, site, gateway, view, options);
  await opened.page.locator('#operation-token').fill(gateway.token);
  await opened.page.locator('#operation-token').press('Enter');
  await opened.page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  return opened;
}

function listed(page) {
  return page.$$eval('#catalogue-list li', (items) => items.map((item) => ({
    name: item.querySelector('.catalogue-choose').textContent,
    description: item.querySelector('.catalogue-description')?.textContent ?? '',
    mark: item.querySelector('.tool-mark').textContent,
  })));
}

async function show(page, view) {
  await page.evaluate((name) => { location.hash = `#${name}`; }, view);
  await page.waitForFunction((name) => location.hash === `#${name}`, view);
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
}

test('every tool with its description and whether it writes, in both languages', async (t) => {
  const marks = { zh: ['写入', '只读'], en: ['Writes', 'Reads'] };
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const { context, page } = await openSignedIn('home', { lang });
      await page.locator('#open-catalogue').click();
      const [writes, reads] = marks[lang];
      assert.deepEqual(await listed(page), catalog.tools.map((tool) => ({
        name: tool.name,
        description: tool.description ?? '',
        mark: !tool.annotations || tool.annotations.destructiveHint === true ? writes : reads,
      })));
      assert.ok(catalog.tools.some((tool) => tool.annotations?.destructiveHint === true));
      assert.ok(catalog.tools.some((tool) => tool.annotations?.destructiveHint === false));
      await context.close();
    });
  }
});

test('search by words of the name or the description, kept per view', async () => {
  const { context, page } = await openSignedIn('files');
  await page.locator('#open-catalogue').click();
  const byWords = (words) => catalog.tools
    .filter((tool) => words.every((word) => `${tool.name}\n${tool.description ?? ''}`.toLowerCase().includes(word)))
    .map((tool) => tool.name);
  const described = catalog.tools.find((tool) => (tool.description ?? '').split(/\s+/).length > 2);
  const word = described.description.split(/\s+/).find((part) => part.length > 4).toLowerCase();
  for (const search of ['OBJECT', 'object chunk', word, 'no-such-tool-anywhere']) {
    await page.locator('#catalogue-search').fill(search);
    const expected = byWords(search.toLowerCase().split(/\s+/));
    assert.deepEqual((await listed(page)).map((item) => item.name), expected, search);
    assert.equal(await page.locator('#catalogue-summary').textContent(), `共 ${catalog.tools.length} 个工具，匹配 ${expected.length} 个`);
  }
  await page.locator('#catalogue-search').fill('chunk');
  await show(page, 'devtools');
  await page.locator('#open-catalogue').click();
  assert.equal(await page.locator('#catalogue-search').inputValue(), '');
  await show(page, 'files');
  assert.equal(await page.locator('#catalogue-search').inputValue(), 'chunk');
  await context.close();
});

test('a tool chosen in the catalogue opens in the console, even outside the view\'s rule', async () => {
  const { context, page } = await openSignedIn('files');
  const outside = catalog.tools.find((tool) => !tool.name.startsWith('keldfs_') && !tool.name.startsWith('holm_'));
  const kept = await page.locator('#real-tool option').allTextContents();
  await page.locator('#open-catalogue').click();
  await page.locator('#catalogue-search').fill(outside.name);
  await page.locator(`#catalogue-list li[data-tool="${outside.name}"] .catalogue-choose`).click();
  assert.equal(await page.locator('#real-tool').inputValue(), outside.name);
  assert.deepEqual(await page.locator('#real-tool option').allTextContents(), [...kept, outside.name]);
  assert.equal(await page.locator('#real-schema').textContent(), JSON.stringify(outside.inputSchema, null, 2));
  assert.equal(await page.locator('#tool-catalogue').count(), 0, 'the catalogue closes on a choice');
  // The count line still counts the view's own tools.
  assert.match(await page.locator('#tool-count').textContent(), new RegExp(`本页 ${kept.length} 个$`));
  await context.close();
});

test('tool names and descriptions from the gateway go in as text', async () => {
  const hostile = '<img src=x onerror="window.__catalogueInjected=1">';
  const { context, page } = await openConsoleView(browser, site, gateway, 'devtools', {
    prepare: (p) => p.route(`${gateway.url}/api/gateway/tools`, (route) => {
      if (route.request().method() === 'OPTIONS') return route.continue();
      return route.fulfill({
        headers: { 'Access-Control-Allow-Origin': '*' },
        contentType: 'application/json',
        body: JSON.stringify({ tools: [{ name: `quenra_${hostile}`, description: hostile, inputSchema: { type: 'object' } }], count: 1 }),
      });
    }),
  });
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#operation-token').press('Enter');
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  await page.locator('#open-catalogue').click();
  const [item] = await listed(page);
  assert.deepEqual(item, { name: `quenra_${hostile}`, description: hostile, mark: '写入' });
  assert.equal(await page.locator('#catalogue-list img').count(), 0);
  assert.equal(await page.evaluate(() => window.__catalogueInjected), undefined);
  await context.close();
});
