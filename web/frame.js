// The frame around the views, drawn from the client state: the sidebar's node badge, the lock
// marks of the navigation and the DID pill. Only the controller calls it, on the core's events.
import { State, getActiveRemoteNode, isLocalNodeOffline, isRecord, isTokenHeld } from './core.js';
import { el, qs, qsa, ACCENT } from './dom.js';
import { t, pickText } from './texts.js';

// Texts the frame chooses in code, [English, Chinese], named by purpose.
const FRAME_TEXT = {
  localOnline: ['Local Node: Online (8185)', '本地节点: 在线 (8185)'],
  localChecking: ['Local Node: Checking...', '本地节点: 检测中...'],
  localOffline: ['Local Node: Offline (Not Running)', '本地节点: 离线 (未启动)'],
  remoteOnline: ['Remote: {name} ({latency})', '远程网关: {name} ({latency})'],
  remoteNoToken: ['Remote: Auth Required', '远程网关: 待鉴权凭证'],
  remoteDown: ['Remote: Disconnected', '远程网关: 无法连接'],
  pillLocalOffline: ['Local: Offline (No Node)', '本地节点离线 (无可用身份)'],
  lockedTip: ['Locked: Local node is offline (Settings only)', '已锁定: 本地节点未运行 (仅开放系统设置)'],
};

const DEFAULT_DID = 'did:quenra:local:node0';
const DID_SHORTEN_OVER = 24;
const DID_HEAD_CHARS = 14;
const DID_TAIL_CHARS = 6;

function nodeBadgeState() {
  if (State.runtimeMode === 'local') {
    if (State.localNodeStatus === 'online') return { label: pickText(FRAME_TEXT.localOnline), color: ACCENT.green };
    if (State.localNodeStatus === 'checking') return { label: pickText(FRAME_TEXT.localChecking), color: ACCENT.amber };
    return { label: pickText(FRAME_TEXT.localOffline), color: ACCENT.red };
  }
  const node = getActiveRemoteNode();
  if (node.status === 'online') {
    return { label: pickText(FRAME_TEXT.remoteOnline, { name: node.name, latency: node.latency }), color: ACCENT.green };
  }
  if (node.status === 'unauthenticated') return { label: pickText(FRAME_TEXT.remoteNoToken), color: ACCENT.amber };
  return { label: pickText(FRAME_TEXT.remoteDown), color: ACCENT.red };
}

export function updateAppNodeBadge() {
  const label = document.getElementById('sidebar-node-label');
  if (label) {
    const badge = nodeBadgeState();
    label.textContent = badge.label;
    const dot = qs('#sidebar .status-dot');
    // The dot's fill and glow both follow this one colour.
    if (dot) dot.style.setProperty('--dot-color', badge.color);
  }
  updateNavLockState();
}

export function shortenDid(did) {
  const text = String(did);
  if (text.length <= DID_SHORTEN_OVER) return text;
  return `${text.slice(0, DID_HEAD_CHARS)}...${text.slice(-DID_TAIL_CHARS)}`;
}

function didPillState() {
  if (isLocalNodeOffline()) {
    return { text: pickText(FRAME_TEXT.pillLocalOffline), color: ACCENT.red, border: 'rgba(239, 68, 68, 0.4)' };
  }
  if (State.runtimeMode === 'local' && State.localNodeStatus === 'online') {
    const identity = isRecord(State.localNodeDetails) ? State.localNodeDetails.identity : '';
    const did = (typeof identity === 'string' && identity) || State.userDid || DEFAULT_DID;
    return { text: shortenDid(did), color: ACCENT.green, border: 'rgba(16, 185, 129, 0.4)' };
  }
  const node = getActiveRemoteNode();
  const did = State.userDid || `did:quenra:${node.name || node.id}`;
  return { text: shortenDid(did), color: ACCENT.cyan, border: 'var(--border-subtle)' };
}

// Every navigation item that names a route: the sidebar's, the bottom bar's and the bottom bar's
// menu of the routes it has no room for.
export const NAV_ITEM_SELECTOR = '.nav-item, .bottom-item, .bottom-more-item';

export function updateNavLockState() {
  const locked = isLocalNodeOffline();
  const tip = pickText(FRAME_TEXT.lockedTip);
  for (const item of qsa(NAV_ITEM_SELECTOR)) {
    if (item.dataset.tab === 'settings') continue;
    if (locked) {
      item.classList.add('nav-locked');
      item.setAttribute('title', tip);
    } else {
      item.classList.remove('nav-locked');
      item.removeAttribute('title');
    }
  }
  const pill = document.getElementById('user-did-pill');
  if (pill) {
    const look = didPillState();
    pill.textContent = look.text;
    pill.setAttribute('aria-label', `${t('app.a11y_copy_did')}: ${look.text}`);
    pill.style.color = look.color;
    pill.style.borderColor = look.border;
  }
}

// The sign-in marks: whether the page holds a token for the gateway, in the top bar (only while
// one is held) and in every console (always, saying how to give one), each with its way to forget.
const TOKEN_MARK_SELECTOR = '[data-token-mark]';

export function createTokenMark(id) {
  return el('p', { id, class: 'token-mark', 'data-token-mark': '' },
    el('span', { class: 'token-mark-text' }),
    el('button', { type: 'button', class: 'btn btn-secondary btn-sm token-forget' }));
}

export function drawTokenMark(mark) {
  const held = isTokenHeld();
  const inTopBar = mark.id === 'token-status';
  mark.hidden = inTopBar && !held;
  mark.classList.toggle('token-held', held);
  qs('.token-mark-text', mark).textContent = t(held ? 'common.token_held' : 'common.token_not_held');
  const forget = qs('.token-forget', mark);
  forget.textContent = t('common.token_forget');
  forget.hidden = !held;
}

export function updateTokenMarks() {
  for (const mark of qsa(TOKEN_MARK_SELECTOR)) drawTokenMark(mark);
}

// The document's theme attribute, which the style sheet's palettes key on.
export function applyTheme(theme) {
  document.documentElement.setAttribute('data-theme', theme);
}
