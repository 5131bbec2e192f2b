// Which engine moves an object: the host in the desktop window, the page's own chunk calls in a
// plain browser. Same arguments, results and errors either way.
import { uploadObject, downloadObject } from '../dist/core.js';
import { nativeTransfersAvailable, nativeUploadObject, nativeDownloadObject } from './transfer-engine-native.js';

export function engineUpload(file, app, progress, options) {
  return nativeTransfersAvailable()
    ? nativeUploadObject(file, app, progress, options)
    : uploadObject(file, app, progress, options);
}

export function engineDownload(app, object, progress, options) {
  return nativeTransfersAvailable()
    ? nativeDownloadObject(app, object, progress, options)
    : downloadObject(app, object, progress, options);
}
