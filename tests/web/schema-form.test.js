// The tool console's arguments form and call history, driven through the real page in remote mode
// against the stand-in gateway: fields drawn from input schemas (catalogs of test schemas are served
// in place of the stand-in's own), the form and the JSON text kept in step, form errors holding the
// call, schema texts shown as text, and the calls of the session kept in memory only.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openConsoleView, toolCalls, sentRequests } from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const FAIL = '操作失败：';
const FORM_HAS_ERRORS = '参数表单中有无效的值，未执行调用';
const UNSET = '（未设置）';

useConsoleFixture();

async function loadCatalog(page) {
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
}

// A devtools view whose catalog is `tools` (names start with quenra_); tool calls still reach the stand-in.
async function openWithTools(tools, options) {
  const opened = await openConsoleView(browser, site, gateway, 'devtools', options);
  await opened.page.route(`${gateway.url}/api/gateway/tools`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': site.url },
    body: JSON.stringify({ tools, count: tools.length }),
  }));
  await loadCatalog(opened.page);
  return opened;
}

async function outcome(page) {
  const handle = await page.waitForFunction(() => {
    const text = document.getElementById('real-result').textContent;
    return !document.getElementById('run-real-tool').disabled && text ? text : false;
  });
  return handle.jsonValue();
}

async function run(page) {
  await page.evaluate(() => { document.getElementById('real-result').textContent = ''; });
  await page.locator('#run-real-tool').click();
  return outcome(page);
}

// What a user (or a screen reader) meets in the form: every control with its label, required
// state, help and error texts, and the options of a picker; the legends of the field groups.
function describeForm(page) {
  return page.evaluate(() => {
    const form = document.getElementById('real-form');
    if (!form) return null;
    const described = (node) => (node.getAttribute('aria-describedby') || '').split(' ').filter(Boolean)
      .map((id) => document.getElementById(id)?.textContent ?? `<missing ${id}>`).filter(Boolean);
    const controls = [...form.querySelectorAll('input, select, textarea')].map((control) => ({
      label: [...control.labels].map((label) => label.textContent).join('|'),
      control: control.tagName === 'INPUT' ? `input:${control.type}${control.inputMode ? `:${control.inputMode}` : ''}` : control.tagName.toLowerCase(),
      required: control.getAttribute('aria-required') === 'true',
      help: described(control),
      ...(control.tagName === 'SELECT' ? { options: [...control.options].map((option) => option.textContent) } : {}),
    }));
    const groups = [...form.querySelectorAll('fieldset')].map((fieldset) => fieldset.querySelector('legend').textContent);
    const note = form.querySelector('.schema-form-note');
    return { controls, groups, note: note && !note.hidden ? note.textContent : '' };
  });
}

const field = (label, control, help = [], required = false) => ({ label, control, required, help });
const object = (properties, required) => ({ type: 'object', properties, ...(required ? { required } : {}) });

const DRAWN = [
  {
    name: 'strings: description, format and pattern hints, required marked',
    schema: object({
      name: { type: 'string', description: 'who asks' },
      mail: { type: 'string', format: 'email' },
      code: { type: 'string', title: 'Code', pattern: '^[A-Z]{3}$' },
    }, ['name']),
    controls: [
      field('name *', 'input:text', ['who asks'], true),
      field('mail', 'input:text', ['格式 email']),
      field('code', 'input:text', ['Code · 须匹配 ^[A-Z]{3}$']),
    ],
    groups: ['参数表单'],
  },
  {
    name: 'numbers and integers with their bounds',
    schema: object({
      count: { type: 'integer', minimum: 1, maximum: 5, description: 'how many' },
      ratio: { type: 'number', exclusiveMinimum: 0, exclusiveMaximum: 1 },
      old: { type: 'number', minimum: 0, exclusiveMinimum: true },
    }),
    controls: [
      field('count', 'input:text:numeric', ['how many · 整数 · 范围 ≥ 1, ≤ 5']),
      field('ratio', 'input:text:decimal', ['范围 > 0, < 1']),
      field('old', 'input:text:decimal', ['范围 > 0']),
    ],
    groups: ['参数表单'],
  },
  {
    name: 'booleans and enums',
    schema: object({
      flag: { type: 'boolean', description: 'on or off' },
      mode: { type: 'string', enum: ['fast', 'safe'] },
      level: { enum: [1, 2, null] },
    }, ['mode']),
    controls: [
      field('flag', 'input:checkbox', ['on or off']),
      { ...field('mode *', 'select', [], true), options: [UNSET, 'fast', 'safe'] },
      { ...field('level', 'select'), options: [UNSET, '1', '2', 'null'] },
    ],
    groups: ['参数表单'],
  },
  {
    name: 'nested objects as groups; arrays and free objects as JSON text',
    schema: object({
      params: object({
        host: { type: 'string' },
        opts: object({ port: { type: 'integer' } }),
        tags: { type: 'array', items: { type: 'string' } },
      }, ['host']),
      meta: { type: 'object', description: 'anything' },
    }, ['params']),
    controls: [
      field('host *', 'input:text', [], true),
      field('port', 'input:text:numeric', ['整数']),
      field('tags', 'textarea', ['JSON 数组']),
      field('meta', 'textarea', ['anything · JSON 值']),
    ],
    groups: ['参数表单', 'params *', 'opts'],
  },
  {
    name: 'an object without fields',
    schema: object({ params: { type: 'object', properties: {}, additionalProperties: false } }),
    controls: [],
    groups: ['参数表单', 'params'],
  },
];

const JSON_ONLY = [
  { name: '$ref', schema: object({ a: { $ref: '#/$defs/a' } }), note: '此工具的输入结构使用了 $ref，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'oneOf at the top', schema: { type: 'object', oneOf: [{ required: ['a'] }] }, note: '此工具的输入结构使用了 oneOf，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'anyOf nested', schema: object({ p: object({ q: { anyOf: [{ type: 'string' }] } }) }), note: '此工具的输入结构使用了 anyOf，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'allOf', schema: object({ a: { allOf: [] } }), note: '此工具的输入结构使用了 allOf，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'no type at the top', schema: { properties: { a: { type: 'string' } } }, note: '此工具的输入结构顶层不是对象，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'a string at the top', schema: { type: 'string' }, note: '此工具的输入结构顶层不是对象，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'a list of types at the top', schema: { type: ['object', 'null'], properties: {} }, note: '此工具的输入结构顶层不是对象，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'no schema at all', schema: undefined, note: '此工具的输入结构顶层不是对象，无法生成表单；请直接编辑参数 JSON。' },
  { name: 'an object without properties', schema: { type: 'object' }, note: '此工具的输入结构未列出属性，无法生成表单；请直接编辑参数 JSON。' },
];

test('form generation over a table of schemas', async (t) => {
  const cases = [...DRAWN, ...JSON_ONLY];
  const tools = cases.map((c, i) => ({ name: `quenra_case_${i}`, inputSchema: c.schema, annotations: { destructiveHint: false } }));
  const { context, page, pageErrors } = await openWithTools(tools);
  for (const [i, c] of cases.entries()) {
    await t.test(c.name, async () => {
      await page.locator('#real-tool').selectOption(`quenra_case_${i}`);
      const drawn = await describeForm(page);
      if (c.note) {
        assert.deepEqual(drawn, { controls: [], groups: [], note: c.note });
        assert.equal(await page.locator('#real-arguments').isVisible(), true, 'the JSON text stays');
        return;
      }
      assert.deepEqual(drawn.controls, c.controls);
      assert.deepEqual(drawn.groups, c.groups);
      assert.equal(drawn.note, '');
    });
  }
  await t.test('no tool selected, no form', async () => {
    await page.evaluate(() => { document.getElementById('real-tool').selectedIndex = -1; });
    await page.locator('#real-tool').dispatchEvent('change');
    assert.equal(await describeForm(page), null);
  });
  await t.test('English: the form texts follow the client language, the console texts stay Chinese', async () => {
    const english = await openWithTools(tools, { lang: 'en' });
    await english.page.locator('#real-tool').selectOption('quenra_case_1');
    const drawn = await describeForm(english.page);
    assert.deepEqual(drawn.controls[0].help, ['how many · Whole number · Range ≥ 1, ≤ 5']);
    assert.deepEqual(drawn.groups, ['Arguments form']);
    const argumentsLabel = english.page.locator('label', { has: english.page.locator('#real-arguments') });
    assert.equal(await argumentsLabel.evaluate((label) => label.firstChild.textContent), '参数 JSON');
    await english.page.locator('#real-tool').selectOption(`quenra_case_${DRAWN.length}`);
    assert.equal((await describeForm(english.page)).note, "No form: the tool's input schema uses $ref; edit the arguments JSON.");
    await english.context.close();
  });
  assert.deepEqual(pageErrors, []);
  await context.close();
});

const SYNC_SCHEMA = object({
  params: object({
    host: { type: 'string' },
    opts: object({ port: { type: 'integer', minimum: 1 } }),
    tags: { type: 'array' },
  }, ['host']),
  mode: { enum: ['fast', 2] },
  flag: { type: 'boolean' },
}, ['params']);

async function argumentsJson(page) {
  return JSON.parse(await page.locator('#real-arguments').inputValue());
}

test('the form and the JSON text follow each other', async (t) => {
  const { context, page } = await openWithTools([{ name: 'quenra_sync', inputSchema: SYNC_SCHEMA }]);
  const host = page.getByLabel('host', { exact: false });
  const port = page.getByLabel('port');
  const text = page.locator('#real-arguments');
  const note = page.locator('#real-form .schema-form-note');

  await t.test('editing a field rewrites the JSON text', async () => {
    assert.equal(await text.inputValue(), '{}', 'the text is left alone until a field is edited');
    await host.fill('relay');
    assert.equal(await text.inputValue(), JSON.stringify({ params: { host: 'relay' } }, null, 2));
    await port.fill('8');
    await page.getByLabel('mode').selectOption({ label: '2' });
    await page.getByLabel('flag').check();
    await page.getByLabel('tags').fill('["a", 1]');
    assert.deepEqual(await argumentsJson(page), { params: { host: 'relay', opts: { port: 8 }, tags: ['a', 1] }, mode: 2, flag: true });
    await port.fill('');
    await page.getByLabel('mode').selectOption({ label: UNSET });
    assert.deepEqual(await argumentsJson(page), { params: { host: 'relay', tags: ['a', 1] }, flag: true }, 'emptied fields are left out');
  });

  await t.test('valid JSON text refills the form; keys the form does not show are kept', async () => {
    await text.fill(JSON.stringify({ params: { host: 'other', opts: { port: 9, extra: 'x' } }, mode: 'fast', flag: false, note: 'kept' }));
    assert.equal(await host.inputValue(), 'other');
    assert.equal(await port.inputValue(), '9');
    assert.equal(await page.getByLabel('mode').locator('option:checked').textContent(), 'fast');
    assert.equal(await page.getByLabel('flag').isChecked(), false);
    assert.equal(await page.getByLabel('tags').inputValue(), '');
    assert.equal(await note.isVisible(), false);
    await port.fill('10');
    assert.deepEqual(await argumentsJson(page),
      { params: { host: 'other', opts: { port: 10, extra: 'x' } }, mode: 'fast', flag: false, note: 'kept' });
  });

  await t.test('invalid JSON text leaves the form as it is and says so', async () => {
    await text.fill('{"params": {"host": "half');
    assert.equal(await host.inputValue(), 'other');
    assert.equal(await port.inputValue(), '10');
    assert.equal(await note.textContent(), '参数 JSON 无效，表单保持不变。');
    await text.fill('[1, 2]');
    assert.equal(await note.textContent(), '参数 JSON 不是对象，表单保持不变。');
    assert.equal(await host.inputValue(), 'other');
    await text.fill('{"params": {"host": "again"}}');
    assert.equal(await note.isVisible(), false);
    assert.equal(await host.inputValue(), 'again');
    assert.equal(await port.inputValue(), '', 'a key no longer in the text empties its field');
  });

  await t.test('a value of the wrong type from the text is shown at its field and left as it is', async () => {
    await text.fill('{"params": {"host": 42, "opts": {"port": "many"}}}');
    assert.equal(await host.inputValue(), '42');
    assert.equal(await host.getAttribute('aria-invalid'), 'true');
    assert.equal(await port.getAttribute('aria-invalid'), 'true');
    await page.getByLabel('flag').check();
    assert.deepEqual(await argumentsJson(page), { params: { host: 42, opts: { port: 'many' } }, flag: true });

    await text.fill('{"params": {"host": "h"}, "mode": "slow"}');
    assert.equal(await page.getByLabel('mode').locator('option:checked').textContent(), UNSET);
    assert.deepEqual(await fieldProblem(page, page.getByLabel('mode')), { invalid: true, texts: ['不是可选的值'] });
    assert.deepEqual(await fieldProblem(page, host), { invalid: false, texts: [] });
    await page.getByLabel('tags').fill('[1,');
    assert.deepEqual(await fieldProblem(page, page.getByLabel('tags')), { invalid: true, texts: ['JSON 数组', '不是有效的 JSON'] });
    assert.deepEqual(await argumentsJson(page), { params: { host: 'h', tags: '[1,' }, mode: 'slow' });
  });
  await context.close();
});

// The form's problem at a field: its error text, tied to the field, and the field marked invalid.
async function fieldProblem(page, control) {
  return control.evaluate((node) => {
    const texts = (node.getAttribute('aria-describedby') || '').split(' ').map((id) => document.getElementById(id)?.textContent ?? '');
    return { invalid: node.getAttribute('aria-invalid') === 'true', texts: texts.filter(Boolean) };
  });
}

test('a form error is shown at its field and holds the call (stand-in tool with a real schema)', async (t) => {
  const { context, page } = await openConsoleView(browser, site, gateway, 'network');
  await loadCatalog(page);
  await page.locator('#real-tool').selectOption('tresk_open_circuit');
  await page.locator('#real-confirm').check();
  const destination = page.getByLabel('destination');
  const hops = page.getByLabel('hops');
  await gateway.clearRequests();

  const cases = [
    { name: 'above the maximum', destination: 'relay.example', hops: '9', at: 'hops', message: '取值须 ≤ 5' },
    { name: 'below the minimum', destination: 'relay.example', hops: '0', at: 'hops', message: '取值须 ≥ 1' },
    { name: 'not a number', destination: 'relay.example', hops: 'abc', at: 'hops', message: '请输入整数' },
    { name: 'not whole', destination: 'relay.example', hops: '2.5', at: 'hops', message: '请输入整数' },
    { name: 'a required field left empty', destination: '', hops: '2', at: 'destination', message: '必填' },
    { name: 'too long', destination: 'x'.repeat(256), hops: '', at: 'destination', message: '最多 255 个字符' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await destination.fill(c.destination);
      await hops.fill(c.hops);
      assert.equal(await run(page), `${FAIL}${FORM_HAS_ERRORS}`);
      const control = c.at === 'hops' ? hops : destination;
      const problem = await fieldProblem(page, control);
      assert.equal(problem.invalid, true);
      assert.equal(problem.texts.at(-1), c.message);
      assert.equal(await page.evaluate(() => document.activeElement.id), await control.getAttribute('id'), 'the field has the focus');
      assert.deepEqual(toolCalls(await sentRequests(gateway)), [], 'no call reached the stand-in');
    });
  }

  await t.test('fixed: the mark goes and the call is made with the text\'s arguments', async () => {
    await destination.fill('relay.example');
    await hops.fill('3');
    assert.deepEqual(await fieldProblem(page, hops), { invalid: false, texts: ['relays in the circuit · 整数 · 范围 ≥ 1, ≤ 5'] });
    const shown = JSON.parse(await run(page));
    assert.equal(shown.result.destination, 'relay.example');
    const calls = toolCalls(await sentRequests(gateway));
    assert.deepEqual(calls.map((call) => call.body.arguments), [{ params: { destination: 'relay.example', hops: 3 } }]);
  });

  await t.test('an invalid pattern is no check at all', async () => {
    const other = await openWithTools([{
      name: 'quenra_loose', inputSchema: object({ id: { type: 'string', pattern: '([' } }), annotations: { destructiveHint: false },
    }]);
    await other.page.getByLabel('id', { exact: true }).fill('anything');
    assert.deepEqual(await fieldProblem(other.page, other.page.getByLabel('id', { exact: true })), { invalid: false, texts: ['须匹配 (['] });
    const text = await run(other.page);
    assert.ok(text.startsWith(FAIL) && !text.includes(FORM_HAS_ERRORS), text);
    await other.context.close();
  });
  await context.close();
});

test('schema texts with markup are shown as text; odd property names keep their fields apart', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const names = [evil, 'a b', 'x"]', "it's", '#id .cls', '__proto__', 'constructor'];
  const schema = object({
    ...Object.fromEntries(names.map((name) => [name, { type: 'string', description: `<b>${name}</b>`, title: '<i>t</i>' }])),
    [`<script>window.__pwned=2</script>`]: object({ inner: { type: 'string', enum: ['<svg onload="window.__pwned=3">', 'ok'] } }),
  });
  const { context, page } = await openWithTools([{ name: 'quenra_markup', inputSchema: schema, annotations: { destructiveHint: false } }]);
  const drawn = await describeForm(page);
  assert.deepEqual(drawn.controls.slice(0, names.length).map((c) => [c.label, c.help]),
    names.map((name) => [name, [`<i>t</i> · <b>${name}</b>`]]));
  assert.deepEqual(drawn.groups, ['参数表单', '<script>window.__pwned=2</script>']);
  assert.deepEqual(drawn.controls.at(-1).options, [UNSET, '<svg onload="window.__pwned=3">', 'ok']);

  // Each field edits its own key, whatever its name.
  for (const [i, name] of names.entries()) {
    await page.locator('#real-form input').nth(i).fill(`v${i}`);
  }
  await page.locator('#real-form select').selectOption({ index: 1 });
  const expected = Object.fromEntries(names.map((name, i) => [name, `v${i}`]));
  expected['<script>window.__pwned=2</script>'] = { inner: '<svg onload="window.__pwned=3">' };
  assert.deepEqual(await argumentsJson(page), expected);

  const injected = await page.evaluate(() => ({
    pwned: window.__pwned,
    elements: document.querySelectorAll('#real-form img, #real-form script, #real-form svg, #real-form b, #real-form i').length,
    duplicateIds: (() => {
      const ids = [...document.querySelectorAll('[id]')].map((node) => node.id);
      return ids.filter((id, i) => ids.indexOf(id) !== i);
    })(),
  }));
  assert.deepEqual(injected, { pwned: undefined, elements: 0, duplicateIds: [] });
  await context.close();
});
