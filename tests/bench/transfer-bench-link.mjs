#!/usr/bin/env node
// The page's own transfer path in Chromium across a link to a distant node: the project's delay
// proxy (one-way delay and a rate per direction and connection) in front of the stand-in. The
// object is put on the stand-in first over plain loopback; then the page, pointed at the proxy,
// makes a verified download of it, and a smaller upload (one call at a time, as a browser must
// send them), each beside the link's own time for its Base64 payload. Twice: over plain HTTP/1.1,
// where the browser opens at most six connections to the node, and over https with HTTP/2 (the
// project's h2 front before the stand-in, the link carrying the TLS bytes of its one connection),
// as a node behind a reverse proxy is reached. Figures only.
//
//   node tests/bench/transfer-bench-link.mjs [--size-mib 64] [--upload-mib 4] [--rtt-ms 50] [--rate-mbit 100]
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../web/support/browser.js';
import { seedRemoteMode, serveClient, makeTestBytes } from '../web/support/console-page.js';
import { startDelayProxy } from '../support/delay-proxy.mjs';
import { startH2Front } from '../support/h2-front.mjs';
import { startBenchGateway, timedClick, BENCH_TOKEN as TOKEN } from './transfer-page.mjs';

const MIB = 1048576;
const CHUNK_SIZE = 16384;
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const SIZE = option('--size-mib', 64) * MIB;
const UPLOAD_SIZE = option('--upload-mib', 4) * MIB;
const RTT_MS = option('--rtt-ms', 50);
const RATE_MBIT = option('--rate-mbit', 100);

// The time the link needs for the chunks' Base64 text alone, one way.
function linkSeconds(bytes) {
  return (Math.ceil(bytes / 3) * 4 * 8) / (RATE_MBIT * 1e6);
}

async function openConsole(context, site, gatewayUrl) {
  const page = await context.newPage();
  await seedRemoteMode(page, site, gatewayUrl);
  await page.goto(`${site.url}/#files`);
  await page.locator('#load-real-tools').waitFor();
  await page.locator('#operation-token').fill(TOKEN);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  return page;
}

async function upload(page, path) {
  await page.locator('#real-file').setInputFiles(path);
  await page.locator('#real-confirm').check();
  const outcome = await page.evaluate(timedClick, 'upload-real-file');
  if (outcome.text.startsWith('操作失败')) throw new Error(outcome.text);
  return { ms: outcome.ms, object: JSON.parse(outcome.text).receipt.manifest_digest };
}

async function download(page, object) {
  await page.locator('#download-object').fill(object);
  const saved = page.waitForEvent('download', { timeout: 0 });
  const outcome = await page.evaluate(timedClick, 'download-real-file');
  if (outcome.text.startsWith('操作失败')) throw new Error(outcome.text);
  await (await saved).delete();
  if (!JSON.parse(outcome.text).download_verified) throw new Error(outcome.text);
  return outcome.ms;
}

function printLine(label, ms, bytes) {
  const ratio = ms / 1000 / linkSeconds(bytes);
  console.log(`  ${label.padEnd(44)} ${(ms / 1000).toFixed(2).padStart(7)} s   ${ratio.toFixed(1).padStart(5)}x the link`
    + `   (link ${linkSeconds(bytes).toFixed(2)} s)`);
}

async function main() {
  const [browser, site, gateway] = await Promise.all([launchBrowser(), serveClient(), startBenchGateway(0)]);
  const front = await startH2Front({ target: new URL(gateway.url).host });
  const link = await startDelayProxy({ target: new URL(gateway.url).host, delayMs: RTT_MS / 2, rateMbit: RATE_MBIT });
  const tlsLink = await startDelayProxy({
    target: `127.0.0.1:${front.port}`, delayMs: RTT_MS / 2, rateMbit: RATE_MBIT, raw: true,
  });
  // The front's certificate is one of the moment: this context takes it.
  const context = await browser.newContext({ serviceWorkers: 'block', acceptDownloads: true, ignoreHTTPSErrors: true });
  const inputDir = await mkdtemp(join(tmpdir(), 'quenra-bench-link-'));
  try {
    const big = join(inputDir, 'big.bin');
    const small = join(inputDir, 'small.bin');
    await writeFile(big, Buffer.from(makeTestBytes(SIZE, 41)));
    await writeFile(small, Buffer.from(makeTestBytes(UPLOAD_SIZE, 42)));

    const near = await openConsole(context, site, gateway.url);
    const { object } = await upload(near, big);
    await near.close();

    console.log(`The page's own path in Chromium (headless), ${RTT_MS} ms round trip, ${RATE_MBIT} Mbit/s per connection`
      + ' (delay proxy)');
    for (const [label, url] of [
      ['plain HTTP/1.1, at most six connections', `http://127.0.0.1:${link.port}`],
      ['https, HTTP/2 (one connection)', `https://localhost:${tlsLink.port}`],
    ]) {
      console.log(` ${label}`);
      const far = await openConsole(context, site, url);
      printLine(`download ${SIZE / MIB} MiB (reads in flight)`, await download(far, object), SIZE);
      printLine(`upload ${UPLOAD_SIZE / MIB} MiB (one call at a time)`, (await upload(far, small)).ms, UPLOAD_SIZE);
      await far.close();
    }
  } finally {
    await rm(inputDir, { recursive: true, force: true });
    await context.close();
    await Promise.all([browser.close(), site.close(), gateway.close(), link.close(), tlsLink.close(), front.close()]);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
