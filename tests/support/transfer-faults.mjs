// The transfer faults every transfer path must meet with the same message and without saving
// anything (a download saves no file, an upload shows no receipt). One table for every path, so
// each path's test runs these rows and no copies of them.
//
// `fault` is either what to POST to the stand-in's /_standin/faults (the same JSON works with
// `--fault`) or 'stop': stop the stand-in's process. It is armed before the transfer starts, or,
// with `midway: true`, once the first chunk has crossed; `slow` (a fault to arm from the start)
// keeps the transfer under way until then. `message` is the error text the user is shown after
// "操作失败：", a RegExp where the text holds an upload id or the engine's own words.
// Uploads go to keldfs; downloads read an object of `DOWNLOAD_FIXTURE_CHUNKS` chunks from keldfs.

export const FAULT_UPLOAD_CHUNKS = 8;
export const DOWNLOAD_FIXTURE_CHUNKS = 8;

const UPLOAD_ID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
const uploadFailure = (text) => new RegExp(`^Upload ${UPLOAD_ID}: ${text}$`);
// A connection that fails carries the web engine's own words: Chromium's, then WebKit's.
const NETWORK_FAILURE = '(Failed to fetch|Load failed|Could not connect to the server\\.|The network connection was lost\\.)';
const SLOW_CHUNK_PUTS = { tool: 'keldfs_object_chunk_put', delay_ms: 100 };
const SLOW_CHUNK_GETS = { tool: 'keldfs_object_chunk_get', delay_ms: 100 };

export const TRANSFER_FAULTS = [
  {
    name: 'wrong chunk digest',
    direction: 'download',
    fault: { corrupt_chunk_digest: 3 },
    message: 'Chunk integrity failed',
  },
  {
    name: 'altered chunk bytes under the true digest',
    direction: 'download',
    fault: { corrupt_chunk: 3 },
    message: 'Chunk integrity failed',
  },
  {
    name: 'wrong whole-object digest in the receipt',
    direction: 'upload',
    fault: { receipt_mismatch: 'digest' },
    message: uploadFailure('Final object receipt differs from uploaded content'),
  },
  {
    name: 'wrong length in the receipt',
    direction: 'upload',
    fault: { receipt_mismatch: 'length' },
    message: uploadFailure('Final object receipt differs from uploaded content'),
  },
  {
    name: 'wrong whole-object digest in the reference',
    direction: 'download',
    fault: { reference_mismatch: true },
    message: 'Whole object integrity failed',
  },
  {
    name: 'an object shorter than its reference',
    direction: 'download',
    fault: { missing_bytes: 1 },
    message: 'Whole object integrity failed',
  },
  {
    name: 'an object longer than its reference',
    direction: 'download',
    fault: { extra_bytes: 1 },
    message: 'Object length exceeded',
  },
  {
    name: 'a 5xx on a chunk',
    direction: 'upload',
    fault: { tool: 'keldfs_object_chunk_put', status: 500, error: 'chunk store unavailable' },
    message: uploadFailure('chunk store unavailable'),
  },
  {
    name: 'a 5xx on a chunk',
    direction: 'download',
    fault: { tool: 'keldfs_object_chunk_get', status: 503, error: 'chunk store unavailable' },
    message: 'chunk store unavailable',
  },
  {
    name: 'the connection dropped mid-transfer',
    direction: 'upload',
    fault: [SLOW_CHUNK_PUTS, { tool: 'keldfs_object_chunk_put', drop: true }],
    midway: true,
    slow: SLOW_CHUNK_PUTS,
    message: uploadFailure(NETWORK_FAILURE),
  },
  {
    name: 'the connection dropped mid-transfer',
    direction: 'download',
    fault: [SLOW_CHUNK_GETS, { tool: 'keldfs_object_chunk_get', drop: true }],
    midway: true,
    slow: SLOW_CHUNK_GETS,
    message: new RegExp(`^${NETWORK_FAILURE}$`),
  },
  {
    name: 'the gateway stopped',
    direction: 'upload',
    fault: 'stop',
    midway: true,
    slow: SLOW_CHUNK_PUTS,
    message: uploadFailure(NETWORK_FAILURE),
  },
  {
    name: 'the gateway stopped',
    direction: 'download',
    fault: 'stop',
    midway: true,
    slow: SLOW_CHUNK_GETS,
    message: new RegExp(`^${NETWORK_FAILURE}$`),
  },
];
