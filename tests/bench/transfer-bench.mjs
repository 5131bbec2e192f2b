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
import { spawn } from 'node:child_process';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { launchBrowser } from '../web/support/browser.js';
import { GATEWAY_BIN } from '../web/support/gateway.js';
import { seedRemoteMode, serveClient, makeTestBytes } from '../web/support/console-page.js';

const MIB = 1048576;
const CHUNK_SIZE = 16384;
const TOKEN = 'bench-token';
const sizeArg = process.argv.indexOf('--size-mib');
const SIZE = (sizeArg > 0 ? Number(process.argv[sizeArg + 1]) : 64) * MIB;
const WITH_SERVICE_WORKER = process.argv.includes('--with-service-worker');
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 2;

// The stand-in without request recording, so neither side pays for it.
async function startBenchGateway() {
  const dataDir = await mkdtemp(join(tmpdir(), 'quenra-bench-'));
  const child = spawn(GATEWAY_BIN, ['--port', '0', '--data-dir', dataDir, '--token', TOKEN], {
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const match = /ready on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
      if (match) resolve(match[1]);
    });
    child.once('exit', (code) => reject(new Error(`stand-in exited (${code})`)));
    child.once('error', reject);
  });
  return {
    url,
    close: async () => {
      child.kill('SIGTERM');
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once('exit', resolve)));
      await rm(dataDir, { recursive: true, force: true });
    },
  };
}

// Clicks a console button inside the page and times it there, from the click until the result
// block shows the outcome (progress lines do not count); a failure ends the run.
async function timedClick(page, id) {
  const outcome = await page.evaluate((buttonId) => new Promise((resolve) => {
    const block = document.getElementById('real-result');
    block.textContent = '';
    const observer = new MutationObserver(() => {
      const text = block.textContent;
      if (!text || text.startsWith('上传 ')) return;
      observer.disconnect();
      resolve({ ms: performance.now() - started, text });
    });
    observer.observe(block, { childList: true, characterData: true, subtree: true });
    const started = performance.now();
    document.getElementById(buttonId).click();
  }), id);
  if (outcome.text.startsWith('操作失败')) throw new Error(outcome.text);
  return outcome;
}

const rate = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);
const row = (label, ms, bytes = SIZE) => console.log(
  `  ${label.padEnd(56)} ${ms.toFixed(0).padStart(7)} ms ${bytes ? `${rate(bytes, ms).padStart(8)} MB/s` : ''}`,
);

async function main() {
  const [browser, site, gateway] = await Promise.all([launchBrowser(), serveClient(), startBenchGateway()]);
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
      const uploaded = await timedClick(page, 'upload-real-file');
      const { receipt } = JSON.parse(uploaded.text);
      await page.locator('#download-object').fill(receipt.manifest_digest);
      const downloadEvent = page.waitForEvent('download', { timeout: 0 });
      const downloaded = await timedClick(page, 'download-real-file');
      await (await downloadEvent).delete();
      if (!JSON.parse(downloaded.text).download_verified) throw new Error(downloaded.text);
      return { upload: uploaded.ms, download: downloaded.ms, object: receipt.manifest_digest };
    };

    // Bare loop: same requests, bodies prepared before the clock starts.
    const bareRound = (object) => page.evaluate(async ({ base, token, object, size, chunkSize, source }) => {
      const makeBytes = new Function(`return ${source}`)();
      const bytes = makeBytes(size, 7);
      const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
      const digest = async (b) => `sha256:${hex(await crypto.subtle.digest('SHA-256', b))}`;
      const toBase64 = (b) => (b.toBase64 ? b.toBase64() : btoa(String.fromCharCode(...b)));
      const headers = {
        Accept: 'application/json', 'Content-Type': 'application/json',
        Authorization: `Bearer ${token}`, 'X-Quenra-Auth': token,
      };
      const url = `${base}/api/gateway/tools/call`;
      const body = (name, args, confirm, key) => JSON.stringify({ name, arguments: args, confirm, idempotency_key: key });
      const upload = crypto.randomUUID();
      const count = Math.ceil(size / chunkSize);
      const puts = [];
      for (let position = 0; position < count; position += 1) {
        const chunk = bytes.subarray(position * chunkSize, (position + 1) * chunkSize);
        puts.push(body('keldfs_object_chunk_put', {
          params: { upload, position, digest: await digest(chunk), data_base64: toBase64(chunk) },
        }, true, `${upload}-chunk-${position}`));
      }
      const gets = [];
      for (let position = 0; position < count; position += 1) {
        gets.push(body('keldfs_object_chunk_get', { params: { object, position } }, false, crypto.randomUUID()));
      }
      const send = async (text) => {
        const response = await fetch(url, { method: 'POST', headers, body: text });
        if (!response.ok) throw new Error(`HTTP ${response.status}`);
        return response.json();
      };
      await send(body('keldfs_object_begin', {
        params: { upload, size, digest: await digest(bytes), ttl: 3600 },
      }, true, `${upload}-begin`));
      let started = performance.now();
      for (const text of puts) await send(text);
      const uploadMs = performance.now() - started;
      const receipt = await send(body('keldfs_object_finish', { params: { upload } }, true, `${upload}-finish`));
      if (receipt.isError) throw new Error(JSON.stringify(receipt));
      started = performance.now();
      for (const text of gets) await send(text);
      const downloadMs = performance.now() - started;
      return { uploadMs, downloadMs };
    }, {
      base: gateway.url, token: TOKEN, object, size: SIZE, chunkSize: CHUNK_SIZE,
      source: makeTestBytes.toString(),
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
      console.log(`Round ${round}`);
      row('upload, client (console: read, digest, chunks, verify)', client.upload);
      row('upload, bare fetch loop, prepared bodies', bare.uploadMs);
      row('download, client (console: chunks, verify, save)', client.download);
      row('download, bare fetch loop, prepared bodies', bare.downloadMs);
    }
    await rm(inputDir, { recursive: true, force: true });
    console.log(`All rounds: client / bare throughput, upload ${(totals.bareUp / totals.clientUp).toFixed(2)},`
      + ` download ${(totals.bareDown / totals.clientDown).toFixed(2)}`);
    const perRequestUp = totals.bareUp / ROUNDS / (SIZE / CHUNK_SIZE);
    const perRequestDown = totals.bareDown / ROUNDS / (SIZE / CHUNK_SIZE);

    // The client's own work per transfer, no network: where the time goes besides round trips.
    const phases = await page.evaluate(async ({ size, chunkSize, source }) => {
      const core = await import('/core.js');
      const bytes = new Function(`return ${source}`)()(size, 5);
      const count = Math.ceil(size / chunkSize);
      const chunks = Array.from({ length: count }, (_, i) => bytes.subarray(i * chunkSize, (i + 1) * chunkSize));
      const time = async (work) => {
        const started = performance.now();
        await work();
        return performance.now() - started;
      };
      const out = {};
      out.fileRead = await time(() => new File([bytes], 'x').arrayBuffer());
      out.wholeDigest = await time(() => core.sha256(bytes));
      out.chunkDigests = await time(async () => { for (const c of chunks) await core.sha256(c); });
      let encoded = [];
      out.base64Encode = await time(() => { encoded = chunks.map((c) => core.encodeBase64(c)); });
      let bodies = [];
      out.jsonBodies = await time(() => {
        bodies = encoded.map((data, position) => core.toolCallBody('keldfs_object_chunk_put', {
          params: { upload: 'u', position, digest: 'sha256:x', data_base64: data },
        }, true, `u-chunk-${position}`));
      });
      const answers = encoded.map((data, position) => JSON.stringify({
        content: [{ type: 'text', text: JSON.stringify({ position, data_base64: data, digest: 'sha256:x' }) }],
        structuredContent: { position, data_base64: data, digest: 'sha256:x' },
        isError: false,
      }));
      let items = [];
      out.jsonAnswers = await time(() => { items = answers.map((text) => core.unwrapToolResult(JSON.parse(text))); });
      out.base64Decode = await time(() => { for (const item of items) core.decodeBase64(item.data_base64); });
      out.bodyBytes = bodies.reduce((sum, text) => sum + text.length, 0);
      return out;
    }, { size: SIZE, chunkSize: CHUNK_SIZE, source: makeTestBytes.toString() });

    console.log('Client work without the network (same page)');
    row('read the file into memory', phases.fileRead);
    row('digest the whole file once', phases.wholeDigest);
    row('digest every chunk (Web Crypto, one by one)', phases.chunkDigests);
    row('Base64-encode every chunk', phases.base64Encode);
    row('JSON request bodies', phases.jsonBodies);
    row('JSON.parse + unwrap of chunk answers', phases.jsonAnswers);
    row('Base64-decode every chunk', phases.base64Decode);
    console.log(`  request bodies: ${(phases.bodyBytes / 1e6).toFixed(1)} MB of JSON for ${(SIZE / 1e6).toFixed(1)} MB of data`);
    console.log(`Round trip per request (bare loop): upload ${perRequestUp.toFixed(3)} ms, download ${perRequestDown.toFixed(3)} ms`);
  } finally {
    await context.close();
    await Promise.all([browser.close(), site.close(), gateway.close()]);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
