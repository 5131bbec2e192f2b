// The settings view's remote node panel: one box per node with its auth status, test, making it
// the active node, its token, and for the user's own nodes editing and removing; below, the form
// that adds a node and tests it at once. Handlers call the core's node actions and draw the view
// again (`rerender`).
import {
  State, getActiveRemoteNode, getRemoteNodes, setActiveRemoteNode, addRemoteNode, editRemoteNode, removeRemoteNode,
  setRemoteNodeToken, verifyRemoteNodeAuth, NO_LATENCY, errorMessage,
} from './core.js';
import { el, on, qsa, button, ACCENT } from './dom.js';
import { t, tWith, pickText } from './texts.js';
import { showToast } from './notices.js';
import { showConfirm } from './dialogs.js';
import { BUSY_LABEL, settingsField, storedGatewayUrlRefusal, whileBusy } from './settings-widgets.js';

// Texts this card chooses in code, [English, Chinese].
const REMOTE_NODE_TEXT = {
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
  // The form that adds a remote node
  newNodeTokenPlaceholder: ['e.g. 3f9c…e1 (the token issued by the node)', '例如 3f9c…e1（节点签发的访问凭证）'],
  tokenRequired: ['Auth Token is required for remote node', '使用远程节点必须配置鉴权凭证 (Auth Token)'],
  addedTesting: ['Custom remote node added, testing authentication...', '自定义远程节点已添加，正在测试鉴权...'],
  addedOk: ['New node authenticated and ready!', '新节点鉴权成功，随时可切换使用！'],
  addedFailed: ['Node added but auth failed: {error}', '节点已添加，但鉴权未通过: {error}'],
};
// Texts that are the same in both languages.
const REMOTE_NODE_TEXT_FIXED = {
  unverified: '未验证',
  newNodeNamePlaceholder: 'e.g. 自建私有网关 / Private Cloud Gateway',
  newNodeUrlPlaceholder: 'https://gateway.example.org',
};

function nodeStatusLook(node) {
  switch (node.status) {
    case 'online': return { color: ACCENT.green, text: `${t('settings.auth_valid')} (${node.latency || NO_LATENCY})` };
    case 'unauthenticated': return { color: ACCENT.amber, text: t('settings.auth_required') };
    case 'auth_failed': return { color: ACCENT.red, text: t('settings.auth_invalid') };
    case 'offline': return { color: ACCENT.dim, text: t('app.status_offline') };
    default: return { color: ACCENT.dim, text: REMOTE_NODE_TEXT_FIXED.unverified };
  }
}

async function testNode(id, target, rerender) {
  const label = `⚡ ${t('settings.test_auth')}`;
  const result = await whileBusy(target, BUSY_LABEL, label, () => verifyRemoteNodeAuth(id).catch((err) => ({ ok: false, error: errorMessage(err) })));
  if (result.ok) showToast(pickText(REMOTE_NODE_TEXT.testOk, { latency: result.latency }), 'success');
  else showToast(pickText(REMOTE_NODE_TEXT.testFailed, { error: result.error }), 'error');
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
  showToast(pickText(REMOTE_NODE_TEXT.tokenSaved), 'success');
  rerender();
}

async function deleteNode(id, rerender) {
  const sure = await showConfirm(pickText(REMOTE_NODE_TEXT.deleteTitle),
    pickText(REMOTE_NODE_TEXT.deleteQuestion));
  if (!sure) return;
  try {
    removeRemoteNode(id);
  } catch (err) {
    showToast(errorMessage(err), 'error');
    return;
  }
  showToast(pickText(REMOTE_NODE_TEXT.deleted), 'success');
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
  showToast(pickText(REMOTE_NODE_TEXT.edited), 'success');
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
    el('div', { class: 'settings-three-fields' }, settingsField(t('settings.node_name'), name), settingsField(t('settings.node_url'), url)),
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
      showToast(pickText(REMOTE_NODE_TEXT.activeUpdated), 'success');
      rerender();
    });
    controls.push(activate);
  }
  if (!node.isDefault) {
    const edit = button({
      class: 'btn btn-secondary btn-sm edit-node-btn', 'data-id': node.id, title: pickText(REMOTE_NODE_TEXT.editNode),
      'aria-label': pickText(REMOTE_NODE_TEXT.editNodeLabel, named),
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
        node.isDefault ? el('span', { class: 'badge node-default-badge', style: { color: ACCENT.purple, borderColor: ACCENT.purple } }, pickText(REMOTE_NODE_TEXT.defaultBadge)) : null),
      el('div', { class: 'node-url settings-mono' }, node.url ?? '')),
    el('div', { class: 'node-controls' }, controls)),
  editingNodeId === node.id ? nodeEditForm(node, rerender) : null,
  el('div', { class: 'node-token-row' }, el('span', { class: 'settings-label' }, `${t('settings.auth_token')}:`), token, save));
}

// A node URL's checks in order, for adding and editing; the refusal text, or null.
function nodeUrlRefusal(url) {
  if (!url) return pickText(REMOTE_NODE_TEXT.urlRequired);
  if (!url.startsWith('http://') && !url.startsWith('https://')) {
    return pickText(REMOTE_NODE_TEXT.urlScheme);
  }
  return storedGatewayUrlRefusal(url);
}

// The add form's checks in order; answers the refusal text, or null when the node may be added.
function newNodeRefusal(url, token) {
  const refusal = nodeUrlRefusal(url);
  if (refusal) return refusal;
  if (!token) return pickText(REMOTE_NODE_TEXT.tokenRequired);
  return null;
}

function addNodeForm(rerender) {
  const name = el('input', { id: 'new-node-name', class: 'input-text', type: 'text', placeholder: REMOTE_NODE_TEXT_FIXED.newNodeNamePlaceholder });
  const url = el('input', { id: 'new-node-url', class: 'input-text settings-mono', type: 'text', spellcheck: 'false', placeholder: REMOTE_NODE_TEXT_FIXED.newNodeUrlPlaceholder });
  const token = el('input', { id: 'new-node-token', class: 'input-text', type: 'password', autocomplete: 'off', placeholder: pickText(REMOTE_NODE_TEXT.newNodeTokenPlaceholder) });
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
    showToast(pickText(REMOTE_NODE_TEXT.addedTesting), 'info');
    const result = await verifyRemoteNodeAuth(node.id).catch((err) => ({ ok: false, error: errorMessage(err) }));
    if (result.ok) showToast(pickText(REMOTE_NODE_TEXT.addedOk), 'success');
    else showToast(pickText(REMOTE_NODE_TEXT.addedFailed, { error: result.error }), 'error');
    rerender();
  });

  return el('div', { class: 'node-add-form' },
    el('h4', { class: 'settings-subheading' }, `+ ${t('settings.add_node')}`),
    el('div', { class: 'settings-three-fields' },
      settingsField(t('settings.node_name'), name),
      settingsField(t('settings.node_url'), url),
      settingsField(t('settings.auth_token'), token)),
    el('div', { class: 'settings-actions' }, add));
}

export function remoteNodeCard(container, rerender) {
  const nodes = State.remoteNodes || getRemoteNodes();
  const activeId = getActiveRemoteNode().id;
  return el('div', { id: 'settings-remote-card', class: 'card' },
    el('h3', { class: 'card-title' },
      el('span', {}, t('settings.remote_nodes_title')),
      el('small', { class: 'settings-aside', style: { color: ACCENT.purple } }, pickText(REMOTE_NODE_TEXT.remoteAside))),
    el('p', { class: 'card-desc settings-desc' }, t('settings.remote_nodes_desc')),
    el('div', { class: 'node-list' }, nodes.map((node) => nodeBox(node, activeId, container, rerender))),
    el('hr', { class: 'settings-separator' }),
    addNodeForm(rerender));
}
