// The tool calls of this page session, per console view, newest first. Kept in module memory only,
// so they outlive a redraw of the view but not a reload; nothing of them is written to any storage,
// and a call keeps its tool name and arguments, never the headers or the token that sent it.
import { el, on } from './dom.js';
import { t, tWith } from './texts.js';

export const CALL_HISTORY_LIMIT = 50;
// A call's line shows at most this much of its arguments and of a failure's message.
const SHORT_TEXT_CHARS = 120;

const callsByView = new Map();

export function viewCalls(view) {
  if (!callsByView.has(view)) callsByView.set(view, []);
  return callsByView.get(view);
}

// `call`: tool, args, startedAt (ms since the epoch), durationMs, ok, message (failures), shown
// (the result block's text at the time); for a transfer also `transfer` (upload, download or
// staging) and `app`.
export function recordCall(view, call) {
  const calls = viewCalls(view);
  calls.unshift({ ...call, args: structuredClone(call.args) });
  if (calls.length > CALL_HISTORY_LIMIT) calls.length = CALL_HISTORY_LIMIT;
}

function clockText(ms) {
  const at = new Date(ms);
  return [at.getHours(), at.getMinutes(), at.getSeconds()].map((part) => String(part).padStart(2, '0')).join(':');
}

function shortText(message) {
  return message.length > SHORT_TEXT_CHARS ? `${message.slice(0, SHORT_TEXT_CHARS)}…` : message;
}

function outcomeText(call) {
  return call.ok ? t('common.console_history_ok') : tWith('common.console_history_failed', { message: shortText(call.message) });
}

function historyButton(label, call, when) {
  return el('button', {
    type: 'button', class: 'btn btn-secondary btn-sm', 'aria-label': `${label}: ${call.tool} ${when}`,
  }, label);
}

// Of the transfers only a download can be run again from its line: an upload needs its file.
function isReusable(call) {
  return !call.transfer || call.transfer === 'download';
}

function callItem(call, actions) {
  const when = clockText(call.startedAt);
  const show = historyButton(t('common.console_history_show'), call, when);
  const reuse = isReusable(call) ? historyButton(t('common.console_history_reuse'), call, when) : null;
  on(show, 'click', () => actions.show(call));
  if (reuse) on(reuse, 'click', () => actions.reuse(call));
  return el('li', { class: `call-history-item ${call.ok ? 'call-ok' : 'call-failed'}` },
    el('time', { datetime: new Date(call.startedAt).toISOString() }, when),
    call.transfer ? el('span', { class: 'call-history-kind' }, t(`common.console_history_${call.transfer}`)) : null,
    el('code', { class: 'call-history-tool' }, call.tool),
    el('code', { class: 'call-history-args' }, shortText(JSON.stringify(call.args))),
    el('span', { class: 'call-history-outcome' }, outcomeText(call)),
    el('span', { class: 'call-history-duration' }, `${call.durationMs} ms`),
    el('span', { class: 'call-history-actions' }, show, reuse));
}

// Draws the calls of `view` into `section`; `actions.show(call)` and `actions.reuse(call)` act on one.
export function drawCallHistory(section, view, actions) {
  const calls = viewCalls(view);
  const list = calls.length > 0
    ? el('ol', { class: 'call-history-list' }, calls.map((call) => callItem(call, actions)))
    : el('p', { class: 'call-history-empty' }, t('common.console_history_empty'));
  section.replaceChildren(el('h3', {}, t('common.console_history_title')), list);
}

export function createCallHistorySection() {
  return el('section', { id: 'call-history', class: 'call-history' });
}
