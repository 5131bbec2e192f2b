// The one way the console's transfers move bytes (uploads, downloads and the upload of a staging):
// the page's own verified chunk calls. `progress(done, total)` follows stored or fetched chunks and
// is called with done equal to total once the last chunk is stored, before the finish call, which
// no cancel cuts; `signal` cancels.
import { uploadObject, downloadObject } from '../dist/core.js';

export function engineUpload(file, app, progress, { signal } = {}) {
  return uploadObject(file, app, progress, { signal });
}

export function engineDownload(app, object, progress, { signal } = {}) {
  return downloadObject(app, object, progress, { signal });
}
