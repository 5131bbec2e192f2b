// The one way the console's transfers move bytes (uploads, downloads and the upload of a staging):
// the page's own verified chunk calls. `progress(done, total)` follows each stored or fetched
// chunk; `signal` cancels.
import { uploadObject, downloadObject } from '../dist/core.js';

export function engineUpload(file, app, progress, { signal } = {}) {
  return uploadObject(file, app, progress, { signal });
}

export function engineDownload(app, object, progress, { signal } = {}) {
  return downloadObject(app, object, progress, { signal });
}
