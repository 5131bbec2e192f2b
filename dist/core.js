// Quenra client core: state and storage, node registry, event bus, language and theme,
// dialogs and notices, gateway health and gating, the gateway API client and the tool console.
// Loaded as an ES module on its own, and joined into app.js by tools/bundle.mjs.

// ---------------------------------------------------------------------------
// Deployment settings and named constants
// ---------------------------------------------------------------------------

export const OFFICIAL_APP_HOST = 'app.quenra.network';
export const OFFICIAL_NODE_HOST = 'node.quenra.network';
export const OFFICIAL_MCP_HOST = 'mcp.quenra.network';
export const OFFICIAL_APP_URL = `https://${OFFICIAL_APP_HOST}`;
export const OFFICIAL_NODE_URL = `https://${OFFICIAL_NODE_HOST}`;
export const OFFICIAL_MCP_URL = `https://${OFFICIAL_MCP_HOST}`;

export const LOCAL_GATEWAY_URL = 'http://127.0.0.1:8185';
export const GATEWAY_STATUS_PATH = '/api/gateway/status';
export const GATEWAY_TOOLS_PATH = '/api/gateway/tools';
export const LOCAL_PROBE_TIMEOUT_MS = 2500;
export const REMOTE_VERIFY_TIMEOUT_MS = 4000;

export const STORAGE_KEYS = {
  lang: 'quenra_lang',
  theme: 'quenra_theme',
  mode: 'quenra_mode',
  gateway: 'quenra_gateway',
  activeNodeId: 'quenra_active_node_id',
  remoteNodes: 'quenra_remote_nodes',
  authToken: 'quenra_auth_token',
  did: 'quenra_did',
};

export const DEFAULT_NODE_ID = 'node-official-tokyo';
export const DEFAULT_NODE_NAME = 'Quenra Mainnet Gateway (Tokyo)';
export const DEFAULT_DID = 'did:quenra:local:node0';
const NODE_ID_RANDOM_CHARS = 5;
const BASE36 = 36;
export const NO_LATENCY = '--';

const DID_SHORTEN_OVER = 24;
const DID_HEAD_CHARS = 14;
const DID_TAIL_CHARS = 6;

export const TOAST_VISIBLE_MS = 3500;
export const TOAST_FADE_MS = 250;
const TOAST_ICONS = { success: '✓', error: '✕', info: 'ℹ', warning: 'ℹ' };

export const LANGUAGES = ['zh', 'en'];
export const THEMES = ['dark', 'light', 'contrast'];
export const I18N_SECTIONS = ['app', 'nav', 'common', 'home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];

// ---------------------------------------------------------------------------
// DOM helpers
// ---------------------------------------------------------------------------

export function qs(selector, root = document) {
  return root.querySelector(selector);
}

export function qsa(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

export function on(target, type, handler, options) {
  if (target) target.addEventListener(type, handler, options);
  return handler;
}

// Builds an element; children that are not nodes are inserted as text, never as markup.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'style' && typeof value === 'object') Object.assign(node.style, value);
    else if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

export function isEnglish() {
  return State.language === 'en';
}

// The English text when the client language is English, the Chinese one otherwise.
export function pick(en, zh) {
  return isEnglish() ? en : zh;
}

// ---------------------------------------------------------------------------
// Stored settings
// ---------------------------------------------------------------------------

export function getStorage(key, fallback = '') {
  if (key === STORAGE_KEYS.authToken) return '';
  try {
    const value = window.localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

export function setStorage(key, value) {
  if (key === STORAGE_KEYS.authToken) {
    State.authToken = value;
    return;
  }
  try {
    window.localStorage.setItem(key, value);
  } catch (err) {
    console.warn(`Failed to set storage for ${key}:`, err);
  }
}

export function getInitialLang() {
  let lang = getStorage(STORAGE_KEYS.lang, '');
  if (!lang) lang = (typeof navigator !== 'undefined' && navigator.language) || '';
  if (!lang) lang = 'zh';
  return lang.toLowerCase().startsWith('en') ? 'en' : 'zh';
}

// Tokens stored by earlier clients are removed before anything reads the store.
function migrateStoredTokens() {
  try {
    window.localStorage.removeItem(STORAGE_KEYS.authToken);
    const text = window.localStorage.getItem(STORAGE_KEYS.remoteNodes) ?? '[]';
    const nodes = JSON.parse(text);
    if (!Array.isArray(nodes)) return;
    const cleaned = nodes.map((node) => {
      if (node === null || typeof node !== 'object') return node;
      const { authToken, ...rest } = node;
      return rest;
    });
    window.localStorage.setItem(STORAGE_KEYS.remoteNodes, JSON.stringify(cleaned));
  } catch {
    // Store unusable or list unreadable: what was done so far stands.
  }
}

// ---------------------------------------------------------------------------
// Node registry
// ---------------------------------------------------------------------------

// Node id -> token, in page memory only.
export const nodeSecrets = {};

migrateStoredTokens();

function defaultNodeUrl() {
  const host = window.location.hostname;
  if (host === OFFICIAL_APP_HOST || host === OFFICIAL_NODE_HOST) return window.location.origin;
  return OFFICIAL_APP_URL;
}

export const DEFAULT_REMOTE_NODES = [{
  id: DEFAULT_NODE_ID,
  name: DEFAULT_NODE_NAME,
  url: defaultNodeUrl(),
  authToken: '',
  isDefault: true,
  status: 'unverified',
  latency: NO_LATENCY,
  verifiedAt: null,
}];

function defaultNodeList() {
  return DEFAULT_REMOTE_NODES.map((node) => ({ ...node }));
}

function storedNodeForm(node) {
  const { authToken, ...rest } = node;
  return rest;
}

export function getRemoteNodes() {
  try {
    const stored = JSON.parse(getStorage(STORAGE_KEYS.remoteNodes, ''));
    if (Array.isArray(stored) && stored.length > 0) {
      return stored.map((record) => ({
        ...record,
        authToken: nodeSecrets[record?.id] || '',
        status: 'unverified',
      }));
    }
  } catch {
    // Absent, unreadable or broken: the default list serves.
  }
  return defaultNodeList();
}

export function saveRemoteNodes(nodes) {
  for (const node of nodes) nodeSecrets[node.id] = node.authToken || '';
  setStorage(STORAGE_KEYS.remoteNodes, JSON.stringify(nodes.map(storedNodeForm)));
  State.remoteNodes = nodes;
  Events.emit('remote_nodes_changed', nodes);
}

function liveNodeList() {
  return State.remoteNodes || getRemoteNodes();
}

export function getActiveRemoteNode() {
  const nodes = liveNodeList();
  const id = State.activeRemoteNodeId || getStorage(STORAGE_KEYS.activeNodeId, DEFAULT_NODE_ID);
  return nodes.find((node) => node.id === id) || nodes[0] || defaultNodeList()[0];
}

export function setActiveRemoteNode(id) {
  const node = liveNodeList().find((candidate) => candidate.id === id);
  if (!node) return false;
  State.activeRemoteNodeId = node.id;
  State.gatewayUrl = node.url;
  setStorage(STORAGE_KEYS.activeNodeId, node.id);
  setStorage(STORAGE_KEYS.gateway, node.url);
  setStorage(STORAGE_KEYS.authToken, node.authToken || '');
  Events.emit('active_node_changed', node);
  updateAppNodeBadge();
  return true;
}

function randomBase36(count) {
  const bytes = new Uint8Array(count);
  crypto.getRandomValues(bytes);
  // 252 = 7 * 36: values at or above it are redrawn so every character is equally likely.
  return Array.from(bytes, (byte) => {
    let value = byte;
    while (value >= 252) value = crypto.getRandomValues(new Uint8Array(1))[0];
    return (value % BASE36).toString(BASE36);
  }).join('');
}

function newNodeId() {
  return `node-${Date.now().toString(BASE36)}-${randomBase36(NODE_ID_RANDOM_CHARS)}`;
}

export function addRemoteNode({ name, url, authToken } = {}) {
  const cleanUrl = String(url ?? '').trim().replace(/\/+$/, '');
  const cleanName = String(name ?? '').trim() || cleanUrl;
  const token = String(authToken ?? '').trim();
  const node = {
    id: newNodeId(),
    name: cleanName,
    url: cleanUrl,
    authToken: token,
    isDefault: false,
    status: token ? 'unverified' : 'unauthenticated',
    latency: NO_LATENCY,
    verifiedAt: null,
  };
  const nodes = getRemoteNodes();
  nodes.push(node);
  saveRemoteNodes(nodes);
  return node;
}

export function removeRemoteNode(id) {
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) return false;
  if (node.isDefault) throw new Error('Default system node cannot be deleted');
  const wasActive = getActiveRemoteNode().id === id;
  const remaining = nodes.filter((candidate) => candidate !== node);
  saveRemoteNodes(remaining);
  if (wasActive && remaining.length > 0) setActiveRemoteNode(remaining[0].id);
  return true;
}

// ---------------------------------------------------------------------------
// Client state
// ---------------------------------------------------------------------------

function initialRuntimeMode() {
  const fallback = window.location.protocol === 'https:' ? 'remote' : 'local';
  return getStorage(STORAGE_KEYS.mode, fallback);
}

// An empty stored gateway would make every remote request relative to the page's own origin,
// token headers included, so it counts as absent.
function initialGatewayUrl() {
  return getStorage(STORAGE_KEYS.gateway, '') || OFFICIAL_NODE_URL;
}

function initialComponents() {
  return {
    vitrel: { name: 'Vitrel Blockchain', port: 8545, status: 'unverified' },
    brakka: { name: 'Brakka Mesh Cluster', port: 8186, status: 'unverified' },
    holm: { name: 'Holm & Pakko Storage', port: 8184, status: 'unverified' },
    pellam: { name: 'Pellam Bridge', port: 8181, status: 'unverified' },
    tresk: { name: 'Tresk Onion Gateway', port: 9050, status: 'unverified' },
  };
}

export const State = {
  currentTab: 'home',
  language: getInitialLang(),
  theme: getStorage(STORAGE_KEYS.theme, 'dark'),
  runtimeMode: initialRuntimeMode(),
  gatewayUrl: initialGatewayUrl(),
  localGatewayUrl: LOCAL_GATEWAY_URL,
  localNodeStatus: 'checking',
  localNodeDetails: null,
  remoteNodes: getRemoteNodes(),
  activeRemoteNodeId: getStorage(STORAGE_KEYS.activeNodeId, DEFAULT_NODE_ID),
  authToken: '',
  userDid: getStorage(STORAGE_KEYS.did, ''),
  components: initialComponents(),
  i18nData: {},
  events: {},
};

// ---------------------------------------------------------------------------
// Event bus
// ---------------------------------------------------------------------------

export const Events = {
  on(name, callback) {
    if (!Object.hasOwn(State.events, name)) State.events[name] = [];
    State.events[name].push(callback);
  },
  emit(name, data) {
    if (!Object.hasOwn(State.events, name)) return;
    for (const callback of State.events[name]) callback(data);
  },
};

// ---------------------------------------------------------------------------
// Language packs, language and theme
// ---------------------------------------------------------------------------

export const BUILTIN_I18N = {
  zh: {
    app: {
      title: 'Quenra 统一图形客户端',
      subtitle: '去中心化原生操作系统与应用生态控制中心',
      version: 'v1.0.0 (Core Native)',
      status_online: '在线',
      status_offline: '离线',
      status_connecting: '连接中...',
      mode_local: '本地节点',
      mode_remote: '远程网关',
      mode_hybrid: '混合模式',
      switch_lang: '切换语言',
      theme_dark: '赛博深黑',
      theme_light: '清爽明亮',
      theme_contrast: '高对比度',
      a11y_switch_theme: '切换主题',
      a11y_copy_did: '复制当前 DID',
      a11y_install: '安装应用',
      a11y_main_nav: '主导航',
      a11y_bottom_nav: '底部导航',
      a11y_node_status: '节点状态',
      a11y_notices: '通知',
      a11y_tool_picker: '工具',
      a11y_storage_app: '存储应用',
      a11y_file_picker: '选择文件',
      a11y_local_url: '本地网关地址',
      a11y_node_token: '{name} 的鉴权凭证',
      a11y_test_node: '测试鉴权：{name}',
      a11y_activate_node: '设为活跃：{name}',
      a11y_save_token: '保存 {name} 的鉴权凭证',
      a11y_delete_node: '删除节点：{name}',
      a11y_component_toggle: '{action}：{name}',
      a11y_chat_layout: '界面布局',
      a11y_switch_language: '切换语言 (中/EN)',
    },
    nav: {
      home: '首页总览',
      chat: '加密通讯',
      forum: '社区论坛',
      files: '安全存储',
      apps: '应用中心',
      network: '网络节点',
      identity: '身份与贡献',
      devtools: '开发工具',
      settings: '系统设置',
    },
    common: {
      confirm: '确认',
      cancel: '取消',
      delete: '删除',
      save: '保存',
      edit: '编辑',
      copy: '复制',
      copied: '已复制到剪贴板',
      refresh: '刷新',
      search: '搜索...',
      loading: '加载中...',
      success: '成功',
      error: '错误',
      details: '详情',
      actions: '操作',
      status: '状态',
      name: '名称',
      version: '版本',
      size: '大小',
      date: '日期',
      upload: '上传',
      download: '下载',
      view_raw: '查看原始数据',
      advanced: '高级',
      close: '关闭',
      console_form_title: '参数表单',
      console_form_not_object: '此工具的输入结构顶层不是对象，无法生成表单；请直接编辑参数 JSON。',
      console_form_unsupported: '此工具的输入结构使用了 {keyword}，无法生成表单；请直接编辑参数 JSON。',
      console_form_no_properties: '此工具的输入结构未列出属性，无法生成表单；请直接编辑参数 JSON。',
      console_form_no_fields: '无参数',
      console_form_json_invalid: '参数 JSON 无效，表单保持不变。',
      console_form_json_not_object: '参数 JSON 不是对象，表单保持不变。',
      console_form_has_errors: '参数表单中有无效的值，未执行调用',
      console_field_required: '必填',
      console_field_number: '请输入数字',
      console_field_integer: '请输入整数',
      console_field_type: '类型应为 {type}',
      console_field_enum: '不是可选的值',
      console_field_bound: '取值须 {bound}',
      console_field_min_length: '至少 {limit} 个字符',
      console_field_max_length: '最多 {limit} 个字符',
      console_field_pattern: '不符合格式 {pattern}',
      console_field_not_json: '不是有效的 JSON',
      console_field_unset: '（未设置）',
      console_hint_json: 'JSON 值',
      console_hint_json_array: 'JSON 数组',
      console_hint_integer: '整数',
      console_hint_range: '范围 {bounds}',
      console_hint_format: '格式 {format}',
      console_hint_pattern: '须匹配 {pattern}',
      console_history_title: '本页会话的调用',
      console_history_empty: '本页会话尚无调用。',
      console_history_ok: '成功',
      console_history_failed: '失败：{message}',
      console_history_show: '显示结果',
      console_history_reuse: '填回表单',
      console_history_tool_missing: '该工具不在当前列表中，请先连接并刷新工具；参数已填入。',
    },
    home: {
      welcome: '欢迎使用 Quenra 统一图形客户端',
      welcome_sub: '实时掌握节点状态、网关工具与本地服务',
      quick_actions: '快捷操作',
      system_health: '系统健康',
      gateway_telemetry: '网关遥测',
      recent_activity: '最近活动',
      act_chat: '发起加密通讯',
      act_files: '管理安全存储',
      act_forum: '浏览社区论坛',
      act_apps: '浏览应用中心',
      act_network: '查看网络节点',
      local_offline_alert: '⚠️ 未检测到本地真实节点: 当前处于本地模式，但 http://127.0.0.1:8185 未响应。使用本地节点需要用户本地真实有节点运行。',
      remote_unauth_alert: '🔒 远程节点需要身份鉴权: 当前活跃远程节点尚未配置有效的 Auth Token 凭证。',
      switch_remote: '切换至远程网关',
      config_auth: '配置鉴权凭证',
      probe_local: '探测本地节点',
    },
    chat: {
      title: 'Pellam 端到端加密通讯',
      dual_ui: '界面风格切换',
      ui_minimalist: '现代简约版',
      ui_classic: '经典丰富版',
      ui_switch_tip: '可随时在两种界面风格之间切换',
      contacts: '联系人',
      new_conversation: '新建加密对话',
      enter_recipient: '输入对方 DID 或公钥地址',
      send: '发送',
      input_placeholder: '输入加密消息...',
      attach_file: '附加文件',
      encryption_badge: '端到端加密',
      empty_messages: '暂无消息，发送第一条加密消息吧',
    },
    forum: {
      title: 'Vitrel 去中心化社区论坛',
      new_post: '发布新帖',
      post_title: '帖子标题',
      post_category: '分类',
      post_content: '帖子内容',
      sign_and_publish: '签名并发布',
      cat_governance: '治理',
      cat_technical: '技术',
      cat_apps: '应用',
      cat_general: '综合',
      signature_verified: '签名已验证',
      replies: '回复',
    },
    files: {
      title: 'Holm & KeldFS 安全存储保险库',
      vault_type: '保险库类型',
      vault_holm: 'Holm 对象存储',
      vault_keldfs: 'KeldFS 分块存储',
      upload_file: '上传文件',
      create_folder: '新建文件夹',
      stealth_mode: '隐身模式',
      drop_tip: '拖放文件到此处上传',
      download: '下载',
      delete_confirm: '确定要删除该文件吗？',
      transfer_drop_hint: '拖放一个文件到此处上传',
      transfer_drop_one: '一次只能拖放一个文件',
      transfer_cancel_upload: '取消上传',
      transfer_cancel_download: '取消下载',
      transfer_cancel_staging: '取消原生包上传',
      transfer_progress: '传输进度',
      transfer_speed: '速度',
      transfer_time_left: '剩余时间',
      transfer_done: '传输完成',
      transfer_failed: '传输未完成',
      transfer_upload_cancelled: '上传已取消；网关在租期内保留未完成的部分。',
      transfer_download_cancelled: '下载已取消；未保存任何内容。',
      transfer_staging_cancelled: '原生包上传已取消；未生成引用包，也未暂存。',
      transfer_notice_upload_done: '上传完成',
      transfer_notice_download_done: '已验证并下载',
      transfer_notice_staging_done: '原生包已暂存',
      transfer_notice_upload_failed: '上传失败',
      transfer_notice_download_failed: '下载失败',
      transfer_notice_staging_failed: '原生包暂存失败',
      transfer_notice_see_window: '请在 Quenra 客户端窗口中查看结果。',
    },
    apps: {
      title: 'Pakko 去中心化应用中心',
      subtitle: '签名原生软件包的安装、更新与回滚',
      install_pkg: '安装软件包',
      installed_tab: '已安装',
      market_tab: '应用市场',
      rollback: '回滚',
      uninstall: '卸载',
      update: '更新',
      publisher: '发布者',
      digest: '摘要',
      dependencies: '依赖',
      dep_check_ok: '依赖检查通过',
      install_confirm: '确定要安装该软件包吗？',
      uninstall_confirm: '确定要卸载该软件包吗？',
    },
    network: {
      title: 'Brakka & Tresk 网络节点网格',
      subtitle: '网格隧道与洋葱网关的实时状态',
      profiles_title: '网络配置',
      virtual_broker: '虚拟中继',
      bkp1_import: '导入 BKP1 配置',
      tresk_title: 'Tresk 洋葱网关',
      hops: '跳数',
      ping_test: '延迟测试',
      privacy_masked: '隐私已遮蔽',
      node_topology: '节点拓扑',
      local_node: '本地节点',
      remote_nodes: '远程节点',
      manage_nodes: '管理节点',
    },
    identity: {
      title: '身份管理与贡献证明 (PoUW)',
      did: '去中心化身份 (DID)',
      qns_domain: 'QNS 域名',
      pouw_status: 'PoUW 贡献状态',
      engine_reward: '引擎奖励',
      apply_weight: '申请权重',
      export_keys: '导出密钥',
      switch_account: '切换账户',
    },
    devtools: {
      title: '原生组件全功能开发工具箱',
      subtitle: '区块链、虚拟机与 MCP 工具的调试工作台',
      tab_vitrel: 'Vitrel 链',
      tab_ulvar: 'Ulvar 运行时',
      tab_mirex: 'Mirex 计算',
      tab_kr9: 'KR9 虚拟机',
      tab_mcp: 'MCP 目录',
      vitrel_query: '查询链上数据',
      ulvar_run: '运行脚本',
      mirex_calc: '开始计算',
      kr9_asm: '汇编',
      kr9_run: '运行',
      kr9_step: '单步',
      kr9_reset: '重置',
    },
    settings: {
      title: '系统与组件生命周期设置',
      runtime_mode: '客户端运行模式配置',
      local_gateway_url: '本地网关地址',
      components_lifecycle: '按需组件启动管理 (On-demand Launcher)',
      comp_vitrel: 'Vitrel 区块链',
      comp_brakka: 'Brakka 网格集群',
      comp_holm: 'Holm & Pakko 存储',
      comp_pellam: 'Pellam 桥接服务',
      comp_tresk: 'Tresk 洋葱网关',
      accessibility: '无障碍与键盘导航',
      keyboard_shortcuts: '快捷键说明: [1-9] 切换模块，[Esc] 关闭弹窗，[Ctrl+K] 全局搜索',
      local_node_title: '本地节点连接与真实状态',
      local_node_desc: '使用本地节点需要用户本地真实有节点运行。若本地未启动，客户端将无法进行写操作与本地 RPC 交互。',
      local_node_probe: '探测本地节点',
      local_node_online: '本地真实节点在线',
      local_node_offline: '未检测到本地真实节点',
      local_node_checking: '检测本地节点中...',
      local_node_help: '本地启动指引: 请在终端执行 systemctl start quenra-gateway 或运行 ./tools/control_center.sh',
      remote_nodes_title: '远程节点网关与鉴权管理',
      remote_nodes_desc: '使用远程节点需要身份鉴权 (Auth Token)。您可以自定义添加新的远程节点并测试连接与鉴权有效性。',
      add_node: '添加新远程节点',
      node_name: '节点名称',
      node_url: '节点地址 (URL)',
      auth_token: '鉴权凭证 (Auth Token)',
      auth_token_tip: '用于 Bearer / X-Quenra-Auth 远程身份验证',
      test_auth: '测试鉴权',
      set_active: '设为活跃',
      active_badge: '当前活跃',
      auth_valid: '鉴权通过',
      auth_invalid: '鉴权失败',
      auth_required: '待鉴权',
      delete_node: '删除节点',
      cannot_delete_default: '默认系统节点不可删除',
      add_node_btn: '添加并测试该节点',
    },
  },
  en: {
    app: {
      title: 'Quenra Unified Graphical Client',
      subtitle: 'Decentralized Native OS & Application Ecosystem Console',
      version: 'v1.0.0 (Core Native)',
      status_online: 'Online',
      status_offline: 'Offline',
      status_connecting: 'Connecting...',
      mode_local: 'Local Node',
      mode_remote: 'Remote Gateway',
      mode_hybrid: 'Hybrid Mode',
      switch_lang: 'Switch Language',
      theme_dark: 'Cyber Dark',
      theme_light: 'Clean Light',
      theme_contrast: 'High Contrast',
      a11y_switch_theme: 'Switch theme',
      a11y_copy_did: 'Copy current DID',
      a11y_install: 'Install app',
      a11y_main_nav: 'Main navigation',
      a11y_bottom_nav: 'Bottom navigation',
      a11y_node_status: 'Node status',
      a11y_notices: 'Notifications',
      a11y_tool_picker: 'Tool',
      a11y_storage_app: 'Storage app',
      a11y_file_picker: 'Choose file',
      a11y_local_url: 'Local gateway URL',
      a11y_node_token: 'Auth token of {name}',
      a11y_test_node: 'Test Auth: {name}',
      a11y_activate_node: 'Set Active: {name}',
      a11y_save_token: 'Save auth token of {name}',
      a11y_delete_node: 'Delete Node: {name}',
      a11y_component_toggle: '{action}: {name}',
      a11y_chat_layout: 'Layout',
      a11y_switch_language: 'Switch language (中/EN)',
    },
    nav: {
      home: 'Home',
      chat: 'Pellam',
      forum: 'Forum',
      files: 'Files & Vault',
      apps: 'App Store',
      network: 'Network Nodes',
      identity: 'Identity & PoUW',
      devtools: 'Dev Tools',
      settings: 'Settings',
    },
    common: {
      confirm: 'Confirm',
      cancel: 'Cancel',
      delete: 'Delete',
      save: 'Save',
      edit: 'Edit',
      copy: 'Copy',
      copied: 'Copied to clipboard',
      refresh: 'Refresh',
      search: 'Search...',
      loading: 'Loading...',
      success: 'Success',
      error: 'Error',
      details: 'Details',
      actions: 'Actions',
      status: 'Status',
      name: 'Name',
      version: 'Version',
      size: 'Size',
      date: 'Date',
      upload: 'Upload',
      download: 'Download',
      view_raw: 'View Raw',
      advanced: 'Advanced',
      close: 'Close',
      console_form_title: 'Arguments form',
      console_form_not_object: "No form: the tool's input schema is not an object at the top; edit the arguments JSON.",
      console_form_unsupported: "No form: the tool's input schema uses {keyword}; edit the arguments JSON.",
      console_form_no_properties: "No form: the tool's input schema lists no properties; edit the arguments JSON.",
      console_form_no_fields: 'No fields',
      console_form_json_invalid: 'The arguments JSON is not valid; the form is left as it was.',
      console_form_json_not_object: 'The arguments JSON is not an object; the form is left as it was.',
      console_form_has_errors: 'The arguments form has invalid values; nothing was called',
      console_field_required: 'Required',
      console_field_number: 'Enter a number',
      console_field_integer: 'Enter a whole number',
      console_field_type: 'Must be of type {type}',
      console_field_enum: 'Not one of the allowed values',
      console_field_bound: 'Must be {bound}',
      console_field_min_length: 'At least {limit} characters',
      console_field_max_length: 'At most {limit} characters',
      console_field_pattern: 'Does not match {pattern}',
      console_field_not_json: 'Not valid JSON',
      console_field_unset: '(not set)',
      console_hint_json: 'JSON value',
      console_hint_json_array: 'JSON array',
      console_hint_integer: 'Whole number',
      console_hint_range: 'Range {bounds}',
      console_hint_format: 'Format {format}',
      console_hint_pattern: 'Must match {pattern}',
      console_history_title: 'Calls of this session',
      console_history_empty: 'No calls yet in this session.',
      console_history_ok: 'OK',
      console_history_failed: 'Failed: {message}',
      console_history_show: 'Show result',
      console_history_reuse: 'Use again',
      console_history_tool_missing: 'That tool is not in the current list: load the tools first. Its arguments are filled in.',
    },
    home: {
      welcome: 'Welcome to Quenra Unified Graphical Client',
      welcome_sub: 'Watch your node, gateway tools and local services in real time',
      quick_actions: 'Quick Actions',
      system_health: 'System Health',
      gateway_telemetry: 'Gateway Telemetry',
      recent_activity: 'Recent Activity',
      act_chat: 'Start Secure Chat',
      act_files: 'Manage Storage Vault',
      act_forum: 'Browse Forum',
      act_apps: 'Browse App Store',
      act_network: 'View Network Nodes',
      local_offline_alert: '⚠️ No local real node detected: Currently in local mode, but http://127.0.0.1:8185 is not responding. Local mode requires an actual running Quenra node.',
      remote_unauth_alert: '🔒 Remote node requires authentication: Active remote node does not have a valid Auth Token configured.',
      switch_remote: 'Switch to Remote Gateway',
      config_auth: 'Configure Auth Token',
      probe_local: 'Probe Local Node',
    },
    chat: {
      title: 'Pellam End-to-End Encrypted Messenger',
      dual_ui: 'UI Switcher',
      ui_minimalist: 'Modern Minimalist',
      ui_classic: 'Classic Rich',
      ui_switch_tip: 'Switch between the two layouts at any time',
      contacts: 'Contacts',
      new_conversation: 'New Secure Chat',
      enter_recipient: 'Enter recipient DID or public key',
      send: 'Send',
      input_placeholder: 'Type encrypted message...',
      attach_file: 'Attach File',
      encryption_badge: 'End-to-End Encrypted',
      empty_messages: 'No messages yet. Send the first encrypted message.',
    },
    forum: {
      title: 'Vitrel Decentralized Community Forum',
      new_post: 'New Post',
      post_title: 'Post Title',
      post_category: 'Category',
      post_content: 'Post Content',
      sign_and_publish: 'Sign & Publish',
      cat_governance: 'Governance',
      cat_technical: 'Technical',
      cat_apps: 'Apps',
      cat_general: 'General',
      signature_verified: 'Signature Verified',
      replies: 'Replies',
    },
    files: {
      title: 'Holm & KeldFS Secure Storage Vault',
      vault_type: 'Vault Type',
      vault_holm: 'Holm Object Store',
      vault_keldfs: 'KeldFS Chunked Store',
      upload_file: 'Upload File',
      create_folder: 'New Folder',
      stealth_mode: 'Stealth Mode',
      drop_tip: 'Drop files here to upload',
      download: 'Download',
      delete_confirm: 'Delete this file?',
      transfer_drop_hint: 'Drop a file here to upload',
      transfer_drop_one: 'Drop one file at a time',
      transfer_cancel_upload: 'Cancel upload',
      transfer_cancel_download: 'Cancel download',
      transfer_cancel_staging: 'Cancel package upload',
      transfer_progress: 'Transfer progress',
      transfer_speed: 'Speed',
      transfer_time_left: 'Time left',
      transfer_done: 'Transfer complete',
      transfer_failed: 'Transfer did not complete',
      transfer_upload_cancelled: 'Upload cancelled; the gateway keeps the unfinished part until its lease ends.',
      transfer_download_cancelled: 'Download cancelled; nothing was saved.',
      transfer_staging_cancelled: 'Package upload cancelled; nothing was built or staged.',
      transfer_notice_upload_done: 'Upload finished',
      transfer_notice_download_done: 'Download verified and saved',
      transfer_notice_staging_done: 'Native package staged',
      transfer_notice_upload_failed: 'Upload failed',
      transfer_notice_download_failed: 'Download failed',
      transfer_notice_staging_failed: 'Native package staging failed',
      transfer_notice_see_window: 'See the Quenra client window for the result.',
    },
    apps: {
      title: 'Pakko Decentralized App Center',
      subtitle: 'Install, update and roll back signed native packages',
      install_pkg: 'Install Package',
      installed_tab: 'Installed',
      market_tab: 'Marketplace',
      rollback: 'Roll Back',
      uninstall: 'Uninstall',
      update: 'Update',
      publisher: 'Publisher',
      digest: 'Digest',
      dependencies: 'Dependencies',
      dep_check_ok: 'Dependency check passed',
      install_confirm: 'Install this package?',
      uninstall_confirm: 'Uninstall this package?',
    },
    network: {
      title: 'Brakka & Tresk Network Mesh',
      subtitle: 'Live state of the mesh tunnels and the onion gateway',
      profiles_title: 'Network Profiles',
      virtual_broker: 'Virtual Broker',
      bkp1_import: 'Import BKP1 Profile',
      tresk_title: 'Tresk Onion Gateway',
      hops: 'Hops',
      ping_test: 'Ping Test',
      privacy_masked: 'Privacy Masked',
      node_topology: 'Node Topology',
      local_node: 'Local Node',
      remote_nodes: 'Remote Nodes',
      manage_nodes: 'Manage Nodes',
    },
    identity: {
      title: 'Identity & Proof of Useful Work (PoUW)',
      did: 'Decentralized Identity (DID)',
      qns_domain: 'QNS Domain',
      pouw_status: 'PoUW Contribution Status',
      engine_reward: 'Engine Reward',
      apply_weight: 'Apply for Weight',
      export_keys: 'Export Keys',
      switch_account: 'Switch Account',
    },
    devtools: {
      title: 'Native Component Developer Studio',
      subtitle: 'Workbench for the blockchain, virtual machines and MCP tools',
      tab_vitrel: 'Vitrel Chain',
      tab_ulvar: 'Ulvar Runtime',
      tab_mirex: 'Mirex Compute',
      tab_kr9: 'KR9 VM',
      tab_mcp: 'MCP Catalog',
      vitrel_query: 'Query Chain',
      ulvar_run: 'Run Script',
      mirex_calc: 'Calculate',
      kr9_asm: 'Assemble',
      kr9_run: 'Run',
      kr9_step: 'Step',
      kr9_reset: 'Reset',
    },
    settings: {
      title: 'System & Component Lifecycle Settings',
      runtime_mode: 'Client Runtime Mode',
      local_gateway_url: 'Local Gateway URL',
      components_lifecycle: 'On-Demand Component Launcher',
      comp_vitrel: 'Vitrel Blockchain',
      comp_brakka: 'Brakka Mesh Cluster',
      comp_holm: 'Holm & Pakko Storage',
      comp_pellam: 'Pellam Bridge',
      comp_tresk: 'Tresk Onion Gateway',
      accessibility: 'Accessibility & Keyboard Navigation',
      keyboard_shortcuts: 'Shortcuts: [1-9] Switch Modules, [Esc] Close Modals, [Ctrl+K] Global Search',
      local_node_title: 'Local Node Connection & Real Verification',
      local_node_desc: 'Using local node requires an actual Quenra node daemon running locally. If not running, local RPC and write operations are blocked.',
      local_node_probe: 'Probe Local Node',
      local_node_online: 'Local Real Node Online',
      local_node_offline: 'No Local Real Node Detected',
      local_node_checking: 'Probing Local Node...',
      local_node_help: "Start local node daemon: run 'systemctl start quenra-gateway' or './tools/control_center.sh' in terminal.",
      remote_nodes_title: 'Remote Node Gateways & Auth Management',
      remote_nodes_desc: 'Using a remote node requires authentication (Auth Token). You can add custom remote nodes and test their connection and auth validity.',
      add_node: 'Add New Remote Node',
      node_name: 'Node Name',
      node_url: 'Node Endpoint (URL)',
      auth_token: 'Auth Token',
      auth_token_tip: 'Used for Bearer / X-Quenra-Auth remote authentication',
      test_auth: 'Test Auth',
      set_active: 'Set Active',
      active_badge: 'Active',
      auth_valid: 'Auth Verified',
      auth_invalid: 'Auth Failed',
      auth_required: 'Auth Required',
      delete_node: 'Delete Node',
      cannot_delete_default: 'The default system node cannot be deleted',
      add_node_btn: 'Add & Verify Node',
    },
  },
};

function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

export async function initI18n() {
  const lang = String(State.language).toLowerCase().startsWith('en') ? 'en' : 'zh';
  const dictionary = {};
  for (const [section, texts] of Object.entries(BUILTIN_I18N[lang])) dictionary[section] = { ...texts };
  State.i18nData = dictionary;
  try {
    const response = await fetch(`i18n/${lang}.json`);
    if (!response.ok) return;
    const pack = await response.json();
    if (!isRecord(pack)) return;
    const merged = { ...dictionary };
    for (const [section, texts] of Object.entries(pack)) merged[section] = texts;
    State.i18nData = merged;
  } catch {
    // No language file, or a broken one: the built-in pack serves.
  }
}

export function t(path) {
  let value = State.i18nData;
  for (const part of String(path).split('.')) {
    if (!isRecord(value) || !Object.hasOwn(value, part)) return path;
    value = value[part];
    if (value === null || value === undefined) return path;
  }
  return value;
}

// The text at `path` with every {name} in it replaced by the value of that name, as text.
export function tWith(path, values) {
  return String(t(path)).replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

export async function setLanguage(lang) {
  State.language = lang;
  setStorage(STORAGE_KEYS.lang, lang);
  await initI18n();
  Events.emit('language_changed', lang);
  updateAppNodeBadge();
}

export function setTheme(theme) {
  State.theme = theme;
  setStorage(STORAGE_KEYS.theme, theme);
  document.documentElement.setAttribute('data-theme', theme);
  Events.emit('theme_changed', theme);
}

// ---------------------------------------------------------------------------
// Dialogs and notices
// ---------------------------------------------------------------------------

export function showToast(message, type = 'info') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  // The notice area is a polite live region; an error interrupts as an alert.
  const toast = el('div', { class: `toast ${type}`, role: type === 'error' ? 'alert' : null },
    el('span', { class: 'toast-icon' }, TOAST_ICONS[type] || TOAST_ICONS.info),
    ' ',
    el('span', { class: 'toast-message' }, message));
  container.append(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => toast.remove(), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}

function modalParts() {
  return {
    overlay: document.getElementById('modal-overlay'),
    title: document.getElementById('modal-title'),
    body: document.getElementById('modal-body'),
    footer: document.getElementById('modal-footer'),
  };
}

export function showModalOverlay() {
  const overlay = document.getElementById('modal-overlay');
  if (overlay) overlay.style.display = 'flex';
}

export function hideModalOverlay() {
  const overlay = document.getElementById('modal-overlay');
  if (overlay) overlay.style.display = 'none';
}

export function showConfirm(title, message) {
  const parts = modalParts();
  // Without the dialog there is nobody to answer: refuse rather than wait forever.
  if (!parts.overlay || !parts.title || !parts.body || !parts.footer) return Promise.resolve(false);
  return new Promise((resolve) => {
    parts.title.textContent = title;
    parts.body.replaceChildren(el('p', { style: { lineHeight: '1.6', color: 'var(--text-main)' } }, message));
    const cancel = el('button', { type: 'button', id: 'modal-cancel', class: 'btn btn-secondary' }, t('common.cancel'));
    const ok = el('button', { type: 'button', id: 'modal-ok', class: 'btn btn-primary' }, t('common.confirm'));
    const settle = (answer) => {
      hideModalOverlay();
      cancel.removeEventListener('click', onCancel);
      ok.removeEventListener('click', onOk);
      resolve(answer);
    };
    const onCancel = () => settle(false);
    const onOk = () => settle(true);
    on(cancel, 'click', onCancel);
    on(ok, 'click', onOk);
    parts.footer.replaceChildren(cancel, ok);
    showModalOverlay();
  });
}

export function showJsonModal(title, data) {
  const parts = modalParts();
  if (!parts.overlay || !parts.title || !parts.body || !parts.footer) return;
  const text = typeof data === 'string' ? data : (JSON.stringify(data, null, 2) ?? String(data));
  parts.title.textContent = title;
  parts.body.replaceChildren(el('pre', {
    class: 'json-view',
    style: {
      background: 'var(--bg-input)',
      padding: '14px',
      borderRadius: '6px',
      fontFamily: 'var(--font-mono)',
      fontSize: '0.8rem',
      color: 'var(--accent-cyan)',
      whiteSpace: 'pre-wrap',
      wordBreak: 'break-word',
      maxHeight: '55vh',
      overflow: 'auto',
    },
  }, text));
  const copy = el('button', { type: 'button', id: 'modal-copy', class: 'btn btn-secondary' }, t('common.copy'));
  const close = el('button', { type: 'button', id: 'modal-close', class: 'btn btn-primary' }, t('common.close'));
  on(copy, 'click', () => {
    writeClipboard(text);
    showToast(t('common.copied'), 'success');
  });
  on(close, 'click', hideModalOverlay);
  parts.footer.replaceChildren(copy, close);
  showModalOverlay();
}

// Writes text to the clipboard without waiting; answers false when the page has no clipboard.
export function writeClipboard(text) {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.writeText !== 'function') return false;
  clipboard.writeText(text).catch(() => {});
  return true;
}

// ---------------------------------------------------------------------------
// Gateway health and access gating
// ---------------------------------------------------------------------------

export function errorMessage(err) {
  return err && err.message ? err.message : String(err);
}

// The failure text of a gateway answer: its JSON `error` when set, else the status line.
async function failureMessage(response) {
  try {
    const body = JSON.parse(await response.text());
    if (isRecord(body) && typeof body.error === 'string' && body.error !== '') return body.error;
  } catch {
    // Not JSON: the status line serves.
  }
  return `HTTP ${response.status}: ${response.statusText}`;
}

// `options.signal`, when given, aborts the request early as well.
async function fetchWithTimeout(url, options, timeoutMs, readBody) {
  const controller = new AbortController();
  const timer = setTimeout(() => controller.abort(), timeoutMs);
  on(options.signal, 'abort', () => controller.abort());
  try {
    const response = await fetch(url, { ...options, signal: controller.signal });
    return await readBody(response);
  } finally {
    clearTimeout(timer);
  }
}

// Probes the user started and still running, and the background probe waiting for its answer.
let localProbesRunning = 0;
let backgroundProbe = null;

export function isLocalProbeRunning() {
  return localProbesRunning > 0 || backgroundProbe !== null;
}

// One request to the local gateway's status; answers the result record, never fails.
async function requestLocalStatus(signal) {
  try {
    const data = await fetchWithTimeout(`${State.localGatewayUrl}${GATEWAY_STATUS_PATH}`,
      { method: 'GET', headers: { Accept: 'application/json' }, signal },
      LOCAL_PROBE_TIMEOUT_MS,
      async (response) => {
        if (!response.ok) throw new Error(await failureMessage(response));
        return response.json();
      });
    return { ok: true, data };
  } catch (err) {
    return { ok: false, error: errorMessage(err) };
  }
}

function settleLocalStatus(outcome) {
  if (outcome.ok) {
    State.localNodeStatus = 'online';
    State.localNodeDetails = outcome.data;
    Events.emit('local_node_status_changed', { status: 'online', data: outcome.data });
  } else {
    State.localNodeStatus = 'offline';
    State.localNodeDetails = { error: outcome.error };
    Events.emit('local_node_status_changed', { status: 'offline', error: outcome.error });
    Events.emit('local_node_offline', { error: outcome.error });
  }
  updateAppNodeBadge();
}

export async function checkLocalNodeHealth() {
  // The user's probe takes over from a background one still waiting: never two requests at once.
  if (backgroundProbe) backgroundProbe.abort();
  localProbesRunning += 1;
  State.localNodeStatus = 'checking';
  Events.emit('local_node_status_changed', { status: 'checking' });
  updateAppNodeBadge();
  const outcome = await requestLocalStatus();
  localProbesRunning -= 1;
  settleLocalStatus(outcome);
  return outcome;
}

function localIdentity() {
  const details = State.localNodeDetails;
  return isRecord(details) ? details.identity : undefined;
}

// The probe the client runs on its own in local mode. It has no "checking" step and announces
// only a change of status, so a repeated answer redraws nothing and moves nobody. It stands
// aside (`skipped`) for a probe already running, and is dropped when the user's probe takes
// over or the mode left local meanwhile.
export async function refreshLocalNodeStatus() {
  if (isLocalProbeRunning()) return { skipped: true };
  const probe = new AbortController();
  backgroundProbe = probe;
  const outcome = await requestLocalStatus(probe.signal);
  backgroundProbe = null;
  if (probe.signal.aborted || localProbesRunning > 0 || State.runtimeMode !== 'local') return { skipped: true };
  const status = outcome.ok ? 'online' : 'offline';
  if (status !== State.localNodeStatus) {
    settleLocalStatus(outcome);
    return { ...outcome, status, changed: true };
  }
  const identity = localIdentity();
  State.localNodeDetails = outcome.ok ? outcome.data : { error: outcome.error };
  // A node that came back under another identity: only the pill shows it.
  if (identity !== localIdentity()) updateNavLockState();
  return { ...outcome, status, changed: false };
}

export async function verifyRemoteNodeAuth(id) {
  const node = getRemoteNodes().find((candidate) => candidate.id === id);
  if (!node) throw new Error('Node not found');
  const token = String(node.authToken || '');
  // The list may change while the request waits: the outcome goes onto a fresh read of it, on
  // the tested node only, so nodes deleted or added meanwhile stay deleted or added.
  const finish = (outcome, result) => {
    const nodes = getRemoteNodes();
    const tested = nodes.find((candidate) => candidate.id === id);
    if (tested) {
      Object.assign(tested, outcome, { verifiedAt: Date.now() });
      saveRemoteNodes(nodes);
    }
    updateAppNodeBadge();
    return result;
  };
  if (!token.trim()) {
    return finish({ status: 'unauthenticated' }, { ok: false, error: 'Auth Token is empty' });
  }
  const started = performance.now();
  let response;
  try {
    response = await fetchWithTimeout(`${node.url}${GATEWAY_TOOLS_PATH}`, {
      method: 'GET',
      headers: { Accept: 'application/json', Authorization: `Bearer ${token}`, 'X-Quenra-Auth': token },
    }, REMOTE_VERIFY_TIMEOUT_MS, async (answer) => answer);
  } catch (err) {
    return finish({ status: 'offline', latency: NO_LATENCY }, { ok: false, error: errorMessage(err) });
  }
  const latency = `${Math.round(performance.now() - started)}ms`;
  if (response.status === 401 || response.status === 403) {
    return finish({ status: 'auth_failed', latency }, { ok: false, error: `Authentication failed (HTTP ${response.status})` });
  }
  if (response.ok) return finish({ status: 'online', latency }, { ok: true, latency });
  return finish({ status: 'error', latency }, { ok: false, error: `HTTP ${response.status}: ${response.statusText}` });
}

export function isLocalNodeOffline() {
  return State.runtimeMode === 'local' && State.localNodeStatus === 'offline';
}

export const ACCENT = {
  green: 'var(--accent-green)',
  amber: 'var(--accent-amber)',
  red: 'var(--accent-red)',
  cyan: 'var(--accent-cyan)',
  purple: 'var(--accent-purple)',
  dim: 'var(--text-dim)',
};

function nodeBadgeState() {
  if (State.runtimeMode === 'local') {
    if (State.localNodeStatus === 'online') return { label: pick('Local Node: Online (8185)', '本地节点: 在线 (8185)'), color: ACCENT.green };
    if (State.localNodeStatus === 'checking') return { label: pick('Local Node: Checking...', '本地节点: 检测中...'), color: ACCENT.amber };
    return { label: pick('Local Node: Offline (Not Running)', '本地节点: 离线 (未启动)'), color: ACCENT.red };
  }
  const node = getActiveRemoteNode();
  if (node.status === 'online') {
    return { label: pick(`Remote: ${node.name} (${node.latency})`, `远程网关: ${node.name} (${node.latency})`), color: ACCENT.green };
  }
  if (node.status === 'unauthenticated') return { label: pick('Remote: Auth Required', '远程网关: 待鉴权凭证'), color: ACCENT.amber };
  return { label: pick('Remote: Disconnected', '远程网关: 无法连接'), color: ACCENT.red };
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
    return { text: pick('Local: Offline (No Node)', '本地节点离线 (无可用身份)'), color: ACCENT.red, border: 'rgba(239, 68, 68, 0.4)' };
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

export function updateNavLockState() {
  const locked = isLocalNodeOffline();
  const tip = pick('Locked: Local node is offline (Settings only)', '已锁定: 本地节点未运行 (仅开放系统设置)');
  for (const item of qsa('.nav-item, .bottom-item')) {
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

// ---------------------------------------------------------------------------
// Gateway API client (apiRequest, callTool, sha256, uploadObject)
// ---------------------------------------------------------------------------

// Every gateway request of the views goes through apiRequest; tool calls through callTool.
// Object transfers move verified 16 KiB chunks, one request at a time.

export const CHUNK_SIZE = 16384;
export const MAX_TRANSFER_BYTES = 67108864;
export const UPLOAD_LEASE_TTL = 3600;
export const TOOLS_CALL_ENDPOINT = '/api/gateway/tools/call';
const SAME_GATEWAY_PATH_ERROR = 'Same gateway relative path required';
const TOOL_FAILED_DEFAULT = 'Tool execution failed';
export const UPLOAD_LIMIT_ERROR = 'Browser upload limit: 64 MiB per file';
const RECEIPT_MISMATCH_ERROR = 'Final object receipt differs from uploaded content';
const DOWNLOAD_LIMIT_ERROR = 'Browser download limit: 64 MiB';
const CHUNK_INTEGRITY_ERROR = 'Chunk integrity failed';
const LENGTH_EXCEEDED_ERROR = 'Object length exceeded';
export const WHOLE_OBJECT_ERROR = 'Whole object integrity failed';
// The local-offline text names the default port whatever local URL is configured.
const LOCAL_OFFLINE_TEXTS = [
  'Local node is offline or unreachable (http://127.0.0.1:8185). Local mode requires an actual running Quenra node daemon.',
  '本地节点未启动或无法连接 (http://127.0.0.1:8185)。使用本地节点需要用户本地真实有节点运行。请启动本地进程或切换至远程网关。',
];
const NO_TOKEN_TEXTS = [
  'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.',
  '使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。',
];
const HEX_BYTE = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

// A user name and password written into a URL ("http://user:secret@host") never reach a log line.
const URL_USERINFO = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]*@/gi;

export function withoutCredentials(text) {
  return String(text).replace(URL_USERINFO, '$1');
}

export function currentGatewayToken() {
  const node = getActiveRemoteNode();
  const nodeToken = node && typeof node.authToken === 'string' ? node.authToken : '';
  if (nodeToken) return nodeToken;
  return typeof State.authToken === 'string' ? State.authToken : '';
}

function refuseRequest([en, zh]) {
  const message = pick(en, zh);
  showToast(message, 'error');
  throw new Error(message);
}

// The current mode's gateway base URL and token, or the refusal every gateway request gets.
export async function gatewayTarget() {
  const local = State.runtimeMode === 'local';
  const token = currentGatewayToken();
  if (local) {
    if (State.localNodeStatus === 'checking') await checkLocalNodeHealth();
    if (State.localNodeStatus === 'offline') refuseRequest(LOCAL_OFFLINE_TEXTS);
  } else if (!token.trim()) {
    refuseRequest(NO_TOKEN_TEXTS);
  }
  return { base: local ? State.localGatewayUrl : (getActiveRemoteNode().url || State.gatewayUrl), token };
}

export async function apiRequest(endpoint, options = {}) {
  const { base, token } = await gatewayTarget();
  if (typeof endpoint !== 'string' || !endpoint.startsWith('/') || endpoint.startsWith('//')) {
    throw new Error(SAME_GATEWAY_PATH_ERROR);
  }
  const url = base + endpoint;
  const headers = new Headers({ Accept: 'application/json' });
  new Headers(options.headers || {}).forEach((value, name) => headers.set(name, value));
  if (token) {
    headers.set('Authorization', `Bearer ${token}`);
    headers.set('X-Quenra-Auth', token);
  }
  try {
    const response = await fetch(url, { ...options, headers });
    if (!response.ok) throw new Error(await failureMessage(response));
    const type = response.headers.get('Content-Type') || '';
    return type.includes('application/json') ? await response.json() : await response.text();
  } catch (error) {
    console.error(`API call failed for ${withoutCredentials(url)}:`, withoutCredentials(errorMessage(error)));
    throw error;
  }
}

export function unwrapToolResult(result) {
  const content = result && Array.isArray(result.content) ? result.content : [];
  const text = content
    .filter((item) => item && item.type === 'text')
    .map((item) => (typeof item.text === 'string' ? item.text : String(item.text ?? '')))
    .join('\n');
  if (result && result.isError) throw new Error(text || TOOL_FAILED_DEFAULT);
  if (result && typeof result === 'object' && result.structuredContent !== undefined) return result.structuredContent;
  try {
    return JSON.parse(text);
  } catch {
    return { text };
  }
}

export function toolCallBody(name, args, confirm, key) {
  return JSON.stringify({ name, arguments: args, confirm, idempotency_key: key });
}

function postToolCall(body, signal) {
  const options = { method: 'POST', headers: { 'Content-Type': 'application/json' }, body };
  if (signal) options.signal = signal;
  return apiRequest(TOOLS_CALL_ENDPOINT, options).then(unwrapToolResult);
}

// crypto.randomUUID exists only in secure contexts; a page served over plain http from a LAN
// name has getRandomValues alone.
export function randomUuid() {
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = digestHex(bytes);
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

// `signal` (optional) aborts the request.
export async function callTool(name, args, { confirm = false, key = randomUuid(), signal } = {}) {
  return postToolCall(toolCallBody(name, args, confirm, key), signal);
}

export function digestHex(buffer) {
  const bytes = new Uint8Array(buffer);
  let hex = '';
  for (let i = 0; i < bytes.length; i += 1) hex += HEX_BYTE[bytes[i]];
  return hex;
}

export async function sha256(bytes) {
  // Web Cryptography's digest, like randomUUID, is missing outside secure contexts.
  const digest = crypto.subtle ? await crypto.subtle.digest('SHA-256', bytes) : sha256Plain(bytes);
  return `sha256:${digestHex(digest)}`;
}

// SHA-256 round constants and initial state: the first 32 bits of the fractional parts of the
// cube roots of the first 64 primes and the square roots of the first 8.
function firstPrimes(count) {
  const primes = [];
  for (let n = 2; primes.length < count; n += 1) {
    if (primes.every((p) => n % p !== 0)) primes.push(n);
  }
  return primes;
}
const fractionBits = (x) => ((x - Math.floor(x)) * 2 ** 32) | 0;
// Signed 32-bit words throughout: unsigned ones above 2^31 would leave the engines' integer path.
const SHA256_K = Int32Array.from(firstPrimes(64), (p) => fractionBits(Math.cbrt(p)));
const SHA256_H0 = Int32Array.from(firstPrimes(8), (p) => fractionBits(Math.sqrt(p)));
const SHA256_BLOCK = 64;

function sha256Blocks(state, w, bytes, end) {
  const k = SHA256_K;
  let h0 = state[0];
  let h1 = state[1];
  let h2 = state[2];
  let h3 = state[3];
  let h4 = state[4];
  let h5 = state[5];
  let h6 = state[6];
  let h7 = state[7];
  for (let block = 0; block < end; block += SHA256_BLOCK) {
    for (let i = 0; i < 16; i += 1) {
      const at = block + i * 4;
      w[i] = (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    }
    for (let i = 16; i < 64; i += 1) {
      const x = w[i - 15];
      const y = w[i - 2];
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    let a = h0;
    let b = h1;
    let c = h2;
    let d = h3;
    let e = h4;
    let f = h5;
    let g = h6;
    let h = h7;
    for (let i = 0; i < 64; i += 1) {
      const sigma1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (h + sigma1 + ((e & f) ^ (~e & g)) + k[i] + w[i]) | 0;
      const sigma0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (sigma0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0;
    h1 = (h1 + b) | 0;
    h2 = (h2 + c) | 0;
    h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0;
    h5 = (h5 + f) | 0;
    h6 = (h6 + g) | 0;
    h7 = (h7 + h) | 0;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  state[5] = h5;
  state[6] = h6;
  state[7] = h7;
}

// The digest in plain script, for pages without crypto.subtle; answers the 32 digest bytes.
export function sha256Plain(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const state = Int32Array.from(SHA256_H0);
  const w = new Int32Array(64);
  const whole = bytes.length - (bytes.length % SHA256_BLOCK);
  sha256Blocks(state, w, bytes, whole);
  // The rest, the 0x80 marker and the 64-bit big-endian bit length fill one or two last blocks.
  const rest = bytes.length - whole;
  const tail = new Uint8Array(rest < 56 ? SHA256_BLOCK : 2 * SHA256_BLOCK);
  tail.set(bytes.subarray(whole));
  tail[rest] = 0x80;
  const tailView = new DataView(tail.buffer);
  tailView.setUint32(tail.length - 8, Math.floor(bytes.length / 2 ** 29));
  tailView.setUint32(tail.length - 4, (bytes.length * 8) % 2 ** 32);
  sha256Blocks(state, w, tail, tail.length);
  const out = new Uint8Array(32);
  const outView = new DataView(out.buffer);
  state.forEach((word, i) => outView.setUint32(i * 4, word));
  return out;
}

export function encodeBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let binary = '';
  const STEP = 8192;
  for (let i = 0; i < bytes.length; i += STEP) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + STEP));
  }
  return btoa(binary);
}

export function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export function chunkCount(length) {
  return Math.ceil(length / CHUNK_SIZE);
}

// The whole request body of one chunk: its digest, its Base64 text and the JSON around them.
async function prepareChunkPut(app, upload, bytes, position) {
  const start = position * CHUNK_SIZE;
  const chunk = bytes.subarray(start, Math.min(start + CHUNK_SIZE, bytes.length));
  const digest = await sha256(chunk);
  const params = { upload, position, digest, data_base64: encodeBase64(chunk) };
  return {
    end: start + chunk.length,
    body: toolCallBody(`${app}_object_chunk_put`, { params }, true, `${upload}-chunk-${position}`),
  };
}

// A transfer given an AbortSignal (`options.signal`) can be cancelled: no request starts after the
// signal fires, the one in flight is aborted, and the transfer rejects with the signal's reason
// whatever step it was in, so a cancel is never reported as some other failure.
function cancelledOr(signal, error) {
  return signal && signal.aborted ? signal.reason : error;
}

export async function uploadObject(file, app, progress = () => {}, { signal } = {}) {
  if (file.size > MAX_TRANSFER_BYTES) throw new Error(UPLOAD_LIMIT_ERROR);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const digest = await sha256(bytes);
  signal?.throwIfAborted();
  const upload = randomUuid();
  try {
    await callTool(`${app}_object_begin`, {
      params: { upload, size: bytes.length, digest, ttl: UPLOAD_LEASE_TTL },
    }, { confirm: true, key: `${upload}-begin`, signal });
  } catch (error) {
    throw cancelledOr(signal, error);
  }
  try {
    const total = chunkCount(bytes.length);
    // The next chunk is digested and encoded while the current one is on the wire.
    let next = total > 0 ? prepareChunkPut(app, upload, bytes, 0) : null;
    for (let position = 0; position < total; position += 1) {
      const chunk = await next;
      signal?.throwIfAborted();
      next = position + 1 < total ? prepareChunkPut(app, upload, bytes, position + 1) : null;
      // Marked as handled so a failed request does not also report the prepared chunk.
      if (next) next.catch(() => {});
      await postToolCall(chunk.body, signal);
      progress(chunk.end, bytes.length);
    }
    signal?.throwIfAborted();
    const receipt = await callTool(`${app}_object_finish`, { params: { upload } }, {
      confirm: true, key: `${upload}-finish`, signal,
    });
    if (!receipt || receipt.digest !== digest || receipt.length !== bytes.length) {
      throw new Error(RECEIPT_MISMATCH_ERROR);
    }
    return receipt;
  } catch (error) {
    if (signal && signal.aborted) throw signal.reason;
    throw new Error(`Upload ${upload}: ${errorMessage(error)}`);
  }
}

// Fetches an object chunk by chunk, checking every chunk's digest, the running length
// and the whole object's digest; nothing is handed out unless every check passed.
export async function downloadObject(app, object, progress = () => {}, { signal } = {}) {
  try {
    return await downloadChecked(app, object, progress, signal);
  } catch (error) {
    throw cancelledOr(signal, error);
  }
}

async function downloadChecked(app, object, progress, signal) {
  const reference = await callTool(`${app}_object_reference`, { params: { object } }, { signal });
  const length = reference ? reference.length : undefined;
  if (length > MAX_TRANSFER_BYTES) throw new Error(DOWNLOAD_LIMIT_ERROR);
  // A length that is no byte count can never match what arrives.
  if (!Number.isSafeInteger(length) || length < 0) throw new Error(WHOLE_OBJECT_ERROR);
  const bytes = new Uint8Array(length);
  const total = chunkCount(length);
  let received = 0;
  for (let position = 0; position < total; position += 1) {
    signal?.throwIfAborted();
    const item = await callTool(`${app}_object_chunk_get`, { params: { object, position } }, { signal });
    const chunk = decodeBase64(item.data_base64);
    if ((await sha256(chunk)) !== item.digest) throw new Error(CHUNK_INTEGRITY_ERROR);
    if (received + chunk.length > length) throw new Error(LENGTH_EXCEEDED_ERROR);
    bytes.set(chunk, received);
    received += chunk.length;
    progress(received, length);
  }
  if (received !== length || (await sha256(bytes)) !== reference.digest) {
    throw new Error(WHOLE_OBJECT_ERROR);
  }
  signal?.throwIfAborted();
  return { bytes, digest: reference.digest };
}

// ---------------------------------------------------------------------------
// Placeholder views
// ---------------------------------------------------------------------------

// A plain card standing in for a view that is not built yet.
export function renderPlaceholder(container, title, line) {
  if (!container) return;
  container.replaceChildren(el('div', { class: 'card view-placeholder' },
    el('h2', { class: 'card-title' }, title),
    el('p', { class: 'card-desc' }, line)));
}
