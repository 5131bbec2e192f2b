// The tool console: one generic console behind seven views (catalog, schema, tool runs and, for
// the storage views, the transfer section of console-transfers.js). Its own fixed texts are
// Chinese in every language; the texts it adds follow the client language. Everything that comes
// from the gateway is written as text. What the operator chose (the catalogue, the tool, its
// arguments) lives in page memory (console-memory.js), so the console is drawn again as it was.
import {
  setPageToken, forgetPageToken, apiRequest, callTool, errorMessage, currentGatewayBase, isTokenHeld,
  State, GATEWAY_TOOLS_PATH, OFFICIAL_APP_URL,
} from './core.js';
import { el, on } from './dom.js';
import { t } from './texts.js';
import { createTokenMark, drawTokenMark } from './frame.js';
import {
  FAILURE_PREFIX, consoleButton, showConsoleJson, showConsoleFailure, withButtonDisabled, isTokenRefusal,
  tokenRefusedText,
} from './console-widgets.js';
import { createSchemaForm, syncSchemaForm, schemaFormAccepts } from './schema-form.js';
import { recordCall, drawCallHistory, createCallHistorySection } from './call-history.js';
import { rememberCatalogue, rememberedCatalogue, forgetCatalogue, consoleChoice } from './console-memory.js';
import { isDestructiveTool, createCatalogueSection } from './tool-catalogue.js';
import { appendTransferSection, reuseTransferCall } from './console-transfers.js';

const CONSOLE_TEXT = {
  downloads: '各平台软件下载 / Downloads',
  intro: '操作使用已鉴权的真实后端。工具结果仅代表其声明的阶段；验签、暂存、安装、激活分别显示。',
  tokenLabel: 'Node administrator token（只保存在当前页面内存）',
  load: '连接并刷新工具',
  argumentsLabel: '参数 JSON',
  confirm: '我确认执行所选写操作',
  run: '执行',
};
const CONSOLE_ERRORS = {
  noTool: '请先连接并选择工具',
  toolUnconfirmed: '写操作需要明确确认',
};
const EMPTY_ARGUMENTS = '{}';

// Name rules of the console views (case-sensitive).
export function toolNameContainsAny(words) {
  return (name) => words.some((word) => name.includes(word));
}

export function toolNameStartsWithAny(prefixes) {
  return (name) => prefixes.some((prefix) => name.startsWith(prefix));
}

// The catalogue this console may show: the one loaded from the current gateway, while the page
// holds a token for it (or talks to the local gateway, which may need none).
function shownCatalogue() {
  if (State.runtimeMode !== 'local' && !isTokenHeld()) return null;
  return rememberedCatalogue(currentGatewayBase());
}

// The form follows the selected tool and starts from the arguments text as it stands.
function showArgumentForm(panel, tool) {
  if (!tool) {
    panel.form = null;
    panel.formArea.replaceChildren();
    return;
  }
  panel.form = createSchemaForm(tool.inputSchema, (text) => {
    panel.arguments.value = text;
    panel.choice.args = text;
  });
  panel.formArea.replaceChildren(panel.form.element);
  syncSchemaForm(panel.form, panel.arguments.value);
}

function showSelectedSchema(panel) {
  const tool = panel.kept[panel.picker.selectedIndex];
  // Without a catalogue the choice waits for one.
  if (panel.kept.length > 0) panel.choice.tool = tool ? tool.name : '';
  panel.schema.textContent = tool ? (JSON.stringify(tool.inputSchema, null, 2) ?? '') : '';
  panel.confirm.checked = false;
  panel.confirm.dispatchEvent(new Event('change'));
  showArgumentForm(panel, tool);
}

// The view's tools in catalogue order, and the tool chosen from the whole catalogue when the
// view's rule does not keep it.
function keptTools(panel, tools) {
  const kept = tools.filter((tool) => tool && typeof tool.name === 'string' && panel.filter(tool.name));
  const chosen = tools.find((tool) => tool && tool.name === panel.choice.tool);
  if (chosen && !kept.includes(chosen)) kept.push(chosen);
  return kept;
}

function drawCatalogue(panel, catalogue) {
  const tools = catalogue.tools;
  panel.kept = keptTools(panel, tools);
  const filtered = panel.kept.filter((tool) => panel.filter(tool.name)).length;
  panel.picker.replaceChildren(...panel.kept.map((tool) => el('option', { value: tool.name }, tool.name)));
  panel.count.textContent = `已鉴权：${catalogue.count ?? tools.length} 个工具，本页 ${filtered} 个`;
  const index = panel.kept.findIndex((tool) => tool.name === panel.choice.tool);
  if (index >= 0) panel.picker.selectedIndex = index;
  panel.browse.disabled = false;
  panel.browse.textContent = `${t('common.catalogue_open')} (${tools.length})`;
  drawCatalogueSection(panel);
}

// A token the gateway refuses is forgotten (the page no longer holds a token it knows is wrong)
// and stays in the field to be corrected; the console keeps what it showed.
function adoptConsoleToken(panel) {
  const token = panel.token.value;
  if (!token) return '';
  setPageToken(token);
  panel.token.value = '';
  return token;
}

async function loadToolCatalog(panel) {
  let typed = '';
  try {
    typed = adoptConsoleToken(panel);
    const catalog = await apiRequest(GATEWAY_TOOLS_PATH);
    const tools = catalog && Array.isArray(catalog.tools) ? catalog.tools : [];
    const remembered = { tools, count: catalog?.count ?? tools.length };
    rememberCatalogue(currentGatewayBase(), remembered.tools, remembered.count);
    if (!panel.card.isConnected) return;
    drawCatalogue(panel, remembered);
    showSelectedSchema(panel);
  } catch (error) {
    if (isTokenRefusal(error)) {
      forgetPageToken();
      forgetCatalogue();
      if (typed && !panel.token.value) panel.token.value = typed;
      panel.result.textContent = FAILURE_PREFIX + tokenRefusedText(error);
      return;
    }
    showConsoleFailure(panel, error);
  }
}

function showCallHistory(panel) {
  drawCallHistory(panel.history, panel.title, {
    show: (call) => { panel.result.textContent = call.shown; },
    reuse: (call) => reuseCall(panel, call),
  });
}

// Puts a past call back: its tool selected (which clears the confirm box) and its arguments in the
// text and the form, ready to run again; a download is put back into the transfer fields.
function reuseCall(panel, call) {
  if (call.transfer) {
    reuseTransferCall(panel, call);
    return;
  }
  panel.arguments.value = JSON.stringify(call.args, null, 2);
  panel.choice.args = panel.arguments.value;
  const index = panel.kept.findIndex((tool) => tool.name === call.tool);
  if (index < 0) {
    if (panel.form) syncSchemaForm(panel.form, panel.arguments.value);
    panel.result.textContent = t('common.console_history_tool_missing');
    return;
  }
  panel.picker.selectedIndex = index;
  showSelectedSchema(panel);
}

// Runs the call and keeps it in the view's history, whatever its outcome.
async function callAndRecord(panel, tool, args, confirm) {
  const startedAt = Date.now();
  const started = performance.now();
  const call = { tool: tool.name, args, startedAt };
  try {
    const result = await callTool(tool.name, args, { confirm });
    const elapsed = Math.round(performance.now() - started);
    showConsoleJson(panel, { elapsed_ms: elapsed, result });
    recordCall(panel.title, { ...call, durationMs: elapsed, ok: true, shown: panel.result.textContent });
  } catch (error) {
    const elapsed = Math.round(performance.now() - started);
    recordCall(panel.title, {
      ...call, durationMs: elapsed, ok: false, message: errorMessage(error), shown: FAILURE_PREFIX + errorMessage(error),
    });
    throw error;
  } finally {
    showCallHistory(panel);
  }
}

async function runSelectedTool(panel) {
  const tool = panel.kept[panel.picker.selectedIndex];
  if (!tool) throw new Error(CONSOLE_ERRORS.noTool);
  const confirm = panel.confirm.checked;
  if (isDestructiveTool(tool) && !confirm) throw new Error(CONSOLE_ERRORS.toolUnconfirmed);
  const args = JSON.parse(panel.arguments.value);
  if (!schemaFormAccepts(panel.form)) throw new Error(t('common.console_form_has_errors'));
  await callAndRecord(panel, tool, args, confirm);
}

// A tool chosen in the whole catalogue opens in this console, even one its rule does not keep.
function chooseFromCatalogue(panel, tool) {
  panel.choice.tool = tool.name;
  panel.choice.browsing = false;
  const catalogue = shownCatalogue();
  if (catalogue) drawCatalogue(panel, catalogue);
  showSelectedSchema(panel);
  panel.picker.focus();
}

function drawCatalogueSection(panel) {
  panel.browse.setAttribute('aria-expanded', String(panel.choice.browsing));
  if (!panel.choice.browsing) {
    panel.catalogueArea.replaceChildren();
    return;
  }
  const catalogue = shownCatalogue();
  panel.catalogueArea.replaceChildren(createCatalogueSection(catalogue ? catalogue.tools : null, panel.choice,
    (tool) => chooseFromCatalogue(panel, tool)));
}

// The console draws itself again without the catalogue the token had fetched.
function forgetFromConsole(panel) {
  forgetPageToken();
  forgetCatalogue();
  panel.redraw();
}

export function renderToolPanel(container, title, filter, fileOperations = false) {
  const wrapping = { whiteSpace: 'pre-wrap' };
  const choice = consoleChoice(title);
  const panel = {
    title,
    filter,
    choice,
    kept: [],
    token: el('input', { id: 'operation-token', type: 'password', class: 'input-text', autocomplete: 'off' }),
    tokenMark: createTokenMark('console-token-mark'),
    load: consoleButton('load-real-tools', CONSOLE_TEXT.load, true),
    count: el('p', { id: 'tool-count' }),
    browse: el('button', {
      id: 'open-catalogue', type: 'button', class: 'btn btn-secondary btn-sm', 'aria-controls': 'tool-catalogue',
    }, t('common.catalogue_open')),
    catalogueArea: el('div', { class: 'tool-catalogue-area' }),
    picker: el('select', { id: 'real-tool', class: 'input-text', 'aria-label': t('app.a11y_tool_picker') }),
    schema: el('pre', { id: 'real-schema', style: wrapping }),
    arguments: el('textarea', { id: 'real-arguments', class: 'input-textarea', rows: 7 }, EMPTY_ARGUMENTS),
    form: null,
    formArea: el('div', { class: 'tool-arguments-form' }),
    history: createCallHistorySection(),
    confirm: el('input', { id: 'real-confirm', type: 'checkbox' }),
    run: consoleButton('run-real-tool', CONSOLE_TEXT.run, true),
    result: el('pre', {
      id: 'real-result', role: 'status', 'aria-live': 'polite', style: { ...wrapping, overflowWrap: 'anywhere' },
    }),
  };
  panel.arguments.value = choice.args;
  panel.showHistory = () => showCallHistory(panel);
  panel.redraw = () => renderToolPanel(container, title, filter, fileOperations);
  const card = el('div', { class: 'card tool-console' },
    el('a', { href: `${OFFICIAL_APP_URL}/downloads/`, target: '_blank', rel: 'noopener' }, CONSOLE_TEXT.downloads),
    el('h2', {}, title),
    el('p', {}, CONSOLE_TEXT.intro),
    el('label', {}, CONSOLE_TEXT.tokenLabel, panel.token),
    panel.tokenMark,
    panel.load,
    panel.count,
    el('div', { class: 'tool-picker-row' }, panel.picker, panel.browse),
    panel.catalogueArea,
    panel.schema,
    el('div', { class: 'tool-arguments' }, panel.formArea, el('label', {}, CONSOLE_TEXT.argumentsLabel, panel.arguments)),
    el('label', {}, panel.confirm, CONSOLE_TEXT.confirm),
    panel.run);
  panel.card = card;
  on(panel.load, 'click', () => loadToolCatalog(panel));
  on(panel.token, 'keydown', (event) => {
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    loadToolCatalog(panel);
  });
  on(panel.tokenMark.querySelector('.token-forget'), 'click', () => forgetFromConsole(panel));
  on(panel.browse, 'click', () => {
    choice.browsing = !choice.browsing;
    drawCatalogueSection(panel);
    if (choice.browsing) panel.catalogueArea.querySelector('#catalogue-search')?.focus();
  });
  on(panel.picker, 'change', () => showSelectedSchema(panel));
  on(panel.arguments, 'input', () => {
    choice.args = panel.arguments.value;
    if (panel.form) syncSchemaForm(panel.form, panel.arguments.value);
  });
  on(panel.run, 'click', () => withButtonDisabled(panel.run, panel, () => runSelectedTool(panel)));

  if (fileOperations) appendTransferSection(card, panel);
  card.append(panel.result, panel.history);
  container.replaceChildren(card);
  drawTokenMark(panel.tokenMark);
  const catalogue = shownCatalogue();
  if (catalogue) drawCatalogue(panel, catalogue);
  else drawCatalogueSection(panel);
  showSelectedSchema(panel);
  showCallHistory(panel);
  // One sign-in for the window: a console opened while a token is held fetches its tools at once.
  if (!catalogue && isTokenHeld()) loadToolCatalog(panel);
}
