// The transfer fault table (tests/support/transfer-faults.mjs) on the page's own path in Chromium:
// each row gives the user its message and saves nothing (no file for a download, no receipt for an
// upload). Each row has a stand-in of its own, since some rows stop it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';
import { launchBrowser } from './support/browser.js';
import { startGateway } from './support/gateway.js';
import { serveClient, openConsoleView, makeTestBytes, toolCalls, sentRequests, CHUNK, outcome } from './support/console-page.js';
import { TRANSFER_FAULTS, FAULT_UPLOAD_CHUNKS, DOWNLOAD_FIXTURE_CHUNKS } from '../support/transfer-faults.mjs';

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

async function callStandin(gateway, name, params) {
  const response = await fetch(`${gateway.url}/api/gateway/tools/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${gateway.token}` },
    body: JSON.stringify({ name, arguments: { params }, confirm: true, idempotency_key: randomUUID() }),
  });
  const result = await response.json();
  assert.ok(response.ok && !result.isError, `${name}: ${JSON.stringify(result)}`);
  return result.structuredContent;
}

// Stores the download rows' object straight through the stand-in's tools, not through the page.
async function storeFixture(gateway, bytes) {
  const upload = randomUUID();
  await callStandin(gateway, 'keldfs_object_begin', { upload, size: bytes.length, digest: sha(bytes), ttl: 600 });
  for (let position = 0; position * CHUNK < bytes.length; position += 1) {
    const chunk = bytes.subarray(position * CHUNK, (position + 1) * CHUNK);
    await callStandin(gateway, 'keldfs_object_chunk_put', {
      upload, position, digest: sha(chunk), data_base64: Buffer.from(chunk).toString('base64'),
    });
  }
  return (await callStandin(gateway, 'keldfs_object_finish', { upload })).manifest_digest;
}

const CHUNK_TOOL = { upload: 'keldfs_object_chunk_put', download: 'keldfs_object_chunk_get' };

async function firstChunkCrossed(gateway, direction) {
  for (;;) {
    const crossed = toolCalls(await sentRequests(gateway))
      .some((c) => c.body.name === CHUNK_TOOL[direction] && c.record.status === 200);
    if (crossed) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function arm(gateway, fault) {
  if (fault === 'stop') await gateway.close();
  else await gateway.setFaults(fault);
}

test('the transfer fault table on the page path', async (t) => {
  for (const row of TRANSFER_FAULTS) {
    await t.test(`${row.direction}: ${row.name}`, async () => {
      const gateway = await startGateway();
      const { context, page, pageErrors } = await openConsoleView(browser, site, gateway, 'files');
      try {
        const downloads = [];
        page.on('download', (download) => downloads.push(download));
        await page.locator('#operation-token').fill(gateway.token);
        await page.locator('#load-real-tools').click();
        await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
        if (row.direction === 'upload') {
          const bytes = makeTestBytes(FAULT_UPLOAD_CHUNKS * CHUNK + 100, 41);
          await page.locator('#real-file').setInputFiles({ name: 'fault.bin', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
          await page.locator('#real-confirm').check();
        } else {
          const object = await storeFixture(gateway, makeTestBytes(DOWNLOAD_FIXTURE_CHUNKS * CHUNK - 7, 42));
          await page.locator('#download-object').fill(object);
        }
        await gateway.clearRequests();
        if (!row.midway) await arm(gateway, row.fault);
        else if (row.slow) await gateway.setFaults(row.slow);
        await page.locator(row.direction === 'upload' ? '#upload-real-file' : '#download-real-file').click();
        if (row.midway) {
          await firstChunkCrossed(gateway, row.direction);
          await arm(gateway, row.fault);
        }
        const text = await outcome(page);
        assert.ok(text.startsWith(FAIL), text);
        const message = text.slice(FAIL.length);
        if (row.message instanceof RegExp) assert.match(message, row.message);
        else assert.equal(message, row.message);
        assert.doesNotMatch(text, /"receipt"|"download_verified"/);
        assert.equal(await page.locator('#transfer-progress').getAttribute('data-state'), 'failed');
        // Any save would have happened at once with the outcome; give a stray one time to show.
        await page.waitForTimeout(300);
        assert.equal(downloads.length, 0, 'nothing saved');
        assert.deepEqual(pageErrors, []);
      } finally {
        await context.close();
        await gateway.close();
      }
    });
  }
});
