// The stand-in's transfer faults and what the user reads for each, on every transfer path: the
// page's own chunk calls (Chromium, tests/web) and the host's (the desktop window, tests/e2e).
// `fault` is the body of POST /_standin/faults, armed before the transfer starts, or the string
// 'stop-gateway': the stand-in is stopped once the transfer is under way (chunk puts slowed by
// `slow` so that it is). `message` must match the error text after the console's failure prefix.
// A failed transfer saves nothing.
//
// The engines word a request that got no answer in their own way ("Load failed" in WebKit,
// "Failed to fetch" in Chromium); the host's path uses WebKit's words.
const NO_ANSWER = '(Load failed|Failed to fetch)';
const UPLOAD = 'Upload [0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}: ';

export const TRANSFER_FAULTS = [
  { name: 'wrong chunk digest', direction: 'download', fault: { corrupt_chunk_digest: 1 },
    message: /^Chunk integrity failed$/ },
  { name: 'altered chunk bytes', direction: 'download', fault: { corrupt_chunk: 0 },
    message: /^Chunk integrity failed$/ },
  { name: 'wrong whole-object digest', direction: 'download', fault: { missing_bytes: 3 },
    message: /^Whole object integrity failed$/ },
  { name: 'object longer than its reference', direction: 'download', fault: { extra_bytes: 3 },
    message: /^Object length exceeded$/ },
  { name: '5xx on a chunk get', direction: 'download',
    fault: { tool: 'keldfs_object_chunk_get', status: 502, error: 'chunk store unavailable' },
    message: /^chunk store unavailable$/ },
  { name: '5xx on a chunk put', direction: 'upload',
    fault: { tool: 'keldfs_object_chunk_put', status: 500, error: 'boom' },
    message: new RegExp(`^${UPLOAD}boom$`) },
  { name: 'connection dropped on a chunk put', direction: 'upload', fault: { drop: 'keldfs_object_chunk_put' },
    message: new RegExp(`^${UPLOAD}${NO_ANSWER}$`) },
  { name: 'connection dropped on a chunk get', direction: 'download', fault: { drop: 'keldfs_object_chunk_get' },
    message: new RegExp(`^${NO_ANSWER}$`) },
  { name: 'receipt differs from the upload', direction: 'upload', fault: { receipt_mismatch: true },
    message: new RegExp(`^${UPLOAD}Final object receipt differs from uploaded content$`) },
  { name: 'gateway stopped mid-upload', direction: 'upload', fault: 'stop-gateway',
    slow: { tool: 'keldfs_object_chunk_put', delay_ms: 100 },
    message: new RegExp(`^${UPLOAD}${NO_ANSWER}$`) },
];
