// Live local node status: in local mode the client probes the local gateway on its own, often
// while the node is down (backing off) and seldom while it is up, one probe at a time, and not
// while the page is hidden. Only a change of status is announced (see refreshLocalNodeStatus).
import { State, Events, refreshLocalNodeStatus } from './core.js';
import { on } from './dom.js';

export const WATCH_OFFLINE_FIRST_MS = 5000;
export const WATCH_OFFLINE_MAX_MS = 30000;
export const WATCH_ONLINE_MS = 30000;
// A page shown again looks at once, after the burst of work that showing it brings.
export const WATCH_SHOWN_AGAIN_MS = 1000;

// How long to wait before the next background probe: 30 s while online; after the n-th offline
// answer in a row 5 s doubled n-1 times, at most 30 s (5, 10, 20, 30, 30, ...).
export function nextProbeDelay(status, offlineStreak) {
  if (status === 'online') return WATCH_ONLINE_MS;
  return Math.min(WATCH_OFFLINE_FIRST_MS * 2 ** Math.max(0, offlineStreak - 1), WATCH_OFFLINE_MAX_MS);
}

const watch = {
  started: false,
  timer: 0,
  offlineStreak: 0,
  probing: false,
};

function pageHidden() {
  return document.visibilityState === 'hidden';
}

function shouldWatch() {
  return State.runtimeMode === 'local' && !pageHidden();
}

function stop() {
  clearTimeout(watch.timer);
  watch.timer = 0;
}

function schedule(delay) {
  stop();
  if (shouldWatch()) watch.timer = setTimeout(tick, delay);
}

function scheduleNext() {
  schedule(nextProbeDelay(State.localNodeStatus, watch.offlineStreak));
}

async function tick() {
  watch.timer = 0;
  if (!shouldWatch()) return;
  watch.probing = true;
  let outcome;
  try {
    outcome = await refreshLocalNodeStatus();
  } catch (err) {
    // A subscriber that failed on the announcement must not end the watch.
    console.error('[Node watch]', err);
    outcome = { skipped: true };
  } finally {
    watch.probing = false;
  }
  if (outcome.skipped) {
    // Another probe was running: its end plans the next one; this is the fallback.
    if (!watch.timer) scheduleNext();
    return;
  }
  watch.offlineStreak = outcome.status === 'offline' ? watch.offlineStreak + 1 : 0;
  scheduleNext();
}

// A probe someone else ran (start-up, the settings view, the first gateway request) restarts
// the rhythm from its outcome; a switch into local mode starts the watch that way too.
function followProbe({ status }) {
  if (watch.probing || status === 'checking') return;
  if (State.runtimeMode !== 'local') {
    stop();
    return;
  }
  watch.offlineStreak = status === 'offline' ? 1 : 0;
  scheduleNext();
}

function followVisibility() {
  if (pageHidden()) stop();
  else schedule(WATCH_SHOWN_AGAIN_MS);
}

// Starts the watch once. A change of status it finds is announced by the core like any other,
// marked `background`.
export function startNodeWatch() {
  if (watch.started) return;
  watch.started = true;
  Events.on('local_node_status_changed', followProbe);
  on(document, 'visibilitychange', followVisibility);
  if (State.localNodeStatus !== 'checking') followProbe({ status: State.localNodeStatus });
}
