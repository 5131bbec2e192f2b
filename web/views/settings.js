// The settings view: runtime mode and endpoint, the local node cards, the remote node panel,
// the components card, theme, language, shortcuts and the reset. It is the one view that
// stays open under the local lock, so everything a user needs to get out of it lives here.
// Its handlers call the core's actions and draw the view again; the frame follows the actions'
// events in the controller.
import {
  State, Events, setTheme, setLanguage, setRuntimeMode, setGatewayUrl, setLocalGatewayUrl, checkLocalNodeHealth,
  getActiveRemoteNode, clearStoredSettings, RUNTIME_MODES,
} from '../core.js';
import { el, on, qs, button, ACCENT } from '../dom.js';
import { t, pickText } from '../texts.js';
import { showToast } from '../notices.js';
import { showConfirm } from '../dialogs.js';
import { settingsField, storedGatewayUrlRefusal } from '../settings-widgets.js';
import { localWarningCard, localNodeCard, refreshLocalNodeCards } from '../local-node-cards.js';
import { remoteNodeCard } from '../remote-nodes-card.js';
import { componentsCard } from '../components-card.js';

// Texts this view chooses in code, [English, Chinese]; pickText takes the client language's and
// fills its {names}. The language files do not reach them. Grouped by card, named by purpose.
const SETTINGS_TEXT = {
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
  languageTitle: '语言 / Language',
  languageSwitched: 'Language switched to: {label}',
};
const LANGUAGE_CHOICES = [['zh', '🇨🇳 简体中文'], ['en', '🇬🇧 English']];

const RESET_RELOAD_MS = 800;
const SETTINGS_VIEW_ROUTE = 'settings';

// ---------------------------------------------------------------------------
// Cards
// ---------------------------------------------------------------------------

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
    const refusal = storedGatewayUrlRefusal(url);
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
      settingsField(pickText(SETTINGS_TEXT.modeLabel), select),
      settingsField(pickText(SETTINGS_TEXT.endpointLabel), endpoint)),
    el('p', { class: 'settings-hint' }, hint));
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

// An action may end after the user has moved on to another view: that view stays on show.
function rerenderer(container) {
  return () => {
    if (State.currentTab === SETTINGS_VIEW_ROUTE) renderSettings(container);
  };
}

// The view follows the background probe while it is on show (the container it was drawn in last).
const shown = { container: null, following: false };

function followBackgroundProbes(container) {
  shown.container = container;
  if (shown.following) return;
  shown.following = true;
  Events.on('local_node_status_changed', ({ background }) => {
    if (!background || State.currentTab !== SETTINGS_VIEW_ROUTE) return;
    // Only the local cards, in place, so typed fields elsewhere in the view survive.
    const view = qs('.settings-view', shown.container);
    if (view) refreshLocalNodeCards(view, rerenderer(shown.container));
  });
}

export function renderSettings(container) {
  if (!container) return;
  followBackgroundProbes(container);
  const rerender = rerenderer(container);
  container.replaceChildren(el('div', { class: 'settings-view' },
    localWarningCard(rerender),
    headerCard(),
    runtimeModeCard(rerender),
    localNodeCard(rerender),
    remoteNodeCard(container, rerender),
    componentsCard(container, rerender),
    themeAndLanguageCards(rerender),
    shortcutCard(),
    resetCard()));
}
