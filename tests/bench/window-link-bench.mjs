#!/usr/bin/env node
// The desktop window against a node across a link: the project's delay proxy listens on
// 127.0.0.1:8185 (the one local address the window's policy allows) in front of the stand-in.
// Times, in the window: tool calls through the host's kept connections (what the page's gateway
// calls use there) beside the same call made with the web engine's own fetch; then a verified
// upload and download of the object with the host moving it, each beside the link's own time for
// its Base64 payload, with the host's resident memory. Figures only.
//
//   node tests/bench/window-link-bench.mjs [--size-mib 64] [--rtt-ms 50] [--rate-mbit 100] [--calls 20]
//
// Needs a display, 127.0.0.1:8185 free, the probe window (QUENRA_PROBE_EXE) and the stand-in
// (QUENRA_GATEWAY_BIN), each else from build/.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { makeTestBytes } from '../web/support/console-page.js';
import { startDelayProxy } from '../support/delay-proxy.mjs';
import { startBenchGateway, windowBenchHelpers, rssKiB, BENCH_TOKEN } from './transfer-page.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.QUENRA_PROBE_EXE ||= join(ROOT, 'build', 'tests', 'e2e', 'quenra_gui_e2e_probe');
const { runProbe, tempProfile } = await import('../e2e/support/host.mjs');

const MIB = 1048576;
const option = (name, fallback) => {
  const at = process.argv.indexOf(name);
  return at > 0 ? Number(process.argv[at + 1]) : fallback;
};
const SIZE = option('--size-mib', 64) * MIB;
const RTT_MS = option('--rtt-ms', 50);
const RATE_MBIT = option('--rate-mbit', 100);
const CALLS = option('--calls', 20);
const RSS_SAMPLE_MS = 20;

const linkSeconds = (bytes) => (Math.ceil(bytes / 3) * 4 * 8) / (RATE_MBIT * 1e6);

// Runs in the app page (local mode, gateway 127.0.0.1:8185).
async function benchInPage({ size, token, calls }) {
  const gateway = 'http://127.0.0.1:8185';
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const toolCall = (key) => JSON.stringify({ name: 'node_status', arguments: {}, confirm: false, idempotency_key: key });
  try {
    // Tool calls through the host: the first opens the connection, the rest reuse it.
    const host = [];
    for (let i = 0; i < calls; i += 1) {
      const began = performance.now();
      const answer = await window.__QUENRA__.invoke('gateway_request', {
        gateway, method: 'POST', path: '/api/gateway/tools/call', token, body: toolCall(`bench-host-${Date.now()}-${i}`),
      });
      if (answer.status !== 200) throw new Error(`tool call through the host: HTTP ${answer.status} ${answer.body}`);
      host.push(performance.now() - began);
    }
    // The same call with the web engine's own fetch.
    const engine = [];
    for (let i = 0; i < calls; i += 1) {
      const began = performance.now();
      const answer = await fetch(`${gateway}/api/gateway/tools/call`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}`, 'X-Quenra-Auth': token },
        body: toolCall(`bench-engine-${Date.now()}-${i}`),
      });
      await answer.text();
      if (answer.status !== 200) throw new Error(`tool call with fetch: HTTP ${answer.status}`);
      engine.push(performance.now() - began);
    }
    probe.report('calls', { host: { first: host[0], median: median(host.slice(1)) }, engine: { median: median(engine) } });

    await prepareFilesConsole(token, size, 77);
    probe.report('mark', 'upload-start');
    const uploaded = await click('upload-real-file');
    probe.report('mark', 'upload-end');
    const { receipt } = JSON.parse(uploaded.text);
    document.getElementById('download-object').value = receipt.manifest_digest;
    probe.report('mark', 'download-start');
    const downloaded = await click('download-real-file');
    probe.report('mark', 'download-end');
    if (!JSON.parse(downloaded.text).download_verified) throw new Error(downloaded.text);
    probe.report('transfers', { upload: uploaded.ms, download: downloaded.ms });
  } catch (error) {
    probe.report('error', String(error && error.stack ? `${error.message}\n${error.stack}` : error));
  }
  probe.quit();
}

async function main() {
  const gateway = await startBenchGateway(0);
  const link = await startDelayProxy({
    listen: '127.0.0.1:8185', target: new URL(gateway.url).host, delayMs: RTT_MS / 2, rateMbit: RATE_MBIT,
  }).catch((error) => {
    throw new Error(`the delay proxy could not listen on 127.0.0.1:8185 (in use?): ${error.message}`);
  });
  const profile = tempProfile();
  try {
    const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
    console.log(`The window across a link: ${RTT_MS} ms round trip, ${RATE_MBIT} Mbit/s (delay proxy on 127.0.0.1:8185),`
      + ` plain HTTP; load average ${load}`);
    const rss = { idle: 0, peak: {} };
    let sampling = null;
    const reports = {};
    await runProbe([
      `window.__benchMakeBytes = ${makeTestBytes};`,
      windowBenchHelpers(),
      `(${benchInPage})(${JSON.stringify({ size: SIZE, token: BENCH_TOKEN, calls: CALLS })});`,
    ].join('\n'), {
      profile,
      timeoutSeconds: 600 + Math.ceil(SIZE / MIB) * 10,
      onReport: (name, value, child) => {
        reports[name] = value;
        if (name !== 'mark') return;
        const [direction, edge] = value.split('-');
        if (edge === 'start') {
          if (!rss.idle) rss.idle = rssKiB(child.pid);
          rss.peak[direction] = rssKiB(child.pid);
          sampling = setInterval(() => {
            rss.peak[direction] = Math.max(rss.peak[direction], rssKiB(child.pid));
          }, RSS_SAMPLE_MS);
        } else {
          clearInterval(sampling);
        }
      },
    });
    if (reports.error) throw new Error(`in the page: ${reports.error}`);
    const { calls, transfers } = reports;
    if (!calls || !transfers) throw new Error('the window ended before the benchmark did');
    const ms = (value) => `${value.toFixed(0)} ms`;
    console.log(`  tool call through the host: first ${ms(calls.host.first)}, then median ${ms(calls.host.median)}`
      + ` (${(calls.host.median / RTT_MS).toFixed(2)} round trips); with the web engine's fetch: median`
      + ` ${ms(calls.engine.median)} (${(calls.engine.median / RTT_MS).toFixed(2)} round trips)`);
    for (const direction of ['upload', 'download']) {
      const seconds = transfers[direction] / 1000;
      console.log(`  native ${direction.padEnd(8)} ${SIZE / MIB} MiB ${seconds.toFixed(2).padStart(7)} s,`
        + ` ${(seconds / linkSeconds(SIZE)).toFixed(2)}x the link (${linkSeconds(SIZE).toFixed(2)} s);`
        + ` host RSS idle ${(rss.idle / 1024).toFixed(1)} MiB, peak ${(rss.peak[direction] / 1024).toFixed(1)} MiB`
        + ` (+${(((rss.peak[direction] - rss.idle) * 1024) / SIZE).toFixed(2)}x the file)`);
    }
  } finally {
    profile.remove();
    await link.close();
    await gateway.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
