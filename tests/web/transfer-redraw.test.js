// A transfer outlives the drawing of its console: the theme button, a view switch or a language
// change during an upload or a download redraws the console, and the new drawing shows the running
// transfer's bar, status and cancel with its start button disabled; a transfer that ended while its
// view was away shows its outcome once on return; a download is saved exactly once. Once every
// byte of an upload is across, no cancel is offered while the finish call runs; the desktop notice
// of a long transfer comes even when it ends out of its view.
// Driven through the real page in remote mode against the stand-in gateway.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { openConsoleView, makeTestBytes, toolCalls, sentRequests, CHUNK, outcome } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
const UPLOAD_BYTES = 3 * 1024 * 1024;
// Holds each chunk call back long enough that the transfer is still under way while a test acts.
const HOLD_MS = 40;
// A download keeps up to this many reads in flight, so each read is held that much longer.
const READ_HOLD_MS = HOLD_MS * 8;
const CANCEL_LABEL = { zh: { upload: '取消上传', download: '取消下载' }, en: { upload: 'Cancel upload', download: 'Cancel download' } };

useConsoleFixture();

async function open(view) {
  const opened = await openConsoleView(browser, site, gateway, view);
  const downloads = [];
  opened.page.on('download', (download) => downloads.push(download));
  await loadCatalog(opened.page);
  return { ...opened, downloads };
}

async function loadCatalog(page) {
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
}

async function pickFile(page, bytes, name = 'object.bin') {
  await page.locator('#real-file').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

// Marks the console card on screen, so a test can tell that what it sees next was drawn anew.
async function markCard(page) {
  await page.evaluate(() => { document.querySelector('.tool-console').dataset.old = 'yes'; });
}

async function newCard(page) {
  await page.waitForFunction(() => {
    const card = document.querySelector('.tool-console');
    return card && card.dataset.old === undefined && document.getElementById('transfer-progress');
  });
}

// What a redrawn console shows of a running transfer of `kind`.
async function runningState(page, kind) {
  const start = { upload: 'upload-real-file', download: 'download-real-file' }[kind];
  return page.evaluate(({ kind, start }) => {
    const bar = document.getElementById('transfer-progress');
    const cancel = document.getElementById(`cancel-${kind}`);
    return {
      startDisabled: document.getElementById(start).disabled,
      cancelShown: !cancel.hidden,
      cancelText: cancel.textContent,
      barShown: !bar.hidden,
      barState: bar.dataset.state,
      busy: document.getElementById('real-result').getAttribute('aria-busy'),
    };
  }, { kind, start });
}

const barValue = (page) => page.evaluate(() => document.getElementById('transfer-progress').value);

// The redrawn bar moves on: the new drawing follows the transfer, not a copy of its last state.
async function barMovesOn(page) {
  const from = await barValue(page);
  await page.waitForFunction((value) => document.getElementById('transfer-progress').value > value, from);
}

const REDRAWS = [
  { name: 'theme button', lang: 'zh', act: (page) => page.locator('#quick-theme-btn').click() },
  {
    name: 'view switch', lang: 'zh',
    act: async (page, view) => {
      await page.evaluate(() => { window.location.hash = '#home'; });
      await page.locator('h2', { hasText: '节点实时总览' }).waitFor();
      await page.evaluate((back) => { window.location.hash = `#${back}`; }, view);
    },
  },
  { name: 'language change', lang: 'en', act: (page) => page.locator('#quick-lang-btn').click() },
];

// Runs every redraw of the table during the transfer and checks what each new drawing shows.
async function redrawDuring(page, kind, view) {
  for (const redraw of REDRAWS) {
    await markCard(page);
    await redraw.act(page, view);
    await newCard(page);
    assert.deepEqual(await runningState(page, kind), {
      startDisabled: true, cancelShown: true, cancelText: CANCEL_LABEL[redraw.lang][kind], barShown: true,
      barState: 'running', busy: 'true',
    }, redraw.name);
    await barMovesOn(page);
  }
}

async function waitForCall(tool, count = 1) {
  for (;;) {
    const calls = toolCalls(await sentRequests(gateway)).filter((c) => c.body.name === tool && c.record.status === 200);
    if (calls.length >= count) return;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

async function uploadFixture(page, bytes) {
  await pickFile(page, bytes, 'fixture.bin');
  await page.locator('#real-confirm').check();
  await page.locator('#upload-real-file').click();
  return JSON.parse(await outcome(page)).receipt;
}

test('an upload goes on through theme, view and language redraws and shows its receipt', async () => {
  const { context, page, pageErrors } = await open('files');
  const bytes = makeTestBytes(UPLOAD_BYTES, 31);
  await pickFile(page, bytes, 'three-mb.bin');
  await page.locator('#real-confirm').check();
  await gateway.setFaults({ tool: 'keldfs_object_chunk_put', delay_ms: HOLD_MS });
  await gateway.clearRequests();
  await page.locator('#upload-real-file').click();
  await page.locator('#real-result').filter({ hasText: /^上传 \d+\/3145728 字节$/ }).waitFor();

  await redrawDuring(page, 'upload', 'files');
  // The redrawn console writes the upload's own progress line again.
  await page.locator('#real-result').filter({ hasText: /^上传 \d+\/3145728 字节$/ }).waitFor();
  await gateway.clearFaults();
  const shown = JSON.parse(await outcome(page));
  assert.equal(shown.file, 'three-mb.bin');
  assert.equal(shown.receipt.digest, sha(bytes));
  assert.equal(shown.receipt.length, UPLOAD_BYTES);
  const names = toolCalls(await sentRequests(gateway)).map((c) => c.body.name);
  assert.deepEqual(names.filter((name) => !name.endsWith('_chunk_put')), ['keldfs_object_begin', 'keldfs_object_finish']);
  assert.equal(names.length, 2 + UPLOAD_BYTES / CHUNK, 'one upload, each chunk once');
  assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'done');
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('a download goes on through the redraws, is saved once, and shows its outcome on return', async () => {
  const { context, page, downloads, pageErrors } = await open('files');
  const chunks = 120;
  const bytes = makeTestBytes(chunks * CHUNK, 32);
  const receipt = await uploadFixture(page, bytes);

  await page.locator('#download-object').fill(receipt.manifest_digest);
  await gateway.setFaults({ tool: 'keldfs_object_chunk_get', delay_ms: READ_HOLD_MS });
  await gateway.clearRequests();
  await page.locator('#download-real-file').click();
  await waitForCall('keldfs_object_chunk_get');
  await redrawDuring(page, 'download', 'files');

  // It ends while another view is shown: the file is saved then, the outcome shown on return.
  await page.evaluate(() => { window.location.hash = '#home'; });
  await page.locator('h2', { hasText: '节点实时总览' }).waitFor();
  await gateway.clearFaults();
  await waitForCall('keldfs_object_chunk_get', chunks);
  while (downloads.length === 0) await new Promise((resolve) => setTimeout(resolve, 50));
  assert.equal(downloads.length, 1, 'saved at its end, out of view');
  await page.evaluate(() => { window.location.hash = '#files'; });
  assert.deepEqual(JSON.parse(await outcome(page)), { download_verified: true, bytes: bytes.length, digest: sha(bytes) });
  assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'done');
  const saved = await downloads[0].path();
  assert.equal(sha(await readFile(saved)), sha(bytes));

  // Shown once: the next drawing starts clean, and nothing is saved again.
  await markCard(page);
  await page.locator('#quick-theme-btn').click();
  await newCard(page);
  assert.equal(await page.locator('#real-result').textContent(), '');
  assert.equal(await page.locator('#transfer-progress').isHidden(), true);
  assert.equal(downloads.length, 1);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('an upload that ends while its view is away shows its receipt once on return', async () => {
  const { context, page, pageErrors } = await open('apps');
  const bytes = makeTestBytes(20 * CHUNK, 33);
  await pickFile(page, bytes, 'away.bin');
  await page.locator('#real-confirm').check();
  await gateway.setFaults({ tool: 'keldfs_object_chunk_put', delay_ms: HOLD_MS });
  await gateway.clearRequests();
  await page.locator('#upload-real-file').click();
  await waitForCall('keldfs_object_chunk_put');
  await page.evaluate(() => { window.location.hash = '#files'; });
  await page.locator('h2', { hasText: 'KeldFS 分块对象存储' }).waitFor();
  // Another console's section shows nothing of it.
  assert.deepEqual(await runningState(page, 'upload'), {
    startDisabled: false, cancelShown: false, cancelText: CANCEL_LABEL.zh.upload, barShown: false, barState: undefined,
    busy: null,
  });
  await gateway.clearFaults();
  await waitForCall('keldfs_object_finish');
  await page.evaluate(() => { window.location.hash = '#apps'; });
  await page.locator('h2', { hasText: 'Pakko 与原生应用管理' }).waitFor();
  const shown = JSON.parse(await outcome(page));
  assert.equal(shown.receipt.digest, sha(bytes));
  assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'done');

  await markCard(page);
  await page.locator('#quick-theme-btn').click();
  await newCard(page);
  assert.equal(await page.locator('#real-result').textContent(), '');
  assert.equal(await page.locator('#transfer-progress').isHidden(), true);
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('no cancel while the finish call runs: the receipt shows', async (t) => {
  const cases = [
    { name: 'three chunks', size: 3 * CHUNK },
    { name: 'zero bytes (no chunk to cancel between)', size: 0 },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page, pageErrors } = await open('files');
      const bytes = makeTestBytes(c.size, 34);
      await pickFile(page, bytes, 'finishing.bin');
      await page.locator('#real-confirm').check();
      // Held long enough for a redraw on a loaded machine; the receipt still follows.
      await gateway.setFaults({ tool: 'keldfs_object_finish', delay_ms: 8000 });
      const finishing = page.waitForRequest((request) => request.postData()?.includes('"keldfs_object_finish"'));
      await page.locator('#upload-real-file').click();
      await finishing;
      const during = await runningState(page, 'upload');
      assert.deepEqual([during.startDisabled, during.cancelShown, during.barState], [true, false, 'running']);
      // A redraw during the finish call offers no cancel either.
      await markCard(page);
      await page.locator('#quick-theme-btn').click();
      await newCard(page);
      const redrawn = await runningState(page, 'upload');
      assert.deepEqual([redrawn.startDisabled, redrawn.cancelShown, redrawn.barState], [true, false, 'running']);
      const shown = JSON.parse(await outcome(page));
      await gateway.clearFaults();
      assert.equal(shown.receipt.digest, sha(bytes));
      assert.equal(shown.receipt.length, c.size);
      assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'done');
      assert.deepEqual(pageErrors, []);
      await context.close();
    });
  }
});

test('the desktop notice of a long upload still comes when it ends out of its view', async () => {
  const { context, page, pageErrors } = await openConsoleView(browser, site, gateway, 'files', {
    prepare: async (p) => {
      await p.clock.install();
      // A stand-in for the host's call function; the window is not in front.
      await p.addInitScript(() => {
        // It moves no bytes: the page's own path carries the transfer.
        localStorage.setItem('quenra_transfer_engine', 'page');
        window.__notices = [];
        Object.defineProperty(window, '__QUENRA__', {
          // Home asks the units' states too; only the notices are recorded.
          value: {
            invoke: (command, args) => {
              if (command === 'send_native_notification') window.__notices.push({ command, args });
              return Promise.resolve(null);
            },
          },
        });
        document.hasFocus = () => false;
      });
    },
  });
  await loadCatalog(page);
  await pickFile(page, Buffer.from('away'));
  await page.locator('#real-confirm').check();
  await page.clock.pauseAt(Date.now() + 60000);
  await gateway.setFaults({ tool: 'keldfs_object_finish', delay_ms: 1500 });
  await gateway.clearRequests();
  const finishing = page.waitForRequest((request) => request.postData()?.includes('"keldfs_object_finish"'));
  await page.locator('#upload-real-file').click();
  await finishing;
  await page.evaluate(() => { window.location.hash = '#home'; });
  await page.locator('h2', { hasText: '节点实时总览' }).waitFor();
  await page.clock.fastForward(11000);
  await waitForCall('keldfs_object_finish');
  await page.waitForFunction(() => window.__notices.length > 0);
  await gateway.clearFaults();
  assert.deepEqual(await page.evaluate(() => window.__notices),
    [{ command: 'send_native_notification', args: { title: '上传完成', body: '0.0 MB · 0:11' } }]);
  assert.deepEqual(pageErrors, []);
  await context.close();
});
