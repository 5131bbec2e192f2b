// The settings view's components card: one row per local component with its status (in the
// window the unit's state as the host reads it), start or stop, restart, start at boot and the
// unit's log, which can follow new lines, filter by level and search. Its handlers call the
// service-control actions and draw the row (or only its log lines) again from the component's
// record; only a call that changed a status draws the whole view again (`rerender`), so typed
// fields elsewhere survive the rest.
import { State, Events, currentGatewayBase } from './core.js';
import { el, on, qs, qsa, button, ACCENT } from './dom.js';
import { t, tWith, pickText } from './texts.js';
import { showToast } from './notices.js';
import { writeClipboard, showConfirm } from './dialogs.js';
import {
  serviceControlAvailable, componentControl, controlComponent, setComponentBoot, queryComponentBoot,
  readComponentLog, closeComponentLog, queryComponentDetails, readNewComponentLogLines,
  setComponentLogFollowing, setComponentLogFilter, filteredLogEntries, LOG_FOLLOW_INTERVAL_MS, LOG_FILTER_LEVELS,
} from './component-control.js';

// Texts this card chooses in code, [English, Chinese].
const COMPONENTS_TEXT = {
  componentsAside: ['On-demand loading to save system overhead', '按需独立加载，避免强制全量开销'],
  componentsText: [
    'The client does not mandate all daemon processes to run permanently. You can toggle local background microservices freely:',
    '客户端无需强制常驻所有服务，您可以根据使用场景自由启闭本地后台进程：'],
  stopService: ['⏹️ Stop Service', '⏹️ 停止服务'],
  startService: ['▶️ Start Service', '▶️ 启动服务'],
  localPort: ['Local Port', '本地端口'],
  status: ['Status', '状态'],
  working: ['Working', '处理中'],
  // The unit's state line
  since: ['Since', '启动于'],
  memory: ['Memory', '内存'],
  detailsUnavailable: ['Unit state unavailable: {error}', '无法读取单元状态: {error}'],
  // What a service action did, with the state read back after it, or what failed
  started: ['{name} started — {state}', '{name} 已启动 — {state}'],
  stopped: ['{name} stopped — {state}', '{name} 已停止 — {state}'],
  restarted: ['{name} restarted — {state}', '{name} 已重启 — {state}'],
  statusFailed: ['{name}: reading the state failed — {error}', '{name} 状态读取失败 — {error}'],
  startFailed: ['{name}: start failed — {error}', '{name} 启动失败 — {error}'],
  stopFailed: ['{name}: stop failed — {error}', '{name} 停止失败 — {error}'],
  restartFailed: ['{name}: restart failed — {error}', '{name} 重启失败 — {error}'],
  // Before stopping or restarting the unit of the window's own gateway
  confirmStopTitle: ['Stop the gateway this window uses?', '停止本窗口所用的网关？'],
  confirmRestartTitle: ['Restart the gateway this window uses?', '重启本窗口所用的网关？'],
  confirmQuestion: [
    '{name} serves the gateway this window talks to ({gateway}). Until it runs again the window cannot reach the node.',
    '{name} 提供本窗口所连接的网关 ({gateway})。在它重新运行之前，本窗口无法访问节点。'],
  // The log panel's tools
  follow: ['Follow', '跟随新日志'],
  minLevel: ['Minimum level', '最低级别'],
  search: ['Search the log', '搜索日志'],
  noMatch: ['No lines match the filter', '没有符合筛选条件的日志行'],
  followStopped: ['Following stopped: {error}', '已停止跟随: {error}'],
};
// The level filter's choices (see LOG_FILTER_LEVELS), [English, Chinese].
const LOG_FILTER_TEXT = {
  all: ['All levels', '全部级别'],
  3: ['error', '错误 (error)'],
  4: ['warning', '警告 (warning)'],
  5: ['notice', '通知 (notice)'],
  6: ['info', '信息 (info)'],
  7: ['debug', '调试 (debug)'],
};
const ACTION_DONE = { start: 'started', stop: 'stopped', restart: 'restarted' };
const ACTION_FAILED = { status: 'statusFailed', start: 'startFailed', stop: 'stopFailed', restart: 'restartFailed' };
// Texts that are the same in both languages.
const COMPONENTS_TEXT_FIXED = {
  // A plain browser has no way to reach the service manager.
  noBridge: '此浏览器没有本地进程管理权限；请通过原生客户端或服务管理器操作',
  busy: '...',
  unknown: '-',
  pid: 'PID',
};
const COMPONENTS_VIEW_ROUTE = 'settings';
const MEMORY_UNITS = ['B', 'KiB', 'MiB', 'GiB', 'TiB'];
// Boot state words that mean the unit starts at boot.
const BOOT_ON = new Set(['enabled', 'enabled-runtime']);
// Syslog priority → level class of a log line; a missing priority has its own.
const LOG_LEVELS = ['emerg', 'alert', 'crit', 'err', 'warning', 'notice', 'info', 'debug'];

function componentStatusWord(component) {
  return String(component.status || 'offline').toLowerCase();
}

function toggleLabel(online) {
  return online ? pickText(COMPONENTS_TEXT.stopService) : pickText(COMPONENTS_TEXT.startService);
}

function componentLabel(key) {
  return (State.components?.[key] || {}).name || key;
}

// The "start at boot" switch with the word the host last printed for the unit.
function bootControl(key, container, rerender) {
  const { boot: known, busy, bootWanted } = componentControl(key);
  const input = el('input', {
    type: 'checkbox', role: 'switch', class: 'boot-switch', 'data-key': key,
    'aria-label': tWith('app.a11y_component_boot', { name: componentLabel(key) }),
  });
  // While a change runs the switch shows the asked-for position.
  input.checked = busy === 'boot' ? bootWanted : Boolean(known && BOOT_ON.has(known.state));
  // In a plain browser the switch stays live so that a click tells why nothing happens.
  const bridge = serviceControlAvailable();
  input.disabled = Boolean(busy) || (bridge && known?.state === undefined);
  on(input, 'change', () => changeBoot(key, input.checked, container, rerender));
  let shown = bridge ? COMPONENTS_TEXT_FIXED.busy : COMPONENTS_TEXT_FIXED.unknown;
  if (known?.error !== undefined) shown = known.error;
  else if (known?.state !== undefined) shown = known.state;
  return el('div', { class: `component-boot${known?.error !== undefined ? ' component-error' : ''}` },
    el('label', { class: 'boot-toggle' }, input, el('span', {}, t('settings.component_boot'))),
    el('span', { class: 'boot-state settings-mono', title: t('settings.component_boot_state') },
      busy === 'boot' ? COMPONENTS_TEXT_FIXED.busy : shown));
}

function logLevel(priority) {
  return Number.isInteger(priority) && priority >= 0 && priority < LOG_LEVELS.length ? LOG_LEVELS[priority] : 'none';
}

// A copied line keeps the journal's own UTC time, the same wherever it is pasted.
function logLineText(entry) {
  const level = logLevel(entry.priority);
  return `${entry.time || ''} [${level === 'none' ? '-' : level}] ${entry.message ?? ''}`;
}

const pad = (number, width = 2) => String(number).padStart(width, '0');

// A UTC time from the host as the user's local time ("2026-12-15 16:46:27", with milliseconds
// on request); a text that is no time is shown as it came.
function localTime(iso, withMillis = false) {
  const date = new Date(iso);
  if (!iso || Number.isNaN(date.getTime())) return iso || '';
  const day = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}`;
  const time = `${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
  return `${day} ${time}${withMillis ? `.${pad(date.getMilliseconds(), 3)}` : ''}`;
}

function humanBytes(bytes) {
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < MEMORY_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return unit === 0 ? `${bytes} B` : `${value.toFixed(1)} ${MEMORY_UNITS[unit]}`;
}

// The unit's state line: state (sub-state), since when, main PID, memory; what is unknown is left out.
function detailsLine(key) {
  const { details } = componentControl(key);
  if (!details) return null;
  if (details.error !== undefined) {
    return el('div', { class: 'component-details component-error' }, pickText(COMPONENTS_TEXT.detailsUnavailable, { error: details.error }));
  }
  const parts = [details.sub_state ? `${details.active_state} (${details.sub_state})` : details.active_state];
  if (details.since) parts.push(`${pickText(COMPONENTS_TEXT.since)}: ${localTime(details.since)}`);
  if (details.main_pid !== null) parts.push(`${COMPONENTS_TEXT_FIXED.pid}: ${details.main_pid}`);
  if (details.memory_bytes !== null) parts.push(`${pickText(COMPONENTS_TEXT.memory)}: ${humanBytes(details.memory_bytes)}`);
  return el('div', { class: 'component-details settings-mono', title: details.since || '' }, parts.join(' • '));
}

function logLineElement(entry) {
  const level = logLevel(entry.priority);
  return el('div', { class: `log-line log-${level}` },
    el('span', { class: 'log-time', title: entry.time || '' }, localTime(entry.time, true)),
    el('span', { class: 'log-level' }, level === 'none' ? t('settings.log_level_none') : level),
    el('span', { class: 'log-message' }, String(entry.message ?? '')));
}

// The panel's lines under its filter, with what is known about them; the part a follow or a
// filter change draws again.
function logBody(key) {
  const { log: panel, logFollowError } = componentControl(key);
  let lines;
  if (panel.error !== undefined) lines = el('p', { class: 'log-error component-error', role: 'alert' }, panel.error);
  else if (panel.loading && !panel.entries) lines = el('p', { class: 'log-state' }, t('settings.log_loading'));
  else if (panel.entries.length === 0) lines = el('p', { class: 'log-state' }, t('settings.log_empty'));
  else {
    const shown = filteredLogEntries(key);
    lines = shown.length === 0
      ? el('p', { class: 'log-state log-no-match' }, pickText(COMPONENTS_TEXT.noMatch))
      : el('div', { class: 'log-lines settings-mono', tabindex: '0', role: 'log' }, shown.map(logLineElement));
  }
  return el('div', { class: 'log-body' },
    logFollowError !== undefined
      ? el('p', { class: 'log-follow-error component-error', role: 'alert' }, pickText(COMPONENTS_TEXT.followStopped, { error: logFollowError }))
      : null,
    panel.truncated ? el('p', { class: 'log-state log-truncated' }, t('settings.log_truncated')) : null,
    lines);
}

// Draws the open panel's lines again in place, its tools untouched (a search being typed keeps
// its focus); the view stays at the newest line when it was there.
function redrawLogBody(key, container) {
  const panel = findRow(key, container)?.querySelector('.component-log');
  const old = panel?.querySelector('.log-body');
  if (!old || !componentControl(key).log) return;
  const oldLines = old.querySelector('.log-lines');
  const atEnd = !oldLines || oldLines.scrollTop + oldLines.clientHeight >= oldLines.scrollHeight - 4;
  const top = oldLines ? oldLines.scrollTop : 0;
  const body = logBody(key);
  old.replaceWith(body);
  const copy = panel.querySelector('.log-copy-btn');
  if (copy) copy.disabled = filteredLogEntries(key).length === 0;
  const lines = body.querySelector('.log-lines');
  if (lines) lines.scrollTo({ top: atEnd ? Number.MAX_SAFE_INTEGER : top });
}

function logTools(key, container, rerender) {
  const { log: panel, logFollowing, logLevel: level, logSearch } = componentControl(key);
  const follow = el('input', { type: 'checkbox', class: 'log-follow-switch', 'data-key': key });
  follow.checked = logFollowing;
  follow.disabled = panel.error !== undefined || !Array.isArray(panel.entries);
  on(follow, 'change', () => changeFollowing(key, follow.checked, container, rerender));
  const levels = el('select', { class: 'input-select log-level-select', 'data-key': key, 'aria-label': pickText(COMPONENTS_TEXT.minLevel) },
    LOG_FILTER_LEVELS.map((choice) => el('option', { value: String(choice), selected: choice === level }, pickText(LOG_FILTER_TEXT[choice]))));
  on(levels, 'change', () => {
    setComponentLogFilter(key, { level: levels.value === 'all' ? 'all' : Number(levels.value) });
    redrawLogBody(key, container);
  });
  const search = el('input', {
    type: 'search', class: 'input-text log-search', 'data-key': key, spellcheck: 'false',
    placeholder: pickText(COMPONENTS_TEXT.search), 'aria-label': pickText(COMPONENTS_TEXT.search),
  });
  search.value = logSearch;
  on(search, 'input', () => {
    setComponentLogFilter(key, { search: search.value });
    redrawLogBody(key, container);
  });
  return el('div', { class: 'log-tools' },
    el('label', { class: 'log-follow' }, follow, el('span', {}, pickText(COMPONENTS_TEXT.follow))),
    el('label', { class: 'log-level-filter' }, el('span', {}, pickText(COMPONENTS_TEXT.minLevel)), levels),
    search);
}

// The unit's log, newest last; every journal text goes in as text.
function logPanel(key, container, rerender) {
  const panel = componentControl(key).log;
  const refreshLabel = `🔄 ${t('common.refresh')}`;
  const refresh = button({ class: 'btn btn-secondary btn-sm log-refresh-btn', 'data-key': key },
    panel.loading ? COMPONENTS_TEXT_FIXED.busy : refreshLabel);
  refresh.disabled = Boolean(panel.loading);
  on(refresh, 'click', () => readLog(key, container, rerender));
  const copy = button({ class: 'btn btn-secondary btn-sm log-copy-btn', 'data-key': key }, `📋 ${t('common.copy')}`);
  copy.disabled = filteredLogEntries(key).length === 0;
  // What is copied is what the filter shows.
  on(copy, 'click', () => {
    if (writeClipboard(filteredLogEntries(key).map(logLineText).join('\n'))) showToast(t('common.copied'), 'success');
  });
  const close = button({ class: 'btn btn-secondary btn-sm log-close-btn', 'data-key': key }, t('settings.log_close'));
  on(close, 'click', () => {
    stopFollowTimer(key);
    closeComponentLog(key);
    redrawRow(key, container, rerender);
  });

  return el('div', { class: 'component-log', 'data-key': key },
    el('div', { class: 'log-head' },
      el('strong', { class: 'log-title' }, tWith('settings.log_title', { name: componentLabel(key) })),
      el('div', { class: 'log-actions' }, refresh, copy, close)),
    logTools(key, container, rerender),
    logBody(key));
}

// In the window a unit whose state has not been read yet is "checking", never "unverified":
// nothing is offered on a guess.
function statusLook(key, component) {
  const word = componentStatusWord(component);
  const { details } = componentControl(key);
  if (serviceControlAvailable() && details === undefined && word === 'unverified') {
    return { checking: true, online: false, text: COMPONENTS_TEXT_FIXED.busy, color: ACCENT.amber };
  }
  const online = word === 'online';
  return { checking: false, online, text: word.toUpperCase(), color: online ? ACCENT.green : ACCENT.red };
}

function componentRow(key, component, rerender, container) {
  const look = statusLook(key, component);
  const { online } = look;
  const { busy: kind, log: panel, note, noteIsError } = componentControl(key);
  const busy = Boolean(kind);
  const toggle = button({
    class: `btn btn-sm toggle-comp-btn ${online ? 'btn-danger' : 'btn-primary'}`,
    'data-key': key,
    'aria-label': tWith('app.a11y_component_toggle', { action: toggleLabel(online), name: component.name || key }),
  }, kind === 'toggle' || look.checking ? COMPONENTS_TEXT_FIXED.busy : toggleLabel(online));
  toggle.disabled = busy || look.checking;
  on(toggle, 'click', () => runServiceCall(key, 'toggle', container, rerender));

  const restart = button({
    class: 'btn btn-sm btn-secondary restart-comp-btn', 'data-key': key,
    'aria-label': tWith('app.a11y_component_restart', { name: component.name || key }),
  }, kind === 'restart' ? COMPONENTS_TEXT_FIXED.busy : t('settings.component_restart'));
  restart.disabled = busy;
  on(restart, 'click', () => runServiceCall(key, 'restart', container, rerender));

  const log = button({
    class: 'btn btn-sm btn-secondary log-comp-btn', 'data-key': key,
    'aria-label': tWith('app.a11y_component_log', { name: component.name || key }),
    'aria-expanded': panel ? 'true' : 'false',
  }, panel?.loading ? COMPONENTS_TEXT_FIXED.busy : t('settings.component_log'));
  log.disabled = Boolean(panel?.loading);
  on(log, 'click', () => readLog(key, container, rerender));

  return el('div', { class: `component-row${busy ? ' busy' : ''}`, 'data-key': key },
    el('div', { class: 'component-info' },
      el('strong', { class: 'component-name' }, component.name || key),
      el('div', { class: 'component-meta settings-mono' },
        `${pickText(COMPONENTS_TEXT.localPort)}: ${component.port ?? 'N/A'} • ${pickText(COMPONENTS_TEXT.status)}: `,
        el('span', { class: `component-status${look.checking ? ' checking' : ''}`, style: { color: look.color } }, look.text),
        busy ? el('span', { class: 'spinner', role: 'status', 'aria-label': pickText(COMPONENTS_TEXT.working) }) : null),
      detailsLine(key),
      bootControl(key, container, rerender),
      note ? el('div', { class: `component-note${noteIsError ? ' component-error' : ''}` }, note) : null),
    el('div', { class: 'component-controls' }, restart, log, toggle),
    panel ? logPanel(key, container, rerender) : null);
}

function findRow(key, container) {
  return qsa('.component-row', container).find((candidate) => candidate.dataset.key === key);
}

// Draws one row again in place: the rest of the view, typed fields included, is untouched.
function redrawRow(key, container, rerender) {
  const row = findRow(key, container);
  if (row) row.replaceWith(componentRow(key, State.components?.[key] || {}, rerender, container));
}

// Draws a row's status, state line and controls again, leaving its open log as it is.
function redrawRowHead(key, container, rerender) {
  const row = findRow(key, container);
  if (!row) return;
  const fresh = componentRow(key, State.components?.[key] || {}, rerender, container);
  for (const part of ['.component-info', '.component-controls']) {
    const old = qs(part, row);
    const next = qs(part, fresh);
    if (old && next) old.replaceWith(next);
  }
}

function refuseWithoutHost() {
  if (serviceControlAvailable()) return false;
  showToast(COMPONENTS_TEXT_FIXED.noBridge, 'error');
  return true;
}

// Starts an action and draws the row with what it changed at once; settles with its outcome.
function drawnWhileRunning(key, action, container, rerender) {
  const running = action();
  redrawRow(key, container, rerender);
  return running;
}

// The question before stopping or restarting the unit that serves the window's own gateway.
function confirmOwnGateway(key, action) {
  const title = action === 'stop' ? COMPONENTS_TEXT.confirmStopTitle : COMPONENTS_TEXT.confirmRestartTitle;
  let gateway = currentGatewayBase();
  try {
    gateway = new URL(gateway).host;
  } catch {
    // Shown as it is set.
  }
  return showConfirm(pickText(title), pickText(COMPONENTS_TEXT.confirmQuestion, { name: componentLabel(key), gateway }));
}

// Start or stop, and restart: a status that changed draws the view again and a notice says what
// happened with the state read back; a failed call says what failed in a notice (a failed
// restart also on its row).
async function runServiceCall(key, kind, container, rerender) {
  if (refuseWithoutHost()) return;
  const outcome = await drawnWhileRunning(key,
    () => controlComponent(key, kind, (action) => confirmOwnGateway(key, action)), container, rerender);
  if (outcome.skipped) {
    redrawRow(key, container, rerender);
    return;
  }
  const name = componentLabel(key);
  if (outcome.ok) {
    showToast(pickText(COMPONENTS_TEXT[ACTION_DONE[outcome.action]], { name, state: outcome.state || '?' }), 'info');
    rerender();
    return;
  }
  showToast(pickText(COMPONENTS_TEXT[ACTION_FAILED[outcome.action]], { name, error: outcome.error }), 'error');
  redrawRow(key, container, rerender);
}

async function changeBoot(key, wanted, container, rerender) {
  if (refuseWithoutHost()) {
    redrawRow(key, container, rerender);
    return;
  }
  const outcome = await drawnWhileRunning(key, () => setComponentBoot(key, wanted), container, rerender);
  if (outcome.skipped) return;
  if (outcome.ok) showToast(outcome.message, 'info');
  redrawRow(key, container, rerender);
}

// A freshly drawn row asks its unit's boot state; the answer redraws only its switch.
async function queryBoot(key, container, rerender) {
  if (!(await queryComponentBoot(key))) return;
  const old = findRow(key, container)?.querySelector('.component-boot');
  if (old) old.replaceWith(bootControl(key, container, rerender));
}

// A freshly drawn row asks its unit's state; the answer redraws the row but not its open log.
async function queryDetails(key, container, rerender) {
  if (!(await queryComponentDetails(key))) return;
  redrawRowHead(key, container, rerender);
}

async function readLog(key, container, rerender) {
  if (refuseWithoutHost()) return;
  const taken = await drawnWhileRunning(key, () => readComponentLog(key), container, rerender);
  if (!taken) return;
  redrawRow(key, container, rerender);
  findRow(key, container)?.querySelector('.log-lines')?.scrollTo({ top: Number.MAX_SAFE_INTEGER });
  if (componentControl(key).logFollowing) scheduleFollow(key, container, rerender);
}

// ---------------------------------------------------------------------------
// Following a log: one timer per followed log, asking for the lines after its cursor every
// LOG_FOLLOW_INTERVAL_MS while its panel is open and the settings view is on show; leaving the
// view, closing the panel or a refused read stops it.
// ---------------------------------------------------------------------------

const followTimers = new Map();
let followingRoutes = false;

function stopFollowTimer(key) {
  clearTimeout(followTimers.get(key));
  followTimers.delete(key);
}

function scheduleFollow(key, container, rerender) {
  if (followTimers.has(key)) return;
  followTimers.set(key, setTimeout(() => followTick(key, container, rerender), LOG_FOLLOW_INTERVAL_MS));
}

function followShown(key, container) {
  return State.currentTab === COMPONENTS_VIEW_ROUTE && Boolean(findRow(key, container)?.querySelector('.component-log'));
}

async function followTick(key, container, rerender) {
  followTimers.delete(key);
  if (!componentControl(key).logFollowing) return;
  if (!followShown(key, container)) {
    setComponentLogFollowing(key, false);
    return;
  }
  const changed = await readNewComponentLogLines(key);
  if (!componentControl(key).logFollowing) {
    // A refused read stopped it: the switch shows that and the panel says why.
    if (changed) redrawRow(key, container, rerender);
    return;
  }
  if (changed) redrawLogBody(key, container);
  scheduleFollow(key, container, rerender);
}

function changeFollowing(key, following, container, rerender) {
  setComponentLogFollowing(key, following);
  if (following) scheduleFollow(key, container, rerender);
  else stopFollowTimer(key);
  redrawLogBody(key, container);
}

// Leaving the settings view stops every followed log at once.
function stopFollowingOffSettings() {
  if (followingRoutes) return;
  followingRoutes = true;
  Events.on('route_changed', ({ route }) => {
    if (route === COMPONENTS_VIEW_ROUTE) return;
    // A follow whose read is in flight has no timer at this moment: its record says it follows.
    for (const key of Object.keys(State.components || {})) {
      stopFollowTimer(key);
      if (componentControl(key).logFollowing) setComponentLogFollowing(key, false);
    }
  });
}

export function componentsCard(container, rerender) {
  const entries = Object.entries(State.components || {});
  stopFollowingOffSettings();
  // In the host window each drawn row asks its unit's boot state and its state.
  if (serviceControlAvailable()) {
    entries.forEach(([key]) => queueMicrotask(() => {
      queryBoot(key, container, rerender);
      queryDetails(key, container, rerender);
    }));
  }
  // A followed log goes on in the rows drawn again.
  for (const [key] of entries) {
    if (componentControl(key).logFollowing && componentControl(key).log) queueMicrotask(() => scheduleFollow(key, container, rerender));
  }
  return el('div', { id: 'settings-components-card', class: 'card' },
    el('h3', { class: 'card-title' },
      el('span', {}, t('settings.components_lifecycle')),
      el('small', { class: 'settings-aside' }, pickText(COMPONENTS_TEXT.componentsAside))),
    el('p', { class: 'card-desc settings-desc' }, pickText(COMPONENTS_TEXT.componentsText)),
    el('div', { class: 'component-list' },
      entries.map(([key, component]) => componentRow(key, component || {}, rerender, container))));
}
