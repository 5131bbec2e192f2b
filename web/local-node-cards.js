// The settings view's local node cards: the warning over the view while local mode has no node
// online (probe again, or switch to a remote gateway), and the local node card with its status,
// address and probe. A status change found in the background draws both again in place.
import { State, setRuntimeMode, setLocalGatewayUrl, checkLocalNodeHealth, isLocalProbeRunning } from './core.js';
import { el, on, qs, button, ACCENT } from './dom.js';
import { t, pickText } from './texts.js';
import { showToast } from './notices.js';
import { BUSY_LABEL, gatewayUrlRefusal, whileBusy } from './settings-widgets.js';

// Texts these cards choose in code, [English, Chinese].
const LOCAL_NODE_TEXT = {
  // Local node warning
  warningTitle: ['Local Node Required — Only Settings Accessible', '本地真实节点未运行 — 当前仅开放系统设置'],
  warningText: [
    'You are currently in Local Node Mode, but no Quenra daemon is detected at http://127.0.0.1:8185. All other tabs (Home, Chat, Files, Apps, Identity, etc.) are locked until a real node is verified, or until you switch to a remote gateway.',
    '当前客户端处于【本地节点】模式，但未在本地检测到运行中的 Quenra 节点服务 (http://127.0.0.1:8185)。在本地真实节点启动前，总览、聊天、文件存储、身份等其他选项卡已锁定。您可以启动本地节点后重试探测，或在此直接切换至远程网关。'],
  warningProbe: ['Probe Local Node (8185)', '立即探测本地节点 (8185)'],
  warningToRemote: ['One-Click Switch to Remote Gateway', '一键切换至远程网关'],
  warningProbeOk: ['Local node verified online!', '本地真实节点检测通过，状态在线！'],
  switchedToRemote: ['Switched to Remote Gateway mode', '已切换至远程网关模式'],
  // Local node card
  probing: ['Probing...', '正在探测...'],
  probeOk: ['Local node verified successfully!', '本地真实节点检测通过，状态在线！'],
  probeFailed: ['Local node unreachable: {error}', '本地真实节点未响应: {error}'],
  notReadyNotice: ['Notice:', '节点未就绪提示:'],
  // Outside local mode nothing probes on its own: no probe has run yet, and none is running.
  notChecked: ['Not checked in this mode', '当前模式下未检测'],
};
const DEFAULT_NETWORK = 'quenra-main';

function localWarningShown() {
  return State.runtimeMode === 'local' && State.localNodeStatus !== 'online';
}

// The warning while local mode has no node online; null otherwise.
export function localWarningCard(rerender) {
  if (!localWarningShown()) return null;
  const probe = button({ id: 'settings-probe-top-btn', class: 'btn btn-primary btn-sm' },
    `⚡ ${pickText(LOCAL_NODE_TEXT.warningProbe)}`);
  const toRemote = button({ id: 'settings-switch-remote-top-btn', class: 'btn btn-secondary btn-sm' },
    `🌐 ${pickText(LOCAL_NODE_TEXT.warningToRemote)}`);

  on(probe, 'click', async () => {
    const label = probe.textContent;
    const result = await whileBusy(probe, BUSY_LABEL, label, () => checkLocalNodeHealth());
    if (result.ok) showToast(pickText(LOCAL_NODE_TEXT.warningProbeOk), 'success');
    else showToast(pickText(LOCAL_NODE_TEXT.probeFailed, { error: result.error }), 'error');
    rerender();
  });
  on(toRemote, 'click', () => {
    setRuntimeMode('remote');
    showToast(pickText(LOCAL_NODE_TEXT.switchedToRemote), 'success');
    rerender();
  });

  return el('div', { id: 'settings-local-warning', class: 'settings-warning' },
    el('span', { class: 'settings-warning-sign' }, '⚠️'),
    el('div', {},
      el('h3', { class: 'settings-warning-title' },
        pickText(LOCAL_NODE_TEXT.warningTitle)),
      el('p', { class: 'settings-warning-text' }, pickText(LOCAL_NODE_TEXT.warningText)),
      el('div', { class: 'settings-actions' }, probe, toRemote)));
}

// "checking" is the local status until a probe has answered. Outside local mode no probe runs
// unless the user asks, so the card says so rather than "checking" for ever; once a probe has
// answered, its outcome stays on show (the last known state) in every mode.
function localStatusLook() {
  if (State.localNodeStatus === 'online') return { color: ACCENT.green, text: t('settings.local_node_online') };
  if (State.localNodeStatus === 'checking') {
    if (!isLocalProbeRunning()) return { color: ACCENT.dim, text: pickText(LOCAL_NODE_TEXT.notChecked) };
    return { color: ACCENT.amber, text: t('settings.local_node_checking') };
  }
  return { color: ACCENT.red, text: t('settings.local_node_offline') };
}

function networkName() {
  const details = State.localNodeDetails;
  const network = details && typeof details === 'object' ? details.network : undefined;
  return typeof network === 'string' && network !== '' ? network : DEFAULT_NETWORK;
}

export function localNodeCard(rerender) {
  const look = localStatusLook();
  const url = el('input', {
    id: 'setting-local-url-input', class: 'input-text settings-mono', type: 'text', spellcheck: 'false', 'aria-label': t('app.a11y_local_url'),
  });
  url.value = State.localGatewayUrl ?? '';
  const probeLabel = `⚡ ${t('settings.local_node_probe')}`;
  const probe = button({ id: 'probe-local-node-btn', class: 'btn btn-secondary btn-sm' }, probeLabel);

  on(probe, 'click', async () => {
    const refusal = gatewayUrlRefusal(url.value.trim());
    if (refusal) {
      showToast(refusal, 'error');
      return;
    }
    setLocalGatewayUrl(url.value.trim());
    const result = await whileBusy(probe, pickText(LOCAL_NODE_TEXT.probing), probeLabel, () => checkLocalNodeHealth());
    if (result.ok) showToast(pickText(LOCAL_NODE_TEXT.probeOk), 'success');
    else showToast(pickText(LOCAL_NODE_TEXT.probeFailed, { error: result.error }), 'error');
    rerender();
  });

  const card = el('div', { id: 'settings-local-card', class: 'card', style: { borderLeft: `4px solid ${look.color}` } },
    el('h3', { class: 'card-title' },
      el('span', {}, t('settings.local_node_title')),
      el('span', { id: 'local-node-status-badge', class: 'badge', style: { color: look.color, borderColor: look.color } }, look.text)),
    el('p', { class: 'card-desc settings-desc' }, t('settings.local_node_desc')),
    el('div', { class: 'settings-inline' }, url, probe));
  if (State.localNodeStatus === 'online') {
    card.append(el('p', { id: 'local-node-ok', class: 'settings-ok', style: { color: ACCENT.green } }, `✓ HTTP 200 OK (${networkName()})`));
  } else if (State.localNodeStatus !== 'checking') {
    card.append(el('div', { id: 'local-node-help', class: 'settings-notice' },
      el('strong', {}, pickText(LOCAL_NODE_TEXT.notReadyNotice)), ' ', t('settings.local_node_help')));
  }
  return card;
}

// After a change of the local status found in the background: the warning and the local node
// card in `view` are drawn again in place, keeping the typed local URL; the rest is untouched.
export function refreshLocalNodeCards(view, rerender) {
  const oldWarning = qs('#settings-local-warning', view);
  const warning = localWarningCard(rerender);
  if (oldWarning && warning) oldWarning.replaceWith(warning);
  else if (oldWarning) oldWarning.remove();
  else if (warning) view.prepend(warning);

  const oldCard = qs('#settings-local-card', view);
  if (!oldCard) return;
  const oldUrl = qs('#setting-local-url-input', oldCard);
  const card = localNodeCard(rerender);
  const url = qs('#setting-local-url-input', card);
  const typing = document.activeElement === oldUrl;
  const { selectionStart, selectionEnd } = oldUrl;
  url.value = oldUrl.value;
  oldCard.replaceWith(card);
  if (typing) {
    url.focus();
    url.setSelectionRange(selectionStart, selectionEnd);
  }
}
