// Service control of the local components, in the desktop window only: start or stop, restart,
// start at boot and the unit's recent log, each a call to the host's service manager. These are
// actions: each change of a component's record in `State.componentControl` is announced with one
// `component_control_changed` event ({ key }); the components card draws from the records.
import { State, Events, setComponentStatus, errorMessage } from './core.js';
import { hostAvailable, invokeHost } from './host.js';

// How many journal lines a log asks for (the host takes 1 to 500).
export const LOG_LINES = 200;

// A component's record, for the life of the page only:
//   busy         the call in flight: 'toggle', 'restart' or 'boot' (null when none)
//   note         the unit's own message from the last call that ended, or the host's refusal
//   noteIsError  whether the note is a refusal
//   boot         { state } the boot state word the host last printed, or { error }
//   bootWanted   the position asked for while a boot change runs
//   bootChanges  how many boot changes were made (a query older than a change is dropped)
//   bootQuerying whether a boot state query is in flight
//   log          the open log panel: { loading, entries, truncated } or { error }
const NO_RECORD = Object.freeze({
  busy: null, note: '', noteIsError: false, boot: undefined, bootWanted: false, bootChanges: 0, bootQuerying: false, log: undefined,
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

const SERVICE_CALLS = {
  // Status first, then start or stop by its answer: strictly one call after the other.
  toggle: async (key) => {
    const current = await invokeHost('manage_component', { name: key, action: 'status' });
    return invokeHost('manage_component', { name: key, action: current && current.status === 'active' ? 'stop' : 'start' });
  },
  restart: (key) => invokeHost('restart_component', { name: key }),
};
// A failed restart keeps the host's refusal on its row; a failed toggle leaves the row as it was.
const REFUSAL_NOTED = { toggle: false, restart: true };

// Starts or stops (`toggle`) or restarts (`restart`) a component's unit. Settles with
// { ok: true, message } (the unit's message), { ok: false, error }, or { skipped: true } while
// another call for the component is in flight.
export async function controlComponent(key, kind) {
  if (componentControl(key).busy) return { skipped: true };
  update(key, { busy: kind });
  let answer;
  try {
    answer = await SERVICE_CALLS[kind](key);
  } catch (err) {
    const error = errorMessage(err);
    update(key, REFUSAL_NOTED[kind] ? { busy: null, note: error, noteIsError: true } : { busy: null });
    return { ok: false, error };
  }
  const status = answer && typeof answer.status === 'string' ? answer.status : '';
  setComponentStatus(key, status === 'active' ? 'online' : status);
  const message = answerMessage(answer);
  update(key, { busy: null, note: message, noteIsError: false });
  return { ok: true, message };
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
    const entries = Array.isArray(answer?.entries) ? answer.entries.filter((entry) => entry && typeof entry === 'object') : [];
    next = { entries, truncated: answer?.truncated === true };
  } catch (err) {
    next = { error: errorMessage(err) };
  }
  if (componentControl(key).log !== reading) return false;
  update(key, { log: next });
  return true;
}

export function closeComponentLog(key) {
  update(key, { log: undefined });
}
