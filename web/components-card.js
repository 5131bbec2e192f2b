// The settings view's components card: one row per local component with its status, start or
// stop, restart, start at boot and the unit's recent log. Its handlers call the service-control
// actions and draw the row again from the component's record; only a call that changed a
// status draws the whole view again (`rerender`), so typed fields elsewhere survive the rest.
import { State } from './core.js';
import { el, on, qsa, button, ACCENT } from './dom.js';
import { t, tWith, pickText } from './texts.js';
import { showToast } from './notices.js';
import { writeClipboard } from './dialogs.js';
import {
  serviceControlAvailable, componentControl, controlComponent, setComponentBoot, queryComponentBoot,
  readComponentLog, closeComponentLog,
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
};
// Texts that are the same in both languages.
const COMPONENTS_TEXT_FIXED = {
  // A plain browser has no way to reach the service manager.
  noBridge: '此浏览器没有本地进程管理权限；请通过原生客户端或服务管理器操作',
  busy: '...',
  unknown: '-',
};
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

function logLineText(entry) {
  const level = logLevel(entry.priority);
  return `${entry.time || ''} [${level === 'none' ? '-' : level}] ${entry.message ?? ''}`;
}

// The unit's recent log, newest last; every journal text goes in as text.
function logPanel(key, container, rerender) {
  const panel = componentControl(key).log;
  const refreshLabel = `🔄 ${t('common.refresh')}`;
  const refresh = button({ class: 'btn btn-secondary btn-sm log-refresh-btn', 'data-key': key },
    panel.loading ? COMPONENTS_TEXT_FIXED.busy : refreshLabel);
  refresh.disabled = Boolean(panel.loading);
  on(refresh, 'click', () => readLog(key, container, rerender));
  const copy = button({ class: 'btn btn-secondary btn-sm log-copy-btn', 'data-key': key }, `📋 ${t('common.copy')}`);
  copy.disabled = !Array.isArray(panel.entries) || panel.entries.length === 0;
  on(copy, 'click', () => {
    if (writeClipboard(panel.entries.map(logLineText).join('\n'))) showToast(t('common.copied'), 'success');
  });
  const close = button({ class: 'btn btn-secondary btn-sm log-close-btn', 'data-key': key }, t('settings.log_close'));
  on(close, 'click', () => {
    closeComponentLog(key);
    redrawRow(key, container, rerender);
  });

  let body;
  if (panel.error !== undefined) body = el('p', { class: 'log-error component-error', role: 'alert' }, panel.error);
  else if (panel.loading && !panel.entries) body = el('p', { class: 'log-state' }, t('settings.log_loading'));
  else if (panel.entries.length === 0) body = el('p', { class: 'log-state' }, t('settings.log_empty'));
  else {
    body = el('div', { class: 'log-lines settings-mono', tabindex: '0', role: 'log' },
      panel.entries.map((entry) => {
        const level = logLevel(entry.priority);
        return el('div', { class: `log-line log-${level}` },
          el('span', { class: 'log-time' }, entry.time || ''),
          el('span', { class: 'log-level' }, level === 'none' ? t('settings.log_level_none') : level),
          el('span', { class: 'log-message' }, String(entry.message ?? '')));
      }));
  }
  return el('div', { class: 'component-log', 'data-key': key },
    el('div', { class: 'log-head' },
      el('strong', { class: 'log-title' }, tWith('settings.log_title', { name: componentLabel(key) })),
      el('div', { class: 'log-actions' }, refresh, copy, close)),
    panel.truncated ? el('p', { class: 'log-state log-truncated' }, t('settings.log_truncated')) : null,
    body);
}

function componentRow(key, component, rerender, container) {
  const word = componentStatusWord(component);
  const online = word === 'online';
  const { busy: kind, log: panel, note, noteIsError } = componentControl(key);
  const busy = Boolean(kind);
  const toggle = button({
    class: `btn btn-sm toggle-comp-btn ${online ? 'btn-danger' : 'btn-primary'}`,
    'data-key': key,
    'aria-label': tWith('app.a11y_component_toggle', { action: toggleLabel(online), name: component.name || key }),
  }, kind === 'toggle' ? COMPONENTS_TEXT_FIXED.busy : toggleLabel(online));
  toggle.disabled = busy;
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
        el('span', { class: 'component-status', style: { color: online ? ACCENT.green : ACCENT.red } }, word.toUpperCase()),
        busy ? el('span', { class: 'spinner', role: 'status', 'aria-label': pickText(COMPONENTS_TEXT.working) }) : null),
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

// Start or stop, and restart: a status that changed draws the view again; a failed start or stop
// says why in a notice, a failed restart on its row.
async function runServiceCall(key, kind, container, rerender) {
  if (refuseWithoutHost()) return;
  const outcome = await drawnWhileRunning(key, () => controlComponent(key, kind), container, rerender);
  if (outcome.skipped) return;
  if (outcome.ok) {
    showToast(outcome.message, 'info');
    rerender();
    return;
  }
  if (kind === 'toggle') showToast(outcome.error, 'error');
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

async function readLog(key, container, rerender) {
  if (refuseWithoutHost()) return;
  const taken = await drawnWhileRunning(key, () => readComponentLog(key), container, rerender);
  if (!taken) return;
  redrawRow(key, container, rerender);
  findRow(key, container)?.querySelector('.log-lines')?.scrollTo({ top: Number.MAX_SAFE_INTEGER });
}

export function componentsCard(container, rerender) {
  const entries = Object.entries(State.components || {});
  // In the host window each drawn row asks its unit's boot state.
  if (serviceControlAvailable()) entries.forEach(([key]) => queueMicrotask(() => queryBoot(key, container, rerender)));
  return el('div', { id: 'settings-components-card', class: 'card' },
    el('h3', { class: 'card-title' },
      el('span', {}, t('settings.components_lifecycle')),
      el('small', { class: 'settings-aside' }, pickText(COMPONENTS_TEXT.componentsAside))),
    el('p', { class: 'card-desc settings-desc' }, pickText(COMPONENTS_TEXT.componentsText)),
    el('div', { class: 'component-list' },
      entries.map(([key, component]) => componentRow(key, component || {}, rerender, container))));
}
