// The settings view: runtime mode and endpoint, the local node probe, the remote node panel,
// the component launcher, theme, language, shortcuts and the reset. It is the one view that
// stays open under the local lock, so everything a user needs to get out of it lives here.
// Its handlers call the core's actions and draw the view again; the frame follows the actions'
// events in the controller.
import {
  State, Events, setTheme, setLanguage, setRuntimeMode, setGatewayUrl, setLocalGatewayUrl, checkLocalNodeHealth,
  getActiveRemoteNode, getRemoteNodes, setActiveRemoteNode, addRemoteNode, editRemoteNode, removeRemoteNode, setRemoteNodeToken,
  verifyRemoteNodeAuth, clearStoredSettings, NO_LATENCY, RUNTIME_MODES, errorMessage, isLocalProbeRunning,
  gatewayUrlProblem,
} from '../core.js';
import { el, on, qs, qsa, button, ACCENT } from '../dom.js';
import { t, tWith, pickText } from '../texts.js';
import { showToast } from '../notices.js';
import { showConfirm } from '../dialogs.js';
import { componentsCard } from '../components-card.js';

// Texts this view chooses in code, [English, Chinese]; pickText takes the client language's and
// fills its {names}. The language files do not reach them. Grouped by card, named by purpose.
const SETTINGS_TEXT = {
  // The form that adds a remote node
  newNodeTokenPlaceholder: ['e.g. 3f9c…e1 (the token issued by the node)', '例如 3f9c…e1（节点签发的访问凭证）'],
  // Local node warning
  warningTitle: ['Local Node Required — Only Settings Accessible', '本地真实节点未运行 — 当前仅开放系统设置'],
  warningText: [
    'You are currently in Local Node Mode, but no Quenra daemon is detected at http://127.0.0.1:8185. All other tabs (Home, Chat, Files, Apps, Identity, etc.) are locked until a real node is verified, or until you switch to a remote gateway.',
    '当前客户端处于【本地节点】模式，但未在本地检测到运行中的 Quenra 节点服务 (http://127.0.0.1:8185)。在本地真实节点启动前，总览、聊天、文件存储、身份等其他选项卡已锁定。您可以启动本地节点后重试探测，或在此直接切换至远程网关。'],
  warningProbe: ['Probe Local Node (8185)', '立即探测本地节点 (8185)'],
  warningToRemote: ['One-Click Switch to Remote Gateway', '一键切换至远程网关'],
  warningProbeOk: ['Local node verified online!', '本地真实节点检测通过，状态在线！'],
  switchedToRemote: ['Switched to Remote Gateway mode', '已切换至远程网关模式'],
  // Header
  headerLine: [
    'Configure local/remote node topology, authentication credentials, component lifecycle, themes and accessibility',
    '配置本地/远程节点拓扑、身份鉴权凭证、组件按需生命周期、外观主题与无障碍交互'],
  // Runtime mode card
  modeLabel: ['Runtime Mode', '客户端运行模式'],
  modeLocalRemark: ['Local Private Environment', '纯本地私有节点环境'],
  modeRemoteRemark: ['Remote Gateway Node', '连接远程主网关'],
  modeHybridRemark: ['Local Storage + Remote Relay', '本地存储 + 远程共识中继'],
  modeSwitched: ['Runtime mode switched to {mode}', '客户端运行模式已切换为: {mode}'],
  endpointLabel: ['Active Gateway Endpoint', '当前生效网关端点'],
  endpointSaved: ['Endpoint saved', '端点已更新'],
  localHint: ['💡 Local mode routes all RPC and transactions directly to localhost. A real running Quenra node is required.',
    '💡 本地模式将所有 RPC 与交互直接打入本地主机。本机必须真实运行有 Quenra 节点服务。'],
  remoteHint: ['💡 Remote mode routes traffic through an authenticated cloud gateway. Authentication token is mandatory.',
    '💡 远程模式通过云端可信网关中继访问，必须配置有效的访问鉴权 Token。'],
  // Local node card
  probing: ['Probing...', '正在探测...'],
  probeOk: ['Local node verified successfully!', '本地真实节点检测通过，状态在线！'],
  probeFailed: ['Local node unreachable: {error}', '本地真实节点未响应: {error}'],
  notReadyNotice: ['Notice:', '节点未就绪提示:'],
  // Outside local mode nothing probes on its own: no probe has run yet, and none is running.
  notChecked: ['Not checked in this mode', '当前模式下未检测'],
  // Remote node panel
  remoteAside: ['Custom Endpoints & Auth Tokens', '支持多节点切换与鉴权配置'],
  defaultBadge: ['System Default', '官方默认'],
  testOk: ['Node auth verified! Latency: {latency}', '节点鉴权成功！延迟: {latency}'],
  testFailed: ['Auth failed: {error}', '节点鉴权未通过: {error}'],
  tokenSaved: ['Auth token saved for node', '节点鉴权凭证已保存'],
  activeUpdated: ['Active node updated', '当前生效远程节点已切换'],
  editNode: ['Edit', '编辑'],
  editNodeLabel: ['Edit node: {name}', '编辑节点：{name}'],
  edited: ['Node updated; test it again to verify', '节点已更新，请重新测试鉴权'],
  deleteTitle: ['Delete Remote Node', '删除远程节点'],
  deleteQuestion: ['Are you sure you want to remove this custom remote node?', '确定要删除此自定义远程节点吗？'],
  deleted: ['Remote node removed', '远程节点已删除'],
  urlRequired: ['Node URL is required', '节点 URL 不能为空'],
  urlScheme: ['URL must start with http:// or https://', '节点 URL 必须以 http:// 或 https:// 开头'],
  urlCredentials: ['Node URL must not contain a user name or password; enter the credential as the Auth Token instead',
    '节点 URL 不能包含用户名或密码，请将凭证填写在鉴权凭证 (Auth Token) 中'],
  urlControl: ['Gateway URL must not contain control characters such as line breaks or tabs',
    '网关 URL 不能包含换行、制表符等控制字符'],
  urlInvalid: ['URL must be an http:// or https:// address with a host, e.g. https://gateway.example.org',
    'URL 必须是带主机名的 http:// 或 https:// 地址，例如 https://gateway.example.org'],
  urlForm: ['Gateway URL must be a plain base address: no spaces, backslashes, ? or #',
    '网关 URL 必须是基础地址：不能包含空格、反斜杠、? 或 #'],
  tokenRequired: ['Auth Token is required for remote node', '使用远程节点必须配置鉴权凭证 (Auth Token)'],
  addedTesting: ['Custom remote node added, testing authentication...', '自定义远程节点已添加，正在测试鉴权...'],
  addedOk: ['New node authenticated and ready!', '新节点鉴权成功，随时可切换使用！'],
  addedFailed: ['Node added but auth failed: {error}', '节点已添加，但鉴权未通过: {error}'],
  // Theme card
  themeTitle: ['Appearance Theme', '外观主题'],
  themeSwitched: ['Theme switched to: {label}', '主题已切换为: {label}'],
  // Reset card
  resetTitle: ['Danger Zone / Cache Reset', '危险操作 / 缓存清理'],
  resetText: ['Reset local client cache and session state. On-chain ciphertext in Holm/KeldFS will not be deleted:',
    '重置本地缓存、断开网关会话，但不会删除您存储在 Holm/KeldFS 中的链上物理密文：'],
  resetButton: ['Clear Local Cache & Reset Session', '清除客户端本地缓存并重置会话'],
  resetConfirmTitle: ['Reset Confirmation', '重置确认'],
  resetQuestion: ['Are you sure you want to clear all local sessions and caches? The app will reset to defaults.',
    '确定要清空本地所有会话与缓存吗？应用将恢复初始设置。'],
  resetting: ['Cache cleared, resetting client...', '缓存已清空，正在重置客户端...'],
};
// The shortcut card's entries, in route order.
const ROUTE_KEY_LABELS = [
  ['Home Overview', '首页总览'],
  ['Pellam Comms', 'Pellam 通讯'],
  ['Community Forum', '社区论坛'],
  ['Safe Storage', '安全存储'],
  ['App Store', '应用中心'],
  ['Mesh Nodes', '网络节点'],
  ['Identity & Stake', '身份与贡献'],
  ['Dev Tools', '开发工具'],
  ['System Settings', '系统设置'],
];
// Texts that are the same in both languages.
const SETTINGS_TEXT_FIXED = {
  unverified: '未验证',
  languageTitle: '语言 / Language',
  languageSwitched: 'Language switched to: {label}',
  newNodeNamePlaceholder: 'e.g. 自建私有网关 / Private Cloud Gateway',
  newNodeUrlPlaceholder: 'https://gateway.example.org',
  busy: '...',
};
const LANGUAGE_CHOICES = [['zh', '🇨🇳 简体中文'], ['en', '🇬🇧 English']];

const RESET_RELOAD_MS = 800;
const SETTINGS_VIEW_ROUTE = 'settings';
const DEFAULT_NETWORK = 'quenra-main';
// A user name or password before the host ("http://user:secret@host").
const URL_WITH_CREDENTIALS = /^https?:\/\/[^/?#\\]*@/;
const URL_PROBLEM_TEXTS = {
  control: SETTINGS_TEXT.urlControl, invalid: SETTINGS_TEXT.urlInvalid, credentials: SETTINGS_TEXT.urlCredentials, form: SETTINGS_TEXT.urlForm,
};

// The refusal of a typed gateway URL, or null when it may be used.
function gatewayUrlRefusal(url) {
  const problem = gatewayUrlProblem(url);
  return problem ? pickText(URL_PROBLEM_TEXTS[problem]) : null;
}

function field(label, control) {
  return el('label', { class: 'settings-field' }, el('span', { class: 'settings-label' }, label), control);
}

// A button's wait: disabled with a stand-in label, then enabled with `label` again.
async function whileBusy(target, busyLabel, label, work) {
  target.disabled = true;
  target.textContent = busyLabel;
  try {
    return await work();
  } finally {
    target.disabled = false;
    target.textContent = label;
  }
}

// ---------------------------------------------------------------------------
// Cards
// ---------------------------------------------------------------------------

function localWarningCard(rerender) {
  const probe = button({ id: 'settings-probe-top-btn', class: 'btn btn-primary btn-sm' },
    `⚡ ${pickText(SETTINGS_TEXT.warningProbe)}`);
  const toRemote = button({ id: 'settings-switch-remote-top-btn', class: 'btn btn-secondary btn-sm' },
    `🌐 ${pickText(SETTINGS_TEXT.warningToRemote)}`);

  on(probe, 'click', async () => {
    const label = probe.textContent;
    const result = await whileBusy(probe, SETTINGS_TEXT_FIXED.busy, label, () => checkLocalNodeHealth());
    if (result.ok) showToast(pickText(SETTINGS_TEXT.warningProbeOk), 'success');
    else showToast(pickText(SETTINGS_TEXT.probeFailed, { error: result.error }), 'error');
    rerender();
  });
  on(toRemote, 'click', () => {
    setRuntimeMode('remote');
    showToast(pickText(SETTINGS_TEXT.switchedToRemote), 'success');
    rerender();
  });

  return el('div', { id: 'settings-local-warning', class: 'settings-warning' },
    el('span', { class: 'settings-warning-sign' }, '⚠️'),
    el('div', {},
      el('h3', { class: 'settings-warning-title' },
        pickText(SETTINGS_TEXT.warningTitle)),
      el('p', { class: 'settings-warning-text' }, pickText(SETTINGS_TEXT.warningText)),
      el('div', { class: 'settings-actions' }, probe, toRemote)));
}

function headerCard() {
  return el('div', { class: 'settings-header' },
    el('h2', { class: 'settings-heading' }, t('settings.title')),
    el('p', { class: 'card-desc' }, pickText(SETTINGS_TEXT.headerLine)));
}

function endpointShown() {
  if (State.runtimeMode === 'local') return State.localGatewayUrl;
  return getActiveRemoteNode().url || State.gatewayUrl;
}

// A stored mode outside the three works as remote (see apiRequest): the picker shows that.
function modeInEffect() {
  return RUNTIME_MODES.includes(State.runtimeMode) ? State.runtimeMode : 'remote';
}

function runtimeModeCard(rerender) {
  const modes = [
    ['local', 'app.mode_local', pickText(SETTINGS_TEXT.modeLocalRemark)],
    ['remote', 'app.mode_remote', pickText(SETTINGS_TEXT.modeRemoteRemark)],
    ['hybrid', 'app.mode_hybrid', pickText(SETTINGS_TEXT.modeHybridRemark)],
  ];
  const select = el('select', { id: 'setting-mode-select', class: 'input-select' },
    modes.map(([value, key, remark]) => el('option', { value, selected: value === modeInEffect() }, `${t(key)} (${remark})`)));
  const endpoint = el('input', { id: 'setting-gateway-input', class: 'input-text', type: 'text', spellcheck: 'false' });
  endpoint.value = endpointShown() ?? '';

  on(select, 'change', async () => {
    const mode = select.value;
    setRuntimeMode(mode);
    if (mode === 'local') await checkLocalNodeHealth();
    showToast(pickText(SETTINGS_TEXT.modeSwitched, { mode: mode.toUpperCase() }), 'info');
    rerender();
  });
  // Committed text only; no probe and no redraw, so the field keeps what was typed.
  on(endpoint, 'change', () => {
    const url = endpoint.value.trim();
    // The gateway URL is stored and sent with every request: a secret in it would be too.
    const refusal = URL_WITH_CREDENTIALS.test(url) ? pickText(SETTINGS_TEXT.urlCredentials) : gatewayUrlRefusal(url);
    if (refusal) {
      showToast(refusal, 'error');
      return;
    }
    if (State.runtimeMode === 'local') setLocalGatewayUrl(url);
    else setGatewayUrl(url);
    showToast(pickText(SETTINGS_TEXT.endpointSaved), 'success');
  });

  const hint = State.runtimeMode === 'local'
    ? pickText(SETTINGS_TEXT.localHint)
    : pickText(SETTINGS_TEXT.remoteHint);

  return el('div', { id: 'settings-mode-card', class: 'card' },
    el('h3', { class: 'card-title' }, t('settings.runtime_mode')),
    el('div', { class: 'settings-two-fields' },
      field(pickText(SETTINGS_TEXT.modeLabel), select),
      field(pickText(SETTINGS_TEXT.endpointLabel), endpoint)),
    el('p', { class: 'settings-hint' }, hint));
}

// "checking" is the local status until a probe has answered. Outside local mode no probe runs
// unless the user asks, so the card says so rather than "checking" for ever; once a probe has
// answered, its outcome stays on show (the last known state) in every mode.
function localStatusLook() {
  if (State.localNodeStatus === 'online') return { color: ACCENT.green, text: t('settings.local_node_online') };
  if (State.localNodeStatus === 'checking') {
    if (!isLocalProbeRunning()) return { color: ACCENT.dim, text: pickText(SETTINGS_TEXT.notChecked) };
    return { color: ACCENT.amber, text: t('settings.local_node_checking') };
  }
  return { color: ACCENT.red, text: t('settings.local_node_offline') };
}

function networkName() {
  const details = State.localNodeDetails;
  const network = details && typeof details === 'object' ? details.network : undefined;
  return typeof network === 'string' && network !== '' ? network : DEFAULT_NETWORK;
}

function localNodeCard(rerender) {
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
    const result = await whileBusy(probe, pickText(SETTINGS_TEXT.probing), probeLabel, () => checkLocalNodeHealth());
    if (result.ok) showToast(pickText(SETTINGS_TEXT.probeOk), 'success');
    else showToast(pickText(SETTINGS_TEXT.probeFailed, { error: result.error }), 'error');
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
      el('strong', {}, pickText(SETTINGS_TEXT.notReadyNotice)), ' ', t('settings.local_node_help')));
  }
  return card;
}

// ---------------------------------------------------------------------------
// Remote node panel
// ---------------------------------------------------------------------------

function nodeStatusLook(node) {
  switch (node.status) {
    case 'online': return { color: ACCENT.green, text: `${t('settings.auth_valid')} (${node.latency || NO_LATENCY})` };
    case 'unauthenticated': return { color: ACCENT.amber, text: t('settings.auth_required') };
    case 'auth_failed': return { color: ACCENT.red, text: t('settings.auth_invalid') };
    case 'offline': return { color: ACCENT.dim, text: t('app.status_offline') };
    default: return { color: ACCENT.dim, text: SETTINGS_TEXT_FIXED.unverified };
  }
}

async function testNode(id, target, rerender) {
  const label = `⚡ ${t('settings.test_auth')}`;
  const result = await whileBusy(target, SETTINGS_TEXT_FIXED.busy, label, () => verifyRemoteNodeAuth(id).catch((err) => ({ ok: false, error: errorMessage(err) })));
  if (result.ok) showToast(pickText(SETTINGS_TEXT.testOk, { latency: result.latency }), 'success');
  else showToast(pickText(SETTINGS_TEXT.testFailed, { error: result.error }), 'error');
  rerender();
}

function saveNodeToken(id, container, rerender) {
  const input = qsa('.node-token-input', container).find((candidate) => candidate.dataset.id === id);
  const token = input ? input.value.trim() : '';
  try {
    if (!setRemoteNodeToken(id, token)) return;
  } catch (err) {
    showToast(errorMessage(err), 'error');
    return;
  }
  showToast(pickText(SETTINGS_TEXT.tokenSaved), 'success');
  rerender();
}

async function deleteNode(id, rerender) {
  const sure = await showConfirm(pickText(SETTINGS_TEXT.deleteTitle),
    pickText(SETTINGS_TEXT.deleteQuestion));
  if (!sure) return;
  try {
    removeRemoteNode(id);
  } catch (err) {
    showToast(errorMessage(err), 'error');
    return;
  }
  showToast(pickText(SETTINGS_TEXT.deleted), 'success');
  rerender();
}

// The node being edited stays in its form across redraws until it is saved or the edit is
// cancelled; one node at a time.
let editingNodeId = null;

function saveNodeEdit(id, name, url, rerender) {
  const values = { name: name.value.trim(), url: url.value.trim() };
  const refusal = nodeUrlRefusal(values.url);
  if (refusal) {
    showToast(refusal, 'error');
    return;
  }
  try {
    if (!editRemoteNode(id, values)) return;
  } catch (err) {
    showToast(errorMessage(err), 'error');
    return;
  }
  editingNodeId = null;
  showToast(pickText(SETTINGS_TEXT.edited), 'success');
  rerender();
}

function nodeEditForm(node, rerender) {
  const named = { name: node.name || node.id };
  const name = el('input', { class: 'input-text node-edit-name', type: 'text', 'aria-label': `${t('settings.node_name')}: ${named.name}` });
  name.value = node.name ?? '';
  const url = el('input', {
    class: 'input-text settings-mono node-edit-url', type: 'text', spellcheck: 'false', 'aria-label': `${t('settings.node_url')}: ${named.name}`,
  });
  url.value = node.url ?? '';
  const save = button({ class: 'btn btn-primary btn-sm save-node-edit-btn', 'data-id': node.id }, t('common.save'));
  on(save, 'click', () => saveNodeEdit(node.id, name, url, rerender));
  const cancel = button({ class: 'btn btn-secondary btn-sm cancel-node-edit-btn', 'data-id': node.id }, t('common.cancel'));
  on(cancel, 'click', () => {
    editingNodeId = null;
    rerender();
  });
  for (const input of [name, url]) {
    on(input, 'keydown', (event) => {
      if (event.key === 'Enter') saveNodeEdit(node.id, name, url, rerender);
    });
  }
  return el('div', { class: 'node-edit-form', 'data-id': node.id },
    el('div', { class: 'settings-three-fields' }, field(t('settings.node_name'), name), field(t('settings.node_url'), url)),
    el('div', { class: 'settings-actions' }, cancel, save));
}

function nodeBox(node, activeId, container, rerender) {
  const active = node.id === activeId;
  const look = nodeStatusLook(node);
  const named = { name: node.name || node.id };
  const test = button({
    class: 'btn btn-secondary btn-sm test-node-btn', 'data-id': node.id, title: t('settings.test_auth'), 'aria-label': tWith('app.a11y_test_node', named),
  }, `⚡ ${t('settings.test_auth')}`);
  on(test, 'click', () => testNode(node.id, test, rerender));

  const controls = [el('span', { class: 'node-status', style: { color: look.color } }, `● ${look.text}`), test];
  if (!active) {
    const activate = button({
      class: 'btn btn-primary btn-sm activate-node-btn', 'data-id': node.id, 'aria-label': tWith('app.a11y_activate_node', named),
    }, t('settings.set_active'));
    on(activate, 'click', () => {
      setActiveRemoteNode(node.id);
      showToast(pickText(SETTINGS_TEXT.activeUpdated), 'success');
      rerender();
    });
    controls.push(activate);
  }
  if (!node.isDefault) {
    const edit = button({
      class: 'btn btn-secondary btn-sm edit-node-btn', 'data-id': node.id, title: pickText(SETTINGS_TEXT.editNode),
      'aria-label': pickText(SETTINGS_TEXT.editNodeLabel, named),
    }, '✏️');
    on(edit, 'click', () => {
      editingNodeId = node.id;
      rerender();
    });
    controls.push(edit);
    const remove = button({
      class: 'btn btn-danger btn-sm delete-node-btn', 'data-id': node.id, title: t('settings.delete_node'), 'aria-label': tWith('app.a11y_delete_node', named),
    }, '🗑️');
    on(remove, 'click', () => deleteNode(node.id, rerender));
    controls.push(remove);
  }

  const token = el('input', {
    class: 'input-text node-token-input', type: 'password', 'data-id': node.id,
    placeholder: t('settings.auth_token_tip'), autocomplete: 'off', 'aria-label': tWith('app.a11y_node_token', named),
  });
  token.value = '';
  const save = button({
    class: 'btn btn-secondary btn-sm save-token-btn', 'data-id': node.id, 'aria-label': tWith('app.a11y_save_token', named),
  }, t('common.save'));
  on(save, 'click', () => saveNodeToken(node.id, container, rerender));

  return el('div', {
    class: `node-box${active ? ' active' : ''}`,
    'data-id': node.id,
    style: { borderColor: active ? ACCENT.cyan : 'var(--border-subtle)' },
  },
  el('div', { class: 'node-head' },
    el('div', { class: 'node-ident' },
      el('div', {},
        el('strong', { class: 'node-name' }, node.name ?? ''),
        active ? el('span', { class: 'badge node-active-badge', style: { color: ACCENT.cyan, borderColor: ACCENT.cyan } }, t('settings.active_badge')) : null,
        node.isDefault ? el('span', { class: 'badge node-default-badge', style: { color: ACCENT.purple, borderColor: ACCENT.purple } }, pickText(SETTINGS_TEXT.defaultBadge)) : null),
      el('div', { class: 'node-url settings-mono' }, node.url ?? '')),
    el('div', { class: 'node-controls' }, controls)),
  editingNodeId === node.id ? nodeEditForm(node, rerender) : null,
  el('div', { class: 'node-token-row' }, el('span', { class: 'settings-label' }, `${t('settings.auth_token')}:`), token, save));
}

// A node URL's checks in order, for adding and editing; the refusal text, or null.
function nodeUrlRefusal(url) {
  if (!url) return pickText(SETTINGS_TEXT.urlRequired);
  if (!url.startsWith('http://') && !url.startsWith('https://')) {
    return pickText(SETTINGS_TEXT.urlScheme);
  }
  // The node list and the gateway address are stored and logged: a secret in the URL would be too.
  if (URL_WITH_CREDENTIALS.test(url)) return pickText(SETTINGS_TEXT.urlCredentials);
  return gatewayUrlRefusal(url);
}

// The add form's checks in order; answers the refusal text, or null when the node may be added.
function newNodeRefusal(url, token) {
  const refusal = nodeUrlRefusal(url);
  if (refusal) return refusal;
  if (!token) return pickText(SETTINGS_TEXT.tokenRequired);
  return null;
}

function addNodeForm(rerender) {
  const name = el('input', { id: 'new-node-name', class: 'input-text', type: 'text', placeholder: SETTINGS_TEXT_FIXED.newNodeNamePlaceholder });
  const url = el('input', { id: 'new-node-url', class: 'input-text settings-mono', type: 'text', spellcheck: 'false', placeholder: SETTINGS_TEXT_FIXED.newNodeUrlPlaceholder });
  const token = el('input', { id: 'new-node-token', class: 'input-text', type: 'password', autocomplete: 'off', placeholder: pickText(SETTINGS_TEXT.newNodeTokenPlaceholder) });
  const add = button({ id: 'add-node-btn', class: 'btn btn-primary btn-sm' }, `+ ${t('settings.add_node_btn')}`);

  on(add, 'click', async () => {
    const values = { name: name.value.trim(), url: url.value.trim(), token: token.value.trim() };
    const refusal = newNodeRefusal(values.url, values.token);
    if (refusal) {
      showToast(refusal, 'error');
      return;
    }
    let node;
    try {
      node = addRemoteNode({ name: values.name || values.url, url: values.url, authToken: values.token });
    } catch (err) {
      showToast(errorMessage(err), 'error');
      return;
    }
    showToast(pickText(SETTINGS_TEXT.addedTesting), 'info');
    const result = await verifyRemoteNodeAuth(node.id).catch((err) => ({ ok: false, error: errorMessage(err) }));
    if (result.ok) showToast(pickText(SETTINGS_TEXT.addedOk), 'success');
    else showToast(pickText(SETTINGS_TEXT.addedFailed, { error: result.error }), 'error');
    rerender();
  });

  return el('div', { class: 'node-add-form' },
    el('h4', { class: 'settings-subheading' }, `+ ${t('settings.add_node')}`),
    el('div', { class: 'settings-three-fields' },
      field(t('settings.node_name'), name),
      field(t('settings.node_url'), url),
      field(t('settings.auth_token'), token)),
    el('div', { class: 'settings-actions' }, add));
}

function remoteNodeCard(container, rerender) {
  const nodes = State.remoteNodes || getRemoteNodes();
  const activeId = getActiveRemoteNode().id;
  return el('div', { id: 'settings-remote-card', class: 'card' },
    el('h3', { class: 'card-title' },
      el('span', {}, t('settings.remote_nodes_title')),
      el('small', { class: 'settings-aside', style: { color: ACCENT.purple } }, pickText(SETTINGS_TEXT.remoteAside))),
    el('p', { class: 'card-desc settings-desc' }, t('settings.remote_nodes_desc')),
    el('div', { class: 'node-list' }, nodes.map((node) => nodeBox(node, activeId, container, rerender))),
    el('hr', { class: 'settings-separator' }),
    addNodeForm(rerender));
}

// ---------------------------------------------------------------------------
// Theme, language, shortcuts, reset
// ---------------------------------------------------------------------------

function choiceButton(attrs, chosen, label) {
  return button({ ...attrs, class: `btn btn-sm ${attrs.class} ${chosen ? 'btn-primary' : 'btn-secondary'}` }, label);
}

function themeAndLanguageCards(rerender) {
  const themes = [['dark', '🌙', 'app.theme_dark'], ['light', '☀️', 'app.theme_light'], ['contrast', '⚡', 'app.theme_contrast']];
  const themeButtons = themes.map(([theme, sign, key]) => {
    const choice = choiceButton({ class: 'theme-btn', 'data-theme': theme }, State.theme === theme, `${sign} ${t(key)}`);
    on(choice, 'click', () => {
      const label = choice.textContent;
      setTheme(theme);
      showToast(pickText(SETTINGS_TEXT.themeSwitched, { label }), 'info');
      rerender();
    });
    return choice;
  });
  const languageButtons = LANGUAGE_CHOICES.map(([lang, label]) => {
    const choice = choiceButton({ class: 'lang-btn', 'data-lang': lang }, State.language === lang, label);
    on(choice, 'click', async () => {
      await setLanguage(lang);
      showToast(SETTINGS_TEXT_FIXED.languageSwitched.replace('{label}', label), 'info');
      rerender();
    });
    return choice;
  });
  return el('div', { class: 'grid-cards settings-pair' },
    el('div', { id: 'settings-theme-card', class: 'card' },
      el('h3', { class: 'card-title' }, pickText(SETTINGS_TEXT.themeTitle)),
      el('div', { class: 'settings-actions' }, themeButtons)),
    el('div', { id: 'settings-language-card', class: 'card' },
      el('h3', { class: 'card-title' }, SETTINGS_TEXT_FIXED.languageTitle),
      el('div', { class: 'settings-actions' }, languageButtons)));
}

function shortcutCard() {
  return el('div', { id: 'settings-shortcuts-card', class: 'card' },
    el('h3', { class: 'card-title' }, t('settings.accessibility')),
    el('p', { class: 'card-desc settings-desc' }, t('settings.keyboard_shortcuts')),
    el('div', { class: 'shortcut-grid' },
      ROUTE_KEY_LABELS.map((pair, index) => el('div', { class: 'shortcut-entry settings-mono' }, `[${index + 1}] ${pickText(pair)}`))));
}

function resetCard() {
  const clear = button({ id: 'clear-cache-btn', class: 'btn btn-danger btn-sm' },
    pickText(SETTINGS_TEXT.resetButton));
  on(clear, 'click', async () => {
    const sure = await showConfirm(pickText(SETTINGS_TEXT.resetConfirmTitle), pickText(SETTINGS_TEXT.resetQuestion));
    if (!sure) return;
    clearStoredSettings();
    showToast(pickText(SETTINGS_TEXT.resetting), 'success');
    setTimeout(() => window.location.reload(), RESET_RELOAD_MS);
  });
  return el('div', { id: 'settings-reset-card', class: 'card settings-danger' },
    el('h3', { class: 'card-title', style: { color: ACCENT.red } }, pickText(SETTINGS_TEXT.resetTitle)),
    el('p', { class: 'card-desc settings-desc' }, pickText(SETTINGS_TEXT.resetText)),
    clear);
}

// ---------------------------------------------------------------------------
// The view
// ---------------------------------------------------------------------------

function localWarningShown() {
  return State.runtimeMode === 'local' && State.localNodeStatus !== 'online';
}

// An action may end after the user has moved on to another view: that view stays on show.
function rerenderer(container) {
  return () => {
    if (State.currentTab === SETTINGS_VIEW_ROUTE) renderSettings(container);
  };
}

// After a change of the local status found in the background: the warning and the local node
// card are drawn again in place, keeping the typed local URL; the rest of the view is untouched.
function refreshLocalNodeCards(container) {
  const view = container ? qs('.settings-view', container) : null;
  if (!view) return;
  const rerender = rerenderer(container);
  const oldWarning = qs('#settings-local-warning', view);
  const warning = localWarningShown() ? localWarningCard(rerender) : null;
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

// The view follows the background probe while it is on show (the container it was drawn in last).
const shown = { container: null, following: false };

function followBackgroundProbes(container) {
  shown.container = container;
  if (shown.following) return;
  shown.following = true;
  Events.on('local_node_status_changed', ({ background }) => {
    if (background && State.currentTab === SETTINGS_VIEW_ROUTE) refreshLocalNodeCards(shown.container);
  });
}

export function renderSettings(container) {
  if (!container) return;
  followBackgroundProbes(container);
  const rerender = rerenderer(container);
  const showWarning = localWarningShown();
  container.replaceChildren(el('div', { class: 'settings-view' },
    showWarning ? localWarningCard(rerender) : null,
    headerCard(),
    runtimeModeCard(rerender),
    localNodeCard(rerender),
    remoteNodeCard(container, rerender),
    componentsCard(container, rerender),
    themeAndLanguageCards(rerender),
    shortcutCard(),
    resetCard()));
}
