// Transfers as one flow in the storage console, in remote mode against the stand-in: the write
// confirmation beside the transfer buttons, an upload's receipt leading to its verified download,
// a bare hex digest taken as an object id, the saved file named, every transfer in the call
// history, and the page's totals on home.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import {
  openConsoleView, makeTestBytes, toolCalls, sentRequests, outcome, standInWindowHost,
} from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const FAIL = '操作失败：';
const SIZE = 40000;

useConsoleFixture();

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

async function openFiles(lang) {
  const opened = await openConsoleView(browser, site, gateway, 'files', { lang });
  const downloads = [];
  opened.page.on('download', (download) => downloads.push(download));
  await opened.page.locator('#operation-token').fill(gateway.token);
  await opened.page.locator('#operation-token').press('Enter');
  await opened.page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  return { ...opened, downloads };
}

async function pickFile(page, bytes, name = 'flow.bin') {
  await page.locator('#real-file').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

async function savedBytes(downloads, count) {
  for (let waited = 0; downloads.length < count && waited < 5000; waited += 50) await new Promise((r) => setTimeout(r, 50));
  assert.equal(downloads.length, count);
  return readFile(await downloads[count - 1].path());
}

function historyLines(page) {
  return page.$$eval('#call-history li', (items) => items.map((item) => ({
    kind: item.querySelector('.call-history-kind')?.textContent ?? null,
    tool: item.querySelector('.call-history-tool').textContent,
    ok: item.classList.contains('call-ok'),
    reusable: item.querySelectorAll('button').length === 2,
  })));
}

test('the confirmation beside the transfer buttons is the console\'s own box', async () => {
  const { context, page } = await openFiles();
  const box = page.locator('#transfer-confirm');
  // It sits in the transfer section, just before the upload button.
  assert.equal(await page.evaluate(() => {
    const label = document.getElementById('transfer-confirm').closest('label');
    return label.nextElementSibling.id;
  }), 'upload-real-file');
  await box.check();
  assert.equal(await page.locator('#real-confirm').isChecked(), true);
  await page.locator('#real-confirm').uncheck();
  assert.equal(await box.isChecked(), false);
  // The upload refuses without it, in the words of the console, and goes with it.
  await pickFile(page, makeTestBytes(10));
  await page.locator('#upload-real-file').click();
  assert.equal(await outcome(page), `${FAIL}上传写操作需要明确确认`);
  await box.check();
  await page.locator('#upload-real-file').click();
  assert.equal(JSON.parse(await outcome(page)).installed, false);
  await context.close();
});

test('upload, then the receipt\'s object downloaded and verified in two clicks', async (t) => {
  const { context, page, downloads } = await openFiles();
  const bytes = makeTestBytes(SIZE, 11);
  await page.locator('#file-app').selectOption('holm');
  await pickFile(page, bytes);
  await page.locator('#transfer-confirm').check();
  await page.locator('#upload-real-file').click();
  const { receipt } = JSON.parse(await outcome(page));
  assert.equal(receipt.digest, sha(bytes));

  await t.test('the receipt offers its object', async () => {
    await page.locator('#upload-offer').waitFor();
    assert.equal(await page.locator('#upload-offer code').textContent(), receipt.manifest_digest);
    // Views come and go; the offer stays.
    await page.evaluate(() => { location.hash = '#home'; });
    await page.locator('#node-glance').waitFor();
    await page.evaluate(() => { location.hash = '#files'; });
    await page.locator('#upload-offer').waitFor();
    await page.locator('#file-app').selectOption('keldfs');
    await page.locator('#download-uploaded').click();
    assert.equal(await page.locator('#download-object').inputValue(), receipt.manifest_digest);
    assert.equal(await page.locator('#file-app').inputValue(), 'holm');
  });

  await t.test('one more click verifies and saves it, named', async () => {
    await gateway.clearRequests();
    await page.locator('#download-real-file').click();
    const shown = JSON.parse(await outcome(page));
    assert.deepEqual(shown, { download_verified: true, bytes: SIZE, digest: sha(bytes) });
    assert.deepEqual(await savedBytes(downloads, 1), Buffer.from(bytes));
    assert.equal(await page.locator('#download-saved').textContent(), '已保存为 verified-object.bin');
    assert.equal(await page.locator('#show-download-folder').isVisible(), false, 'no folder to open outside the window');
    const calls = toolCalls(await sentRequests(gateway));
    assert.ok(calls.length > 0 && calls.every((call) => call.body.name.startsWith('holm_')));
  });

  await t.test('a bare hex digest is taken as the object id', async () => {
    const hex = receipt.manifest_digest.slice('sha256:'.length);
    for (const typed of [hex, ` ${hex.toUpperCase()} `]) {
      await gateway.clearRequests();
      await page.locator('#download-object').fill(typed);
      await page.locator('#download-real-file').click();
      assert.equal(JSON.parse(await outcome(page)).download_verified, true);
      const [reference] = toolCalls(await sentRequests(gateway));
      assert.equal(reference.body.arguments.params.object, `sha256:${hex}`);
    }
    // Anything else goes as typed, and the gateway answers for it.
    await page.locator('#download-object').fill(hex.slice(1));
    await page.locator('#download-real-file').click();
    assert.ok((await outcome(page)).startsWith(FAIL));
  });

  await t.test('every transfer is in the call history; a download can be put back', async () => {
    const lines = await historyLines(page);
    assert.deepEqual(lines.map((line) => [line.kind, line.ok, line.reusable]), [
      ['下载', false, true], ['下载', true, true], ['下载', true, true], ['下载', true, true], ['上传', true, false],
    ]);
    await page.locator('#download-object').fill('');
    await page.locator('#call-history li').nth(1).locator('button').nth(1).click();
    assert.equal(await page.locator('#download-object').inputValue(), receipt.manifest_digest.toLowerCase());
  });

  await t.test('home counts what moved since the page opened', async () => {
    await page.evaluate(() => { location.hash = '#home'; });
    await page.locator('#node-glance').waitFor();
    assert.match(await page.locator('#glance-transfers').textContent(), new RegExp(`^完成 4 次 · ${(SIZE * 4 / 1000).toFixed(1)} kB · \\d+\\.\\d MB/s$`));
  });
  await context.close();
});

// A desktop host played by a stand-in call function: a download it verifies and saves under
// `saved`, and a folder command that answers `folder` (a text: the host's refusal).
function windowHost({ saved, folder }) {
  const answers = {
    start_transfer: { transfer: 't1' },
    follow_transfer: { phase: 'done', done: 5, total: 5, length: 5, digest: 'sha256:d' },
    save_transfer: { file: saved },
  };
  if (typeof folder === 'string') return { answers, refusals: { show_download_folder: folder } };
  return { answers: { ...answers, show_download_folder: { folder: '/home/op/Downloads' } } };
}

test('in the window a saved download names its file and offers its folder', async (t) => {
  const cases = [
    { name: 'a host with the command', folder: null, hiddenAfter: false, result: null },
    { name: 'an older host without it', folder: 'Command show_download_folder not found', hiddenAfter: true },
    { name: 'a desktop without a folder viewer', folder: 'Showing the download folder is not available here', hiddenAfter: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page } = await openConsoleView(browser, site, gateway, 'files', {
        prepare: (p) => p.addInitScript(standInWindowHost,
          windowHost({ saved: '/home/op/Downloads/verified-object (2).bin', folder: c.folder })),
      });
      await page.locator('#operation-token').fill(gateway.token);
      await page.locator('#operation-token').press('Enter');
      await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
      await page.locator('#download-object').fill(`sha256:${'a'.repeat(64)}`);
      await page.locator('#download-real-file').click();
      await outcome(page);
      assert.equal(await page.locator('#download-saved').textContent(), '已保存为 verified-object (2).bin');
      assert.equal(await page.locator('#show-download-folder').isVisible(), true);
      await page.locator('#show-download-folder').click();
      await page.waitForFunction(() => window.__invoked.includes('show_download_folder'));
      if (c.hiddenAfter) {
        await page.locator('#show-download-folder').waitFor({ state: 'hidden' });
        assert.equal(await page.locator('#real-result').textContent(), `${FAIL}${c.folder}`);
      } else {
        assert.equal(await page.locator('#show-download-folder').isVisible(), true);
      }
      await context.close();
    });
  }
});
