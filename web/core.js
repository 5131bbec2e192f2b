// Quenra client core: the client state and what changes it. In order: named constants, the
// stored settings, the node list as stored, the `State` record, the event bus `Events`, the
// actions (the only code that changes `State` or the store; each announces its change with one
// event), the local node probe and remote node test, and the gateway API client (apiRequest,
// callTool and the verified object transfers). Drawing is elsewhere: the frame in web/frame.js,
// the views in views/, notices and dialogs beside it. Joined into app.js by tools/bundle.mjs.
// The built-in packs are made from i18n/*.json by tools/bundle.mjs; no file holds them.
import { BUILTIN_I18N } from './builtin-packs.js';
import { digestHex, sha256, encodeBase64, decodeBase64 } from './digest.js';
import { hostAvailable, invokeHost } from './host.js';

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
  // Set to "page" (by the transfer benchmark), the window moves objects with the page's own calls.
  transferEngine: 'quenra_transfer_engine',
  // The messenger's own.
  chatLayout: 'pellam_ui_mode',
  chatSignedIn: 'pellam_logged_in',
  chatMessages: 'pellam_msgs',
};

// Texts the core chooses by language, [English, Chinese].
const CORE_TEXT = {
  storageUndone: ['Browser storage is full or refused the write: the change was not saved and has been undone',
    '浏览器存储已满或拒绝写入：更改未保存，已撤销'],
  storageSessionOnly: ['Browser storage is full or refused the write: the setting holds only until the page is reloaded',
    '浏览器存储已满或拒绝写入：该设置仅在本次页面中有效，重新加载后失效'],
  tokenChanged: ['Auth Token changed during the test; test it again', '鉴权凭证 (Auth Token) 在测试期间已更改，请重新测试'],
  urlChanged: ['Node URL changed during the test; test it again', '节点 URL 在测试期间已更改，请重新测试'],
  tokenNotLatin1: ['Auth Token may only contain Latin-1 characters: it is sent in an HTTP header',
    '鉴权凭证 (Auth Token) 只能包含 Latin-1 字符：它要放在 HTTP 请求头中发送'],
};

// What an HTTP header value can carry: code points up to U+00FF.
const OUTSIDE_LATIN1 = /[^\u0000-\u00ff]/;

export const RUNTIME_MODES = ['local', 'remote', 'hybrid'];
export const DEFAULT_NODE_ID = 'node-official-tokyo';
export const DEFAULT_NODE_NAME = 'Quenra Mainnet Gateway (Tokyo)';
const NODE_ID_RANDOM_CHARS = 5;
const BASE36 = 36;
export const NO_LATENCY = '--';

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

// Answers whether the value was stored; a refused write (store full or turned off) is logged and
// answered false, and the caller decides what the page keeps.
export function setStorage(key, value) {
  if (key === STORAGE_KEYS.authToken) {
    State.authToken = value;
    return true;
  }
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch (err) {
    console.warn(`Failed to set storage for ${key}:`, err);
    return false;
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
// The node list as stored (its changes are actions, below)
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

function liveNodeList() {
  return State.remoteNodes || getRemoteNodes();
}

export function getActiveRemoteNode() {
  const nodes = liveNodeList();
  const id = State.activeRemoteNodeId || getStorage(STORAGE_KEYS.activeNodeId, DEFAULT_NODE_ID);
  return nodes.find((node) => node.id === id) || nodes[0] || defaultNodeList()[0];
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
  // Per component, the service-control record (see component-control.js); never stored.
  componentControl: {},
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
// Actions: the only code that changes `State` or the store. Each announces its change with one
// event; the views call them and draw themselves again, the controller redraws the frame.
// ---------------------------------------------------------------------------

export function isRecord(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function chooseText([en, zh]) {
  return State.language === 'en' ? en : zh;
}

// Asks for a notice; the core shows none itself (the controller shows them).
function requestNotice(text, kind) {
  Events.emit('notice', { text, kind });
}

// A setting applies at once; when the store refuses it, it holds for this page only, and says so.
export function storeSetting(key, value) {
  if (!setStorage(key, value)) requestNotice(chooseText(CORE_TEXT.storageSessionOnly), 'info');
}

// The message of a data write the store refused (the caller leaves the page as it was).
export function storageRefusedText() {
  return chooseText(CORE_TEXT.storageUndone);
}

// A token goes into HTTP headers: one they cannot carry is refused where it is typed.
function checkToken(token) {
  if (OUTSIDE_LATIN1.test(token)) throw new Error(chooseText(CORE_TEXT.tokenNotLatin1));
}

// Builds the active dictionary: the built-in pack of the language, each section of its language
// file laid over it whole.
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

export async function setLanguage(lang) {
  State.language = lang;
  storeSetting(STORAGE_KEYS.lang, lang);
  await initI18n();
  Events.emit('language_changed', lang);
}

export function setTheme(theme) {
  State.theme = theme;
  storeSetting(STORAGE_KEYS.theme, theme);
  Events.emit('theme_changed', theme);
}

export function setRuntimeMode(mode) {
  State.runtimeMode = mode;
  storeSetting(STORAGE_KEYS.mode, mode);
  Events.emit('mode_changed', mode);
}

// The remote gateway address used when the active node has none; stored.
export function setGatewayUrl(url) {
  State.gatewayUrl = url;
  storeSetting(STORAGE_KEYS.gateway, url);
  Events.emit('gateway_url_changed', { local: false, url });
}

// The local gateway's address, for the life of the page only.
export function setLocalGatewayUrl(url) {
  State.localGatewayUrl = url;
  Events.emit('gateway_url_changed', { local: true, url });
}

// Replaces the node list: tokens into page memory, the records without them into the store. A list
// the store refuses is not taken either (it fails with the message), so a reload shows what the
// page showed.
export function saveRemoteNodes(nodes) {
  if (!setStorage(STORAGE_KEYS.remoteNodes, JSON.stringify(nodes.map(storedNodeForm)))) {
    throw new Error(storageRefusedText());
  }
  for (const node of nodes) nodeSecrets[node.id] = node.authToken || '';
  State.remoteNodes = nodes;
  Events.emit('remote_nodes_changed', nodes);
}

// Makes a node active: its address becomes the gateway address, its token the page-wide token.
export function setActiveRemoteNode(id) {
  const node = liveNodeList().find((candidate) => candidate.id === id);
  if (!node) return false;
  State.activeRemoteNodeId = node.id;
  State.gatewayUrl = node.url;
  storeSetting(STORAGE_KEYS.activeNodeId, node.id);
  setStorage(STORAGE_KEYS.gateway, node.url);
  setStorage(STORAGE_KEYS.authToken, node.authToken || '');
  Events.emit('active_node_changed', node);
  return true;
}

export function addRemoteNode({ name, url, authToken } = {}) {
  const cleanUrl = String(url ?? '').trim().replace(/\/+$/, '');
  const cleanName = String(name ?? '').trim() || cleanUrl;
  const token = String(authToken ?? '').trim();
  checkToken(token);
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

// A node's new name and address. What was verified was the old pair, so the node goes back to
// unverified (or unauthenticated without a token); the active node's address is the gateway
// address at once. The URL is checked by the caller, as when adding.
export function editRemoteNode(id, { name, url } = {}) {
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) return false;
  if (node.isDefault) throw new Error('Default system node cannot be edited');
  const cleanUrl = String(url ?? '').trim().replace(/\/+$/, '');
  Object.assign(node, {
    name: String(name ?? '').trim() || cleanUrl,
    url: cleanUrl,
    status: node.authToken ? 'unverified' : 'unauthenticated',
    latency: NO_LATENCY,
    verifiedAt: null,
  });
  saveRemoteNodes(nodes);
  if (getActiveRemoteNode().id === id) setActiveRemoteNode(id);
  return true;
}

// Removing the active node makes the first remaining one active: two changes, two events.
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

// A node's token, in page memory only; the active node's is also the page-wide token.
export function setRemoteNodeToken(id, token) {
  checkToken(token);
  const nodes = getRemoteNodes();
  const node = nodes.find((candidate) => candidate.id === id);
  if (!node) return false;
  node.authToken = token;
  saveRemoteNodes(nodes);
  if (State.activeRemoteNodeId === id) setStorage(STORAGE_KEYS.authToken, token);
  return true;
}

// The tool console's token: the page-wide token and the active node's, in page memory only.
export function setPageToken(token) {
  checkToken(token);
  State.authToken = token;
  const node = getActiveRemoteNode();
  node.authToken = token;
  nodeSecrets[node.id] = token;
  Events.emit('page_token_changed', node.id);
}

// Forgets what the console's token gave: the page-wide token and the active node's.
export function forgetPageToken() {
  State.authToken = '';
  const node = getActiveRemoteNode();
  node.authToken = '';
  nodeSecrets[node.id] = '';
  Events.emit('page_token_changed', node.id);
}

// A component's status word as the service manager last reported it; never stored.
export function setComponentStatus(key, status) {
  const component = State.components[key];
  if (!component) return;
  component.status = status;
  Events.emit('component_status_changed', { key, status });
}

// Empties the origin's whole store, the messenger's keys included; the caller reloads the page,
// so nothing is announced.
export function clearStoredSettings() {
  try {
    window.localStorage.clear();
  } catch {
    // Nothing to keep from a store that cannot be cleared: the reload happens all the same.
  }
}

// ---------------------------------------------------------------------------
// Local node probe, remote node test and the local lock
// ---------------------------------------------------------------------------

export function errorMessage(err) {
  return err && err.message ? err.message : String(err);
}

// What the host says when a node's TLS fails, with the Chinese for each: the user reads why in
// the client's language.
const HOST_TLS_FAILURES = {
  "The node's certificate is not from a trusted authority": '节点证书不是由受信任的机构签发',
  "The node's certificate has expired": '节点证书已过期',
  "The node's certificate is not valid yet": '节点证书尚未生效',
  "The node's certificate is for another name": '节点证书属于另一个名称',
  'The node answered in plain HTTP, not TLS': '节点以明文 HTTP 应答，而不是 TLS',
  'The secure connection to the node failed': '与节点的安全连接失败',
};

// A host error in the client's language: a TLS reason (alone, or at the end of an upload's
// "Upload {id}: " text) becomes Chinese unless the language is "en"; anything else stays.
export function hostFailureText(message) {
  const text = String(message);
  if (State.language === 'en') return text;
  for (const [en, zh] of Object.entries(HOST_TLS_FAILURES)) {
    if (text.endsWith(en)) return text.slice(0, text.length - en.length) + zh;
  }
  return text;
}

// The stored transfer engine "page" (the benchmark, tests) makes the window keep the page's own
// requests too.
export const PAGE_ENGINE = 'page';
const GATEWAY_REQUEST_COMMAND = 'gateway_request';
const NULL_BODY_STATUSES = [204, 205, 304];

// In the window the host makes the page's gateway calls on connections it keeps open: the web
// view opens a new TCP and TLS connection for every POST, so each call would cost a handshake
// besides its round trip.
function gatewayCallsThroughHost() {
  return hostAvailable() && getStorage(STORAGE_KEYS.transferEngine) !== PAGE_ENGINE;
}

// One gateway request through the host, answered as a fetch Response; its failure texts are the
// host's (the web view's "Load failed" for no answer, a TLS failure's reason).
async function hostGatewayFetch(base, endpoint, token, options, timeoutMs) {
  const args = { gateway: base, method: String(options.method || 'GET').toUpperCase(), path: endpoint, token };
  if (options.body !== undefined && options.body !== null) args.body = String(options.body);
  if (timeoutMs) args.timeout_ms = timeoutMs;
  let answer;
  try {
    answer = await invokeHost(GATEWAY_REQUEST_COMMAND, args);
  } catch (error) {
    throw new Error(hostFailureText(error.message));
  }
  const body = NULL_BODY_STATUSES.includes(answer.status) ? null : answer.body;
  return new Response(body, {
    status: answer.status,
    statusText: answer.status_text,
    headers: answer.content_type ? { 'Content-Type': answer.content_type } : {},
  });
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
  options.signal?.addEventListener('abort', () => controller.abort());
  try {
    const response = await fetch(url, { ...options, signal: controller.signal });
    return await readBody(response);
  } finally {
    clearTimeout(timer);
  }
}

// The round trips of the status probes and node tests the client makes anyway, oldest first, for
// the home view's chart: `source` is "local" or the tested node's id, `ok` whether it answered.
// Bound: PROBE_SAMPLE_LIMIT samples in all.
export const PROBE_SAMPLE_LIMIT = 120;
export const probeSamples = [];

function recordProbeSample(source, started, ok) {
  const sample = { source, at: Date.now(), ms: Math.round(performance.now() - started), ok };
  probeSamples.push(sample);
  if (probeSamples.length > PROBE_SAMPLE_LIMIT) probeSamples.shift();
  Events.emit('probe_sampled', sample);
}

// Probes the user started and still running, and the background probe waiting for its answer.
let localProbesRunning = 0;
let backgroundProbe = null;

export function isLocalProbeRunning() {
  return localProbesRunning > 0 || backgroundProbe !== null;
}

// One request to the local gateway's status; answers the result record, never fails.
async function requestLocalStatus(signal) {
  const started = performance.now();
  try {
    const data = await fetchWithTimeout(`${State.localGatewayUrl}${GATEWAY_STATUS_PATH}`,
      { method: 'GET', headers: { Accept: 'application/json' }, signal },
      LOCAL_PROBE_TIMEOUT_MS,
      async (response) => {
        if (!response.ok) throw new Error(await failureMessage(response));
        return response.json();
      });
    recordProbeSample('local', started, true);
    return { ok: true, data };
  } catch (err) {
    // A probe given up for another (its signal) measured nothing.
    if (!signal?.aborted) recordProbeSample('local', started, false);
    return { ok: false, error: errorMessage(err) };
  }
}

// `found` marks a change a background probe found ({ background: true }).
function settleLocalStatus(outcome, found = {}) {
  if (outcome.ok) {
    State.localNodeStatus = 'online';
    State.localNodeDetails = outcome.data;
    Events.emit('local_node_status_changed', { status: 'online', data: outcome.data, ...found });
  } else {
    State.localNodeStatus = 'offline';
    State.localNodeDetails = { error: outcome.error };
    Events.emit('local_node_status_changed', { status: 'offline', error: outcome.error, ...found });
    Events.emit('local_node_offline', { error: outcome.error });
  }
}

export async function checkLocalNodeHealth() {
  // The user's probe takes over from a background one still waiting: never two requests at once.
  if (backgroundProbe) backgroundProbe.abort();
  localProbesRunning += 1;
  State.localNodeStatus = 'checking';
  Events.emit('local_node_status_changed', { status: 'checking' });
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
    settleLocalStatus(outcome, { background: true });
    return { ...outcome, status, changed: true };
  }
  const identity = localIdentity();
  State.localNodeDetails = outcome.ok ? outcome.data : { error: outcome.error };
  // A node that came back under another identity: the status stays, the pill shows the change.
  if (identity !== localIdentity()) Events.emit('local_node_status_changed', { status, data: outcome.data });
  return { ...outcome, status, changed: false };
}

export async function verifyRemoteNodeAuth(id) {
  const node = getRemoteNodes().find((candidate) => candidate.id === id);
  if (!node) throw new Error('Node not found');
  const token = String(node.authToken || '');
  // The list may change while the request waits: the outcome goes onto a fresh read of it, on
  // the tested node only, so nodes deleted or added meanwhile stay deleted or added.
  // A token changed meanwhile was not the one tested: the node stays unverified.
  const finish = (outcome, result) => {
    const nodes = getRemoteNodes();
    const tested = nodes.find((candidate) => candidate.id === id);
    if (tested && String(tested.authToken || '') !== token) return { ok: false, error: chooseText(CORE_TEXT.tokenChanged) };
    // Nor was an address edited meanwhile.
    if (tested && tested.url !== node.url) return { ok: false, error: chooseText(CORE_TEXT.urlChanged) };
    if (tested) {
      Object.assign(tested, outcome, { verifiedAt: Date.now() });
      saveRemoteNodes(nodes);
    }
    return result;
  };
  if (!token.trim()) {
    return finish({ status: 'unauthenticated' }, { ok: false, error: 'Auth Token is empty' });
  }
  const started = performance.now();
  let response;
  const throughHost = gatewayCallsThroughHost();
  try {
    response = throughHost
      ? await hostGatewayFetch(node.url, GATEWAY_TOOLS_PATH, token, { method: 'GET' }, REMOTE_VERIFY_TIMEOUT_MS)
      : await fetchWithTimeout(`${node.url}${GATEWAY_TOOLS_PATH}`, {
        method: 'GET',
        headers: { Accept: 'application/json', Authorization: `Bearer ${token}`, 'X-Quenra-Auth': token },
      }, REMOTE_VERIFY_TIMEOUT_MS, async (answer) => answer);
  } catch (err) {
    recordProbeSample(id, started, false);
    return finish({ status: 'offline', latency: NO_LATENCY }, { ok: false, error: errorMessage(err) });
  }
  const latency = `${Math.round(performance.now() - started)}ms`;
  recordProbeSample(id, started, true);
  if (response.status === 401 || response.status === 403) {
    return finish({ status: 'auth_failed', latency }, { ok: false, error: `Authentication failed (HTTP ${response.status})` });
  }
  if (response.ok) return finish({ status: 'online', latency }, { ok: true, latency });
  return finish({ status: 'error', latency }, { ok: false, error: `HTTP ${response.status}: ${response.statusText}` });
}

export function isLocalNodeOffline() {
  return State.runtimeMode === 'local' && State.localNodeStatus === 'offline';
}
// ---------------------------------------------------------------------------
// Gateway API client (apiRequest, callTool, uploadObject, downloadObject)
// ---------------------------------------------------------------------------

// Every gateway request of the views goes through apiRequest; tool calls through callTool.
// Object transfers move verified 16 KiB chunks: an upload one request at a time, a download with
// several reads in flight.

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

// A user name and password written into a URL ("http://user:secret@host") never reach a log line.
const URL_USERINFO = /\b([a-z][a-z0-9+.-]*:\/\/)[^\s/?#@]*@/gi;

// What keeps a typed gateway base URL from being used, or null: the checks the host makes before
// it sends anything there, on the browser's own WHATWG URL parser. Control characters are looked
// for in the text as typed, since the parser silently drops line breaks and tabs.
const CONTROL_CHARACTERS = /[\u0000-\u001f\u007f-\u009f]/;
const NOT_IN_BASE_URL = /[\s\\?#]/;
export function gatewayUrlProblem(text) {
  if (CONTROL_CHARACTERS.test(text)) return 'control';
  let url;
  try {
    url = new URL(text);
  } catch {
    return 'invalid';
  }
  if ((url.protocol !== 'http:' && url.protocol !== 'https:') || url.hostname === '') return 'invalid';
  if (url.username !== '' || url.password !== '') return 'credentials';
  if (NOT_IN_BASE_URL.test(text)) return 'form';
  return null;
}

export function withoutCredentials(text) {
  return String(text).replace(URL_USERINFO, '$1');
}

export function currentGatewayToken() {
  const node = getActiveRemoteNode();
  const nodeToken = node && typeof node.authToken === 'string' ? node.authToken : '';
  if (nodeToken) return nodeToken;
  return typeof State.authToken === 'string' ? State.authToken : '';
}

export function isTokenHeld() {
  return currentGatewayToken().trim() !== '';
}

// The base address of the current mode's gateway.
export function currentGatewayBase() {
  return State.runtimeMode === 'local' ? State.localGatewayUrl : (getActiveRemoteNode().url || State.gatewayUrl);
}

function refuseRequest([en, zh]) {
  const message = State.language === 'en' ? en : zh;
  requestNotice(message, 'error');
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
  return { base: currentGatewayBase(), token };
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
  // A request that can be cancelled (the page's own transfers) keeps the web view's fetch.
  const throughHost = !options.signal && gatewayCallsThroughHost();
  try {
    const response = throughHost
      ? await hostGatewayFetch(base, endpoint, token, options)
      : await fetch(url, { ...options, headers }).catch((error) => {
        // No answer at all (the connection failed or broke): a transfer may resume past it.
        if (!options.signal?.aborted) error.unanswered = true;
        throw error;
      });
    if (!response.ok) {
      // The status goes with the message, so a caller can tell a refused token from other failures.
      throw Object.assign(new Error(await failureMessage(response)), { status: response.status });
    }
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
// signal fires, the ones in flight are aborted, and the transfer rejects with the signal's reason
// whatever step it was in, so a cancel is never reported as some other failure.
function cancelledOr(signal, error) {
  return signal && signal.aborted ? signal.reason : error;
}

// A failure the same calls may get past when made again: the connection broke or the gateway
// stopped answering (no answer at all), or the gateway answered 5xx. A refusal, a 4xx or a failed
// check is not.
function linkFailure(error) {
  return Boolean(error) && (error.unanswered === true || error.status >= 500);
}

// What a transfer that failed on the link keeps to go on from there, by resume id: an upload's id,
// bytes and how far the gateway acknowledged it (its keys follow from the upload id), a download's
// reference and the chunks verified so far. Bound: RESUME_KEPT_LIMIT at once (the oldest goes
// first), each at most one object (64 MiB), each for RESUME_LIFETIME_MS, as long as the host keeps
// a failed transfer of its own.
export const RESUME_LIFETIME_MS = 600000;
export const RESUME_KEPT_LIMIT = 4;
export const RESUME_REFUSED_ERROR = 'Transfer cannot be resumed';
const keptTransfers = new Map();

function forgetKept(id) {
  const kept = keptTransfers.get(id);
  if (!kept) return null;
  clearTimeout(kept.timer);
  keptTransfers.delete(id);
  return kept;
}

// Keeps `work` under a new resume id and marks the error with the way back to it: `error.resume`
// continues the transfer once, with the same arguments as the call that failed.
function keepForResume(error, work, resume) {
  if (keptTransfers.size >= RESUME_KEPT_LIMIT) forgetKept(keptTransfers.keys().next().value);
  const id = randomUuid();
  keptTransfers.set(id, { work, timer: setTimeout(() => forgetKept(id), RESUME_LIFETIME_MS) });
  error.resume = (progress = () => {}, options = {}) => resume(id, progress, options);
  error.resumableUntil = Date.now() + RESUME_LIFETIME_MS;
  return error;
}

function takeKept(id) {
  const kept = forgetKept(id);
  if (!kept) throw new Error(RESUME_REFUSED_ERROR);
  return kept.work;
}

export async function uploadObject(file, app, progress = () => {}, { signal } = {}) {
  if (file.size > MAX_TRANSFER_BYTES) throw new Error(UPLOAD_LIMIT_ERROR);
  const bytes = new Uint8Array(await file.arrayBuffer());
  const digest = await sha256(bytes);
  signal?.throwIfAborted();
  // `begun`: the gateway acknowledged begin; `next`: the first chunk it did not acknowledge.
  return sendUpload({ app, upload: randomUuid(), bytes, digest, begun: false, next: 0 }, progress, signal);
}

function resumeUpload(id, progress, { signal } = {}) {
  return sendUpload(takeKept(id), progress, signal);
}

// Begin (unless acknowledged), every chunk from the first not acknowledged, finish: each with the
// key it had the first time, so a call whose answer was lost replays and none is stored twice.
// Upload calls go one at a time: a browser cannot write requests ahead of their answers on one
// connection.
async function sendUpload(work, progress, signal) {
  const { app, upload, bytes, digest } = work;
  try {
    if (!work.begun) {
      await callTool(`${app}_object_begin`, {
        params: { upload, size: bytes.length, digest, ttl: UPLOAD_LEASE_TTL },
      }, { confirm: true, key: `${upload}-begin`, signal });
      work.begun = true;
    }
  } catch (error) {
    if (signal && signal.aborted) throw signal.reason;
    throw linkFailure(error) ? keepForResume(error, work, resumeUpload) : error;
  }
  try {
    const total = chunkCount(bytes.length);
    // The next chunk is digested and encoded while the current one is on the wire.
    let next = work.next < total ? prepareChunkPut(app, upload, bytes, work.next) : null;
    for (let position = work.next; position < total; position += 1) {
      const chunk = await next;
      signal?.throwIfAborted();
      next = position + 1 < total ? prepareChunkPut(app, upload, bytes, position + 1) : null;
      // Marked as handled so a failed request does not also report the prepared chunk.
      if (next) next.catch(() => {});
      await postToolCall(chunk.body, signal);
      work.next = position + 1;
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
    const failure = new Error(`Upload ${upload}: ${errorMessage(error)}`);
    throw linkFailure(error) ? keepForResume(failure, work, resumeUpload) : failure;
  }
}

// A download keeps this many chunk reads in flight: enough to fill a 100 Mbit/s link across a
// 100 ms round trip (an answer carries its chunk's Base64 twice, ~44 KB) where the node speaks
// HTTP/2; over HTTP/1.1 the browser sends at most six at once and queues the rest.
export const DOWNLOAD_READS_IN_FLIGHT = 32;

// Fetches an object chunk by chunk, several reads in flight, checking every chunk's digest as it
// arrives, the running length in position order and the whole object's digest at the end; nothing
// is handed out unless every check passed.
export function downloadObject(app, object, progress = () => {}, { signal } = {}) {
  // `placed`: chunks placed in `bytes` in position order, `received` bytes long; `checked`: chunks
  // whose digest passed, waiting for their place (at most DOWNLOAD_READS_IN_FLIGHT).
  const work = { app, object, reference: null, bytes: null, received: 0, placed: 0, checked: new Map() };
  return fetchDownload(work, progress, signal);
}

function resumeDownload(id, progress, { signal } = {}) {
  return fetchDownload(takeKept(id), progress, signal);
}

async function fetchDownload(work, progress, signal) {
  try {
    await readReference(work, signal);
    await readChunks(work, progress, signal);
    if (work.received !== work.bytes.length || (await sha256(work.bytes)) !== work.reference.digest) {
      throw new Error(WHOLE_OBJECT_ERROR);
    }
    signal?.throwIfAborted();
    return { bytes: work.bytes, digest: work.reference.digest };
  } catch (error) {
    if (signal && signal.aborted) throw signal.reason;
    throw linkFailure(error) ? keepForResume(error, work, resumeDownload) : error;
  }
}

async function readReference(work, signal) {
  if (work.reference) return;
  const reference = await callTool(`${work.app}_object_reference`, { params: { object: work.object } }, { signal });
  const length = reference ? reference.length : undefined;
  if (length > MAX_TRANSFER_BYTES) throw new Error(DOWNLOAD_LIMIT_ERROR);
  // A length that is no byte count can never match what arrives.
  if (!Number.isSafeInteger(length) || length < 0) throw new Error(WHOLE_OBJECT_ERROR);
  work.reference = reference;
  work.bytes = new Uint8Array(length);
}

async function readChunk(work, position, signal) {
  const item = await callTool(`${work.app}_object_chunk_get`, { params: { object: work.object, position } }, { signal });
  const chunk = decodeBase64(item.data_base64);
  if ((await sha256(chunk)) !== item.digest) throw new Error(CHUNK_INTEGRITY_ERROR);
  work.checked.set(position, chunk);
}

// Keeps up to DOWNLOAD_READS_IN_FLIGHT reads of the chunks after the last placed one. The first
// read to fail aborts the others at once and is the transfer's failure; the others' aborts are
// not reported.
async function readChunks(work, progress, signal) {
  const { bytes } = work;
  const total = chunkCount(bytes.length);
  const reads = new AbortController();
  const stopReads = () => reads.abort();
  signal?.addEventListener('abort', stopReads, { once: true });
  const running = new Map();
  let failure = null;
  const startRead = (position) => {
    running.set(position, readChunk(work, position, reads.signal).catch((error) => {
      if (failure) return;
      failure = error;
      reads.abort();
    }).finally(() => running.delete(position)));
  };
  try {
    while (work.placed < total) {
      if (failure) throw failure;
      signal?.throwIfAborted();
      const last = Math.min(total, work.placed + DOWNLOAD_READS_IN_FLIGHT);
      for (let position = work.placed; position < last; position += 1) {
        if (!running.has(position) && !work.checked.has(position)) startRead(position);
      }
      const chunk = work.checked.get(work.placed);
      if (!chunk) {
        await running.get(work.placed);
        continue;
      }
      if (work.received + chunk.length > bytes.length) throw new Error(LENGTH_EXCEEDED_ERROR);
      work.checked.delete(work.placed);
      bytes.set(chunk, work.received);
      work.received += chunk.length;
      work.placed += 1;
      progress(work.received, bytes.length);
    }
  } finally {
    signal?.removeEventListener('abort', stopReads);
    reads.abort();
  }
}
