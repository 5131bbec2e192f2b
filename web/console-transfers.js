// The transfer section of the tool console in the storage views: verified chunked upload and
// download and native package staging, with their progress bar. Its specified texts are Chinese in
// every language, like the rest of the console.
import { el, on, t, callTool, uploadObject, downloadObject } from '../dist/core.js';
import {
  consoleButton, consoleTextField, showConsoleJson, withButtonDisabled,
} from './tool-console.js';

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
  progressLabel: '传输进度',
};
const TRANSFER_ERRORS = {
  uploadUnconfirmed: '上传写操作需要明确确认',
  noFile: '请选择文件',
  stagingUnconfirmed: '生成软件包和暂存需要明确确认',
  noPackageFile: '请选择独立签名的 Brakka 原生 ZIP',
  noPackageIdentity: '原生包 ID 和版本不能为空，且必须与内层签名匹配',
};

function drawTransferProgress(panel, done, total) {
  panel.progress.hidden = false;
  panel.progress.max = Math.max(total, 1);
  panel.progress.value = total === 0 ? 1 : done;
}

// While chunks stream, the bar is redrawn at most once per frame: setting it after every
// chunk cost about a fifth of a transfer's time in the full page.
function showTransferProgress(panel, done, total) {
  panel.pendingProgress = { done, total };
  if (panel.progressFrame) return;
  panel.progressFrame = requestAnimationFrame(() => {
    panel.progressFrame = 0;
    drawTransferProgress(panel, panel.pendingProgress.done, panel.pendingProgress.total);
  });
}

// Start and end of a transfer are drawn at once.
function setTransferProgress(panel, done, total) {
  if (panel.progressFrame) cancelAnimationFrame(panel.progressFrame);
  panel.progressFrame = 0;
  drawTransferProgress(panel, done, total);
}

function uploadProgressReporter(panel) {
  return (done, total) => {
    panel.result.textContent = `上传 ${done}/${total} 字节`;
    showTransferProgress(panel, done, total);
  };
}

async function uploadPickedFile(panel) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.uploadUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noFile);
  setTransferProgress(panel, 0, file.size);
  const receipt = await uploadObject(file, panel.app.value, uploadProgressReporter(panel));
  setTransferProgress(panel, file.size, file.size);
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

async function downloadVerifiedObject(panel) {
  const object = panel.object.value.trim();
  setTransferProgress(panel, 0, 1);
  const { bytes, digest } = await downloadObject(panel.app.value, object, (done, total) => {
    showTransferProgress(panel, done, total);
  });
  setTransferProgress(panel, bytes.length, bytes.length);
  saveVerifiedDownload(bytes);
  showConsoleJson(panel, { download_verified: true, bytes: bytes.length, digest });
}

async function stageNativePackage(panel) {
  if (!panel.confirm.checked) throw new Error(TRANSFER_ERRORS.stagingUnconfirmed);
  const file = panel.file.files[0];
  if (!file) throw new Error(TRANSFER_ERRORS.noPackageFile);
  const name = panel.nativeName.value.trim();
  const version = panel.nativeVersion.value.trim();
  if (!name || !version) throw new Error(TRANSFER_ERRORS.noPackageIdentity);
  setTransferProgress(panel, 0, file.size);
  const receipt = await uploadObject(file, STAGING_APP, uploadProgressReporter(panel));
  setTransferProgress(panel, file.size, file.size);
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

// Adds the file operations to a console card; the result block that follows stays the console's.
export function appendTransferSection(card, panel) {
  panel.progress = el('progress', {
    id: 'transfer-progress', max: 1, value: 0, hidden: true, 'aria-label': TRANSFER_TEXT.progressLabel,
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
  card.append(el('hr'), panel.file, panel.app, upload, el('p', {}, TRANSFER_TEXT.uploadNote),
    panel.object, download, el('hr'), panel.nativeName, panel.nativeVersion, stage, panel.progress);
  on(upload, 'click', () => withButtonDisabled(upload, panel, () => uploadPickedFile(panel)));
  on(download, 'click', () => withButtonDisabled(download, panel, () => downloadVerifiedObject(panel)));
  on(stage, 'click', () => withButtonDisabled(stage, panel, () => stageNativePackage(panel)));
}
