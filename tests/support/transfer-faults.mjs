// The transfer faults every transfer path must meet with the same message and without saving
// anything (a download saves no file, an upload shows no receipt). One table for every path, so
// each path's test runs these rows and no copies of them.
//
// `fault` is either what to POST to the stand-in's /_standin/faults (the same JSON works with
// `--fault`) or 'stop': stop the stand-in's process. It is armed before the transfer starts, or,
// with `midway: true`, once the first chunk has crossed; `slow` (a fault to arm from the start)
// keeps the transfer under way until then. `message` is the error text the user is shown after
// "操作失败：", a RegExp where the text holds an upload id or the engine's own words. `resumable`:
// the failure came from the link (a broken connection, a 5xx, a stopped gateway), so a resume is
// offered beside it; never after a failed check or a refusal.
// Uploads go to keldfs; downloads read an object of `DOWNLOAD_FIXTURE_CHUNKS` chunks from keldfs,
// several times the reads a download keeps in flight, so a fault armed midway meets reads still to
// come.
import assert from 'node:assert/strict';
import { createHash, randomUUID } from 'node:crypto';

export const FAULT_UPLOAD_CHUNKS = 8;
export const DOWNLOAD_FIXTURE_CHUNKS = 40;
const CHUNK = 16384;

const UPLOAD_ID = '[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}';
const uploadFailure = (text) => new RegExp(`^Upload ${UPLOAD_ID}: ${text}$`);
// A connection that fails carries the web engine's own words: Chromium's, then WebKit's.
const NETWORK_FAILURE = '(Failed to fetch|Load failed|Could not connect to the server\\.|The network connection was lost\\.)';
const SLOW_CHUNK_PUTS = { tool: 'keldfs_object_chunk_put', delay_ms: 100 };
const SLOW_CHUNK_GETS = { tool: 'keldfs_object_chunk_get', delay_ms: 100 };
export const CHUNK_TOOLS = { upload: 'keldfs_object_chunk_put', download: 'keldfs_object_chunk_get' };

export const TRANSFER_FAULTS = [
  {
    name: 'wrong chunk digest',
    direction: 'download',
    fault: { corrupt_chunk_digest: 3 },
    message: 'Chunk integrity failed',
    resumable: false,
  },
  {
    name: 'altered chunk bytes under the true digest',
    direction: 'download',
    fault: { corrupt_chunk: 3 },
    message: 'Chunk integrity failed',
    resumable: false,
  },
  {
    name: 'wrong whole-object digest in the receipt',
    direction: 'upload',
    fault: { receipt_mismatch: 'digest' },
    message: uploadFailure('Final object receipt differs from uploaded content'),
    resumable: false,
  },
  {
    name: 'wrong length in the receipt',
    direction: 'upload',
    fault: { receipt_mismatch: 'length' },
    message: uploadFailure('Final object receipt differs from uploaded content'),
    resumable: false,
  },
  {
    name: 'wrong whole-object digest in the reference',
    direction: 'download',
    fault: { reference_mismatch: true },
    message: 'Whole object integrity failed',
    resumable: false,
  },
  {
    name: 'an object shorter than its reference',
    direction: 'download',
    fault: { missing_bytes: 1 },
    message: 'Whole object integrity failed',
    resumable: false,
  },
  {
    name: 'an object longer than its reference',
    direction: 'download',
    fault: { extra_bytes: 1 },
    message: 'Object length exceeded',
    resumable: false,
  },
  {
    name: 'a 5xx on a chunk',
    direction: 'upload',
    fault: { tool: 'keldfs_object_chunk_put', status: 500, error: 'chunk store unavailable' },
    message: uploadFailure('chunk store unavailable'),
    resumable: true,
  },
  {
    name: 'a 5xx on a chunk',
    direction: 'download',
    fault: { tool: 'keldfs_object_chunk_get', status: 503, error: 'chunk store unavailable' },
    message: 'chunk store unavailable',
    resumable: true,
  },
  {
    name: 'the connection dropped mid-transfer',
    direction: 'upload',
    fault: [SLOW_CHUNK_PUTS, { tool: 'keldfs_object_chunk_put', drop: true }],
    midway: true,
    slow: SLOW_CHUNK_PUTS,
    message: uploadFailure(NETWORK_FAILURE),
    resumable: true,
  },
  {
    name: 'the connection dropped mid-transfer',
    direction: 'download',
    fault: [SLOW_CHUNK_GETS, { tool: 'keldfs_object_chunk_get', drop: true }],
    midway: true,
    slow: SLOW_CHUNK_GETS,
    message: new RegExp(`^${NETWORK_FAILURE}$`),
    resumable: true,
  },
  {
    name: 'the gateway stopped',
    direction: 'upload',
    fault: 'stop',
    midway: true,
    slow: SLOW_CHUNK_PUTS,
    message: uploadFailure(NETWORK_FAILURE),
    resumable: true,
  },
  {
    name: 'the gateway stopped',
    direction: 'download',
    fault: 'stop',
    midway: true,
    slow: SLOW_CHUNK_GETS,
    message: new RegExp(`^${NETWORK_FAILURE}$`),
    resumable: true,
  },
];

// Faults met once, on the link, by the chunk call at position `failAt` (the fault lets the
// `failAt` calls of its tool before it through and is gone after it): the transfer fails with
// `message`, the user resumes it, and it ends verified. Uploads send `FAULT_UPLOAD_CHUNKS` chunks
// and a few bytes; downloads read the `DOWNLOAD_FIXTURE_CHUNKS` chunk object.
export const RESUME_FAULTS = [
  {
    name: 'a 5xx at a chunk call',
    direction: 'upload',
    failAt: 3,
    fault: { tool: 'keldfs_object_chunk_put', skip: 3, times: 1, status: 503, error: 'node restarting' },
    message: uploadFailure('node restarting'),
  },
  {
    name: 'the connection dropped after a chunk was stored',
    direction: 'upload',
    failAt: 3,
    fault: { tool: 'keldfs_object_chunk_put', skip: 3, times: 1, drop: true, after_call: true },
    message: uploadFailure(NETWORK_FAILURE),
  },
  {
    name: 'a 5xx at a chunk read',
    direction: 'download',
    failAt: 12,
    fault: { tool: 'keldfs_object_chunk_get', skip: 12, times: 1, status: 500, error: 'chunk store unavailable' },
    message: 'chunk store unavailable',
  },
  {
    name: 'the connection dropped at a chunk read',
    direction: 'download',
    failAt: 12,
    fault: { tool: 'keldfs_object_chunk_get', skip: 12, times: 1, drop: true },
    message: new RegExp(`^${NETWORK_FAILURE}$`),
  },
];

// What the gateway saw of a transfer that failed and was resumed, from its tool call bodies in
// order: every chunk of `chunks` went at least once, and the first `kept` (acknowledged, or
// verified, before the failure) exactly once; an upload began once and finished once.
export function assertResumedCalls(bodies, { direction, chunks, kept }) {
  const tool = CHUNK_TOOLS[direction];
  const sent = new Array(chunks).fill(0);
  for (const body of bodies.filter((b) => b.name === tool)) sent[body.arguments.params.position] += 1;
  assert.ok(sent.every((count) => count >= 1), `every chunk went: ${sent}`);
  assert.deepEqual(sent.slice(0, kept), new Array(kept).fill(1), `the ${kept} kept chunks went once: ${sent}`);
  if (direction === 'upload') {
    const names = bodies.map((b) => b.name);
    assert.equal(names.filter((name) => name === 'keldfs_object_begin').length, 1);
    assert.equal(names.filter((name) => name === 'keldfs_object_finish').length, 1);
  }
}

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;

async function callStandin(base, token, name, params) {
  const response = await fetch(`${base}/api/gateway/tools/call`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
    body: JSON.stringify({ name, arguments: { params }, confirm: true, idempotency_key: randomUUID() }),
  });
  const result = await response.json();
  assert.ok(response.ok && !result.isError, `${name}: ${JSON.stringify(result)}`);
  return result.structuredContent;
}

// Stores the download rows' object straight through the stand-in's tools at `base`, not through a
// client; answers its object id.
export async function storeFixture(base, token, bytes) {
  const upload = randomUUID();
  await callStandin(base, token, 'keldfs_object_begin', { upload, size: bytes.length, digest: sha(bytes), ttl: 600 });
  for (let position = 0; position * CHUNK < bytes.length; position += 1) {
    const chunk = bytes.subarray(position * CHUNK, (position + 1) * CHUNK);
    await callStandin(base, token, 'keldfs_object_chunk_put', {
      upload, position, digest: sha(chunk), data_base64: Buffer.from(chunk).toString('base64'),
    });
  }
  return (await callStandin(base, token, 'keldfs_object_finish', { upload })).manifest_digest;
}
