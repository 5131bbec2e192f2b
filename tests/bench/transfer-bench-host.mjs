#!/usr/bin/env node
// Transfer benchmark in the host window (WebKitGTK): the same 64 MiB verified upload and download
// through the tool console of the files view, beside the same bare fetch loop in the same page,
// as transfer-bench.mjs does in Chromium. The window is the e2e probe program (the shipped start-up
// and shell with a script added to the app page), so nothing of the benchmark is in the product.
// The page's content security policy admits only the local gateway address, so the stand-in
// listens on 127.0.0.1:8185 and the page runs in local mode. Needs a display (run it under
// xvfb-run, as scripts/bench-transfer.sh does). Prints figures only.
//
//   node tests/bench/transfer-bench-host.mjs [--size-mib N] [--rounds N]
//
// The probe program comes from QUENRA_PROBE_EXE, else build/tests/e2e/quenra_gui_e2e_probe; the
// stand-in from QUENRA_GATEWAY_BIN, else build/gateway/quenra-standin-gateway.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  runWindowBench, windowBenchHelpers, benchGlobalsScript, requestTimings, bareTransferRound, clientWorkPhases, clientCoreScript, printRound, printSummary, BENCH_TOKEN,
} from './transfer-page.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
process.env.QUENRA_PROBE_EXE ||= join(ROOT, 'build', 'tests', 'e2e', 'quenra_gui_e2e_probe');
const { runProbe } = await import('../e2e/support/host.mjs');

const MIB = 1048576;
const CHUNK_SIZE = 16384;
const sizeArg = process.argv.indexOf('--size-mib');
const SIZE = (sizeArg > 0 ? Number(process.argv[sizeArg + 1]) : 64) * MIB;
const roundsArg = process.argv.indexOf('--rounds');
const ROUNDS = roundsArg > 0 ? Number(process.argv[roundsArg + 1]) : 2;
// Generous: a round of 64 MiB each way takes a few minutes on a loaded machine.
const TIMEOUT_SECONDS = 120 + Math.ceil((SIZE / MIB) * ROUNDS * 8);

// Runs in the app page: opens the files view, loads the catalog with the token, puts the test
// file into the picker, then alternates client and bare rounds, reporting each; then the
// client's work without the network.
async function benchInPage({ size, chunkSize, rounds, token, base }) {
  try {
    // The page's own chunk calls, not the host's transfers (tests/bench/transfer-bench-native.mjs).
    localStorage.setItem('quenra_transfer_engine', 'page');
    await prepareFilesConsole(token, size, 99);
    for (let round = 1; round <= rounds; round += 1) {
      requestTimings();
      const uploaded = await click('upload-real-file');
      const up = requestTimings();
      const { receipt } = JSON.parse(uploaded.text);
      document.getElementById('download-object').value = receipt.manifest_digest;
      const downloaded = await click('download-real-file');
      const down = requestTimings();
      if (!JSON.parse(downloaded.text).download_verified) throw new Error(downloaded.text);
      const bare = await bareTransferRound({ base, token, object: receipt.manifest_digest, size, chunkSize });
      probe.report('round', { round, client: { upload: uploaded.ms, download: downloaded.ms, up, down }, bare });
    }
    probe.report('phases', await clientWorkPhases({ size, chunkSize }));
  } catch (error) {
    probe.report('error', String(error && error.stack ? `${error.message}\n${error.stack}` : error));
  }
  probe.quit();
}

async function main({ gateway, profile }) {
  console.log(`Transfer of ${SIZE} bytes (${SIZE / CHUNK_SIZE} chunks of ${CHUNK_SIZE}) over loopback, host window`
    + ' (WebKitGTK), local mode; MB = 10^6 bytes\n');
  const totals = { clientUp: 0, clientDown: 0, bareUp: 0, bareDown: 0 };
  let phases = null;
  let failure = null;
  const args = { size: SIZE, chunkSize: CHUNK_SIZE, rounds: ROUNDS, token: BENCH_TOKEN, base: gateway.url };
  const script = [
    benchGlobalsScript(),
    windowBenchHelpers(),
    `const requestTimings = ${requestTimings};`,
    `const bareTransferRound = ${bareTransferRound};`,
    `const clientWorkPhases = ${clientWorkPhases};`,
    clientCoreScript(),
    `(${benchInPage})(${JSON.stringify(args)});`,
  ].join('\n');
  const { code, lines } = await runProbe(script, {
    profile,
    timeoutSeconds: TIMEOUT_SECONDS,
    onReport: (name, value) => {
      if (name === 'round') {
        totals.clientUp += value.client.upload;
        totals.clientDown += value.client.download;
        totals.bareUp += value.bare.uploadMs;
        totals.bareDown += value.bare.downloadMs;
        printRound(value.round, value.client, value.bare, SIZE);
      } else if (name === 'phases') {
        phases = value;
      } else if (name === 'error') {
        failure = value;
      }
    },
  });
  if (failure) throw new Error(`in the page: ${failure}`);
  if (lines.includes('probe-timeout')) throw new Error(`the window was closed after ${TIMEOUT_SECONDS} s`);
  if (!phases) throw new Error(`the window ended (status ${code}) before the benchmark did:\n${lines.join('\n')}`);
  printSummary('host-webkitgtk', totals, ROUNDS, SIZE, CHUNK_SIZE, phases);
}

runWindowBench(main);
