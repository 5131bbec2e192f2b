// The transfer section of the tool console in the storage views: verified chunked upload and
// download and native package staging, with their progress bar, speed and time left, a cancel
// button per transfer and a drop area for the upload. The transfers themselves live in page memory
// (transfers.js); this section draws them, and draws them again when it is built anew. The
// specified texts are Chinese in every language, like the rest of the console; the texts this
// section adds follow the client language. The write confirmation is offered again beside the
// transfer buttons (one box, shown twice), an upload's receipt offers to download that object,
// and a saved download names its file and, in the desktop window, offers to open its folder. A
// transfer that failed on the link offers to resume it beside its status.
import { el, on } from './dom.js';
import { hostAvailable, invokeHost } from './host.js';
import { t, tWith } from './texts.js';
import {
  FAILURE_PREFIX, consoleButton, consoleTextField, showConsoleJson, showConsoleFailure,
} from './console-widgets.js';
import { objectIdFromField, consoleTransferOffers } from './transfer-ledger.js';
import {
  TRANSFER_KIND_NAMES, formatRate, formatDuration, isTransferLive, consoleTransfers, watchConsoleTransfers,
  unwatchConsoleTransfers, transferShown, cancelConsoleTransfer, startConsoleUpload, startConsoleDownload,
  startConsoleStaging, isTransferResumable, resumeConsoleTransfer,
} from './transfers.js';

export const STORAGE_APPS = ['keldfs', 'pakko', 'holm'];
const TRANSFER_TEXT = {
  confirm: '我确认执行所选写操作',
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
// Per kind of transfer: its start, cancel and resume buttons and what a cancel says.
const TRANSFER_KINDS = {
  upload: {
    startId: 'upload-real-file', cancelId: 'cancel-upload', cancel: 'files.transfer_cancel_upload',
    cancelled: 'files.transfer_upload_cancelled', resumeId: 'resume-upload', resume: 'files.transfer_resume_upload',
  },
  download: {
    startId: 'download-real-file', cancelId: 'cancel-download', cancel: 'files.transfer_cancel_download',
    cancelled: 'files.transfer_download_cancelled', resumeId: 'resume-download', resume: 'files.transfer_resume_download',
  },
  staging: {
    startId: 'stage-native-package', cancelId: 'cancel-staging', cancel: 'files.transfer_cancel_staging',
    cancelled: 'files.transfer_staging_cancelled', resumeId: 'resume-staging', resume: 'files.transfer_resume_staging',
  },
};
// While chunks stream, the bar is redrawn at most this often: every redraw is a new frame of the
// whole window, which in the host window on a software renderer costs more than a chunk's request.
const PROGRESS_DRAW_MS = 250;
// The host command that shows the desktop's download folder, and how a host answers that cannot
// (an older one without the command, or one on a desktop without a folder viewer): the offer is
// then hidden for the rest of the page's life.
const SHOW_FOLDER_COMMAND = 'show_download_folder';
const FOLDER_REFUSALS = [`Command ${SHOW_FOLDER_COMMAND} not found`, 'Showing the download folder is not available here'];
let folderCommandMissing = false;

function drawTransferProgress(panel, done, total) {
  panel.progress.hidden = false;
  panel.progress.max = Math.max(total, 1);
  panel.progress.value = total === 0 ? 1 : done;
}

function setTransferState(panel, state, text) {
  panel.progress.dataset.state = state;
  if (text) panel.progress.setAttribute('aria-valuetext', text);
  else panel.progress.removeAttribute('aria-valuetext');
  panel.transferStatus.textContent = text;
}

function speedText(meter) {
  const left = meter.rate > 0 ? formatDuration((meter.total - meter.done) / meter.rate) : '--';
  return `${t('files.transfer_speed')} ${formatRate(meter.rate)} · ${t('files.transfer_time_left')} ${left}`;
}

// The bar and the status line belong to the transfer started last; an earlier one that is still
// running keeps writing only its own lines into the result block.
function drawTransferMeter(panel, transfer) {
  if (transfer.order < panel.meterOrder) return;
  const { meter } = transfer;
  const now = performance.now();
  if (transfer.order > panel.meterOrder) {
    panel.meterOrder = transfer.order;
    panel.meterDrawnAt = now;
    panel.meterSamples = meter.samples;
    setTransferState(panel, 'running', meter.rate === null ? '' : speedText(meter));
    drawTransferProgress(panel, meter.done, meter.total);
  }
  if (transfer.phase === 'running' || transfer.phase === 'finishing') {
    if (transfer.phase === 'finishing' || now - panel.meterDrawnAt >= PROGRESS_DRAW_MS) {
      panel.meterDrawnAt = now;
      drawTransferProgress(panel, meter.done, meter.total);
    }
    if (meter.samples !== panel.meterSamples) {
      panel.meterSamples = meter.samples;
      panel.transferStatus.textContent = speedText(meter);
    }
  } else if (transfer.phase === 'done') {
    drawTransferProgress(panel, meter.total, meter.total);
    const rate = transfer.elapsed > 0 ? ` · ${formatRate(meter.total / transfer.elapsed)}` : '';
    setTransferState(panel, 'done', `${t('files.transfer_done')}${rate}`);
  } else {
    drawTransferProgress(panel, meter.done, meter.total);
    const text = transfer.phase === 'cancelled' ? t(TRANSFER_KINDS[transfer.kind].cancelled) : t('files.transfer_failed');
    setTransferState(panel, transfer.phase, text);
  }
}

// The progress line changes the block's one text node in place: replacing the node after every
// chunk also rebuilt its layout box each time, a cost the upload paid per chunk.
function writeProgressLine(block, line) {
  const node = block.firstChild;
  if (node && node === block.lastChild && node.nodeType === Node.TEXT_NODE) node.data = line;
  else block.textContent = line;
}

function drawTransferResult(panel, transfer) {
  if (transfer.resultOrder <= panel.resultOrder) return;
  panel.resultOrder = transfer.resultOrder;
  const { result } = transfer;
  if (result.progress) writeProgressLine(panel.result, `上传 ${transfer.meter.done}/${transfer.meter.total} 字节`);
  else if (result.cancelled) panel.result.textContent = t(TRANSFER_KINDS[transfer.kind].cancelled);
  else if (result.failure) showConsoleFailure(panel, result.failure);
  else showConsoleJson(panel, result.json);
}

// Start buttons stay disabled while their kind runs; cancel is offered only until every byte is
// across; resume only while a failure on the link may be resumed.
function drawTransferControls(panel, transfer) {
  panel.startButtons[transfer.kind].disabled = isTransferLive(transfer);
  panel.cancelButtons[transfer.kind].hidden = transfer.phase !== 'running';
  panel.resumeButtons[transfer.kind].hidden = !isTransferResumable(transfer);
  // The result block gets a progress line per chunk; screen readers hear the status line instead.
  if (consoleTransfers(panel.title).some(isTransferLive)) panel.result.setAttribute('aria-busy', 'true');
  else panel.result.removeAttribute('aria-busy');
}

async function showDownloadFolder(panel) {
  try {
    await invokeHost(SHOW_FOLDER_COMMAND, {});
  } catch (error) {
    const { message } = error;
    if (FOLDER_REFUSALS.includes(message)) {
      folderCommandMissing = true;
      drawTransferOffers(panel);
    }
    panel.result.textContent = FAILURE_PREFIX + message;
  }
}

// The offers that lead on from the last upload and the last download of this console.
function drawTransferOffers(panel) {
  const { uploaded, saved } = consoleTransferOffers(panel.title);
  panel.uploadOffer.hidden = !uploaded;
  if (uploaded) {
    panel.uploadOfferText.replaceChildren(t('files.transfer_stored_as'), ' ', el('code', {}, uploaded.object));
  }
  panel.savedOffer.hidden = !saved;
  if (saved) {
    panel.savedOfferText.textContent = tWith('files.transfer_saved_as', { name: saved.name });
    panel.showFolder.hidden = !saved.inWindow || !hostAvailable() || folderCommandMissing;
  }
}

// Puts the uploaded object into the download field, with its storage app: one more click verifies
// and saves it.
function offerUploadedDownload(panel) {
  const { uploaded } = consoleTransferOffers(panel.title);
  if (!uploaded) return;
  panel.object.value = uploaded.object;
  panel.app.value = uploaded.app;
  panel.startButtons.download.focus();
}

// A past download from the call history, put back into the download fields.
export function reuseTransferCall(panel, call) {
  if (call.transfer !== 'download' || !panel.object) return;
  panel.object.value = call.args.object;
  if (call.app) panel.app.value = call.app;
  panel.startButtons.download.focus();
}

function drawTransfer(panel, transfer) {
  drawTransferControls(panel, transfer);
  drawTransferMeter(panel, transfer);
  drawTransferResult(panel, transfer);
  if (!isTransferLive(transfer)) {
    drawTransferOffers(panel);
    panel.showHistory();
  }
  transferShown(transfer);
}

// Follows the console's transfers while this section is on screen; a section no longer on screen
// stops following at the next change, so an ended transfer waits for the section built next.
function followConsoleTransfers(panel) {
  const draw = (transfer) => {
    if (!panel.card.isConnected) {
      unwatchConsoleTransfers(panel.title, draw);
      return;
    }
    drawTransfer(panel, transfer);
  };
  watchConsoleTransfers(panel.title, draw);
  const transfers = consoleTransfers(panel.title);
  for (const transfer of transfers) {
    drawTransferControls(panel, transfer);
    // A failure already shown keeps only its resume control.
    if (!transfer.shown) drawTransferMeter(panel, transfer);
  }
  for (const transfer of [...transfers].sort((a, b) => a.resultOrder - b.resultOrder)) {
    if (transfer.result && !transfer.shown) drawTransferResult(panel, transfer);
  }
  transfers.forEach(transferShown);
}

// Checks the console's fields, then hands the transfer to page memory; a refusal is shown at once.
function startFromConsole(panel, start) {
  try {
    start();
  } catch (error) {
    showConsoleFailure(panel, error);
  }
}

function startUpload(panel) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.uploadUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noFile);
  startConsoleUpload(panel.title, file, panel.app.value);
}

function startDownload(panel) {
  startConsoleDownload(panel.title, panel.app.value, objectIdFromField(panel.object.value));
}

function startStaging(panel) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.stagingUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noPackageFile);
  const name = panel.nativeName.value.trim();
  const version = panel.nativeVersion.value.trim();
  if (!name || !version) throw new Error(TRANSFER_ERRORS.noPackageIdentity);
  startConsoleStaging(panel.title, file, name, version);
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

// The write confirmation beside the transfer buttons is the console's own box shown again: ticking
// or clearing either changes both.
function mirrorConfirmBox(panel) {
  const box = el('input', { id: 'transfer-confirm', type: 'checkbox' });
  box.checked = panel.confirm.checked;
  on(box, 'change', () => { panel.confirm.checked = box.checked; });
  on(panel.confirm, 'change', () => { box.checked = panel.confirm.checked; });
  return el('label', { class: 'transfer-confirm' }, box, TRANSFER_TEXT.confirm);
}

function createOfferRows(panel) {
  panel.uploadOfferText = el('span', { class: 'transfer-offer-text' });
  panel.downloadUploaded = el('button', { id: 'download-uploaded', type: 'button', class: 'btn btn-secondary btn-sm' },
    t('files.transfer_download_this'));
  panel.uploadOffer = el('p', { id: 'upload-offer', class: 'transfer-offer', hidden: true },
    panel.uploadOfferText, ' ', panel.downloadUploaded);
  panel.savedOfferText = el('span', { id: 'download-saved', class: 'transfer-offer-text' });
  panel.showFolder = el('button', { id: 'show-download-folder', type: 'button', class: 'btn btn-secondary btn-sm', hidden: true },
    t('files.transfer_show_folder'));
  panel.savedOffer = el('p', { id: 'saved-offer', class: 'transfer-offer', hidden: true },
    panel.savedOfferText, ' ', panel.showFolder);
  on(panel.downloadUploaded, 'click', () => offerUploadedDownload(panel));
  on(panel.showFolder, 'click', () => showDownloadFolder(panel));
}

// One press, one resume: the button hides as the transfer runs again.
function resumeButton(kind, panel) {
  const button = el('button', {
    id: TRANSFER_KINDS[kind].resumeId, type: 'button', class: 'btn btn-secondary btn-sm transfer-resume', hidden: true,
  }, t(TRANSFER_KINDS[kind].resume));
  on(button, 'click', () => resumeConsoleTransfer(panel.title, kind));
  return button;
}

function cancelButton(kind, panel) {
  const button = el('button', {
    id: TRANSFER_KINDS[kind].cancelId, type: 'button', class: 'btn btn-secondary transfer-cancel', hidden: true,
  }, t(TRANSFER_KINDS[kind].cancel));
  on(button, 'click', () => cancelConsoleTransfer(panel.title, kind));
  return button;
}

// Adds the file operations to a console card; the result block that follows stays the console's.
export function appendTransferSection(card, panel) {
  panel.card = card;
  panel.meterOrder = 0;
  panel.meterDrawnAt = 0;
  panel.meterSamples = 0;
  panel.resultOrder = 0;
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
  const labels = { upload: TRANSFER_TEXT.upload, download: TRANSFER_TEXT.download, staging: TRANSFER_TEXT.stage };
  panel.startButtons = Object.fromEntries(TRANSFER_KIND_NAMES.map(
    (kind) => [kind, consoleButton(TRANSFER_KINDS[kind].startId, labels[kind], false)],
  ));
  panel.cancelButtons = Object.fromEntries(TRANSFER_KIND_NAMES.map((kind) => [kind, cancelButton(kind, panel)]));
  panel.resumeButtons = Object.fromEntries(TRANSFER_KIND_NAMES.map((kind) => [kind, resumeButton(kind, panel)]));
  const { upload, download, staging } = panel.startButtons;
  const dropArea = el('div', { id: 'transfer-drop-area', class: 'transfer-drop-area' }, t('files.transfer_drop_hint'));
  createOfferRows(panel);
  card.append(el('hr'), dropArea, panel.file, panel.app, mirrorConfirmBox(panel), upload, panel.cancelButtons.upload,
    el('p', {}, TRANSFER_TEXT.uploadNote), panel.uploadOffer, panel.object, download, panel.cancelButtons.download,
    panel.savedOffer, el('hr'), panel.nativeName, panel.nativeVersion, staging, panel.cancelButtons.staging,
    panel.progress, panel.transferStatus,
    el('p', { class: 'transfer-resume-row' }, ...TRANSFER_KIND_NAMES.map((kind) => panel.resumeButtons[kind])));
  on(upload, 'click', () => startFromConsole(panel, () => startUpload(panel)));
  on(download, 'click', () => startFromConsole(panel, () => startDownload(panel)));
  on(staging, 'click', () => startFromConsole(panel, () => startStaging(panel)));
  wireDropArea(dropArea, panel, upload);
  // The card is put on screen by the console once it is complete.
  queueMicrotask(() => {
    if (!card.isConnected) return;
    followConsoleTransfers(panel);
    drawTransferOffers(panel);
  });
}
