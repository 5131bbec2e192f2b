// The tool console's transfer section beyond its basic round trip (tool-console.test.js): cancelling
// an upload, a download or a staging upload, resuming one that failed on the link, dropping a file
// on the upload area, the speed and time left beside the bar, and the desktop notice of a long
// transfer that ends while the window is away.
// Driven through the real page in remote mode against the stand-in gateway.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  openConsoleView, makeTestBytes, toolCalls, sentRequests, CHUNK, MAX_BYTES, outcome,
} from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
const FAIL = '操作失败：';
const CANCELLED = {
  zh: {
    upload: '上传已取消；网关在租期内保留未完成的部分。',
    download: '下载已取消；未保存任何内容。',
    staging: '原生包上传已取消；未生成引用包，也未暂存。',
  },
  en: {
    upload: 'Upload cancelled; the gateway keeps the unfinished part until its lease ends.',
    download: 'Download cancelled; nothing was saved.',
    staging: 'Package upload cancelled; nothing was built or staged.',
  },
};
const CANCEL_LABEL = {
  zh: { upload: '取消上传', download: '取消下载', staging: '取消原生包上传' },
  en: { upload: 'Cancel upload', download: 'Cancel download', staging: 'Cancel package upload' },
};

useConsoleFixture();

// Every tool call the page starts, with the page's clock reading, and every click on a cancel
// button: so a test can tell whether any call started after the cancel.
function recordCalls() {
  window.__calls = [];
  window.__cancelClicks = [];
  const send = window.fetch;
  window.fetch = (url, init = {}) => {
    if (typeof init.body === 'string' && init.body.startsWith('{"name"')) {
      const body = JSON.parse(init.body);
      window.__calls.push({ at: performance.now(), name: body.name, position: body.arguments?.params?.position });
    }
    return send(url, init);
  };
  document.addEventListener('click', (event) => {
    if (event.target.closest?.('.transfer-cancel')) window.__cancelClicks.push(performance.now());
  }, true);
}

async function open(view, { lang, prepare } = {}) {
  const opened = await openConsoleView(browser, site, gateway, view, {
    lang,
    prepare: async (page) => {
      await page.addInitScript(recordCalls);
      if (prepare) await prepare(page);
    },
  });
  const { page } = opened;
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  return { ...opened, downloads };
}

async function clearResult(page) {
  await page.evaluate(() => { document.getElementById('real-result').textContent = ''; });
}

async function pickFile(page, bytes, name = 'object.bin') {
  await page.locator('#real-file').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

const pageCalls = (page) => page.evaluate(() => ({ calls: window.__calls, cancels: window.__cancelClicks }));

// The state a finished or cancelled transfer leaves: every operation button usable again, no
// cancel button left, the bar's state and the status line.
async function transferState(page) {
  return page.evaluate(() => ({
    disabled: [...document.querySelectorAll('#content-container button')].filter((b) => b.disabled).map((b) => b.id),
    cancelShown: [...document.querySelectorAll('.transfer-cancel')].filter((b) => !b.hidden).map((b) => b.id),
    bar: document.getElementById('transfer-progress').dataset.state,
    barText: document.getElementById('transfer-progress').getAttribute('aria-valuetext'),
    status: document.getElementById('transfer-status').textContent,
  }));
}

// Clicks the cancel button (found by its accessible name) once the page has started `after`
// calls of the tool.
async function cancelAfter(page, label, tool, after) {
  await page.waitForFunction(({ tool, after }) => window.__calls.filter((c) => c.name === tool).length >= after,
    { tool, after });
  await page.getByRole('button', { name: label, exact: true }).click();
}

test('cancelling an upload: no chunk call after the cancel, cancelled texts, buttons back', async (t) => {
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const { context, page, pageErrors } = await open('files', { lang });
      const chunks = 12;
      await pickFile(page, makeTestBytes(chunks * CHUNK, 21));
      await page.locator('#real-confirm').check();
      await gateway.setFaults({ tool: 'keldfs_object_chunk_put', delay_ms: 150 });
      await gateway.clearRequests();
      await clearResult(page);
      const cancel = page.locator('#cancel-upload');
      assert.equal(await cancel.isHidden(), true, 'no cancel button before a transfer');
      await page.locator('#upload-real-file').click();
      await cancelAfter(page, CANCEL_LABEL[lang].upload, 'keldfs_object_chunk_put', 3);
      const text = await outcome(page);
      await page.waitForTimeout(500);
      await gateway.clearFaults();

      assert.equal(text, CANCELLED[lang].upload);
      const { calls, cancels } = await pageCalls(page);
      assert.equal(cancels.length, 1);
      assert.deepEqual(calls.filter((c) => c.at > cancels[0]), [], 'no call starts after the cancel');
      const seen = toolCalls(await sentRequests(gateway)).map((c) => c.body.name);
      assert.ok(!seen.includes('keldfs_object_finish'), seen.join());
      const puts = seen.filter((name) => name === 'keldfs_object_chunk_put').length;
      assert.ok(puts >= 3 && puts < chunks, `${puts} chunk calls reached the stand-in`);
      assert.deepEqual(await transferState(page), {
        disabled: [], cancelShown: [], bar: 'cancelled', barText: CANCELLED[lang].upload, status: CANCELLED[lang].upload,
      });
      assert.deepEqual(pageErrors, []);

      // The section works again after a cancel.
      await clearResult(page);
      await page.locator('#upload-real-file').click();
      const shown = JSON.parse(await outcome(page));
      assert.equal(shown.receipt.digest, sha(makeTestBytes(chunks * CHUNK, 21)));
      assert.equal((await transferState(page)).bar, 'done');
      await context.close();
    });
  }
});

test('cancelling a verified download: nothing saved, no chunk call after the cancel', async () => {
  const { context, page, downloads, pageErrors } = await open('files');
  // More chunks than the reads a download keeps in flight (32), so some are never asked.
  const chunks = 48;
  const bytes = makeTestBytes(chunks * CHUNK, 22);
  await pickFile(page, bytes);
  await page.locator('#real-confirm').check();
  await page.locator('#upload-real-file').click();
  const { receipt } = JSON.parse(await outcome(page));

  await page.locator('#download-object').fill(receipt.manifest_digest);
  await gateway.setFaults({ tool: 'keldfs_object_chunk_get', delay_ms: 150 });
  await gateway.clearRequests();
  await clearResult(page);
  await page.locator('#download-real-file').click();
  await cancelAfter(page, CANCEL_LABEL.zh.download, 'keldfs_object_chunk_get', 3);
  const text = await outcome(page);
  await page.waitForTimeout(500);
  await gateway.clearFaults();

  assert.equal(text, CANCELLED.zh.download);
  assert.equal(downloads.length, 0, 'nothing is saved');
  const { calls, cancels } = await pageCalls(page);
  assert.deepEqual(calls.filter((c) => c.at > cancels[0]), []);
  const positions = toolCalls(await sentRequests(gateway))
    .filter((c) => c.body.name === 'keldfs_object_chunk_get').map((c) => c.body.arguments.params.position);
  assert.ok(positions.length >= 3 && positions.length < chunks, positions.join());
  assert.deepEqual(await transferState(page), {
    disabled: [], cancelShown: [], bar: 'cancelled', barText: CANCELLED.zh.download, status: CANCELLED.zh.download,
  });
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('cancelling a staging during its upload: nothing built or staged', async () => {
  const { context, page } = await open('apps');
  const zip = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.from(makeTestBytes(10 * CHUNK, 23))]);
  await pickFile(page, zip, 'package.zip');
  await page.locator('#real-confirm').check();
  await page.locator('#native-name').fill('org.quenra.demo');
  await page.locator('#native-version').fill('1.0.0');
  await gateway.setFaults({ tool: 'pakko_object_chunk_put', delay_ms: 150 });
  await gateway.clearRequests();
  await clearResult(page);
  await page.locator('#stage-native-package').click();
  await cancelAfter(page, CANCEL_LABEL.zh.staging, 'pakko_object_chunk_put', 2);
  const text = await outcome(page);
  await page.waitForTimeout(500);
  await gateway.clearFaults();

  assert.equal(text, CANCELLED.zh.staging);
  const seen = toolCalls(await sentRequests(gateway)).map((c) => c.body.name);
  assert.deepEqual(seen.filter((name) => !name.endsWith('_chunk_put')), ['pakko_object_begin'], seen.join());
  const state = await transferState(page);
  assert.deepEqual([state.disabled, state.cancelShown, state.bar], [[], [], 'cancelled']);
  await context.close();
});

// A resume offered after a failure on the link: in either language, still offered after the console
// is drawn anew, and for a staging, whose resumed upload then goes on to build and stage.
test('resuming: its label in each language, kept across a redraw, a staging built after it', async (t) => {
  const zip = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.from(makeTestBytes(6 * CHUNK, 24))]);
  const cases = [
    { kind: 'upload', view: 'files', lang: 'en', label: 'Resume upload', app: 'keldfs', bytes: makeTestBytes(6 * CHUNK, 25) },
    { kind: 'upload', view: 'files', lang: 'zh', label: '继续上传', app: 'keldfs', bytes: makeTestBytes(6 * CHUNK, 26) },
    { kind: 'staging', view: 'apps', lang: 'zh', label: '继续原生包上传', app: 'pakko', bytes: zip },
  ];
  for (const c of cases) {
    await t.test(`${c.kind}, ${c.lang}`, async () => {
      const { context, page, pageErrors } = await open(c.view, { lang: c.lang });
      await pickFile(page, c.bytes, c.kind === 'staging' ? 'package.zip' : 'object.bin');
      await page.locator('#real-confirm').check();
      if (c.kind === 'staging') {
        await page.locator('#native-name').fill('org.quenra.resumed');
        await page.locator('#native-version').fill('1.0.0');
      }
      await gateway.clearRequests();
      await gateway.setFaults({ tool: `${c.app}_object_chunk_put`, skip: 2, times: 1, status: 502, error: 'bad gateway' });
      await page.locator(c.kind === 'staging' ? '#stage-native-package' : '#upload-real-file').click();
      const failed = await outcome(page);
      assert.match(failed, /^操作失败：Upload [0-9a-f-]{36}: bad gateway$/);
      await page.evaluate(() => { window.location.hash = '#home'; });
      await page.locator('#load-real-tools').waitFor();
      await page.evaluate((view) => { window.location.hash = `#${view}`; }, c.view);
      const resume = page.locator(`#resume-${c.kind}`);
      await resume.waitFor();
      assert.equal(await resume.textContent(), c.label);
      await resume.click();
      const shown = JSON.parse(await outcome(page));
      if (c.kind === 'staging') assert.equal(shown.receipt.state, 'staged');
      else assert.equal(shown.receipt.digest, sha(c.bytes));
      assert.equal(await resume.isHidden(), true);
      const names = toolCalls(await sentRequests(gateway)).map((call) => call.body.name);
      assert.equal(names.filter((name) => name === `${c.app}_object_begin`).length, 1, names.join());
      assert.deepEqual(pageErrors, []);
      await gateway.clearFaults();
      await context.close();
    });
  }
});

// Drops files made in the page ({name, size} of zero bytes, or {name, text}) on the drop area.
async function drop(page, files, { confirm = true } = {}) {
  await page.locator('#real-confirm').setChecked(confirm);
  await gateway.clearRequests();
  await clearResult(page);
  const dataTransfer = await page.evaluateHandle((list) => {
    const data = new DataTransfer();
    for (const { name, size, text } of list) {
      data.items.add(new File([text ?? new Uint8Array(size)], name, { type: 'application/octet-stream' }));
    }
    return data;
  }, files);
  await page.dispatchEvent('#transfer-drop-area', 'drop', { dataTransfer });
}

test('a file dropped on the upload area meets the picker\'s checks and uploads', async (t) => {
  const { context, page, pageErrors } = await open('files');
  const area = page.locator('#transfer-drop-area');
  assert.equal(await area.textContent(), '拖放一个文件到此处上传');

  await t.test('the area is lit while files are dragged over it', async () => {
    const dataTransfer = await page.evaluateHandle(() => {
      const data = new DataTransfer();
      data.items.add(new File(['x'], 'x.bin'));
      return data;
    });
    await page.dispatchEvent('#transfer-drop-area', 'dragenter', { dataTransfer });
    assert.match(await area.getAttribute('class'), /\bdrop-target\b/);
    await page.dispatchEvent('#transfer-drop-area', 'dragleave', { dataTransfer });
    assert.doesNotMatch(await area.getAttribute('class'), /\bdrop-target\b/);
  });

  const cases = [
    { name: 'one file, box checked: uploaded under its own name', files: [{ name: 'dropped.txt', text: 'dropped bytes' }],
      expect: (text) => {
        const shown = JSON.parse(text);
        assert.equal(shown.file, 'dropped.txt');
        assert.equal(shown.receipt.digest, sha(Buffer.from('dropped bytes')));
      },
      calls: ['keldfs_object_begin', 'keldfs_object_chunk_put', 'keldfs_object_finish'] },
    { name: 'box unchecked: refused, nothing sent', confirm: false, files: [{ name: 'a.bin', size: 10 }],
      expect: (text) => assert.equal(text, `${FAIL}上传写操作需要明确确认`), calls: [] },
    { name: 'one byte over 64 MiB: refused, nothing sent', files: [{ name: 'big.bin', size: MAX_BYTES + 1 }],
      expect: (text) => assert.equal(text, `${FAIL}Browser upload limit: 64 MiB per file`), calls: [] },
    { name: 'two files: refused, nothing sent', files: [{ name: 'a.bin', size: 1 }, { name: 'b.bin', size: 1 }],
      expect: (text) => assert.equal(text, '一次只能拖放一个文件'), calls: [] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await drop(page, c.files, { confirm: c.confirm ?? true });
      c.expect(await outcome(page));
      assert.deepEqual(toolCalls(await sentRequests(gateway)).map((call) => call.body.name), c.calls);
    });
  }
  assert.deepEqual(pageErrors, []);
  await context.close();
});

test('speed and time left beside the bar, changed a few times a second, not per chunk', async () => {
  const { context, page } = await open('files', { lang: 'en' });
  const chunks = 24;
  await pickFile(page, makeTestBytes(chunks * CHUNK, 24));
  await page.locator('#real-confirm').check();
  await page.evaluate(() => {
    window.__statusTexts = [];
    const status = document.getElementById('transfer-status');
    new MutationObserver(() => window.__statusTexts.push({ at: performance.now(), text: status.textContent }))
      .observe(status, { childList: true, characterData: true, subtree: true });
  });
  await gateway.setFaults({ tool: 'keldfs_object_chunk_put', delay_ms: 80 });
  await clearResult(page);
  const started = await page.evaluate(() => performance.now());
  await page.locator('#upload-real-file').click();
  await outcome(page);
  await gateway.clearFaults();
  const texts = await page.evaluate(() => window.__statusTexts);
  const ended = texts.at(-1).at;
  const running = texts.slice(0, -1).filter((entry) => entry.text);
  assert.ok(running.length >= 1, JSON.stringify(texts));
  for (const { text } of running) assert.match(text, /^Speed \d+\.\d MB\/s · Time left (\d+:\d\d|--)$/);
  assert.ok(running.length <= Math.ceil((ended - started) / 500), `${running.length} updates in ${ended - started} ms`);
  assert.ok(running.length < chunks);
  assert.match(texts.at(-1).text, /^Transfer complete · \d+\.\d MB\/s$/);
  const live = await page.evaluate(() => {
    const status = document.getElementById('transfer-status');
    return { role: status.getAttribute('role'), live: status.getAttribute('aria-live'),
      bar: document.getElementById('transfer-progress').getAttribute('aria-label') };
  });
  assert.deepEqual(live, { role: 'status', live: 'polite', bar: 'Transfer progress' });
  await context.close();
});

// A stand-in for the host's call function that records notification calls; `document.hasFocus`
// and the visibility follow flags the test sets.
function fakeHost() {
  // This stand-in host moves no bytes: the page's own path carries the transfer.
  localStorage.setItem('quenra_transfer_engine', 'page');
  window.__notices = [];
  window.__noticeAnswer = 'resolve';
  window.__focused = true;
  window.__hidden = false;
  Object.defineProperty(window, '__QUENRA__', {
    value: {
      invoke(command, args) {
        window.__notices.push({ command, args });
        return window.__noticeAnswer === 'reject'
          ? Promise.reject('Native notification provider is not configured')
          : Promise.resolve(null);
      },
    },
  });
  document.hasFocus = () => window.__focused;
  Object.defineProperty(document, 'visibilityState', { get: () => (window.__hidden ? 'hidden' : 'visible') });
}

test('a long transfer that ends while the window is away is told by a desktop notice', async (t) => {
  const cases = [
    { name: 'away, over 10 s, upload done', away: 'blur', long: true,
      notices: [{ command: 'send_native_notification', args: { title: '上传完成', body: '0.0 MB · 0:11' } }] },
    { name: 'page hidden, over 10 s, English', away: 'hidden', long: true, lang: 'en',
      notices: [{ command: 'send_native_notification', args: { title: 'Upload finished', body: '0.0 MB · 0:11' } }] },
    { name: 'focused, over 10 s: none', away: null, long: true, notices: [] },
    { name: 'away, short: none', away: 'blur', long: false, notices: [] },
    { name: 'away, over 10 s, failed', away: 'blur', long: true, fail: true,
      notices: [{ command: 'send_native_notification', args: { title: '上传失败', body: '请在 Quenra 客户端窗口中查看结果。' } }] },
    { name: 'away, over 10 s, cancelled by the user: none', away: 'blur', long: true, cancel: true, notices: [] },
    { name: 'a refused notice is ignored', away: 'blur', long: true, refuse: true,
      notices: [{ command: 'send_native_notification', args: { title: '上传完成', body: '0.0 MB · 0:11' } }] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page, pageErrors } = await open('files', {
        lang: c.lang,
        prepare: async (p) => {
          await p.clock.install();
          await p.addInitScript(fakeHost);
        },
      });
      await pickFile(page, Buffer.from('away'));
      await page.locator('#real-confirm').check();
      // Time stands still unless the test moves it, so the elapsed time is exact.
      await page.clock.pauseAt(Date.now() + 60000);
      await page.evaluate(({ away, refuse }) => {
        window.__focused = away !== 'blur';
        window.__hidden = away === 'hidden';
        window.__noticeAnswer = refuse ? 'reject' : 'resolve';
      }, c);
      // A cancel is offered only while chunks are sent, so that case holds back the chunk instead.
      const slowTool = c.cancel ? 'keldfs_object_chunk_put' : 'keldfs_object_finish';
      const fault = { tool: slowTool, delay_ms: 1500 };
      await gateway.setFaults(c.fail ? { ...fault, status: 500, error: 'finish refused' } : fault);
      await clearResult(page);
      const held = page.waitForRequest((request) => request.postData()?.includes(`"${slowTool}"`));
      await page.locator('#upload-real-file').click();
      await held;
      if (c.long) await page.clock.fastForward(11000);
      if (c.cancel) await page.locator('#cancel-upload').click();
      const text = await outcome(page);
      await gateway.clearFaults();
      if (c.fail) assert.match(text, /^操作失败：Upload [0-9a-f-]{36}: finish refused$/);
      else if (c.cancel) assert.equal(text, CANCELLED.zh.upload);
      else assert.equal(JSON.parse(text).file, 'object.bin');
      // A refused notice must not surface anywhere.
      await page.waitForTimeout(100);
      assert.deepEqual(await page.evaluate(() => window.__notices), c.notices);
      assert.deepEqual(pageErrors, []);
      await context.close();
    });
  }

  await t.test('a plain browser: no call, no permission asked', async () => {
    const { context, page } = await open('files', {
      prepare: async (p) => {
        await p.clock.install();
        await p.addInitScript(() => {
          window.__asked = 0;
          document.hasFocus = () => false;
          if (window.Notification) window.Notification.requestPermission = () => { window.__asked += 1; };
        });
      },
    });
    await pickFile(page, Buffer.from('browser'));
    await page.locator('#real-confirm').check();
    await page.clock.pauseAt(Date.now() + 60000);
    await gateway.setFaults({ tool: 'keldfs_object_finish', delay_ms: 1500 });
    const finishing = page.waitForRequest((request) => request.postData()?.includes('"keldfs_object_finish"'));
    await page.locator('#upload-real-file').click();
    await finishing;
    await page.clock.fastForward(11000);
    assert.equal(JSON.parse(await outcome(page)).file, 'object.bin');
    await gateway.clearFaults();
    assert.equal(await page.evaluate(() => window.__asked), 0);
    await context.close();
  });
});
