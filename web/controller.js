// Application controller and router: start-up, the route table, navigation, shortcuts, the
// quick buttons of the top bar, and the one place that redraws the frame (node badge, lock marks,
// DID pill, navigation) from the core's events, once per change.
import {
  State, Events, initI18n, setLanguage, setTheme, checkLocalNodeHealth, isLocalNodeOffline, forgetPageToken,
} from './core.js';
import { el, qs, qsa, on } from './dom.js';
import { pickText, t } from './texts.js';
import { showToast } from './notices.js';
import { hideModalOverlay, writeClipboard } from './dialogs.js';
import { updateAppNodeBadge, updateTokenMarks, applyTheme, NAV_ITEM_SELECTOR } from './frame.js';
import { refreshNodeGlance } from './node-glance.js';
import { startNodeWatch } from './node-watch.js';
import { renderHome } from './views/home.js';
import { renderChat } from './views/chat.js';
import { renderForum } from './views/forum.js';
import { renderFiles } from './views/files.js';
import { renderApps } from './views/apps.js';
import { renderNetwork } from './views/network.js';
import { renderIdentity } from './views/identity.js';
import { renderDevtools } from './views/devtools.js';
import { renderSettings } from './views/settings.js';

// In order: a route's position is its number key.
export const routes = [
  { route: 'home', titleKey: 'nav.home', render: renderHome },
  { route: 'chat', titleKey: 'nav.chat', render: renderChat },
  { route: 'forum', titleKey: 'nav.forum', render: renderForum },
  { route: 'files', titleKey: 'nav.files', render: renderFiles },
  { route: 'apps', titleKey: 'nav.apps', render: renderApps },
  { route: 'network', titleKey: 'nav.network', render: renderNetwork },
  { route: 'identity', titleKey: 'nav.identity', render: renderIdentity },
  { route: 'devtools', titleKey: 'nav.devtools', render: renderDevtools },
  { route: 'settings', titleKey: 'nav.settings', render: renderSettings },
];

const HOME_ROUTE = 'home';
const SETTINGS_ROUTE = 'settings';
const MORE_TITLE_KEY = 'nav.more';
const NAV_LABEL_SELECTOR = '.nav-label, .bottom-label, .bottom-more-label';
// Texts the controller chooses in code, [English, Chinese], named by purpose.
const CONTROLLER_TEXT = {
  lockedNavigation: ['Local node is offline. Local mode requires a running node; only Settings is accessible.',
    '本地节点未启动。使用本地节点需要用户本地真实有节点运行，当前仅开放【系统设置】页。'],
  lockedClick: ['Local node is offline. Only Settings is accessible.', '本地节点未启动，当前仅开放【系统设置】页。'],
};
// Texts that are the same in both languages.
const CONTROLLER_TEXT_FIXED = {
  commandPrompt: '全局快捷检索 / 命令 (输入 home, chat, forum, files, apps, network, identity, devtools, settings):',
  viewErrorTitle: '⚠️ 模块加载异常 / Component Render Error',
  viewErrorLine: '无法加载模块 ',
  viewErrorHome: '返回首页 / Return Home',
  didCopied: 'DID 已复制到剪贴板',
  installed: 'Quenra 客户端已成功安装到本地设备',
};
const FIELD_TAGS = ['INPUT', 'TEXTAREA'];
// Accessible names of the frame's controls and regions whose own text is a symbol or fixed.
const FRAME_NAMES = [
  ['#quick-lang-btn', 'app.a11y_switch_language'],
  ['#quick-theme-btn', 'app.a11y_switch_theme'],
  ['#pwa-install-btn', 'app.a11y_install'],
  ['#sidebar .nav-menu', 'app.a11y_main_nav'],
  ['#bottombar', 'app.a11y_bottom_nav'],
  ['#sidebar-node-status', 'app.a11y_node_status'],
  ['#toast-container', 'app.a11y_notices'],
];
const ACTIVATION_KEYS = ['Enter', ' '];

let deferredInstallPrompt = null;

function findRoute(name) {
  return routes.find((entry) => entry.route === name);
}

export function getHashTab() {
  let name = window.location.hash.replace(/^#/, '');
  try {
    name = decodeURIComponent(name);
  } catch {
    // A malformed escape is compared as it stands.
  }
  return findRoute(name.trim().toLowerCase())?.route;
}

function viewErrorCard(route, err) {
  const message = err && err.message ? err.message : String(err);
  const home = el('button', { type: 'button', class: 'btn btn-secondary btn-sm view-error-home' }, CONTROLLER_TEXT_FIXED.viewErrorHome);
  on(home, 'click', () => { window.location.hash = '#home'; });
  return el('div', {
    class: 'view-error-card',
    style: {
      maxWidth: '800px',
      margin: '40px auto',
      padding: '24px',
      background: 'rgba(239,68,68,0.1)',
      border: '1px solid var(--accent-red)',
      borderRadius: 'var(--radius-md)',
    },
  },
  el('h3', { style: { color: 'var(--accent-red)', marginBottom: '10px' } }, CONTROLLER_TEXT_FIXED.viewErrorTitle),
  el('p', { class: 'view-error-message', style: { marginBottom: '16px' } }, CONTROLLER_TEXT_FIXED.viewErrorLine, el('strong', {}, route), `: ${message}`),
  home);
}

// The bottom bar's last item opens a menu of the routes the bar has no room for.
function moreMenu() {
  return { button: document.getElementById('bottom-more-btn'), menu: document.getElementById('bottom-more-menu') };
}

function setMoreMenuOpen(open) {
  const { button, menu } = moreMenu();
  if (!button || !menu) return;
  menu.hidden = !open;
  button.setAttribute('aria-expanded', String(open));
}

function moreMenuOpen() {
  const { menu } = moreMenu();
  return Boolean(menu) && !menu.hidden;
}

// The menu's button is marked like the item of the route on show when that route is in the menu.
function markMoreButton(route) {
  const { button, menu } = moreMenu();
  if (!button || !menu) return;
  button.classList.toggle('active', qsa('.bottom-more-item', menu).some((item) => item.dataset.tab === route));
}

export function navigate(name) {
  let entry = findRoute(name);
  if (isLocalNodeOffline() && name !== SETTINGS_ROUTE) {
    showToast(pickText(CONTROLLER_TEXT.lockedNavigation), 'warning');
    entry = findRoute(SETTINGS_ROUTE);
  }
  if (!entry) entry = findRoute(HOME_ROUTE);
  const { route } = entry;

  State.currentTab = route;
  Events.emit('route_changed', { route });
  if (window.location.hash !== `#${route}`) window.history.replaceState(null, '', `#${route}`);

  const title = t(entry.titleKey);
  const titleLine = document.getElementById('current-page-title');
  if (titleLine) titleLine.textContent = title;
  document.title = `${title} - ${t('app.title')}`;

  for (const item of qsa(NAV_ITEM_SELECTOR)) item.classList.toggle('active', item.dataset.tab === route);
  markMoreButton(route);
  setMoreMenuOpen(false);

  const container = document.getElementById('content-container');
  if (!container) return;
  container.replaceChildren();
  try {
    entry.render(container);
  } catch (err) {
    console.error(`[Router] Error rendering ${route}:`, err);
    container.replaceChildren(viewErrorCard(route, err));
  }
}

export function updateNavLabels() {
  for (const item of qsa(NAV_ITEM_SELECTOR)) {
    const entry = findRoute(item.dataset.tab);
    const label = qs(NAV_LABEL_SELECTOR, item);
    if (entry && label) label.textContent = t(entry.titleKey);
  }
  const moreLabel = qs('#bottom-more-btn .bottom-more-label');
  if (moreLabel) moreLabel.textContent = t(MORE_TITLE_KEY);
}

export function updateFrameNames() {
  for (const [selector, key] of FRAME_NAMES) qs(selector)?.setAttribute('aria-label', t(key));
}

export function setupNavigation() {
  for (const item of qsa(NAV_ITEM_SELECTOR)) {
    on(item, 'click', (event) => {
      event.preventDefault();
      const route = item.dataset.tab;
      if (isLocalNodeOffline() && route !== SETTINGS_ROUTE) {
        showToast(pickText(CONTROLLER_TEXT.lockedClick), 'warning');
        navigate(SETTINGS_ROUTE);
        return;
      }
      navigate(route);
    });
  }
  const { button: more, menu } = moreMenu();
  on(more, 'click', () => setMoreMenuOpen(!moreMenuOpen()));
  // A touch anywhere else closes the menu, as the key Escape does.
  on(document, 'click', (event) => {
    if (moreMenuOpen() && !menu.contains(event.target) && !more.contains(event.target)) setMoreMenuOpen(false);
  });
  on(document.getElementById('quick-lang-btn'), 'click', () => {
    setLanguage(String(State.language).toLowerCase().startsWith('en') ? 'zh' : 'en');
  });
  on(document.getElementById('quick-theme-btn'), 'click', () => {
    setTheme(State.theme === 'dark' ? 'light' : 'dark');
  });
  on(qs('#token-status .token-forget'), 'click', () => forgetPageToken());
  const pill = document.getElementById('user-did-pill');
  on(pill, 'click', () => {
    if (writeClipboard(State.userDid)) showToast(t('common.copied') || CONTROLLER_TEXT_FIXED.didCopied, 'success');
    else showToast(State.userDid, 'info');
  });
  // The pill acts as a button, so the keyboard presses it like one.
  on(pill, 'keydown', (event) => {
    if (!ACTIVATION_KEYS.includes(event.key)) return;
    event.preventDefault();
    pill.click();
  });
}

function isTypingField(element) {
  return Boolean(element) && FIELD_TAGS.includes(element.tagName);
}

export function setupKeyboardShortcuts() {
  on(window, 'keydown', (event) => {
    if (event.key === 'Escape') {
      setMoreMenuOpen(false);
      hideModalOverlay();
      return;
    }
    if ((event.ctrlKey || event.metaKey) && String(event.key).toLowerCase() === 'k') {
      event.preventDefault();
      const answer = window.prompt(CONTROLLER_TEXT_FIXED.commandPrompt);
      if (answer === null) return;
      const entry = findRoute(answer.toLowerCase());
      if (entry) navigate(entry.route);
      return;
    }
    if (isTypingField(document.activeElement)) return;
    if (/^[1-9]$/.test(event.key)) navigate(routes[Number(event.key) - 1].route);
  });
}

export function setupPwaInstallPrompt() {
  const button = document.getElementById('pwa-install-btn');
  on(button, 'click', async () => {
    const offer = deferredInstallPrompt;
    button.style.display = 'none';
    if (!offer) return;
    offer.prompt();
    const choice = await offer.userChoice;
    console.log('[PWA] User choice:', choice && choice.outcome);
    deferredInstallPrompt = null;
  });
  on(window, 'beforeinstallprompt', (event) => {
    event.preventDefault();
    deferredInstallPrompt = event;
    if (button) button.style.display = 'inline-flex';
  });
  on(window, 'appinstalled', () => {
    console.log('[PWA] Application successfully installed.');
    showToast(CONTROLLER_TEXT_FIXED.installed, 'success');
    if (button) button.style.display = 'none';
  });
}

function onHashChange() {
  const route = getHashTab();
  if (!route || route === State.currentTab) return;
  navigate(isLocalNodeOffline() && route !== SETTINGS_ROUTE ? SETTINGS_ROUTE : route);
}

function followLocalStatus() {
  updateAppNodeBadge();
  if (isLocalNodeOffline() && State.currentTab !== SETTINGS_ROUTE) navigate(SETTINGS_ROUTE);
}

// What the core asks to show: its notices and the theme on the document. Followed from the
// start, before the first action that could ask.
function followCoreRequests() {
  Events.on('notice', ({ text, kind }) => showToast(text, kind));
  Events.on('theme_changed', applyTheme);
}

// The home view's glance shows probes, statuses and components: drawn again in place on their
// changes, so nothing else on home (the console's typed arguments) is touched.
function followGlance() {
  if (State.currentTab === HOME_ROUTE) refreshNodeGlance(document.getElementById('content-container'));
}

const GLANCE_EVENTS = ['probe_sampled', 'local_node_status_changed', 'mode_changed', 'active_node_changed',
  'remote_nodes_changed', 'component_status_changed'];

// Every change the frame shows arrives as one of these events; nothing else redraws it.
function subscribeToCoreEvents() {
  Events.on('page_token_changed', () => updateTokenMarks());
  Events.on('active_node_changed', () => updateTokenMarks());
  Events.on('remote_nodes_changed', () => updateTokenMarks());
  for (const name of GLANCE_EVENTS) Events.on(name, followGlance);
  Events.on('local_node_offline', () => {
    if (State.currentTab !== SETTINGS_ROUTE) navigate(SETTINGS_ROUTE);
  });
  Events.on('local_node_status_changed', followLocalStatus);
  Events.on('mode_changed', followLocalStatus);
  Events.on('active_node_changed', () => updateAppNodeBadge());
  // A node test or a token saved changes the active node's status on the badge.
  Events.on('remote_nodes_changed', () => updateAppNodeBadge());
  Events.on('language_changed', () => {
    updateNavLabels();
    updateFrameNames();
    updateAppNodeBadge();
    updateTokenMarks();
    navigate(State.currentTab);
  });
  Events.on('theme_changed', () => navigate(State.currentTab));
}

export async function initApp() {
  followCoreRequests();
  await initI18n();
  // The markup carries Chinese labels; an English client shows its own from the start.
  if (State.language === 'en') updateNavLabels();
  updateFrameNames();
  setTheme(State.theme);
  setupNavigation();
  setupKeyboardShortcuts();
  setupPwaInstallPrompt();
  // Drawn before the start-up probe too, whose events come before the subscriptions below: the
  // frame shows "checking" while it waits.
  updateAppNodeBadge();
  updateTokenMarks();
  if (State.runtimeMode === 'local') await checkLocalNodeHealth();
  updateAppNodeBadge();

  let first = getHashTab() || State.currentTab || HOME_ROUTE;
  if (isLocalNodeOffline() && first !== SETTINGS_ROUTE) first = SETTINGS_ROUTE;
  navigate(first);

  on(window, 'hashchange', onHashChange);
  subscribeToCoreEvents();
  startNodeWatch();
  console.log('[Quenra GUI] Universal Client Initialized.');
}

// A failed start-up is rethrown as an uncaught error so that the page's load-error card shows it.
function startApp() {
  initApp().catch((err) => {
    setTimeout(() => { throw err; });
  });
}

if (document.readyState === 'loading') on(document, 'DOMContentLoaded', startApp);
else startApp();
