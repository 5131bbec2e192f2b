// Starts the stand-in node gateway for a test and talks to its loopback control endpoint.
//
//   const gw = await startGateway();              // tokens ['test-token'], temp data dir
//   gw.url, gw.port, gw.token
//   await gw.setFaults({ status: 500, error: 'boom', match: 'tools/call' });
//   await gw.clearFaults();
//   const seen = await gw.requests();             // [{ seq, method, path, status, headers, body }]
//   await gw.close();
//
// The binary comes from QUENRA_GATEWAY_BIN, else <repo>/build/gateway/quenra-standin-gateway.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const REPO_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
export const GATEWAY_BIN =
  process.env.QUENRA_GATEWAY_BIN || join(REPO_DIR, 'build', 'gateway', 'quenra-standin-gateway');

const READY_PATTERN = /^quenra-standin-gateway ready on (http:\/\/127\.0\.0\.1:(\d+))$/m;
const START_TIMEOUT_MS = 15000;
const CONTROL_PREFIX = '/_standin';

export async function startGateway({ tokens = ['test-token'], dataDir, args = [] } = {}) {
  const ownDataDir = dataDir ? null : await mkdtemp(join(tmpdir(), 'quenra-gateway-'));
  const dir = dataDir ?? ownDataDir;
  const argv = ['--port', '0', '--data-dir', dir, '--record-requests'];
  for (const token of tokens) argv.push('--token', token);
  argv.push(...args);

  const child = spawn(GATEWAY_BIN, argv, { stdio: ['ignore', 'pipe', 'pipe'] });
  let stderr = '';
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (text) => { stderr += text; });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));

  let url;
  let port;
  try {
    ({ url, port } = await waitForReady(child, exited, () => stderr));
  } catch (error) {
    child.kill('SIGKILL');
    if (ownDataDir) await rm(ownDataDir, { recursive: true, force: true });
    throw error;
  }

  const control = async (path, init = {}) => {
    const res = await fetch(`${url}${CONTROL_PREFIX}${path}`, init);
    const body = await res.json();
    if (!res.ok) throw new Error(`gateway control ${path}: ${body.error ?? res.status}`);
    return body;
  };

  let closed = false;
  return {
    url,
    port,
    token: tokens[0],
    dataDir: dir,
    requests: async () => (await control('/requests')).requests,
    clearRequests: () => control('/requests', { method: 'DELETE' }),
    setFaults: (faults) =>
      control('/faults', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(faults),
      }),
    clearFaults: () => control('/faults', { method: 'DELETE' }),
    close: async () => {
      if (closed) return;
      closed = true;
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGTERM');
      await exited;
      if (ownDataDir) await rm(ownDataDir, { recursive: true, force: true });
    },
  };
}

function waitForReady(child, exited, stderr) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(
      () => reject(new Error(`gateway not ready after ${START_TIMEOUT_MS} ms: ${stderr()}`)),
      START_TIMEOUT_MS,
    );
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (text) => {
      out += text;
      const m = READY_PATTERN.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ url: m[1], port: Number(m[2]) });
      }
    });
    child.once('error', (error) => {
      clearTimeout(timer);
      reject(new Error(`cannot start ${GATEWAY_BIN}: ${error.message}`));
    });
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`gateway exited (${code ?? signal}) before it was ready: ${stderr()}`));
    });
  });
}
