// Object transfers run by the host in the real window: the console's upload and download against
// the stand-in on 127.0.0.1:8185 (the one local address the window's policy allows), the shared
// fault table with the messages the page's own path gives (a resume offered exactly after a failure
// on the link), the resume rows that fail once, are resumed and end verified, and a cancel. One
// window per case, as the stand-in's faults are armed from here between transfers.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, readdirSync, readFileSync, existsSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempProfile, runProbe, poll } from './support/host.mjs';
import {
  TRANSFER_FAULTS, RESUME_FAULTS, FAULT_UPLOAD_CHUNKS, DOWNLOAD_FIXTURE_CHUNKS, assertResumedCalls, storeFixture,
} from '../support/transfer-faults.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const GATEWAY_BIN = process.env.QUENRA_GATEWAY_BIN || join(ROOT, 'build', 'gateway', 'quenra-standin-gateway');
const PORT = 8185;
const GATEWAY = `http://127.0.0.1:${PORT}`;
const TOKEN = 'native-transfer-token';
const CHUNK = 16384;
const FAILURE_PREFIX = '操作失败：';
const UPLOAD_CANCELLED = /取消|cancel/i;

const dataDir = mkdtempSync(join(tmpdir(), 'quenra-native-transfers-'));
let gateway = null;

// A logged request's body: the stand-in keeps a JSON body parsed.
const bodyOf = (r) => (typeof r.body === 'string' ? (() => { try { return JSON.parse(r.body); } catch { return {}; } })() : (r.body ?? {}));

function startGateway() {
  const child = spawn(GATEWAY_BIN, ['--port', String(PORT), '--data-dir', dataDir, '--token', TOKEN,
    '--record-requests'], { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      out += text;
      if (out.includes('ready on')) resolve(child);
    });
    child.once('exit', (code) => reject(new Error(`stand-in exited (${code}); is 127.0.0.1:${PORT} in use?`)));
  });
}

function stopGateway() {
  const child = gateway;
  gateway = null;
  if (!child || child.exitCode !== null) return Promise.resolve();
  child.kill('SIGTERM');
  return new Promise((resolve) => child.once('exit', resolve));
}

// Control calls set or read state and may be sent twice. A keep-alive socket the stand-in closes
// after its 5 s idle limit can be picked for the next call just as it closes (seen on a loaded
// machine after a window that took long to start); such a call is sent once more.
async function control(method, path, body) {
  const send = () => fetch(`${GATEWAY}/_standin/${path}`, {
    method, headers: { 'Content-Type': 'application/json' }, body: body === undefined ? undefined : JSON.stringify(body),
  });
  const answer = await send().catch((error) => {
    if (error instanceof TypeError && error.message === 'fetch failed') return send();
    throw error;
  });
  assert.ok(answer.ok, `control ${method} ${path}: ${answer.status}`);
  return answer.json();
}

// Runs in the app page: loads the tools with the token, then uploads test bytes or downloads an
// object through the console, and reports what the result block says, how many files the page saved,
// and what the progress bar showed. Reports 'running' at the first progress line (an upload) or
// once the bar moves (a download). With `showFolder`, a saved download's folder offer is then
// pressed, and 'folder' reports its label and what the result block said after it. With `resume`,
// a failure is reported as 'failed', the resume button is pressed once, and the outcome is what the
// resumed transfer ends with.
async function consoleTransfer({ token, direction, size, object, cancelAfterBytes, showFolder, resume }) {
  const until = async (check) => {
    for (;;) {
      const value = check();
      if (value) return value;
      await new Promise((resolve) => setTimeout(resolve, 25));
    }
  };
  try {
    let saved = 0;
    const create = URL.createObjectURL;
    URL.createObjectURL = (blob) => { saved += 1; return create.call(URL, blob); };
    location.hash = '#files';
    await until(() => document.getElementById('load-real-tools'));
    document.getElementById('operation-token').value = token;
    document.getElementById('load-real-tools').click();
    await until(() => document.getElementById('tool-count')?.textContent.startsWith('已鉴权'));
    const block = document.getElementById('real-result');
    block.textContent = '';
    let reportedRunning = false;
    const outcomeAfter = (before) => new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        const text = block.textContent;
        if (text.startsWith('上传 ')) {
          const done = Number(/上传 (\d+)\//.exec(text)?.[1]);
          if (!reportedRunning) {
            reportedRunning = true;
            probe.report('running', done);
          }
          if (cancelAfterBytes && done >= cancelAfterBytes) document.getElementById('cancel-upload')?.click();
          return;
        }
        if (!text || text === before) return;
        observer.disconnect();
        resolve(text);
      });
      observer.observe(block, { childList: true, characterData: true, subtree: true });
    });
    const ended = outcomeAfter('');
    if (direction === 'upload') {
      const bytes = new Uint8Array(size);
      for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + 3) & 255;
      const picked = new DataTransfer();
      picked.items.add(new File([bytes], 'native.bin'));
      document.getElementById('real-file').files = picked.files;
      document.getElementById('real-confirm').checked = true;
      document.getElementById('upload-real-file').click();
    } else {
      document.getElementById('download-object').value = object;
      document.getElementById('download-real-file').click();
      // A download writes no progress line: it is under way once the bar shows a fetched chunk.
      until(() => document.getElementById('transfer-progress')?.value > 0).then(() => {
        if (!reportedRunning) {
          reportedRunning = true;
          probe.report('running', document.getElementById('transfer-progress').value);
        }
      });
    }
    let text = await ended;
    await new Promise((resolve) => setTimeout(resolve, 100));
    const resumeButton = document.getElementById(`resume-${direction}`);
    const resumeShown = !resumeButton.hidden;
    if (resume) {
      probe.report('failed', { text, resumeShown, label: resumeButton.textContent, bar: document.getElementById('transfer-progress').value });
      const resumed = outcomeAfter(text);
      resumeButton.click();
      probe.report('pressed', { hidden: resumeButton.hidden });
      text = await resumed;
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    probe.report('outcome', { text, saved, upload: !document.getElementById('upload-real-file').disabled, resumeShown });
    if (showFolder) {
      const offer = await until(() => {
        const button = document.getElementById('show-download-folder');
        return button && !button.hidden && button.offsetParent !== null && button;
      });
      offer.click();
      // The host answers once the desktop was asked; a refusal would land in the result block.
      await new Promise((resolve) => setTimeout(resolve, 1000));
      probe.report('folder', { label: offer.textContent, result: block.textContent === text ? null : block.textContent });
    }
  } catch (error) {
    probe.report('outcome', { text: `probe error: ${error && error.message}`, saved: -1 });
  }
  probe.quit();
}

// The files in the desktop's download folder (named in the profile's user-dirs.dirs), with the
// SHA-256 of each, hidden ones included.
function downloadedFiles(folder) {
  if (!existsSync(folder)) return [];
  return readdirSync(folder).sort().map((name) => ({
    name, digest: `sha256:${createHash('sha256').update(readFileSync(join(folder, name))).digest('hex')}`,
  }));
}

async function inWindow(args, onReport) {
  const profile = tempProfile();
  const downloads = join(profile.env.HOME, 'Saved objects');
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved objects"\n');
  try {
    const { reports, stderr } = await runProbe(`(${consoleTransfer})(${JSON.stringify({ token: TOKEN, ...args })});`,
      { profile, timeoutSeconds: 120, onReport });
    assert.ok(reports.outcome, `no outcome from the window:\n${stderr}`);
    const shown = {
      ...reports.outcome, reports, stderr, downloads, files: downloadedFiles(downloads), folder: reports.folder,
    };
    // The stand-in file manager writes down what it was asked to open, outliving the window.
    if (args.showFolder) {
      shown.openedFolders = await poll(() => profile.openedFolders().length > 0 && profile.openedFolders(),
        { timeoutMs: 15000, what: 'the file manager to be asked' });
    }
    return shown;
  } finally {
    profile.remove();
  }
}

const SIZE = CHUNK * 3 + 5;
let object = null;

before(async () => {
  gateway = await startGateway();
});

after(async () => {
  await stopGateway();
  rmSync(dataDir, { recursive: true, force: true });
});

test('the host moves the bytes: upload and download through the console, verified', async () => {
  await control('DELETE', 'requests');
  const up = await inWindow({ direction: 'upload', size: SIZE });
  assert.ok(!up.text.startsWith(FAILURE_PREFIX), up.text);
  const { receipt } = JSON.parse(up.text);
  assert.equal(receipt.length, SIZE);
  object = receipt.manifest_digest;
  // The host's calls carry no page origin; the page's own would.
  const { requests } = await control('GET', 'requests');
  const puts = requests.filter((r) => bodyOf(r).name === 'keldfs_object_chunk_put');
  assert.equal(puts.length, 4);
  assert.ok(puts.every((r) => !Object.keys(r.headers).some((name) => name.toLowerCase() === 'origin')));
  assert.deepEqual(puts.map((r) => bodyOf(r).arguments.params.position), [0, 1, 2, 3]);
  // The token is sent to the gateway and nowhere else: never in what the window printed.
  assert.ok(!up.stderr.includes(TOKEN));

  const down = await inWindow({ direction: 'download', object });
  const shown = JSON.parse(down.text);
  assert.equal(shown.download_verified, true);
  assert.equal(shown.bytes, SIZE);
  assert.equal(shown.digest, receipt.digest);
  // The host saved the file in the download folder; the page saved nothing itself.
  assert.deepEqual(down.files, [{ name: 'verified-object.bin', digest: receipt.digest }]);
  assert.equal(shown.file, join(down.downloads, 'verified-object.bin'));
  assert.equal(down.saved, 0);
});

test('a saved download\'s "打开下载文件夹" shows the download folder through the host', async () => {
  assert.ok(object, 'the upload of the test before stored an object');
  const down = await inWindow({ direction: 'download', object, showFolder: true });
  assert.equal(JSON.parse(down.text).download_verified, true);
  assert.deepEqual(down.folder, { label: '打开下载文件夹', result: null });
  // GIO hands a local folder to the file manager as a path or as its file URI, by its own rules.
  const asPath = (target) => (target.startsWith('file://') ? fileURLToPath(target) : target);
  assert.deepEqual(down.openedFolders.map(asPath), [down.downloads]);
});

// The host's progress reaches the page a few times a second, so a fault the table arms midway is
// armed here from the start (the same fault, met on the first call it names), and the gateway is
// stopped under chunk calls slow enough to be still under way when the page first sees progress.
const STOP_UNDER_DELAY_MS = 500;

for (const item of TRANSFER_FAULTS) {
  test(`fault: ${item.name} (${item.direction}) gives the page path's message and saves nothing`, async () => {
    assert.ok(object, 'needs the stored object of the first test');
    const stopsGateway = item.fault === 'stop';
    await control('POST', 'faults', stopsGateway ? { ...item.slow, delay_ms: STOP_UNDER_DELAY_MS } : item.fault);
    let stopped = null;
    try {
      const outcome = await inWindow({ direction: item.direction, size: SIZE * 8, object }, (name) => {
        if (name === 'running' && stopsGateway && !stopped) stopped = stopGateway();
      });
      assert.ok(outcome.text.startsWith(FAILURE_PREFIX), outcome.text);
      assert.match(outcome.text.slice(FAILURE_PREFIX.length), item.message instanceof RegExp
        ? item.message : new RegExp(`^${item.message}$`));
      assert.equal(outcome.saved, 0);
      assert.deepEqual(outcome.files, []);
      assert.equal(outcome.upload, true, 'the upload button is enabled again');
      assert.equal(outcome.resumeShown, item.resumable, 'resume offered');
    } finally {
      if (stopped) {
        await stopped;
        gateway = await startGateway();
      } else {
        await control('DELETE', 'faults');
      }
    }
  });
}

// The bytes the window's upload sends (see consoleTransfer).
function pageBytes(size) {
  const bytes = Buffer.alloc(size);
  for (let i = 0; i < size; i += 1) bytes[i] = (i * 7 + 3) & 255;
  return bytes;
}
const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

// What the host had acknowledged or verified when it failed, as the bar shows it then: none of
// those chunks may go again. An upload's chunk answers are small and all reach the host before the
// failed call, so that is every chunk before it.
for (const item of RESUME_FAULTS) {
  test(`resume: ${item.name} (${item.direction}), then verified`, async () => {
    const size = FAULT_UPLOAD_CHUNKS * CHUNK + 100;
    const bytes = item.direction === 'upload' ? pageBytes(size) : pageBytes(DOWNLOAD_FIXTURE_CHUNKS * CHUNK - 7);
    const stored = item.direction === 'download' ? await storeFixture(GATEWAY, TOKEN, bytes) : null;
    await control('DELETE', 'requests');
    await control('POST', 'faults', item.fault);
    try {
      const outcome = await inWindow({ direction: item.direction, size, object: stored, resume: true });
      const { failed, pressed } = outcome.reports;
      assert.ok(failed?.text.startsWith(FAILURE_PREFIX), failed?.text);
      assert.match(failed.text.slice(FAILURE_PREFIX.length), item.message instanceof RegExp
        ? item.message : new RegExp(`^${item.message}$`));
      assert.deepEqual([failed.resumeShown, failed.label], [true, item.direction === 'upload' ? '继续上传' : '继续下载']);
      assert.equal(pressed.hidden, true, 'one press, one resume');
      assert.ok(!outcome.text.startsWith(FAILURE_PREFIX), outcome.text);
      const shown = JSON.parse(outcome.text);
      if (item.direction === 'upload') {
        assert.deepEqual([shown.receipt.digest, shown.receipt.length], [sha(bytes), bytes.length]);
      } else {
        assert.equal(shown.download_verified, true);
        assert.deepEqual(outcome.files, [{ name: 'verified-object.bin', digest: sha(bytes) }]);
      }
      const { requests } = await control('GET', 'requests');
      const bodies = requests.filter((r) => r.path === '/api/gateway/tools/call').map(bodyOf);
      const kept = Math.floor(failed.bar / CHUNK);
      assert.ok(item.direction === 'upload' ? kept === item.failAt : kept > 0, `kept ${kept}`);
      assertResumedCalls(bodies, { direction: item.direction, chunks: Math.ceil(bytes.length / CHUNK), kept });
    } finally {
      await control('DELETE', 'faults');
    }
  });
}

test('cancel stops the host\'s chunk calls at once', async () => {
  await control('POST', 'faults', { tool: 'keldfs_object_chunk_put', delay_ms: 50 });
  await control('DELETE', 'requests');
  try {
    const outcome = await inWindow({ direction: 'upload', size: CHUNK * 200, cancelAfterBytes: CHUNK * 4 });
    assert.match(outcome.text, UPLOAD_CANCELLED);
    const count = async () => (await control('GET', 'requests')).requests
      .filter((r) => bodyOf(r).name === 'keldfs_object_chunk_put').length;
    const atEnd = await count();
    await new Promise((resolve) => setTimeout(resolve, 500));
    assert.equal(await count(), atEnd);
    assert.ok(atEnd < 100, `${atEnd} chunk puts after a cancel near the start`);
  } finally {
    await control('DELETE', 'faults');
  }
});
