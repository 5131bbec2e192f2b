// The transfers started from the tool console's storage views, kept in page memory beside the call
// history rather than in a view's drawing: a redraw, a view switch, a theme or language change
// finds each running transfer here and draws its bar, speed, time left and cancel again, and what a
// transfer ended with (receipt, error, saved file) is shown when the user comes back to its
// console. Bytes move only through the transfer engine.
//
// Bound: a console holds at most one transfer of each kind (upload, download, staging). A kind
// cannot start again while it runs, a new one replaces an ended one, and an ended one is dropped
// once its console has shown it, unless it may be resumed: that one stays (for its resume control)
// until it is resumed, replaced, or its resume time is over. A verified download is saved as soon
// as it ends, so no object's bytes are kept here; what a resume needs stays in the engine.
import { callTool } from './core.js';
import { el } from './dom.js';
import { t } from './texts.js';
import { engineUpload, engineDownload, engineResume, canResume } from './transfer-engine.js';
import { SAVE_PHASE } from './transfer-engine-native.js';
import { noteEndedTransfer } from './transfer-ledger.js';
import { hostAvailable, invokeHost } from './host.js';

export const TRANSFER_KIND_NAMES = ['upload', 'download', 'staging'];
export const DOWNLOAD_FILE_NAME = 'verified-object.bin';
export const OBJECT_URL_RELEASE_MS = 1000;
const STAGING_APP = 'pakko';
const NATIVE_PACKAGE_PATH = 'brakka/package.zip';
// Speed and time left are sampled at most this often and smoothed, so the live text changes a
// couple of times a second rather than with every chunk.
const SPEED_SAMPLE_MS = 500;
const SPEED_SMOOTHING = 0.3;
const BYTES_PER_MB = 1e6;
// A transfer that took longer than this and ended while the window was not in front is told by a
// desktop notice (host window only).
const AWAY_NOTICE_AFTER_MS = 10000;
const NOTIFICATION_COMMAND = 'send_native_notification';
const TRANSFER_NOTICE_TITLES = {
  upload: { done: 'files.transfer_notice_upload_done', failed: 'files.transfer_notice_upload_failed' },
  download: { done: 'files.transfer_notice_download_done', failed: 'files.transfer_notice_download_failed' },
  staging: { done: 'files.transfer_notice_staging_done', failed: 'files.transfer_notice_staging_failed' },
};

// Phases: 'running' (cancel offered), 'finishing' (every byte is across: the finish call, the
// saving of a download or the staging calls), then one of the ends 'done', 'failed', 'cancelled'.
// Either engine could still cut the finish, but the console offers no cancel once every byte is
// across: a cut finish may still have been stored, and the user would be told it was not. The
// host's save and the staging calls are single commands no cancel reaches.
const LIVE_PHASES = ['running', 'finishing'];

// console title → kind → transfer
const transfersByConsole = new Map();
// console title → the drawing that follows its transfers (one console of a title is on screen)
const transferWatchers = new Map();
let transfersStarted = 0;
let transferResultsWritten = 0;

export function formatRate(bytesPerMs) {
  return `${((bytesPerMs * 1000) / BYTES_PER_MB).toFixed(1)} MB/s`;
}

export function formatDuration(ms) {
  const seconds = Math.max(0, Math.round(ms / 1000));
  return `${Math.floor(seconds / 60)}:${String(seconds % 60).padStart(2, '0')}`;
}

export function isTransferLive(transfer) {
  return LIVE_PHASES.includes(transfer.phase);
}

// The console's transfers, oldest first.
export function consoleTransfers(title) {
  const kinds = transfersByConsole.get(title);
  return kinds ? [...kinds.values()].sort((a, b) => a.order - b.order) : [];
}

export function consoleTransfer(title, kind) {
  return transfersByConsole.get(title)?.get(kind) ?? null;
}

// `draw(transfer)` is called after every change of one of the console's transfers; a later
// watcher of the same console takes its place.
export function watchConsoleTransfers(title, draw) {
  transferWatchers.set(title, draw);
}

export function unwatchConsoleTransfers(title, draw) {
  if (transferWatchers.get(title) === draw) transferWatchers.delete(title);
}

export function isTransferResumable(transfer) {
  return transfer.phase === 'failed' && canResume(transfer.resumeFrom);
}

// An ended transfer is forgotten once a console on screen has drawn it; one that may be resumed
// is only marked as shown.
export function transferShown(transfer) {
  if (isTransferLive(transfer)) return;
  if (isTransferResumable(transfer)) {
    transfer.shown = true;
    return;
  }
  const kinds = transfersByConsole.get(transfer.console);
  if (kinds?.get(transfer.kind) !== transfer) return;
  kinds.delete(transfer.kind);
  if (kinds.size === 0) transfersByConsole.delete(transfer.console);
}

export function cancelConsoleTransfer(title, kind) {
  const transfer = consoleTransfer(title, kind);
  if (transfer && transfer.phase === 'running') transfer.controller.abort();
}

function transferChanged(transfer) {
  const draw = transferWatchers.get(transfer.console);
  if (draw) draw(transfer);
}

// What the console's result block shows for the transfer: `{ progress: true }` (the upload's
// bytes line), `{ json }`, `{ failure }` (an error) or `{ cancelled: true }`. The block shows
// the result written last among the console's transfers.
function setTransferResult(transfer, result) {
  transferResultsWritten += 1;
  transfer.result = result;
  transfer.resultOrder = transferResultsWritten;
}

function beginConsoleTransfer(title, kind, total, phase, call, work) {
  if (!transfersByConsole.has(title)) transfersByConsole.set(title, new Map());
  const now = performance.now();
  transfersStarted += 1;
  const transfer = {
    console: title,
    kind,
    order: transfersStarted,
    phase,
    controller: new AbortController(),
    started: now,
    startedAt: Date.now(),
    call,
    // `work(transfer, resumeFrom)` moves the bytes and writes the result; `resumeFrom`, when set,
    // is the failure to go on from.
    work,
    resumeFrom: null,
    shown: false,
    elapsed: 0,
    meter: { done: 0, total, rate: null, samples: 0, sampledAt: now, sampledDone: 0 },
    result: null,
    resultOrder: 0,
  };
  transfersByConsole.get(title).set(kind, transfer);
  return transfer;
}

function meterTransfer(transfer, done, total) {
  const { meter } = transfer;
  meter.done = done;
  meter.total = total;
  const now = performance.now();
  if (now - meter.sampledAt < SPEED_SAMPLE_MS) return;
  const rate = (done - meter.sampledDone) / (now - meter.sampledAt);
  meter.rate = meter.rate === null ? rate : SPEED_SMOOTHING * rate + (1 - SPEED_SMOOTHING) * meter.rate;
  meter.sampledAt = now;
  meter.sampledDone = done;
  meter.samples += 1;
}

function windowIsAway() {
  return document.visibilityState === 'hidden' || !document.hasFocus();
}

// Only the host window has a desktop notice; a plain browser is never asked for permission.
// A user's own cancel is not told: it was given in this window a moment ago.
function noticeIfAway(transfer) {
  if (!hostAvailable()) return;
  if (transfer.phase === 'cancelled' || transfer.elapsed <= AWAY_NOTICE_AFTER_MS || !windowIsAway()) return;
  const done = transfer.phase === 'done';
  const titles = TRANSFER_NOTICE_TITLES[transfer.kind];
  // Only our own words and figures: a notification server may read the body as markup.
  const body = done
    ? `${(transfer.meter.total / BYTES_PER_MB).toFixed(1)} MB · ${formatDuration(transfer.elapsed)}`
    : t('files.transfer_notice_see_window');
  // A refused notice changes nothing.
  invokeHost(NOTIFICATION_COMMAND, { title: t(done ? titles.done : titles.failed), body }).catch(() => {});
}

function endConsoleTransfer(transfer, phase) {
  transfer.phase = phase;
  transfer.elapsed = performance.now() - transfer.started;
  noteEndedTransfer(transfer, DOWNLOAD_FILE_NAME);
  transferChanged(transfer);
  noticeIfAway(transfer);
}

// A resumable failure's control goes once its time is over.
function forgetResumeWhenDue(transfer, failure) {
  setTimeout(() => {
    if (transfer.resumeFrom !== failure) return;
    transfer.resumeFrom = null;
    transferChanged(transfer);
    if (transfer.shown) {
      transfer.shown = false;
      transferShown(transfer);
    }
  }, Math.max(0, failure.resumableUntil - Date.now()));
}

// Runs the transfer's work to its end; a cancel ends as cancelled, never as a failure.
async function runConsoleTransfer(transfer, resumeFrom = null) {
  transferChanged(transfer);
  try {
    await transfer.work(transfer, resumeFrom);
  } catch (error) {
    const cancelled = transfer.controller.signal.aborted;
    setTransferResult(transfer, cancelled ? { cancelled: true } : { failure: error });
    if (!cancelled && canResume(error)) {
      transfer.resumeFrom = error;
      forgetResumeWhenDue(transfer, error);
    }
    endConsoleTransfer(transfer, cancelled ? 'cancelled' : 'failed');
    return;
  }
  endConsoleTransfer(transfer, 'done');
}

// Goes on with a transfer that failed on the link, once per call: the same record, drawn as a
// transfer started anew, with its bar from where it stopped.
export function resumeConsoleTransfer(title, kind) {
  const transfer = consoleTransfer(title, kind);
  if (!transfer || !isTransferResumable(transfer)) return null;
  const failure = transfer.resumeFrom;
  transfer.resumeFrom = null;
  transfer.shown = false;
  transfersStarted += 1;
  transfer.order = transfersStarted;
  transfer.controller = new AbortController();
  const { meter } = transfer;
  const now = performance.now();
  Object.assign(meter, { rate: null, samples: 0, sampledAt: now, sampledDone: meter.done });
  transfer.started = now - transfer.elapsed;
  // An upload with every chunk stored has only its finish left, which offers no cancel.
  transfer.phase = kind !== 'download' && meter.done >= meter.total ? 'finishing' : 'running';
  return runConsoleTransfer(transfer, failure);
}

// Once the last chunk is stored only the finish call is left: no cancel is offered for it, so the
// user is never told the object is unfinished when the gateway stored it in full.
function uploadProgress(transfer) {
  return (done, total) => {
    meterTransfer(transfer, done, total);
    if (done >= total) transfer.phase = 'finishing';
    setTransferResult(transfer, { progress: true });
    transferChanged(transfer);
  };
}

function uploadThroughEngine(transfer, file, app, resumeFrom) {
  const options = { signal: transfer.controller.signal };
  return resumeFrom
    ? engineResume(resumeFrom, uploadProgress(transfer), options)
    : engineUpload(file, app, uploadProgress(transfer), options);
}

// `call`: the transfer as its console's call history shows it ({ tool, app, args }).
function startConsoleTransfer(title, kind, total, call, work, phase = 'running') {
  const running = consoleTransfer(title, kind);
  if (running && isTransferLive(running)) return null;
  return runConsoleTransfer(beginConsoleTransfer(title, kind, total, phase, call, work));
}

// A file of no bytes has no chunk to cancel between: begin and finish only.
function uploadStartPhase(file) {
  return file.size === 0 ? 'finishing' : 'running';
}

export function startConsoleUpload(title, file, app) {
  const call = { tool: `${app}_object_finish`, app, args: { file: file.name, size: file.size } };
  return startConsoleTransfer(title, 'upload', file.size, call, async (transfer, resumeFrom) => {
    const receipt = await uploadThroughEngine(transfer, file, app, resumeFrom);
    setTransferResult(transfer, { json: { file: file.name, receipt, installed: false } });
  }, uploadStartPhase(file));
}

export function saveVerifiedDownload(bytes) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'application/octet-stream' }));
  const link = el('a', { href: url, download: DOWNLOAD_FILE_NAME, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), OBJECT_URL_RELEASE_MS);
}

export function startConsoleDownload(title, app, object) {
  // The size is known once the reference has come.
  const call = { tool: `${app}_object_chunk_get`, app, args: { object } };
  return startConsoleTransfer(title, 'download', 1, call, async (transfer, resumeFrom) => {
    // The host's "save" phase: every check passed and the host is saving the file, a single
    // command no cancel reaches.
    const progress = (done, total, phase) => {
      meterTransfer(transfer, done, total);
      if (phase === SAVE_PHASE) transfer.phase = 'finishing';
      transferChanged(transfer);
    };
    const options = { signal: transfer.controller.signal, fileName: DOWNLOAD_FILE_NAME };
    const { bytes, file, length = bytes?.length, digest } = resumeFrom
      ? await engineResume(resumeFrom, progress, options)
      : await engineDownload(app, object, progress, options);
    // The bytes were verified: they are saved at once and exactly once, whatever is on screen
    // (the host's path has saved them already, as `file`).
    transfer.phase = 'finishing';
    transfer.meter.total = length;
    if (bytes) saveVerifiedDownload(bytes);
    const saved = file ? { file } : {};
    setTransferResult(transfer, { json: { download_verified: true, bytes: length, digest, ...saved } });
  });
}

export function startConsoleStaging(title, file, name, version) {
  const call = { tool: 'pakko_package_stage_native', app: STAGING_APP, args: { name, version, file: file.name } };
  return startConsoleTransfer(title, 'staging', file.size, call, async (transfer, resumeFrom) => {
    // Only the upload may be resumed: a failed build or staging call carries no way back.
    const receipt = await uploadThroughEngine(transfer, file, STAGING_APP, resumeFrom);
    // Only the upload can be cancelled; building and staging are single calls that follow it.
    transfer.phase = 'finishing';
    transfer.meter.done = file.size;
    transferChanged(transfer);
    const pkg = await callTool('pakko_package_build_references', {
      params: {
        name,
        version,
        files: { [NATIVE_PACKAGE_PATH]: receipt.manifest_digest },
        dependencies: [],
      },
    }, { confirm: true });
    setTransferResult(transfer, { json: { package: pkg, staging: true } });
    transferChanged(transfer);
    const staged = await callTool('pakko_package_stage_native', {
      digest: pkg.digest,
      authority: pkg.publisher,
    }, { confirm: true });
    setTransferResult(transfer, { json: { package: pkg, receipt: staged, installed: false } });
  }, uploadStartPhase(file));
}
