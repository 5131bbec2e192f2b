// The page's half of an upload the desktop host runs: the file crosses to the host's transfer
// endpoint in 2 MiB parts, a few side by side, each byte once; a refused part stops the rest.
// The host is played by a stand-in call function and routes on the endpoint.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsoleView, makeTestBytes, outcome, standInWindowHost } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const PART = 2097152;
const IN_FLIGHT = 4;
const FAIL = '操作失败：';

useConsoleFixture();

// A host that starts every upload as transfer "t1" with ticket "k1" and reports it done, with a
// receipt, once followed (the page follows only after its bytes have crossed).
const HOST_ANSWERS = {
  answers: {
    start_transfer: { transfer: 't1', ticket: 'k1' },
    follow_transfer: { phase: 'done', done: 1, total: 1, receipt: { digest: 'sha256:d', length: 1, manifest_digest: 'm' } },
  },
  unknown: null,
};

// The page's requests to the endpoint, watched from inside: when each starts, how many are open at
// once, when the first refusal came back.
function watchParts() {
  window.__parts = { started: [], open: 0, mostOpen: 0, refusedAt: null };
  const send = window.fetch;
  window.fetch = async (url, init) => {
    if (!String(url).startsWith('/transfers/')) return send(url, init);
    const parts = window.__parts;
    parts.started.push({ offset: Number(new URL(url, location.href).searchParams.get('offset')), at: performance.now() });
    parts.open += 1;
    parts.mostOpen = Math.max(parts.mostOpen, parts.open);
    try {
      const answer = await send(url, init);
      if (!answer.ok && parts.refusedAt === null) parts.refusedAt = performance.now();
      return answer;
    } finally {
      parts.open -= 1;
    }
  };
}

// Uploads `bytes` through the console with the endpoint answered by `answer(offset)` after a
// short hold; returns the outcome, every part received and what the page saw of its requests.
async function uploadThroughHost(bytes, answer = () => ({ status: 204 })) {
  const { context, page, pageErrors } = await openConsoleView(browser, site, gateway, 'files', {
    prepare: async (p) => {
      await p.addInitScript(watchParts);
      await p.addInitScript(standInWindowHost, HOST_ANSWERS);
    },
  });
  const parts = [];
  await page.route('**/transfers/**', async (route) => {
    const request = route.request();
    const offset = Number(new URL(request.url()).searchParams.get('offset'));
    parts.push({ offset, body: request.postDataBuffer(), ticket: new URL(request.url()).pathname });
    await new Promise((resolve) => setTimeout(resolve, 150));
    await route.fulfill(answer(offset));
  });
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  await page.locator('#real-file').setInputFiles({ name: 'big.bin', mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
  await page.locator('#real-confirm').check();
  await page.locator('#upload-real-file').click();
  const text = await outcome(page);
  const { invoked, seen } = await page.evaluate(() => ({ invoked: window.__invoked, seen: window.__parts }));
  await context.close();
  assert.deepEqual(pageErrors, []);
  return { text, parts, seen, invoked };
}

test('a file crosses to the host in parts side by side, each byte once', async () => {
  const bytes = makeTestBytes(PART * 5 + 123, 7);
  const { text, parts, seen, invoked } = await uploadThroughHost(bytes);
  assert.equal(JSON.parse(text).receipt.manifest_digest, 'm');
  assert.deepEqual(invoked, ['start_transfer', 'follow_transfer']);
  assert.deepEqual(parts.map((part) => part.offset).sort((a, b) => a - b), [0, 1, 2, 3, 4, 5].map((i) => i * PART));
  assert.ok(parts.every((part) => part.ticket === '/transfers/k1'));
  const joined = Buffer.alloc(bytes.length);
  for (const part of parts) part.body.copy(joined, part.offset);
  assert.ok(joined.equals(Buffer.from(bytes)), 'the parts put together are the file');
  assert.equal(seen.mostOpen, IN_FLIGHT);
});

test('a refused part ends the upload with its text and no further part is sent', async () => {
  const bytes = makeTestBytes(PART * 7, 3);
  const { text, seen } = await uploadThroughHost(bytes, (offset) => (offset === PART
    ? { status: 409, contentType: 'text/plain', body: 'Transfer bytes out of order' }
    : { status: 204 }));
  assert.equal(text, `${FAIL}Transfer bytes out of order`);
  assert.ok(seen.refusedAt !== null);
  const later = seen.started.filter((part) => part.at > seen.refusedAt);
  assert.deepEqual(later, [], `parts started after the refusal came back: ${JSON.stringify(seen)}`);
  assert.ok(seen.started.length < 7, `${seen.started.length} parts sent`);
});
