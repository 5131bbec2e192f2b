// Notices, the confirmation dialog and the JSON view, in the real page frame.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, toastTexts, CORE_MODULES_SCRIPT } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const START = new Date('2026-01-01T00:00:00Z').getTime();

// The client page, plus the core's modules as window.core to call the dialog operations.
async function openWithCore(options = {}) {
  const page = await env.open({ storage: { quenra_mode: 'remote' }, ...options });
  await page.addScriptTag({ type: 'module', content: CORE_MODULES_SCRIPT });
  await page.waitForFunction(() => window.core !== undefined);
  await page.evaluate(() => window.core.initI18n());
  return page;
}

const overlayShown = (page) => page.$eval('#modal-overlay', (overlay) => getComputedStyle(overlay).display !== 'none');

test('notices stack oldest on top and each leaves 3.75 s after it came', async () => {
  const page = await openWithCore({ clock: { time: START, paused: true } });
  await page.evaluate(() => window.core.showToast('first', 'success'));
  await page.clock.runFor(1000);
  await page.evaluate(() => window.core.showToast('second', 'error'));
  await page.clock.runFor(1000);
  await page.evaluate(() => { window.core.showToast('third', 'warning'); window.core.showToast('fourth'); });

  assert.deepEqual(await toastTexts(page), [
    { type: 'toast success', text: '✓ first' },
    { type: 'toast error', text: '✕ second' },
    { type: 'toast warning', text: 'ℹ third' },
    { type: 'toast info', text: 'ℹ fourth' },
  ]);
  const tops = await page.$$eval('#toast-container .toast', (toasts) => toasts.map((toast) => toast.getBoundingClientRect().top));
  assert.deepEqual([...tops].sort((a, b) => a - b), tops);
  const borders = await page.$$eval('#toast-container .toast', (toasts) => toasts.map((toast) => getComputedStyle(toast).borderLeftColor));
  assert.deepEqual(borders, ['rgb(16, 185, 129)', 'rgb(239, 68, 68)', 'rgb(245, 158, 11)', 'rgb(56, 189, 248)']);

  const texts = async () => (await toastTexts(page)).map((toast) => toast.text.slice(2));
  const opacityOfFirst = () => page.$eval('#toast-container .toast', (toast) => toast.style.opacity);
  await page.clock.runFor(1499); // first toast is 3499 ms old
  assert.deepEqual(await texts(), ['first', 'second', 'third', 'fourth']);
  assert.equal(await opacityOfFirst(), '');
  await page.clock.runFor(1); // 3500 ms: fading
  assert.equal(await opacityOfFirst(), '0');
  await page.clock.runFor(249);
  assert.deepEqual(await texts(), ['first', 'second', 'third', 'fourth']);
  await page.clock.runFor(1); // 3750 ms
  assert.deepEqual(await texts(), ['second', 'third', 'fourth']);
  await page.clock.runFor(1000);
  assert.deepEqual(await texts(), ['third', 'fourth']);
  await page.clock.runFor(1000);
  assert.deepEqual(await texts(), []);
});

test('a page without a notice area drops notices', async () => {
  const page = await openWithCore();
  const count = await page.evaluate(() => {
    document.getElementById('toast-container').remove();
    window.core.showToast('lost', 'error');
    return document.querySelectorAll('.toast').length;
  });
  assert.equal(count, 0);
});

test('confirmation answers by its buttons; Escape hides it unanswered', async (t) => {
  const page = await openWithCore();
  const ask = (id) => page.evaluate((key) => {
    window.answers = window.answers || {};
    window.core.showConfirm('删除节点', `确定删除 ${key}?`).then((answer) => { window.answers[key] = answer; });
  }, id);
  const answers = () => page.evaluate(() => window.answers);

  await t.test('confirm', async () => {
    await ask('a');
    assert.equal(await overlayShown(page), true);
    assert.equal(await page.textContent('#modal-title'), '删除节点');
    assert.equal(await page.textContent('#modal-body'), '确定删除 a?');
    assert.deepEqual(await page.$$eval('#modal-footer button', (buttons) => buttons.map((b) => [b.id, b.textContent, b.className])), [
      ['modal-cancel', '取消', 'btn btn-secondary'],
      ['modal-ok', '确认', 'btn btn-primary'],
    ]);
    await page.click('#modal-ok');
    await page.waitForFunction(() => window.answers.a !== undefined);
    assert.deepEqual(await answers(), { a: true });
    assert.equal(await overlayShown(page), false);
  });

  await t.test('cancel', async () => {
    await ask('b');
    await page.click('#modal-cancel');
    await page.waitForFunction(() => window.answers.b !== undefined);
    assert.equal((await answers()).b, false);
    assert.equal(await overlayShown(page), false);
  });

  await t.test('escape', async () => {
    await ask('c');
    await page.keyboard.press('Escape');
    assert.equal(await overlayShown(page), false);
    // A later dialog settles while the escaped one never does.
    await ask('d');
    await page.click('#modal-ok');
    await page.waitForFunction(() => window.answers.d !== undefined);
    assert.deepEqual(await answers(), { a: true, b: false, d: true });
  });

  await t.test('clicking the dimmed area does nothing', async () => {
    await ask('e');
    await page.mouse.click(5, 5);
    assert.equal(await overlayShown(page), true);
    await page.click('#modal-cancel');
    await page.waitForFunction(() => window.answers.e !== undefined);
  });
});

test('the JSON view shows a string unchanged and a record indented, copies and closes', async (t) => {
  const page = await openWithCore({ permissions: ['clipboard-read', 'clipboard-write'] });
  const cases = [
    { name: 'string', data: 'already "text"\n  kept', shown: 'already "text"\n  kept' },
    { name: 'record', data: { ok: true, list: [1, 'two'], nested: { a: null } }, shown: JSON.stringify({ ok: true, list: [1, 'two'], nested: { a: null } }, null, 2) },
    { name: 'number', data: 42, shown: '42' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate((data) => window.core.showJsonModal('原始数据', data), c.data);
      assert.equal(await overlayShown(page), true);
      assert.equal(await page.textContent('#modal-title'), '原始数据');
      assert.equal(await page.$eval('#modal-body pre', (pre) => pre.textContent), c.shown);
      assert.deepEqual(await page.$$eval('#modal-footer button', (buttons) => buttons.map((b) => [b.id, b.textContent])), [
        ['modal-copy', '复制'],
        ['modal-close', '关闭'],
      ]);
      await page.click('#modal-copy');
      assert.equal(await overlayShown(page), true);
      assert.equal(await page.evaluate(() => navigator.clipboard.readText()), c.shown);
      assert.equal((await toastTexts(page)).at(-1).text, '✓ 已复制到剪贴板');
      await page.click('#modal-close');
      assert.equal(await overlayShown(page), false);
    });
  }
});
