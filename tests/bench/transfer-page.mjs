// What the Chromium driver (transfer-bench.mjs) and the host-window driver
// (transfer-bench-host.mjs) of the transfer benchmark share. The in-page functions run inside the
// page: their source text is sent there, so they use nothing from this module but their arguments,
// `window.__benchMakeBytes` and `window.__benchRequestTimings`, the test-byte generator and
// requestTimings, which the driver installs first (benchGlobalsScript), and `window.__benchCore`,
// the client's digest and tool-call functions (clientCoreScript). The Node side: the stand-in
// without request recording, and the printed figures.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { readFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { GATEWAY_BIN } from '../web/support/gateway.js';
import { makeTestBytes } from '../web/support/console-page.js';
import { stripModuleSyntax } from '../../tools/bundle.mjs';

const REPO = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const CORE_SECTIONS = ['web/digest.js', 'web/core.js'];
const CORE_FUNCTIONS = ['sha256', 'sha256Plain', 'encodeBase64', 'decodeBase64', 'toolCallBody', 'unwrapToolResult'];

// A classic script that sets window.__benchCore to the client's own functions, from their sources:
// the page's bundle keeps them in its closure, and the host serves no module the page could import.
export function clientCoreScript() {
  const sections = CORE_SECTIONS.map((src) => stripModuleSyntax(readFileSync(join(REPO, src), 'utf8'), src));
  return `window.__benchCore = (function () {\n'use strict';\n${sections.join('\n')}\nreturn { ${CORE_FUNCTIONS.join(', ')} };\n})();`;
}

// Clicks a console button and times it in the page, from the click until the result block shows
// the outcome (progress lines do not count). Answers { ms, text }.
export function timedClick(buttonId) {
  return new Promise((resolve) => {
    const block = document.getElementById('real-result');
    block.textContent = '';
    let started = 0;
    const observer = new MutationObserver(() => {
      const text = block.textContent;
      if (!text || text.startsWith('上传 ')) return;
      observer.disconnect();
      resolve({ ms: performance.now() - started, text });
    });
    observer.observe(block, { childList: true, characterData: true, subtree: true });
    started = performance.now();
    document.getElementById(buttonId).click();
  });
}

// Where a loop of tool calls spends its time, from the page's resource timing since the last
// call: the mean time a request was on the wire (start to end of the answer) and the mean gap
// between the end of one answer and the start of the next request, which is the caller's own
// work per chunk. Clears the timing buffer for the next measurement.
export function requestTimings() {
  performance.setResourceTimingBufferSize(100000);
  const calls = performance.getEntriesByType('resource')
    .filter((entry) => entry.name.endsWith('/api/gateway/tools/call'))
    .sort((a, b) => a.startTime - b.startTime);
  performance.clearResourceTimings();
  let flight = 0;
  let gap = 0;
  for (let i = 0; i < calls.length; i += 1) {
    flight += calls[i].responseEnd - calls[i].startTime;
    if (i > 0) gap += Math.max(0, calls[i].startTime - calls[i - 1].responseEnd);
  }
  return { count: calls.length, flightMs: flight / Math.max(calls.length, 1), gapMs: gap / Math.max(calls.length - 1, 1) };
}

// The globals the in-page functions use, as script text the driver runs in the page first.
export function benchGlobalsScript() {
  return `window.__benchMakeBytes = ${makeTestBytes};\nwindow.__benchRequestTimings = ${requestTimings};`;
}

// The bare loop: the same chunk requests as the client's, with the same headers, sent one after
// another by plain fetch with every body prepared before the clock starts. Answers the upload
// and download times in ms.
export async function bareTransferRound({ base, token, object, size, chunkSize }) {
  const bytes = window.__benchMakeBytes(size, 7);
  const hex = (buf) => Array.from(new Uint8Array(buf), (b) => b.toString(16).padStart(2, '0')).join('');
  const digest = async (b) => `sha256:${hex(await crypto.subtle.digest('SHA-256', b))}`;
  const toBase64 = (b) => {
    if (b.toBase64) return b.toBase64();
    let text = '';
    for (let i = 0; i < b.length; i += 8192) text += String.fromCharCode.apply(null, b.subarray(i, i + 8192));
    return btoa(text);
  };
  const uuid = () => (crypto.randomUUID ? crypto.randomUUID() : `${Date.now()}-${Math.random()}`);
  const headers = {
    Accept: 'application/json', 'Content-Type': 'application/json',
    Authorization: `Bearer ${token}`, 'X-Quenra-Auth': token,
  };
  const url = `${base}/api/gateway/tools/call`;
  const body = (name, args, confirm, key) => JSON.stringify({ name, arguments: args, confirm, idempotency_key: key });
  const upload = uuid();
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
    gets.push(body('keldfs_object_chunk_get', { params: { object, position } }, false, uuid()));
  }
  const send = async (text) => {
    const response = await fetch(url, { method: 'POST', headers, body: text });
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    return response.json();
  };
  await send(body('keldfs_object_begin', {
    params: { upload, size, digest: await digest(bytes), ttl: 3600 },
  }, true, `${upload}-begin`));
  const timings = window.__benchRequestTimings;
  performance.setResourceTimingBufferSize(100000);
  performance.clearResourceTimings();
  let started = performance.now();
  for (const text of puts) await send(text);
  const uploadMs = performance.now() - started;
  const up = timings();
  const receipt = await send(body('keldfs_object_finish', { params: { upload } }, true, `${upload}-finish`));
  if (receipt.isError) throw new Error(JSON.stringify(receipt));
  performance.clearResourceTimings();
  started = performance.now();
  for (const text of gets) await send(text);
  const downloadMs = performance.now() - started;
  return { uploadMs, downloadMs, up, down: timings() };
}

// The client's own work per transfer without the network, one phase at a time, through the
// client's functions (window.__benchCore).
export async function clientWorkPhases({ size, chunkSize }) {
  const core = window.__benchCore;
  const bytes = window.__benchMakeBytes(size, 5);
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
  out.chunkDigestsPlain = await time(() => { for (const c of chunks) core.sha256Plain(c); });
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
}

// ---- Node side ----

// In the app page of a window bench, put beside `timedClick`: waits until `check()` answers
// something, and clicks a console button, throwing the console's failure text.
export async function waitFor(check) {
  for (;;) {
    const value = check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

export async function click(id) {
  const outcome = await timedClick(id);
  if (outcome.text.startsWith('操作失败')) throw new Error(outcome.text);
  return outcome;
}

// Opens the files view's console, loads its tools with the token and puts a test file of `size`
// bytes (from `window.__benchMakeBytes`) into its picker, the write confirmed.
export async function prepareFilesConsole(token, size, seed) {
  location.hash = '#files';
  await waitFor(() => document.getElementById('load-real-tools'));
  document.getElementById('operation-token').value = token;
  document.getElementById('load-real-tools').click();
  await waitFor(() => document.getElementById('tool-count')?.textContent.startsWith('已鉴权'));
  const picked = new DataTransfer();
  picked.items.add(new File([window.__benchMakeBytes(size, seed)], 'bench.bin'));
  document.getElementById('real-file').files = picked.files;
  document.getElementById('real-confirm').checked = true;
}

// The page functions above, as the text a window bench adds before its own script.
export function windowBenchHelpers() {
  return [timedClick, waitFor, click, prepareFilesConsole].map((helper) => `const ${helper.name} = ${helper};`).join('\n');
}

// A process's resident memory in KiB, 0 once it is gone.
export function rssKiB(pid) {
  try {
    return Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))?.[1] ?? 0);
  } catch {
    return 0;
  }
}

export const BENCH_TOKEN = 'bench-token';
const WINDOW_GATEWAY_PORT = 8185;
const MIB = 1048576;

// The stand-in without request recording, so neither side pays for it; port 0 picks a free one.
export async function startBenchGateway(port) {
  const dataDir = await mkdtemp(join(tmpdir(), 'quenra-bench-'));
  const child = spawn(GATEWAY_BIN, ['--port', String(port), '--data-dir', dataDir, '--token', BENCH_TOKEN], {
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

// Runs a window driver's `main({ gateway, profile })` with the stand-in on 127.0.0.1:8185, the only
// local address the window's policy allows, and a fresh window profile, both gone after it; a
// failure is printed and ends the process with status 1.
export function runWindowBench(main) {
  (async () => {
    const gateway = await startBenchGateway(WINDOW_GATEWAY_PORT).catch((error) => {
      throw new Error(`the stand-in could not listen on 127.0.0.1:${WINDOW_GATEWAY_PORT} (in use?): ${error.message}`);
    });
    // Loaded once the driver has named the probe program, which the module reads as it loads.
    const { tempProfile } = await import('../e2e/support/host.mjs');
    const profile = tempProfile();
    try {
      await main({ gateway, profile });
    } finally {
      profile.remove();
      await gateway.close();
    }
  })().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

const rate = (bytes, ms) => (bytes / 1e6 / (ms / 1000)).toFixed(1);

export function printRow(label, ms, bytes) {
  console.log(`  ${label.padEnd(56)} ${ms.toFixed(0).padStart(7)} ms ${bytes ? `${rate(bytes, ms).padStart(8)} MB/s` : ''}`);
}

const perCall = (t) => (t ? `   per call: ${t.flightMs.toFixed(2)} ms on the wire, ${t.gapMs.toFixed(2)} ms between` : '');

export function printRound(round, client, bare, size) {
  console.log(`Round ${round}`);
  printRow('upload, client (console: read, digest, chunks, verify)', client.upload, size);
  console.log(perCall(client.up));
  printRow('upload, bare fetch loop, prepared bodies', bare.uploadMs, size);
  console.log(perCall(bare.up));
  printRow('download, client (console: chunks, verify, save)', client.download, size);
  console.log(perCall(client.down));
  printRow('download, bare fetch loop, prepared bodies', bare.downloadMs, size);
  console.log(perCall(bare.down));
}

// The closing lines of both drivers; the RESULT line is what scripts/bench-transfer.sh reads.
export function printSummary(engine, totals, rounds, size, chunkSize, phases) {
  const up = totals.bareUp / totals.clientUp;
  const down = totals.bareDown / totals.clientDown;
  console.log(`All rounds: client / bare throughput, upload ${up.toFixed(2)}, download ${down.toFixed(2)}`);
  const chunks = size / chunkSize;
  if (phases) {
    console.log('Client work without the network (same page)');
    printRow('read the file into memory', phases.fileRead, size);
    printRow('digest the whole file once', phases.wholeDigest, size);
    printRow('digest every chunk (one by one)', phases.chunkDigests, size);
    printRow('digest every chunk in plain script (one by one)', phases.chunkDigestsPlain, size);
    printRow('Base64-encode every chunk', phases.base64Encode, size);
    printRow('JSON request bodies', phases.jsonBodies, size);
    printRow('JSON.parse + unwrap of chunk answers', phases.jsonAnswers, size);
    printRow('Base64-decode every chunk', phases.base64Decode, size);
    console.log(`  request bodies: ${(phases.bodyBytes / 1e6).toFixed(1)} MB of JSON for ${(size / 1e6).toFixed(1)} MB of data`);
  }
  console.log(`Round trip per request (bare loop): upload ${(totals.bareUp / rounds / chunks).toFixed(3)} ms,`
    + ` download ${(totals.bareDown / rounds / chunks).toFixed(3)} ms`);
  const ms = (value) => Math.round(value / rounds);
  console.log(`RESULT ${JSON.stringify({
    engine, size_mib: size / MIB, rounds,
    upload: { client_ms: ms(totals.clientUp), bare_ms: ms(totals.bareUp), ratio: Number(up.toFixed(2)) },
    download: { client_ms: ms(totals.clientDown), bare_ms: ms(totals.bareDown), ratio: Number(down.toFixed(2)) },
  })}`);
}
