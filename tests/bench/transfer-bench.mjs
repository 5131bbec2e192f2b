#!/usr/bin/env node
// Transfer benchmark: a 64 MiB verified upload and download driven through the real page
// (tool console of the files view) against the stand-in gateway on loopback, side by side with
// a bare loop of the same 4096 chunk requests sent from the same page without the client's code
// (plain fetch with bodies prepared beforehand). Then times the client's per-chunk work alone,
// without the network, to show where the time goes. Prints figures only.
//
//   node tests/bench/transfer-bench.mjs [--size-mib N] [--rounds N] [--with-service-worker]
//
// The stand-in comes from QUENRA_GATEWAY_BIN, else build/gateway/quenra-standin-gateway.
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../web/support/browser.js';
import { seedRemoteMode, serveClient, makeTestBytes } from '../web/support/console-page.js';
import {
  startBenchGateway, timedClick, benchGlobalsScript, requestTimings, bareTransferRound, clientWorkPhases, clientCoreScript, printRound, printSummary, BENCH_TOKEN as TOKEN,
} from './transfer-page.mjs';

const MIB = 1048576;
const CHUNK_SIZE = 16384;
const sizeArg = process.argv.indexOf('--size-mib');
const SIZE = (sizeArg > 0 ? Number(process.argv[sizeArg + 1]) : 64) * MIB;
const WITH_SERVICE_WORKER = process.argv.includes('--with-service-worker');
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 2;

async function timedClickIn(page, id) {
  const outcome = await page.evaluate(timedClick, id);
  if (outcome.text.startsWith('操作失败')) throw new Error(outcome.text);
  return outcome;
}

async function main() {
  const [browser, site, gateway] = await Promise.all([launchBrowser(), serveClient(), startBenchGateway(0)]);
  const context = await browser.newContext({
    serviceWorkers: WITH_SERVICE_WORKER ? 'allow' : 'block', acceptDownloads: true,
  });
  const page = await context.newPage();
  try {
    await seedRemoteMode(page, site, gateway.url);
    await page.goto(`${site.url}/#files`);
    await page.locator('#load-real-tools').waitFor();
    await page.locator('#operation-token').fill(TOKEN);
    await page.locator('#load-real-tools').click();
    await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
    await page.evaluate(benchGlobalsScript());

    const content = Buffer.from(makeTestBytes(SIZE, 99));
    console.log(`Transfer of ${SIZE} bytes (${SIZE / CHUNK_SIZE} chunks of ${CHUNK_SIZE}) over loopback, Chromium headless,`
      + ` service worker ${WITH_SERVICE_WORKER ? 'allowed' : 'blocked'}; MB = 10^6 bytes\n`);

    // Client, through the page: upload then verified download.
    // Playwright takes buffers of at most 50 MB; larger inputs go through a file.
    const inputDir = await mkdtemp(join(tmpdir(), 'quenra-bench-input-'));
    const inputPath = join(inputDir, 'bench.bin');
    await writeFile(inputPath, content);
    await page.locator('#real-file').setInputFiles(inputPath);
    await page.locator('#real-confirm').check();
    const clientRound = async () => {
      await page.evaluate(requestTimings);
      const uploaded = await timedClickIn(page, 'upload-real-file');
      const up = await page.evaluate(requestTimings);
      const { receipt } = JSON.parse(uploaded.text);
      await page.locator('#download-object').fill(receipt.manifest_digest);
      const downloadEvent = page.waitForEvent('download', { timeout: 0 });
      const downloaded = await timedClickIn(page, 'download-real-file');
      const down = await page.evaluate(requestTimings);
      await (await downloadEvent).delete();
      if (!JSON.parse(downloaded.text).download_verified) throw new Error(downloaded.text);
      return { upload: uploaded.ms, download: downloaded.ms, up, down, object: receipt.manifest_digest };
    };

    // Bare loop: same requests, bodies prepared before the clock starts.
    const bareRound = (object) => page.evaluate(bareTransferRound, {
      base: gateway.url, token: TOKEN, object, size: SIZE, chunkSize: CHUNK_SIZE,
    });

    // Client and bare loop take turns, so a change in the machine's load hits both alike.
    const totals = { clientUp: 0, clientDown: 0, bareUp: 0, bareDown: 0 };
    for (let round = 1; round <= ROUNDS; round += 1) {
      const client = await clientRound();
      const bare = await bareRound(client.object);
      totals.clientUp += client.upload;
      totals.clientDown += client.download;
      totals.bareUp += bare.uploadMs;
      totals.bareDown += bare.downloadMs;
      printRound(round, client, bare, SIZE);
    }
    await rm(inputDir, { recursive: true, force: true });
    // The client's own work per transfer, no network: where the time goes besides round trips.
    await page.evaluate(clientCoreScript());
    const phases = await page.evaluate(clientWorkPhases, { size: SIZE, chunkSize: CHUNK_SIZE });
    printSummary('chromium', totals, ROUNDS, SIZE, CHUNK_SIZE, phases);
  } finally {
    await context.close();
    await Promise.all([browser.close(), site.close(), gateway.close()]);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
