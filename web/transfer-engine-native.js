// Object transfers run by the host, in the desktop window only. The page hands the host the
// file's bytes over the app origin, and the host saves a verified download itself; the gateway calls,
// their digests and checks, and the token for them stay in the host, which talks to the gateway
// on one keep-alive connection per transfer. Results, errors and cancelling are those of core's
// uploadObject and downloadObject: the host stops a transfer at once in every phase, the finish
// included. `progress(done, total, phase)` gets the host's phase as well ("chunks", "finish").
// A failure on the link (the connection broke, a 5xx, no answer in time) carries `resume`, which
// has the host go on with the same transfer.
import {
  gatewayTarget, getStorage, hostFailureText, PAGE_ENGINE, UPLOAD_LIMIT_ERROR, MAX_TRANSFER_BYTES, STORAGE_KEYS,
  RESUME_LIFETIME_MS,
} from './core.js';
import { hostAvailable, invokeHost } from './host.js';

const START_TRANSFER_COMMAND = 'start_transfer';
const FOLLOW_TRANSFER_COMMAND = 'follow_transfer';
const CANCEL_TRANSFER_COMMAND = 'cancel_transfer';
const SAVE_TRANSFER_COMMAND = 'save_transfer';
const RESUME_TRANSFER_COMMAND = 'resume_transfer';
// The phase a download reports once the host saves the verified file: a single command, which no
// cancel stops.
export const SAVE_PHASE = 'save';
const TRANSFER_PATH = '/transfers/';
// The upload crosses in parts of this size, a few side by side (the window takes requests to its
// own origin faster so), so the page holds at most that many parts of the file at a time.
const TRANSFER_PART_BYTES = 2097152;
const PARTS_IN_FLIGHT = 4;
const PROGRESS_PHASES = ['chunks', 'finish'];

export function nativeTransfersAvailable() {
  return hostAvailable() && getStorage(STORAGE_KEYS.transferEngine) !== PAGE_ENGINE;
}

// Settles as `work` does, or at once with the signal's reason when it fires first; the host is
// told to stop the transfer.
function cancellable(work, transfer, signal) {
  if (!signal) return work;
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      invokeHost(CANCEL_TRANSFER_COMMAND, { transfer }).catch(() => {});
      reject(signal.reason);
    };
    if (signal.aborted) {
      onAbort();
      return;
    }
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(resolve, reject).finally(() => signal.removeEventListener('abort', onAbort));
  });
}

// `resumeEnd(progress, signal)` follows the transfer to its end again once the host resumed it.
async function followTransfer(transfer, progress, resumeEnd) {
  let shown = -1;
  for (;;) {
    const state = await invokeHost(FOLLOW_TRANSFER_COMMAND, { transfer });
    // A failure shows where the host stopped: a resume goes on from there.
    if ((PROGRESS_PHASES.includes(state.phase) || state.phase === 'failed') && state.done !== shown) {
      shown = state.done;
      progress(state.done, state.total, state.phase);
    } else if (state.phase === 'finish') {
      progress(state.done, state.total, state.phase);
    }
    if (state.phase === 'done') return state;
    if (state.phase === 'failed') throw failureOf(state, transfer, resumeEnd);
    if (state.phase === 'cancelled') throw new Error('Transfer cancelled');
  }
}

// The host keeps a transfer that failed on the link for RESUME_LIFETIME_MS; each call of `resume`
// asks it once to go on, with the token of the moment.
function failureOf(state, transfer, resumeEnd) {
  const error = new Error(hostFailureText(state.error));
  if (!state.resumable) return error;
  error.resume = async (progress = () => {}, { signal } = {}) => {
    const { token } = await gatewayTarget();
    signal?.throwIfAborted();
    try {
      await invokeHost(RESUME_TRANSFER_COMMAND, { transfer, token });
    } catch (refusal) {
      throw new Error(hostFailureText(refusal.message));
    }
    return resumeEnd(progress, signal);
  };
  error.resumableUntil = Date.now() + RESUME_LIFETIME_MS;
  return error;
}

// Each sender takes the next part not yet taken; once one fails, none sends another.
async function sendFile(file, ticket, signal) {
  let next = 0;
  let failed = false;
  const sendPart = async (offset) => {
    const part = await file.slice(offset, offset + TRANSFER_PART_BYTES).arrayBuffer();
    // Another part may have failed while this one was read.
    if (failed) return;
    const answer = await fetch(`${TRANSFER_PATH}${ticket}?offset=${offset}`, { method: 'POST', body: part });
    if (!answer.ok) {
      failed = true;
      throw new Error(await answer.text());
    }
  };
  const sender = async () => {
    while (next < file.size && !failed) {
      const offset = next;
      next += TRANSFER_PART_BYTES;
      try {
        signal?.throwIfAborted();
        await sendPart(offset);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: PARTS_IN_FLIGHT }, sender));
}

export async function nativeUploadObject(file, app, progress = () => {}, { signal } = {}) {
  if (file.size > MAX_TRANSFER_BYTES) throw new Error(UPLOAD_LIMIT_ERROR);
  const { base, token } = await gatewayTarget();
  signal?.throwIfAborted();
  const { transfer, ticket } = await invokeHost(START_TRANSFER_COMMAND, {
    direction: 'upload', app, gateway: base, token, size: file.size,
  });
  const resumeEnd = async (resumed, resumedSignal) => (
    await cancellable(followTransfer(transfer, resumed, resumeEnd), transfer, resumedSignal)).receipt;
  const work = (async () => {
    await sendFile(file, ticket, signal);
    return (await followTransfer(transfer, progress, resumeEnd)).receipt;
  })();
  return cancellable(work, transfer, signal);
}

// The host saves the verified bytes itself, as a new file named `fileName` (or a numbered name)
// in the desktop's download folder, so the bytes never cross back to the page (the window hands a
// page bytes of its own origin at a few tens of MB/s). Progress gets the phase "save" once every
// check passed: the save is one command, which no cancel stops.
export async function nativeDownloadObject(app, object, progress = () => {}, { signal, fileName } = {}) {
  const { base, token } = await gatewayTarget();
  signal?.throwIfAborted();
  const { transfer } = await invokeHost(START_TRANSFER_COMMAND, {
    direction: 'download', app, object: String(object ?? ''), gateway: base, token,
  });
  const followAndSave = async (following, followSignal) => {
    const end = await cancellable(followTransfer(transfer, following, followAndSave), transfer, followSignal);
    if (followSignal?.aborted) {
      // Cancelled as the last check passed: the host lets the bytes go.
      invokeHost(CANCEL_TRANSFER_COMMAND, { transfer }).catch(() => {});
      followSignal.throwIfAborted();
    }
    following(end.length, end.length, SAVE_PHASE);
    const { file } = await invokeHost(SAVE_TRANSFER_COMMAND, { transfer, name: fileName });
    return { file, length: end.length, digest: end.digest };
  };
  return followAndSave(progress, signal);
}
