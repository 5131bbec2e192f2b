// Service control of the local components, in the desktop window only: the unit's state, start or
// stop, restart, start at boot and the unit's log (followed on request), each a call to the host's
// service manager. These are actions: each change of a component's record in
// `State.componentControl` is announced with one `component_control_changed` event ({ key }); the
// components card draws from the records.
import {
  State, Events, setComponentStatus, errorMessage, currentGatewayBase, LOCAL_GATEWAY_URL,
} from './core.js';
import { hostAvailable, invokeHost } from './host.js';

// How many journal lines a log asks for (the host takes 1 to 500); a follow asks as many new ones.
export const LOG_LINES = 200;
// A followed log asks for new lines this often, and keeps at most this many (oldest dropped).
export const LOG_FOLLOW_INTERVAL_MS = 2000;
export const LOG_KEPT_LINES = 1000;
// Minimum levels of the log filter, as journal priorities (0 emergency … 7 debug); 'all' also
// keeps lines without a priority.
export const LOG_FILTER_LEVELS = ['all', 3, 4, 5, 6, 7];
// The unit that serves the local gateway (quenra-gateway.service in the host's table).
export const GATEWAY_COMPONENT = 'holm';

// A component's record, for the life of the page only:
//   busy         the call in flight: 'toggle', 'restart' or 'boot' (null when none)
//   note         the unit's own message from the last call that ended, or the host's refusal
//   noteIsError  whether the note is a refusal
//   boot         { state } the boot state word the host last printed, or { error }
//   bootWanted   the position asked for while a boot change runs
//   bootChanges  how many boot changes were made (a query older than a change is dropped)
//   bootQuerying whether a boot state query is in flight
//   log          the open log panel: { loading, entries, truncated, cursor } or { error }
//   logFollowing whether the open log asks for new lines (see LOG_FOLLOW_INTERVAL_MS)
//   logFollowError the refusal that stopped following, if one did
//   logLevel     the log filter's minimum level, one of LOG_FILTER_LEVELS
//   logSearch    the log filter's text (a plain substring, any case)
//   details      the unit's state as the host last read it: { active_state, sub_state, since,
//                main_pid, memory_bytes } or { error }
//   detailsQuerying whether a details query is in flight
//   detailsChanges how many actions changed the unit (a query older than one is dropped)
const NO_RECORD = Object.freeze({
  busy: null, note: '', noteIsError: false, boot: undefined, bootWanted: false, bootChanges: 0, bootQuerying: false, log: undefined,
  logFollowing: false, logFollowError: undefined, logLevel: 'all', logSearch: '',
  details: undefined, detailsQuerying: false, detailsChanges: 0,
});

export function serviceControlAvailable() {
  return hostAvailable();
}

export function componentControl(key) {
  return Object.hasOwn(State.componentControl, key) ? State.componentControl[key] : NO_RECORD;
}

function update(key, fields) {
  if (!Object.hasOwn(State.componentControl, key)) State.componentControl[key] = { ...NO_RECORD };
  Object.assign(State.componentControl[key], fields);
  Events.emit('component_control_changed', { key });
  return State.componentControl[key];
}

const answerMessage = (answer) => (answer && answer.message !== undefined ? String(answer.message) : '');

// Whether the page's own gateway is the one `key`'s unit serves: the local gateway, used in local
// mode or named as the gateway of another mode.
export function servesOwnGateway(key) {
  if (key !== GATEWAY_COMPONENT) return false;
  if (State.runtimeMode === 'local') return true;
  try {
    return new URL(currentGatewayBase()).origin === new URL(LOCAL_GATEWAY_URL).origin;
  } catch {
    return false;
  }
}

const nullableNumber = (value) => (Number.isFinite(value) ? value : null);
const textOf = (value) => (typeof value === 'string' ? value : '');

function detailsFrom(answer) {
  return {
    active_state: textOf(answer?.active_state),
    sub_state: textOf(answer?.sub_state),
    since: typeof answer?.since === 'string' && answer.since !== '' ? answer.since : null,
    main_pid: nullableNumber(answer?.main_pid),
    memory_bytes: nullableNumber(answer?.memory_bytes),
  };
}

// The status word the row shows for a unit state: 'online' when active, else the state's word.
const statusOf = (activeState) => (activeState === 'active' ? 'online' : activeState);

// The host's words for an answer without the unit's state.
const DETAILS_UNAVAILABLE = 'Service details unavailable';

// Reads the unit's state; settles with its details record, or { error }.
async function readDetails(key) {
  try {
    const details = detailsFrom(await invokeHost('component_details', { name: key }));
    return details.active_state ? details : { error: DETAILS_UNAVAILABLE };
  } catch (err) {
    return { error: errorMessage(err) };
  }
}

// Asks the unit's state and shows it in the component's status; settles true when the answer was
// taken (false when a query was in flight, or an action made meanwhile answered with a newer one).
export async function queryComponentDetails(key) {
  if (componentControl(key).detailsQuerying) return false;
  const changes = update(key, { detailsQuerying: true }).detailsChanges;
  const details = await readDetails(key);
  if (componentControl(key).detailsChanges !== changes || componentControl(key).busy) {
    update(key, { detailsQuerying: false });
    return false;
  }
  if (details.error === undefined) setComponentStatus(key, statusOf(details.active_state));
  update(key, { detailsQuerying: false, details });
  return true;
}

const SERVICE_CALLS = {
  // Status first, then start or stop by its answer: strictly one call after the other. Stopping
  // the own gateway's unit waits for `confirm`.
  toggle: async (key, confirm, progress) => {
    const current = await invokeHost('manage_component', { name: key, action: 'status' });
    const action = current && current.status === 'active' ? 'stop' : 'start';
    progress.step = action;
    if (action === 'stop' && servesOwnGateway(key) && !(await confirm('stop'))) return { action, cancelled: true };
    return { action, answer: await invokeHost('manage_component', { name: key, action }) };
  },
  restart: async (key, confirm) => {
    if (servesOwnGateway(key) && !(await confirm('restart'))) return { action: 'restart', cancelled: true };
    return { action: 'restart', answer: await invokeHost('restart_component', { name: key }) };
  },
};
// A failed restart keeps the host's refusal on its row; a failed toggle leaves the row as it was.
const REFUSAL_NOTED = { toggle: false, restart: true };

// Starts or stops (`toggle`) or restarts (`restart`) a component's unit, then reads its state
// back. `confirm(action)` is asked before stopping or restarting the unit of the page's own
// gateway and settles true to go on. Settles with { ok: true, action, state, message } (the
// state read back, the unit's message), { ok: false, action, error } (action: the step that
// failed: 'status', 'start', 'stop' or 'restart'), or { skipped: true } while another call for
// the component is in flight or when the confirmation was declined.
export async function controlComponent(key, kind, confirm = async () => true) {
  if (componentControl(key).busy) return { skipped: true };
  const record = update(key, { busy: kind });
  update(key, { detailsChanges: record.detailsChanges + 1 });
  const progress = { step: kind === 'toggle' ? 'status' : 'restart' };
  let done;
  try {
    done = await SERVICE_CALLS[kind](key, confirm, progress);
  } catch (err) {
    const error = errorMessage(err);
    update(key, REFUSAL_NOTED[kind] ? { busy: null, note: error, noteIsError: true } : { busy: null });
    return { ok: false, action: progress.step, error };
  }
  if (done.cancelled) {
    update(key, { busy: null });
    return { skipped: true };
  }
  const { action, answer } = done;
  const details = await readDetails(key);
  const reported = answer && typeof answer.status === 'string' ? answer.status : '';
  const state = details.error === undefined ? details.active_state : reported;
  setComponentStatus(key, statusOf(state));
  const message = answerMessage(answer);
  update(key, { busy: null, note: message, noteIsError: false, details });
  return { ok: true, action, state, message };
}

// Turns start at boot on or off; settles as controlComponent does.
export async function setComponentBoot(key, wanted) {
  const record = componentControl(key);
  if (record.busy) return { skipped: true };
  update(key, { busy: 'boot', bootChanges: record.bootChanges + 1, bootWanted: wanted });
  try {
    const answer = await invokeHost('component_boot', { name: key, action: wanted ? 'enable' : 'disable' });
    const message = answerMessage(answer);
    const fields = { busy: null, note: message, noteIsError: false };
    if (answer && typeof answer.boot_state === 'string') fields.boot = { state: answer.boot_state };
    update(key, fields);
    return { ok: true, message };
  } catch (err) {
    const error = errorMessage(err);
    update(key, { busy: null, note: error, noteIsError: true });
    return { ok: false, error };
  }
}

// Asks the unit's boot state; settles true when the answer was taken (false when a query was
// already in flight, or a change made meanwhile answered with a newer word).
export async function queryComponentBoot(key) {
  if (componentControl(key).bootQuerying) return false;
  const changes = update(key, { bootQuerying: true }).bootChanges;
  let found;
  try {
    const answer = await invokeHost('component_boot', { name: key, action: 'status' });
    found = { state: answer && typeof answer.boot_state === 'string' ? answer.boot_state : '' };
  } catch (err) {
    found = { error: errorMessage(err) };
  }
  if (componentControl(key).bootChanges !== changes) {
    update(key, { bootQuerying: false });
    return false;
  }
  update(key, { bootQuerying: false, boot: found });
  return true;
}

const logEntries = (answer) => (Array.isArray(answer?.entries) ? answer.entries.filter((entry) => entry && typeof entry === 'object') : []);
const logCursor = (answer) => (typeof answer?.cursor === 'string' ? answer.cursor : '');

// Keeps the newest LOG_KEPT_LINES of `entries`; `truncated` says whether older ones are missing.
function keptLog(entries, truncated, cursor) {
  if (entries.length <= LOG_KEPT_LINES) return { entries, truncated, cursor };
  return { entries: entries.slice(-LOG_KEPT_LINES), truncated: true, cursor };
}

// Opens (or refreshes) the unit's log; settles true when the answer was taken (false while a
// read is in flight, or when the log was closed meanwhile and its answer dropped).
export async function readComponentLog(key) {
  const current = componentControl(key).log;
  if (current?.loading) return false;
  const reading = { ...(current || {}), loading: true };
  delete reading.error;
  update(key, { log: reading });
  let next;
  try {
    const answer = await invokeHost('component_log', { name: key, lines: LOG_LINES });
    next = keptLog(logEntries(answer), answer?.truncated === true, logCursor(answer));
  } catch (err) {
    next = { error: errorMessage(err) };
  }
  if (componentControl(key).log !== reading) return false;
  update(key, { log: next });
  return true;
}

// Asks the open log for the lines after its cursor and adds them (one read of a followed log);
// settles true when lines were added or following stopped on a refusal (something to draw),
// false otherwise (nothing new, no log to follow, or the log changed meanwhile).
export async function readNewComponentLogLines(key) {
  const current = componentControl(key).log;
  if (!current || current.loading || !Array.isArray(current.entries)) return false;
  const args = { name: key, lines: LOG_LINES };
  if (current.cursor) args.after_cursor = current.cursor;
  let answer;
  try {
    answer = await invokeHost('component_log', args);
  } catch (err) {
    if (componentControl(key).log !== current) return false;
    update(key, { logFollowing: false, logFollowError: errorMessage(err) });
    return true;
  }
  if (componentControl(key).log !== current) return false;
  const fresh = logEntries(answer);
  const cursor = logCursor(answer) || current.cursor;
  // Without a cursor the journal gave no way to ask "after": the answer is the whole tail again.
  if (!current.cursor) {
    update(key, { log: keptLog(fresh, answer?.truncated === true, cursor) });
    return true;
  }
  if (fresh.length === 0) {
    if (cursor !== current.cursor) update(key, { log: { ...current, cursor } });
    return false;
  }
  update(key, { log: keptLog([...current.entries, ...fresh], current.truncated || answer?.truncated === true, cursor) });
  return true;
}

// Follows the open log (the card asks for new lines while it is on show), or stops.
export function setComponentLogFollowing(key, following) {
  update(key, { logFollowing: Boolean(following), logFollowError: undefined });
}

// The log filter: `level` one of LOG_FILTER_LEVELS, `search` a plain text; either may be left out.
export function setComponentLogFilter(key, { level, search } = {}) {
  const fields = {};
  if (LOG_FILTER_LEVELS.includes(level)) fields.logLevel = level;
  if (typeof search === 'string') fields.logSearch = search;
  update(key, fields);
}

// The entries of the open log that pass its filter, in order.
export function filteredLogEntries(key) {
  const { log, logLevel, logSearch } = componentControl(key);
  if (!log || !Array.isArray(log.entries)) return [];
  const needle = logSearch.toLowerCase();
  return log.entries.filter((entry) => {
    if (logLevel !== 'all' && !(Number.isInteger(entry.priority) && entry.priority <= logLevel)) return false;
    return needle === '' || String(entry.message ?? '').toLowerCase().includes(needle);
  });
}

export function closeComponentLog(key) {
  update(key, { log: undefined, logFollowing: false, logFollowError: undefined });
}
