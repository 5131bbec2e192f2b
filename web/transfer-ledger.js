// What the console's transfers leave behind once they end, kept in page memory: a line in the
// console's call history, the page's running totals (shown on home), and per console what its last
// upload stored and its last download saved, for the offers that lead on from them (download that
// object; open the folder it went to). Nothing here is stored.
// Bound: one upload and one download offer per console view; three numbers of totals.
import { errorMessage } from './core.js';
import { t } from './texts.js';
import { FAILURE_PREFIX } from './console-widgets.js';
import { recordCall } from './call-history.js';

const HEX_DIGEST = /^[0-9a-fA-F]{64}$/;
const DIGEST_PREFIX = 'sha256:';

// console title → { uploaded: { app, object } | null, saved: { name, inWindow } | null }
const offersByConsole = new Map();
const totals = { count: 0, bytes: 0, elapsedMs: 0 };
let totalsWatcher = null;

// An object id as typed: a bare 64-digit hex digest is taken as the "sha256:" digest it spells.
export function objectIdFromField(text) {
  const trimmed = String(text).trim();
  return HEX_DIGEST.test(trimmed) ? `${DIGEST_PREFIX}${trimmed.toLowerCase()}` : trimmed;
}

// The last part of a saved file's path, which is all the console shows of it.
export function savedFileName(path) {
  const parts = String(path).split(/[\\/]/);
  return parts[parts.length - 1] || String(path);
}

export function consoleTransferOffers(title) {
  return offersByConsole.get(title) ?? { uploaded: null, saved: null };
}

// The transfers that ended done since the page opened: how many, their bytes and their time.
export function pageTransferTotals() {
  return { ...totals };
}

// `draw()` hears of every transfer that ended done; a later watcher takes an earlier one's place.
export function watchTransferTotals(draw) {
  totalsWatcher = draw;
}

function shownText(transfer) {
  const { result } = transfer;
  if (result?.json) return JSON.stringify(result.json, null, 2);
  if (result?.failure) return FAILURE_PREFIX + errorMessage(result.failure);
  if (result?.cancelled) return t(`files.transfer_${transfer.kind}_cancelled`);
  return '';
}

function keepOffer(transfer, browserFileName) {
  const json = transfer.result?.json;
  const offers = { ...consoleTransferOffers(transfer.console) };
  if (transfer.kind === 'upload' && typeof json?.receipt?.manifest_digest === 'string') {
    offers.uploaded = { app: transfer.call.app, object: json.receipt.manifest_digest };
  } else if (transfer.kind === 'download') {
    offers.saved = json?.file
      ? { name: savedFileName(json.file), inWindow: true }
      : { name: browserFileName, inWindow: false };
  } else {
    return;
  }
  offersByConsole.set(transfer.console, offers);
}

// Called once as a transfer ends (`phase` done, failed or cancelled, `result` set).
export function noteEndedTransfer(transfer, browserFileName) {
  const done = transfer.phase === 'done';
  const shown = shownText(transfer);
  recordCall(transfer.console, {
    tool: transfer.call.tool,
    args: transfer.call.args,
    transfer: transfer.kind,
    app: transfer.call.app,
    startedAt: transfer.startedAt,
    durationMs: Math.round(transfer.elapsed),
    ok: done,
    message: done ? '' : shown.replace(FAILURE_PREFIX, ''),
    shown,
  });
  if (!done) return;
  keepOffer(transfer, browserFileName);
  totals.count += 1;
  totals.bytes += transfer.meter.total;
  totals.elapsedMs += transfer.elapsed;
  if (totalsWatcher) totalsWatcher();
}
