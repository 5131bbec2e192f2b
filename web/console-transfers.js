// The transfer section of the tool console in the storage views: verified chunked upload and
// download and native package staging, with their progress bar, speed and time left, a cancel
// button per transfer, a drop area for the upload and, in the host window, a desktop notice for a
// long transfer that ends while the user is away. The specified texts are Chinese in every
// language, like the rest of the console; the texts this section adds follow the client language.
import { callTool, uploadObject, downloadObject } from '../dist/core.js';
import { el, on } from './dom.js';
import { t } from './texts.js';
import {
  consoleButton, consoleTextField, showConsoleJson, withButtonDisabled,
} from './console-widgets.js';

export const STORAGE_APPS = ['keldfs', 'pakko', 'holm'];
export const DOWNLOAD_FILE_NAME = 'verified-object.bin';
export const OBJECT_URL_RELEASE_MS = 1000;
const STAGING_APP = 'pakko';
const NATIVE_PACKAGE_PATH = 'brakka/package.zip';
const TRANSFER_TEXT = {
  upload: '分块上传实际内容',
  uploadNote: '上传只保存加密对象；上传不代表安装。',
  objectPlaceholder: '对象 manifest_digest',
  download: '验证并下载实际内容',
  nativeNamePlaceholder: '原生包 ID（须匹配签名）',
  nativeVersionPlaceholder: '原生包版本（须匹配签名）',
  stage: '生成 v2 引用包并验证原生签名暂存',
};
const TRANSFER_ERRORS = {
  uploadUnconfirmed: '上传写操作需要明确确认',
  noFile: '请选择文件',
  stagingUnconfirmed: '生成软件包和暂存需要明确确认',
  noPackageFile: '请选择独立签名的 Brakka 原生 ZIP',
  noPackageIdentity: '原生包 ID 和版本不能为空，且必须与内层签名匹配',
};
// Per kind of transfer: the cancel button, what a cancel says, and the desktop notice titles.
const TRANSFER_KINDS = {
  upload: {
    cancelId: 'cancel-upload', cancel: 'files.transfer_cancel_upload', cancelled: 'files.transfer_upload_cancelled',
    done: 'files.transfer_notice_upload_done', failed: 'files.transfer_notice_upload_failed',
  },
  download: {
    cancelId: 'cancel-download', cancel: 'files.transfer_cancel_download', cancelled: 'files.transfer_download_cancelled',
    done: 'files.transfer_notice_download_done', failed: 'files.transfer_notice_download_failed',
  },
  staging: {
    cancelId: 'cancel-staging', cancel: 'files.transfer_cancel_staging', cancelled: 'files.transfer_staging_cancelled',
    done: 'files.transfer_notice_staging_done', failed: 'files.transfer_notice_staging_failed',
  },
};
// While chunks stream, the bar is redrawn at most this often: every redraw is a new frame of the
// whole window, which in the host window on a software renderer costs more than a chunk's request.
const PROGRESS_DRAW_MS = 250;
// Speed and time left are sampled at most this often and smoothed, so the live text changes a
// couple of times a second rather than with every chunk.
const SPEED_SAMPLE_MS = 500;
const SPEED_SMOOTHING = 0.3;
const BYTES_PER_MB = 1e6;
// A transfer that took longer than this and ended while the window was not in front is told by a
// desktop notice (host window only).
const AWAY_NOTICE_AFTER_MS = 10000;
const NOTIFICATION_COMMAND = 'send_native_notification';

function drawTransferProgress(panel, done, total) {
  panel.progress.hidden = false;
  panel.progress.max = Math.max(total, 1);
  panel.progress.value = total === 0 ? 1 : done;
}


function formatRate(bytesPerMs) {
  return `${((bytesPerMs * 1000) / BYTES_PER_MB).toFixed(1)} MB/s`;
}

function formatDuration(ms) {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

// The bar and the status line belong to the transfer started last; an earlier one that is
// still running keeps writing only its own progress lines into the result block.
function ownsProgress(run) {
  return run.panel.activeRun === run;
}

function setTransferState(panel, state, text) {
  panel.progress.dataset.state = state;
  if (text) panel.progress.setAttribute('aria-valuetext', text);
  else panel.progress.removeAttribute('aria-valuetext');
  panel.transferStatus.textContent = text;
}

function reportTransfer(run, done, total) {
  if (!ownsProgress(run)) return;
  const now = performance.now();
  const meter = run.meter;
  meter.done = done;
  meter.total = total;
  if (now - meter.drawnAt >= PROGRESS_DRAW_MS) {
    meter.drawnAt = now;
    drawTransferProgress(run.panel, done, total);
  }
  if (now - meter.sampledAt < SPEED_SAMPLE_MS) return;
  const rate = (done - meter.sampledDone) / (now - meter.sampledAt);
  meter.rate = meter.rate === null ? rate : SPEED_SMOOTHING * rate + (1 - SPEED_SMOOTHING) * meter.rate;
  meter.sampledAt = now;
  meter.sampledDone = done;
  const left = meter.rate > 0 ? formatDuration((total - done) / meter.rate) : '--';
  run.panel.transferStatus.textContent = `${t('files.transfer_speed')} ${formatRate(meter.rate)} · `
    + `${t('files.transfer_time_left')} ${left}`;
}

function startTransfer(panel, kind, total) {
  const now = performance.now();
  const run = {
    panel,
    kind,
    controller: new AbortController(),
    started: now,
    meter: { drawnAt: now, sampledAt: now, sampledDone: 0, rate: null, done: 0, total },
  };
  panel.activeRun = run;
  panel.runs[kind] = run;
  panel.runningTransfers += 1;
  // The result block gets a progress line per chunk; screen readers hear the status line instead.
  panel.result.setAttribute('aria-busy', 'true');
  setTransferState(panel, 'running', '');
  drawTransferProgress(panel, 0, total);
  panel.cancelButtons[kind].hidden = false;
  return run;
}

function stopCancelling(run) {
  run.panel.cancelButtons[run.kind].hidden = true;
}

function endTransfer(run, outcome) {
  const { panel } = run;
  stopCancelling(run);
  panel.runningTransfers -= 1;
  if (panel.runningTransfers === 0) panel.result.removeAttribute('aria-busy');
  const elapsed = performance.now() - run.started;
  if (ownsProgress(run)) {
    if (outcome === 'done') {
      drawTransferProgress(panel, run.meter.total, run.meter.total);
      const rate = elapsed > 0 ? ` · ${formatRate(run.meter.total / elapsed)}` : '';
      setTransferState(panel, 'done', `${t('files.transfer_done')}${rate}`);
    } else if (outcome === 'cancelled') {
      drawTransferProgress(panel, run.meter.done, run.meter.total);
      setTransferState(panel, 'cancelled', t(TRANSFER_KINDS[run.kind].cancelled));
    } else {
      drawTransferProgress(panel, run.meter.done, run.meter.total);
      setTransferState(panel, 'failed', t('files.transfer_failed'));
    }
  }
  if (outcome !== 'cancelled') noticeIfAway(run, outcome, elapsed);
}

function windowIsAway() {
  return document.visibilityState === 'hidden' || !document.hasFocus();
}

// Only the host window has a desktop notice; a plain browser is never asked for permission.
// A user's own cancel is not told: it was given in this window a moment ago.
function noticeIfAway(run, outcome, elapsed) {
  const bridge = window.__QUENRA__;
  if (!bridge || typeof bridge.invoke !== 'function') return;
  if (elapsed <= AWAY_NOTICE_AFTER_MS || !windowIsAway()) return;
  const kind = TRANSFER_KINDS[run.kind];
  // Only our own words and figures: a notification server may read the body as markup.
  const body = outcome === 'done'
    ? `${(run.meter.total / BYTES_PER_MB).toFixed(1)} MB · ${formatDuration(elapsed)}`
    : t('files.transfer_notice_see_window');
  try {
    Promise.resolve(bridge.invoke(NOTIFICATION_COMMAND, { title: t(outcome === 'done' ? kind.done : kind.failed), body }))
      .catch(() => {});
  } catch {
    // A refused notice changes nothing.
  }
}

// Runs one transfer operation with its button disabled and its cancel button shown. `work` gets
// the run record once it calls `begin(total)`; a cancel shows its own text, never a failure.
function runTransfer(panel, button, kind, work) {
  return withButtonDisabled(button, panel, async () => {
    let run = null;
    const begin = (total) => {
      run = startTransfer(panel, kind, total);
      return run;
    };
    try {
      await work(begin);
      if (run) endTransfer(run, 'done');
    } catch (error) {
      if (!run) throw error;
      if (run.controller.signal.aborted) {
        endTransfer(run, 'cancelled');
        panel.result.textContent = t(TRANSFER_KINDS[kind].cancelled);
        return;
      }
      endTransfer(run, 'failed');
      throw error;
    }
  });
}

// The progress line changes the block's one text node in place: replacing the node after every
// chunk also rebuilt its layout box each time, a cost the upload paid per chunk.
function writeProgressLine(block, line) {
  const node = block.firstChild;
  if (node && node === block.lastChild && node.nodeType === Node.TEXT_NODE) node.data = line;
  else block.textContent = line;
}

function uploadProgressReporter(panel, run) {
  return (done, total) => {
    writeProgressLine(panel.result, `上传 ${done}/${total} 字节`);
    reportTransfer(run, done, total);
  };
}

async function uploadPickedFile(panel, begin) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.uploadUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noFile);
  const run = begin(file.size);
  const receipt = await uploadObject(file, panel.app.value, uploadProgressReporter(panel, run), {
    signal: run.controller.signal,
  });
  showConsoleJson(panel, { file: file.name, receipt, installed: false });
}

export function saveVerifiedDownload(bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = el('a', { href: url, download: DOWNLOAD_FILE_NAME, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_RELEASE_MS);
}

async function downloadVerifiedObject(panel, begin) {
  const object = panel.object.value.trim();
  const run = begin(1);
  const { bytes, digest } = await downloadObject(panel.app.value, object, (done, total) => {
    run.meter.total = total;
    reportTransfer(run, done, total);
  }, { signal: run.controller.signal });
  run.meter.total = bytes.length;
  // Past this point nothing can be cancelled: the bytes were verified and are saved at once.
  stopCancelling(run);
  saveVerifiedDownload(bytes);
  showConsoleJson(panel, { download_verified: true, bytes: bytes.length, digest });
}

async function stageNativePackage(panel, begin) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.stagingUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noPackageFile);
  const name = panel.nativeName.value.trim();
  const version = panel.nativeVersion.value.trim();
  if (!name || !version) throw new Error(TRANSFER_ERRORS.noPackageIdentity);
  const run = begin(file.size);
  const receipt = await uploadObject(file, STAGING_APP, uploadProgressReporter(panel, run), {
    signal: run.controller.signal,
  });
  // Only the upload can be cancelled; building and staging are single calls that follow it.
  stopCancelling(run);
  if (ownsProgress(run)) drawTransferProgress(panel, file.size, file.size);
  const pkg = await callTool('pakko_package_build_references', {
    params: {
      name,
      version,
      files: { [NATIVE_PACKAGE_PATH]: receipt.manifest_digest },
      dependencies: [],
    },
  }, { confirm: true });
  showConsoleJson(panel, { package: pkg, staging: true });
  const staged = await callTool('pakko_package_stage_native', {
    digest: pkg.digest,
    authority: pkg.publisher,
  }, { confirm: true });
  showConsoleJson(panel, { package: pkg, receipt: staged, installed: false });
}

function carriesFiles(event) {
  return Boolean(event.dataTransfer) && Array.from(event.dataTransfer.types).includes('Files');
}

// A file dropped on the area becomes the picked file and starts the upload button's own action,
// so it meets the same checks (confirmation, size limit) as a file chosen in the picker.
function wireDropArea(area, panel, upload) {
  const offer = (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = upload.disabled ? 'none' : 'copy';
    area.classList.add('drop-target');
  };
  on(area, 'dragenter', offer);
  on(area, 'dragover', offer);
  on(area, 'dragleave', (event) => {
    if (!area.contains(event.relatedTarget)) area.classList.remove('drop-target');
  });
  on(area, 'drop', (event) => {
    if (!carriesFiles(event)) return;
    event.preventDefault();
    area.classList.remove('drop-target');
    if (upload.disabled) return;
    const { files } = event.dataTransfer;
    if (files.length !== 1) {
      panel.result.textContent = t('files.transfer_drop_one');
      return;
    }
    panel.file.files = files;
    upload.click();
  });
}

function cancelButton(kind, panel) {
  const button = el('button', {
    id: TRANSFER_KINDS[kind].cancelId, type: 'button', class: 'btn btn-secondary transfer-cancel', hidden: true,
  }, t(TRANSFER_KINDS[kind].cancel));
  on(button, 'click', () => {
    const run = panel.runs[kind];
    if (run) run.controller.abort();
  });
  return button;
}

// Adds the file operations to a console card; the result block that follows stays the console's.
export function appendTransferSection(card, panel) {
  panel.runningTransfers = 0;
  panel.activeRun = null;
  panel.runs = {};
  panel.progress = el('progress', {
    id: 'transfer-progress', max: 1, value: 0, hidden: true, 'aria-label': t('files.transfer_progress'),
  });
  panel.transferStatus = el('p', {
    id: 'transfer-status', class: 'transfer-status', role: 'status', 'aria-live': 'polite',
  });
  panel.file = el('input', { id: 'real-file', type: 'file', 'aria-label': t('app.a11y_file_picker') });
  panel.app = el('select', { id: 'file-app', 'aria-label': t('app.a11y_storage_app') },
    STORAGE_APPS.map((app) => el('option', { value: app }, app)));
  panel.object = consoleTextField('download-object', TRANSFER_TEXT.objectPlaceholder);
  panel.nativeName = consoleTextField('native-name', TRANSFER_TEXT.nativeNamePlaceholder);
  panel.nativeVersion = consoleTextField('native-version', TRANSFER_TEXT.nativeVersionPlaceholder);
  const upload = consoleButton('upload-real-file', TRANSFER_TEXT.upload, false);
  const download = consoleButton('download-real-file', TRANSFER_TEXT.download, false);
  const stage = consoleButton('stage-native-package', TRANSFER_TEXT.stage, false);
  panel.cancelButtons = Object.fromEntries(Object.keys(TRANSFER_KINDS).map((kind) => [kind, cancelButton(kind, panel)]));
  const dropArea = el('div', { id: 'transfer-drop-area', class: 'transfer-drop-area' }, t('files.transfer_drop_hint'));
  card.append(el('hr'), dropArea, panel.file, panel.app, upload, panel.cancelButtons.upload,
    el('p', {}, TRANSFER_TEXT.uploadNote), panel.object, download, panel.cancelButtons.download, el('hr'),
    panel.nativeName, panel.nativeVersion, stage, panel.cancelButtons.staging, panel.progress, panel.transferStatus);
  on(upload, 'click', () => runTransfer(panel, upload, 'upload', (begin) => uploadPickedFile(panel, begin)));
  on(download, 'click', () => runTransfer(panel, download, 'download', (begin) => downloadVerifiedObject(panel, begin)));
  on(stage, 'click', () => runTransfer(panel, stage, 'staging', (begin) => stageNativePackage(panel, begin)));
  wireDropArea(dropArea, panel, upload);
}
