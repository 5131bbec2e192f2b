// The one way the console's transfers move bytes (uploads, downloads and the upload of a staging):
// the host in the desktop window, the page's own verified chunk calls in a plain browser; same
// arguments, results and errors either way, except that a download the host made is already saved
// (`{ file, length, digest }`, saved as `options.fileName`) where the page's own answers its bytes
// (`{ bytes, digest }`) for the page to save. `progress(done, total)` follows stored or fetched
// chunks and is called with done equal to total once the last chunk is stored, before the finish
// call; `signal` cancels, in every phase. A failure on the link (the connection broke, a 5xx, no
// answer) may be resumed for a while: `engineResume` goes on with the same transfer from where the
// gateway left it, once per call, with the same progress and options as a start.
import { uploadObject, downloadObject } from './core.js';
import { nativeTransfersAvailable, nativeUploadObject, nativeDownloadObject } from './transfer-engine-native.js';

export function engineUpload(file, app, progress, options = {}) {
  return nativeTransfersAvailable()
    ? nativeUploadObject(file, app, progress, options)
    : uploadObject(file, app, progress, options);
}

export function engineDownload(app, object, progress, options = {}) {
  return nativeTransfersAvailable()
    ? nativeDownloadObject(app, object, progress, options)
    : downloadObject(app, object, progress, options);
}

export function canResume(failure, now = Date.now()) {
  return typeof failure?.resume === 'function' && now < failure.resumableUntil;
}

// Answers what the transfer that failed with `failure` would have answered; the engine that
// failed is the one that goes on.
export function engineResume(failure, progress, options = {}) {
  return failure.resume(progress, options);
}
