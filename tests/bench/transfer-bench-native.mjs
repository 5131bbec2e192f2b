#!/usr/bin/env node
// Native transfers in the host window: the same 64 MiB verified upload and download through the
// files view's console, once with the host moving the object (the window's default) and once with
// the page's own chunk calls (the page engine chosen through its storage key), in one window;
// then the plain keep-alive bench client (quenra-gateway-bench) against the same stand-in, the
// ceiling of what the stand-in serves. The host's resident memory (the window's UI process, where
// the native transfer lives) is sampled every 20 ms: idle before, peak during each native
// direction. Prints one ratio line per direction. Figures only.
//
//   node tests/bench/transfer-bench-native.mjs [--size-mib N]
//
// Needs a display, 127.0.0.1:8185 free (the only local address the window's policy allows), the
// probe window (QUENRA_PROBE_EXE), the stand-in (QUENRA_GATEWAY_BIN) and the bench client
// (QUENRA_GATEWAY_BENCH_BIN), each else from build/.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTestBytes } from '../web/support/console-page.js';
import { runWindowBench, windowBenchHelpers, rssKiB, BENCH_TOKEN } from './transfer-page.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.QUENRA_PROBE_EXE ||= join(ROOT, 'build', 'tests', 'e2e', 'quenra_gui_e2e_probe');
const BENCH_CLIENT = process.env.QUENRA_GATEWAY_BENCH_BIN || join(ROOT, 'build', 'gateway', 'quenra-gateway-bench');
const { runProbe } = await import('../e2e/support/host.mjs');

const MIB = 1048576;
const RSS_SAMPLE_MS = 20;
const sizeArg = process.argv.indexOf('--size-mib');
const SIZE = (sizeArg > 0 ? Number(process.argv[sizeArg + 1]) : 64) * MIB;
const TIMEOUT_SECONDS = 300 + Math.ceil((SIZE / MIB) * 10);

// Runs in the app page: loads the tools, picks the test file, then times upload and download with
// the host's engine and then with the page's, reporting 'mark' before and after each native one.
async function benchInPage({ size, token }) {
  const ENGINE_KEY = 'quenra_transfer_engine';
  const settle = () => new Promise((resolve) => setTimeout(resolve, 1500));
  // The upload's stages, from the page's requests to the app origin's transfer endpoint: the
  // bytes crossing to the host, then the host's calls. A download's bytes never cross: the host
  // saves the file.
  const crossings = [];
  const pageFetch = window.fetch;
  window.fetch = async (input, init) => {
    if (!String(input).startsWith('/transfers/')) return pageFetch(input, init);
    const began = performance.now();
    const answer = await pageFetch(input, init);
    crossings.push({ began, ended: performance.now() });
    return answer;
  };
  const stagesOf = (began, ended) => {
    const seen = crossings.splice(0);
    if (!seen.length) return null;
    const first = seen[0].began;
    const last = seen[seen.length - 1].ended;
    return { before: first - began, crossing: last - first, after: ended - last };
  };
  const round = async (engine) => {
    if (engine === 'page') localStorage.setItem(ENGINE_KEY, 'page');
    else localStorage.removeItem(ENGINE_KEY);
    await settle();
    probe.report('mark', `${engine}-upload-start`);
    let began = performance.now();
    const uploaded = await click('upload-real-file');
    const upStages = stagesOf(began, performance.now());
    probe.report('mark', `${engine}-upload-end`);
    const { receipt } = JSON.parse(uploaded.text);
    document.getElementById('download-object').value = receipt.manifest_digest;
    await settle();
    probe.report('mark', `${engine}-download-start`);
    began = performance.now();
    // A download's stages from its bar: full once the host's calls are done and it saves the file.
    let callsEnded = null;
    const watch = setInterval(() => {
      const bar = document.getElementById('transfer-progress');
      if (callsEnded === null && bar && bar.max > 1 && bar.value >= bar.max) callsEnded = performance.now();
    }, 5);
    const downloaded = await click('download-real-file');
    clearInterval(watch);
    const downStages = callsEnded === null ? null
      : { calls: callsEnded - began, after: performance.now() - callsEnded };
    probe.report('mark', `${engine}-download-end`);
    if (!JSON.parse(downloaded.text).download_verified) throw new Error(downloaded.text);
    return { upload: uploaded.ms, download: downloaded.ms, stages: { upload: upStages, download: downStages } };
  };
  try {
    await prepareFilesConsole(token, size, 99);
    // Saving the page path's download is not what is measured (the host's saves into the
    // profile's home, which goes with it).
    URL.createObjectURL = () => 'about:blank';
    const native = await round('native');
    const page = await round('page');
    localStorage.removeItem(ENGINE_KEY);
    probe.report('result', { native, page });
  } catch (error) {
    probe.report('error', String(error && error.stack ? `${error.message}\n${error.stack}` : error));
  }
  probe.quit();
}

// The bench client always moves 64 MiB; its time is scaled to this run's size (same calls per byte).
const BENCH_CLIENT_BYTES = 64 * MIB;

function benchClientSeconds(url) {
  const out = execFileSync(BENCH_CLIENT, ['--url', url, '--token', BENCH_TOKEN], { encoding: 'utf8' });
  const seconds = (what) => Number(new RegExp(`^\\s+${what}\\s+\\d+ calls\\s+([\\d.]+) s`, 'm').exec(out)?.[1]);
  const scale = (SIZE / BENCH_CLIENT_BYTES) * 1000;
  return { upload: seconds('upload') * scale, download: seconds('download') * scale, out };
}

const mb = (bytes) => (bytes / 1e6).toFixed(1);
const mib = (kib) => (kib / 1024).toFixed(1);
const rate = (ms) => `${(SIZE / 1e6 / (ms / 1000)).toFixed(1)} MB/s`;

async function main({ gateway, profile }) {
  const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
  console.log(`Native transfers: ${SIZE} bytes (${mb(SIZE)} MB) up and down, host window (WebKitGTK), local mode;`
    + ` load average ${load}`);
  const rss = { idle: 0, before: {}, peak: {}, after: {} };
  let sampling = null;
  let failure = null;
  let result = null;
  const script = [
    `window.__benchMakeBytes = ${makeTestBytes};`,
    windowBenchHelpers(),
    `(${benchInPage})(${JSON.stringify({ size: SIZE, token: BENCH_TOKEN })});`,
  ].join('\n');
  await runProbe(script, {
    profile,
    timeoutSeconds: TIMEOUT_SECONDS,
    onReport: (name, value, child) => {
      if (name === 'mark') {
        const [engine, direction, edge] = value.split('-');
        if (engine !== 'native') return;
        if (edge === 'start') {
          if (!rss.idle) rss.idle = rssKiB(child.pid);
          rss.before[direction] = rssKiB(child.pid);
          rss.peak[direction] = rss.before[direction];
          sampling = setInterval(() => {
            rss.peak[direction] = Math.max(rss.peak[direction], rssKiB(child.pid));
          }, RSS_SAMPLE_MS);
        } else {
          clearInterval(sampling);
          rss.after[direction] = rssKiB(child.pid);
        }
      } else if (name === 'result') {
        result = value;
      } else if (name === 'error') {
        failure = value;
      }
    },
  });
  if (failure) throw new Error(`in the page: ${failure}`);
  if (!result) throw new Error('the window ended before the benchmark did');
  const plain = benchClientSeconds(gateway.url);
  for (const direction of ['upload', 'download']) {
    const native = result.native[direction];
    const page = result.page[direction];
    const client = plain[direction];
    console.log(`  ${direction.padEnd(8)} native ${native.toFixed(0).padStart(6)} ms (${rate(native)}),`
      + ` in-page ${page.toFixed(0).padStart(6)} ms (${rate(page)}),`
      + ` plain bench client ${client.toFixed(0).padStart(6)} ms (${rate(client)});`
      + ` host RSS idle ${mib(rss.idle)} MiB, peak ${mib(rss.peak[direction])} MiB`
      + ` (+${((rss.peak[direction] - rss.idle) * 1024 / SIZE).toFixed(2)}x the file;`
      + ` ${mib(rss.before[direction])} MiB just before, ${mib(rss.after[direction])} MiB at the end)`);
  }
  // Upload: start, bytes to the host, then the host's calls; download: the host's calls, then
  // saving the file and showing the result.
  const { upload: up, download: down } = result.native.stages;
  const ms = (value) => `${value.toFixed(0)} ms`;
  if (up) console.log(`  native upload stages: start ${ms(up.before)}, bytes to host ${ms(up.crossing)}, calls ${ms(up.after)}`);
  if (down) console.log(`  native download stages: calls ${ms(down.calls)}, saving and result ${ms(down.after)}`);
  for (const direction of ['upload', 'download']) {
    console.log(`native / in-page ${direction}: ${(result.page[direction] / result.native[direction]).toFixed(1)}x`);
  }
  for (const direction of ['upload', 'download']) {
    console.log(`native / plain bench client ${direction}: `
      + `${(plain[direction] / result.native[direction]).toFixed(2)}x`);
  }
}

runWindowBench(main);
