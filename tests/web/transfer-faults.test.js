// The transfer fault tables (tests/support/transfer-faults.mjs) on the page's own path in Chromium:
// each row gives the user its message and saves nothing (no file for a download, no receipt for an
// upload), offering a resume only after a failure on the link; each resume row fails, is resumed
// and ends verified without sending a kept chunk twice. Each row has a stand-in of its own, since
// some rows stop it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { launchBrowser } from './support/browser.js';
import { startGateway } from './support/gateway.js';
import { serveClient, openConsoleView, makeTestBytes, toolCalls, sentRequests, CHUNK, outcome } from './support/console-page.js';
import {
  TRANSFER_FAULTS, RESUME_FAULTS, FAULT_UPLOAD_CHUNKS, DOWNLOAD_FIXTURE_CHUNKS, CHUNK_TOOLS, assertResumedCalls, storeFixture,
} from '../support/transfer-faults.mjs';

const FAIL = '操作失败：';
const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

let browser;
let site;

before(async () => {
  [browser, site] = await Promise.all([launchBrowser(), serveClient()]);
});

after(async () => {
  await Promise.all([browser?.close(), site?.close()]);
});

async function firstChunkCrossed(gateway, direction) {
  for (;;) {
    const crossed = toolCalls(await sentRequests(gateway))
      .some((c) => c.body.name === CHUNK_TOOLS[direction] && c.record.status === 200);
    if (crossed) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function arm(gateway, fault) {
  if (fault === 'stop') await gateway.close();
  else await gateway.setFaults(fault);
}

// Signs the console in and puts the row's transfer in place: a file picked to upload, or the stored
// object's id in the download field; answers the bytes that should arrive.
async function prepareTransfer(page, gateway, direction) {
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  if (direction === 'upload') {
    const bytes = makeTestBytes(FAULT_UPLOAD_CHUNKS * CHUNK + 100, 41);
    await page.locator('#real-file').setInputFiles({ name: 'fault.bin', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
    await page.locator('#real-confirm').check();
    return bytes;
  }
  const bytes = makeTestBytes(DOWNLOAD_FIXTURE_CHUNKS * CHUNK - 7, 42);
  await page.locator('#download-object').fill(await storeFixture(gateway.url, gateway.token, bytes));
  return bytes;
}

function assertFailure(text, row) {
  assert.ok(text.startsWith(FAIL), text);
  const message = text.slice(FAIL.length);
  if (row.message instanceof RegExp) assert.match(message, row.message);
  else assert.equal(message, row.message);
}

// Runs a row's `body` with a stand-in of its own and the files console open on it, gathering what
// the page saves; closes both after, whatever the row did to the stand-in.
async function onOwnStandin(body) {
  const gateway = await startGateway();
  const { context, page, pageErrors } = await openConsoleView(browser, site, gateway, 'files');
  try {
    const downloads = [];
    page.on('download', (download) => downloads.push(download));
    await body({ gateway, page, pageErrors, downloads });
  } finally {
    await context.close();
    await gateway.close();
  }
}

test('the transfer fault table on the page path', async (t) => {
  for (const row of TRANSFER_FAULTS) {
    await t.test(`${row.direction}: ${row.name}`, () => onOwnStandin(async ({ gateway, page, pageErrors, downloads }) => {
      await prepareTransfer(page, gateway, row.direction);
      await gateway.clearRequests();
      if (!row.midway) await arm(gateway, row.fault);
      else if (row.slow) await gateway.setFaults(row.slow);
      await page.locator(row.direction === 'upload' ? '#upload-real-file' : '#download-real-file').click();
      if (row.midway) {
        await firstChunkCrossed(gateway, row.direction);
        await arm(gateway, row.fault);
      }
      const text = await outcome(page);
      assertFailure(text, row);
      assert.doesNotMatch(text, /"receipt"|"download_verified"/);
      assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'failed');
      assert.equal(await page.locator(`#resume-${row.direction}`).isVisible(), row.resumable, 'resume offered');
      // Any save would have happened at once with the outcome; give a stray one time to show.
      await page.waitForTimeout(300);
      assert.equal(downloads.length, 0, 'nothing saved');
      assert.deepEqual(pageErrors, []);
    }));
  }
});

// The result block's next outcome after `previous`: no button busy, no progress line.
async function nextOutcome(page, previous) {
  const handle = await page.waitForFunction((before) => {
    const text = document.getElementById('real-result').textContent;
    const busy = [...document.querySelectorAll('#content-container button')].some((b) => b.disabled);
    return !busy && text && text !== before && !text.startsWith('上传 ') ? text : false;
  }, previous);
  return handle.jsonValue();
}

// Chromium sends a POST once more by itself when a kept connection closes before any answer, so a
// drop met once goes unseen here: on this path a drop stays armed until the failure shows.
function pageFault(fault) {
  if (!fault.drop) return fault;
  const { times, ...armed } = fault;
  return armed;
}

test('fail on the link, resume, verified: the page path', async (t) => {
  for (const row of RESUME_FAULTS) {
    await t.test(`${row.direction}: ${row.name}`, () => onOwnStandin(async ({ gateway, page, pageErrors, downloads }) => {
      const bytes = await prepareTransfer(page, gateway, row.direction);
      await gateway.clearRequests();
      await gateway.setFaults(pageFault(row.fault));
      await page.locator(`#${row.direction}-real-file`).click();
      const failed = await outcome(page);
      assertFailure(failed, row);
      await gateway.clearFaults();
      // What the page had acknowledged or verified, in position order, as the bar shows it.
      const shown = Number(await page.locator('#transfer-progress').getAttribute('value'));
      const resume = page.locator(`#resume-${row.direction}`);
      assert.equal(await resume.textContent(), row.direction === 'upload' ? '继续上传' : '继续下载');
      // The saved file may reach the browser a moment after the outcome is shown.
      const saved = row.direction === 'download' ? page.waitForEvent('download') : null;
      await resume.click();
      assert.equal(await resume.isHidden(), true, 'one press, one resume');
      const shownEnd = JSON.parse(await nextOutcome(page, failed));
      await saved;
      if (row.direction === 'upload') {
        assert.equal(shownEnd.receipt.digest, sha(bytes));
        assert.equal(shownEnd.receipt.length, bytes.length);
        assert.equal(shown, row.failAt * CHUNK);
      } else {
        assert.equal(shownEnd.download_verified, true);
        assert.equal(downloads.length, 1);
        assert.equal(sha(await readFile(await downloads[0].path())), sha(bytes));
      }
      assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'done');
      const bodies = toolCalls(await sentRequests(gateway)).map((c) => c.body);
      const chunks = Math.ceil(bytes.length / CHUNK);
      assertResumedCalls(bodies, { direction: row.direction, chunks, kept: Math.floor(shown / CHUNK) });
      assert.deepEqual(pageErrors, []);
    }));
  }
});
