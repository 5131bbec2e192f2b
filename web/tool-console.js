// The tool console: one generic console behind seven views (catalog, schema, tool runs and, for
// the storage views, the transfer section of console-transfers.js). Its texts are Chinese in every
// language. Everything that comes from the gateway is written as text.
import {
  setPageToken, apiRequest, callTool, errorMessage, GATEWAY_TOOLS_PATH, OFFICIAL_APP_URL,
} from './core.js';
import { el, on } from './dom.js';
import { t } from './texts.js';
import {
  FAILURE_PREFIX, consoleButton, showConsoleJson, showConsoleFailure, withButtonDisabled,
} from './console-widgets.js';
import { createSchemaForm, syncSchemaForm, schemaFormAccepts } from './schema-form.js';
import { recordCall, drawCallHistory, createCallHistorySection } from './call-history.js';
import { appendTransferSection } from './console-transfers.js';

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

// Name rules of the console views (case-sensitive).
export function toolNameContainsAny(words) {
  return (name) => words.some((word) => name.includes(word));
}

export function toolNameStartsWithAny(prefixes) {
  return (name) => prefixes.some((prefix) => name.startsWith(prefix));
}

// A descriptor without annotations is taken as writing: that is the protocol's default.
export function isDestructiveTool(tool) {
  const annotations = tool.annotations;
  if (annotations === undefined || annotations === null) return true;
  return annotations.destructiveHint === true;
}

// The form follows the selected tool and starts from the arguments text as it stands.
function showArgumentForm(panel, tool) {
  if (!tool) {
    panel.form = null;
    panel.formArea.replaceChildren();
    return;
  }
  panel.form = createSchemaForm(tool.inputSchema, (text) => { panel.arguments.value = text; });
  panel.formArea.replaceChildren(panel.form.element);
  syncSchemaForm(panel.form, panel.arguments.value);
}

function showSelectedSchema(panel) {
  const tool = panel.kept[panel.picker.selectedIndex];
  panel.schema.textContent = tool ? (JSON.stringify(tool.inputSchema, null, 2) ?? '') : '';
  panel.confirm.checked = false;
  showArgumentForm(panel, tool);
}

// A token the page refuses stays in the field, and the refusal shows in the result area.
function adoptConsoleToken(panel) {
  const token = panel.token.value;
  if (!token) return;
  setPageToken(token);
  panel.token.value = '';
}

async function loadToolCatalog(panel) {
  try {
    adoptConsoleToken(panel);
    const catalog = await apiRequest(GATEWAY_TOOLS_PATH);
    const tools = catalog && Array.isArray(catalog.tools) ? catalog.tools : [];
    const kept = tools.filter((tool) => tool && typeof tool.name === 'string' && panel.filter(tool.name));
    panel.kept = kept;
    panel.picker.replaceChildren(...kept.map((tool) => el('option', { value: tool.name }, tool.name)));
    panel.count.textContent = `已鉴权：${catalog.count ?? tools.length} 个工具，本页 ${kept.length} 个`;
    showSelectedSchema(panel);
  } catch (error) {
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
// text and the form, ready to run again.
function reuseCall(panel, call) {
  panel.arguments.value = JSON.stringify(call.args, null, 2);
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

export function renderToolPanel(container, title, filter, fileOperations = false) {
  const wrapping = { whiteSpace: 'pre-wrap' };
  const panel = {
    title,
    filter,
    kept: [],
    token: el('input', { id: 'operation-token', type: 'password', class: 'input-text', autocomplete: 'off' }),
    load: consoleButton('load-real-tools', CONSOLE_TEXT.load, true),
    count: el('p', { id: 'tool-count' }),
    picker: el('select', { id: 'real-tool', class: 'input-text', 'aria-label': t('app.a11y_tool_picker') }),
    schema: el('pre', { id: 'real-schema', style: wrapping }),
    arguments: el('textarea', { id: 'real-arguments', class: 'input-textarea', rows: 7 }, '{}'),
    form: null,
    formArea: el('div', { class: 'tool-arguments-form' }),
    history: createCallHistorySection(),
    confirm: el('input', { id: 'real-confirm', type: 'checkbox' }),
    run: consoleButton('run-real-tool', CONSOLE_TEXT.run, true),
    result: el('pre', {
      id: 'real-result', role: 'status', 'aria-live': 'polite', style: { ...wrapping, overflowWrap: 'anywhere' },
    }),
  };
  const card = el('div', { class: 'card tool-console' },
    el('a', { href: `${OFFICIAL_APP_URL}/downloads/`, target: '_blank', rel: 'noopener' }, CONSOLE_TEXT.downloads),
    el('h2', {}, title),
    el('p', {}, CONSOLE_TEXT.intro),
    el('label', {}, CONSOLE_TEXT.tokenLabel, panel.token),
    panel.load,
    panel.count,
    panel.picker,
    panel.schema,
    el('div', { class: 'tool-arguments' }, panel.formArea, el('label', {}, CONSOLE_TEXT.argumentsLabel, panel.arguments)),
    el('label', {}, panel.confirm, CONSOLE_TEXT.confirm),
    panel.run);
  on(panel.load, 'click', () => loadToolCatalog(panel));
  on(panel.picker, 'change', () => showSelectedSchema(panel));
  on(panel.arguments, 'input', () => { if (panel.form) syncSchemaForm(panel.form, panel.arguments.value); });
  on(panel.run, 'click', () => withButtonDisabled(panel.run, panel, () => runSelectedTool(panel)));

  if (fileOperations) appendTransferSection(card, panel);
  card.append(panel.result, panel.history);
  container.replaceChildren(card);
  showSelectedSchema(panel);
  showCallHistory(panel);
}
