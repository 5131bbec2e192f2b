// The tool console of the seven catalog views, driven through the real page in remote mode
// against the stand-in gateway: catalog and token, runs and confirmation, verified transfers,
// native package staging, and gateway texts shown as text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  openConsoleView, makeTestBytes, header, toolCalls, sentRequests, requestsSettled, CHUNK, outcome, standinCatalog,
} from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';

const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
const FAIL = '操作失败：';

const VIEWS = [
  { view: 'home', title: '节点实时总览', keeps: (n) => ['status', 'components', 'stats'].some((w) => n.includes(w)), files: false },
  { view: 'forum', title: '真实社区论坛', keeps: (n) => ['forum', 'vbb', 'wiki'].some((w) => n.includes(w)), files: false },
  { view: 'files', title: 'KeldFS 分块对象存储', keeps: (n) => n.startsWith('keldfs_') || n.startsWith('holm_'), files: true },
  { view: 'apps', title: 'Pakko 与原生应用管理', keeps: (n) => n.startsWith('pakko_') || n.includes('package_'), files: true },
  { view: 'network', title: 'Brakka / Tresk 实时网络能力', keeps: (n) => n.startsWith('brakka_') || n.startsWith('tresk_'), files: false },
  { view: 'identity', title: '身份、所有权与白名单审批', keeps: (n) => ['registration', 'identity', 'zkn', 'zkc', 'recovery'].some((w) => n.includes(w)), files: false },
  { view: 'devtools', title: '原生开发工具与 MCP 目录', keeps: (n) => ['vitrel_', 'ulvar_', 'mirex_', 'kr9_', 'quenra_'].some((p) => n.startsWith(p)), files: false },
];
const FILE_IDS = ['real-file', 'file-app', 'upload-real-file', 'download-object', 'download-real-file', 'native-name', 'native-version', 'stage-native-package'];

let catalog;

useConsoleFixture(undefined, async () => {
  catalog = await standinCatalog(gateway);
});

async function open(view, options) {
  const opened = await openConsoleView(browser, site, gateway, view, options);
  const { page } = opened;
  const downloads = [];
  page.on('download', (download) => downloads.push(download));
  return { ...opened, downloads, result: page.locator('#real-result') };
}

async function loadCatalog(page, token = gateway.token) {
  if (token) await page.locator('#operation-token').fill(token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
}

async function clearResult(page) {
  await page.evaluate(() => { document.getElementById('real-result').textContent = ''; });
}

// The browser reports a saved file a little after the page has shown its result.
async function savedCount(downloads, expected) {
  for (let waited = 0; downloads.length < expected && waited < 5000; waited += 50) {
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  return downloads.length;
}

function parsed(text) {
  assert.ok(!text.startsWith(FAIL), text);
  return JSON.parse(text);
}

test('the seven views: title, elements, name rule, count line', async (t) => {
  for (const v of VIEWS) {
    await t.test(v.view, async () => {
      const { context, page, pageErrors } = await open(v.view);
      const card = page.locator('#content-container .card');
      assert.equal(await card.locator('h2').textContent(), v.title);
      const link = card.locator('a').first();
      assert.equal(await link.textContent(), '各平台软件下载 / Downloads');
      assert.equal(await link.getAttribute('href'), 'https://app.quenra.network/downloads/');
      assert.equal(await link.getAttribute('target'), '_blank');
      assert.match(await link.getAttribute('rel'), /\bnoopener\b/);
      assert.equal(await page.locator('#operation-token').getAttribute('type'), 'password');
      assert.equal(await page.locator('#operation-token').getAttribute('autocomplete'), 'off');
      assert.equal(await page.locator('#real-arguments').inputValue(), '{}');
      assert.equal(await page.locator('#real-arguments').getAttribute('rows'), '7');
      for (const id of FILE_IDS) assert.equal(await page.locator(`#${id}`).count(), v.files ? 1 : 0, id);
      if (v.files) {
        assert.deepEqual(await page.locator('#file-app option').allTextContents(), ['keldfs', 'pakko', 'holm']);
        assert.equal(await page.locator('#file-app').inputValue(), 'keldfs');
      }

      await loadCatalog(page);
      const kept = catalog.tools.map((tool) => tool.name).filter(v.keeps);
      assert.ok(kept.length > 0, 'the stand-in offers tools for every view');
      assert.deepEqual(await page.locator('#real-tool option').allTextContents(), kept);
      assert.equal(await page.locator('#tool-count').textContent(), `已鉴权：${catalog.count} 个工具，本页 ${kept.length} 个`);
      const first = catalog.tools.find((tool) => tool.name === kept[0]);
      assert.equal(await page.locator('#real-schema').textContent(), JSON.stringify(first.inputSchema, null, 2));
      assert.deepEqual(pageErrors, []);
      await context.close();
    });
  }
});

test('the token typed into the console is used by the next request, then only kept in memory', async () => {
  const { context, page } = await open('devtools');
  await gateway.clearRequests();
  await page.locator('#operation-token').fill(gateway.token);
  await page.locator('#load-real-tools').click();
  await page.locator('#tool-count').filter({ hasText: '已鉴权' }).waitFor();
  assert.equal(await page.locator('#operation-token').inputValue(), '');
  const [request] = await sentRequests(gateway);
  assert.equal(request.path, '/api/gateway/tools');
  assert.equal(header(request, 'authorization'), `Bearer ${gateway.token}`);
  assert.equal(header(request, 'x-quenra-auth'), gateway.token);

  const stores = await page.evaluate(() => JSON.stringify({
    local: { ...localStorage }, session: { ...sessionStorage }, cookie: document.cookie,
  }));
  assert.ok(!stores.includes(gateway.token), stores);
  // The token survives re-rendering the view, but not a reload.
  await page.evaluate(() => { location.hash = '#home'; });
  await page.locator('h2', { hasText: '节点实时总览' }).waitFor();
  await loadCatalog(page, '');
  await page.reload();
  await page.locator('#load-real-tools').click();
  await page.locator('#real-result').filter({ hasText: FAIL }).waitFor();
  assert.equal(await page.locator('#real-result').textContent(),
    `${FAIL}使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。`);
  await context.close();
});

test('a failed catalog load shows the failure and keeps the earlier list', async () => {
  const { context, page } = await open('files');
  await loadCatalog(page);
  const before = await page.locator('#real-tool option').allTextContents();
  const count = await page.locator('#tool-count').textContent();
  await gateway.setFaults({ status: 500, error: 'catalog <unavailable>', match: '/api/gateway/tools' });
  await page.locator('#load-real-tools').click();
  await page.locator('#real-result').filter({ hasText: FAIL }).waitFor();
  await gateway.clearFaults();
  assert.equal(await page.locator('#real-result').textContent(), `${FAIL}catalog <unavailable>`);
  assert.deepEqual(await page.locator('#real-tool option').allTextContents(), before);
  assert.equal(await page.locator('#tool-count').textContent(), count);
  await context.close();
});

test('running tools: confirmation, arguments, result and failures', async (t) => {
  const { context, page, result } = await open('files');
  const writer = catalog.tools.find((tool) => tool.name.startsWith('keldfs_') && tool.annotations?.destructiveHint === true);
  const reader = catalog.tools.find((tool) => tool.name === 'keldfs_object_reference');

  await t.test('without a loaded tool', async () => {
    await page.locator('#run-real-tool').click();
    assert.equal(await outcome(page), `${FAIL}请先连接并选择工具`);
  });

  await loadCatalog(page);

  await t.test('a destructive tool needs the box; nothing is sent without it', async () => {
    await page.locator('#real-tool').selectOption(writer.name);
    await gateway.clearRequests();
    await clearResult(page);
    await page.locator('#run-real-tool').click();
    assert.equal(await outcome(page), `${FAIL}写操作需要明确确认`);
    assert.deepEqual(await sentRequests(gateway), []);
  });

  await t.test('arguments that are not JSON fail with the parser\'s message before any request', async () => {
    await page.locator('#real-confirm').check();
    await page.locator('#real-arguments').fill('{not json');
    await clearResult(page);
    await page.locator('#run-real-tool').click();
    const text = await outcome(page);
    assert.ok(text.startsWith(FAIL) && text.length > FAIL.length, text);
    assert.match(text, /JSON/);
    assert.deepEqual(await sentRequests(gateway), []);
  });

  await t.test('a destructive tool with the box: confirm true, the gateway\'s verdict shown', async () => {
    // Arguments the schema admits: a form error would hold the call in the page.
    const args = { params: { upload: '00000000-0000-4000-8000-000000000000', size: 1, digest: `sha256:${'0'.repeat(64)}` } };
    await page.locator('#real-arguments').fill(JSON.stringify(args));
    await clearResult(page);
    await page.locator('#run-real-tool').click();
    await outcome(page);
    const [call] = toolCalls(await sentRequests(gateway));
    assert.equal(call.body.name, writer.name);
    assert.equal(call.body.confirm, true);
    assert.deepEqual(call.body.arguments, args);
  });

  await t.test('changing the picker clears the box; a reading tool runs unchecked with confirm false', async () => {
    await page.locator('#real-tool').selectOption(reader.name);
    assert.equal(await page.locator('#real-confirm').isChecked(), false);
    assert.equal(await page.locator('#real-schema').textContent(), JSON.stringify(reader.inputSchema, null, 2));
    await gateway.clearRequests();
    await page.locator('#real-arguments').fill(`{"params": {"object": "sha256:${'0'.repeat(64)}"}}`);
    await clearResult(page);
    await page.locator('#run-real-tool').click();
    await outcome(page);
    const [call] = toolCalls(await sentRequests(gateway));
    assert.equal(call.body.confirm, false);
    assert.equal(await page.locator('#run-real-tool').isDisabled(), false);
  });

  await t.test('a successful run shows elapsed_ms and the unwrapped result', async () => {
    await pickFile(page, Buffer.from('hello object'));
    await page.locator('#real-confirm').check();
    await page.locator('#upload-real-file').click();
    const { receipt } = parsed(await outcome(page));
    await page.locator('#real-tool').selectOption(reader.name);
    await page.locator('#real-arguments').fill(JSON.stringify({ params: { object: receipt.manifest_digest } }));
    await clearResult(page);
    await page.locator('#run-real-tool').click();
    const text = await outcome(page);
    const shown = parsed(text);
    assert.deepEqual(Object.keys(shown), ['elapsed_ms', 'result']);
    assert.ok(Number.isInteger(shown.elapsed_ms) && shown.elapsed_ms >= 0);
    assert.equal(shown.result.length, 12);
    assert.equal(shown.result.digest, sha(Buffer.from('hello object')));
    assert.equal(text, JSON.stringify(shown, null, 2), 'indented by two spaces');
  });
  await context.close();
});

test('a descriptor without annotations is treated as writing; hint false or missing runs unchecked', async (t) => {
  const tools = [
    { name: 'quenra_plain', inputSchema: { type: 'object' } },
    { name: 'quenra_hint_false', inputSchema: { type: 'object' }, annotations: { destructiveHint: false } },
    { name: 'quenra_no_hint', inputSchema: { type: 'object' }, annotations: { title: 'x' } },
    { name: 'quenra_writes', inputSchema: { type: 'object' }, annotations: { destructiveHint: true } },
  ];
  const { context, page } = await open('devtools');
  const calls = [];
  await page.route(`${gateway.url}/api/gateway/tools`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', body: JSON.stringify({ tools, count: 99 }),
    headers: { 'Access-Control-Allow-Origin': site.url },
  }));
  await page.route(`${gateway.url}/api/gateway/tools/call`, (route) => {
    calls.push(JSON.parse(route.request().postData()));
    return route.fulfill({
      status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': site.url },
      body: JSON.stringify({ content: [{ type: 'text', text: '"done"' }] }),
    });
  });
  await loadCatalog(page);
  assert.equal(await page.locator('#tool-count').textContent(), '已鉴权：99 个工具，本页 4 个');
  const cases = [
    { tool: 'quenra_plain', runsUnchecked: false },
    { tool: 'quenra_hint_false', runsUnchecked: true },
    { tool: 'quenra_no_hint', runsUnchecked: true },
    { tool: 'quenra_writes', runsUnchecked: false },
  ];
  for (const c of cases) {
    await t.test(c.tool, async () => {
      await page.locator('#real-tool').selectOption(c.tool);
      calls.length = 0;
      await clearResult(page);
      await page.locator('#run-real-tool').click();
      const text = await outcome(page);
      if (c.runsUnchecked) {
        assert.equal(JSON.parse(text).result, 'done');
        assert.deepEqual(calls.map((call) => [call.name, call.confirm]), [[c.tool, false]]);
      } else {
        assert.equal(text, `${FAIL}写操作需要明确确认`);
        assert.deepEqual(calls, []);
        await page.locator('#real-confirm').check();
        await page.locator('#run-real-tool').click();
        await page.locator('#real-result').filter({ hasText: '"done"' }).waitFor();
        assert.deepEqual(calls.map((call) => [call.name, call.confirm]), [[c.tool, true]]);
      }
    });
  }
  await context.close();
});

test('a catalog whose tools all fail the rule: empty picker, empty schema, 0 kept', async () => {
  const { context, page } = await open('network');
  await page.route(`${gateway.url}/api/gateway/tools`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': site.url },
    body: JSON.stringify({ tools: [{ name: 'Brakka_upper', inputSchema: {} }, { name: 'x_brakka_', inputSchema: {} }], count: 2 }),
  }));
  await loadCatalog(page);
  assert.equal(await page.locator('#tool-count').textContent(), '已鉴权：2 个工具，本页 0 个');
  assert.equal(await page.locator('#real-tool option').count(), 0);
  assert.equal(await page.locator('#real-schema').textContent(), '');
  await page.locator('#run-real-tool').click();
  assert.equal(await outcome(page), `${FAIL}请先连接并选择工具`);
  await context.close();
});

test('gateway texts with markup are shown as text: names, descriptions, schemas, results, errors', async () => {
  const evil = '<img src=x onerror="window.__pwned=1">';
  const tools = [{
    name: `quenra_${evil}`,
    description: `<script>window.__pwned=2</script>${evil}`,
    inputSchema: { type: 'object', title: evil, properties: { [evil]: { type: 'string', description: '<b>bold</b>' } } },
    annotations: { destructiveHint: false },
  }];
  const { context, page } = await open('devtools');
  await page.route(`${gateway.url}/api/gateway/tools`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': site.url },
    body: JSON.stringify({ tools, count: `${evil}` }),
  }));
  let answer = { content: [{ type: 'text', text: JSON.stringify({ html: evil, note: '<iframe src="javascript:window.__pwned=3">' }) }] };
  await page.route(`${gateway.url}/api/gateway/tools/call`, (route) => route.fulfill({
    status: 200, contentType: 'application/json', headers: { 'Access-Control-Allow-Origin': site.url },
    body: JSON.stringify(answer),
  }));
  await loadCatalog(page);
  assert.deepEqual(await page.locator('#real-tool option').allTextContents(), [`quenra_${evil}`]);
  assert.equal(await page.locator('#tool-count').textContent(), `已鉴权：${evil} 个工具，本页 1 个`);
  assert.equal(await page.locator('#real-schema').textContent(), JSON.stringify(tools[0].inputSchema, null, 2));
  await page.locator('#run-real-tool').click();
  const text = await outcome(page);
  assert.deepEqual(JSON.parse(text).result, { html: evil, note: '<iframe src="javascript:window.__pwned=3">' });

  answer = { isError: true, content: [{ type: 'text', text: `refused ${evil}` }] };
  await page.locator('#run-real-tool').click();
  await page.locator('#real-result').filter({ hasText: FAIL }).waitFor();
  assert.equal(await page.locator('#real-result').textContent(), `${FAIL}refused ${evil}`);

  const injected = await page.evaluate(() => ({
    pwned: window.__pwned,
    elements: document.querySelectorAll('#content-container img, #content-container script, #content-container iframe, #content-container b').length,
  }));
  assert.deepEqual(injected, { pwned: undefined, elements: 0 });
  await context.close();
});

// Sets up a file in the console and presses a file-operation button.
async function pickFile(page, bytes, name = 'object.bin') {
  await page.locator('#real-file').setInputFiles({ name, mimeType: 'application/octet-stream', buffer: Buffer.from(bytes) });
}

async function uploadThroughConsole(page, bytes, name) {
  await pickFile(page, bytes, name);
  await page.locator('#real-confirm').check();
  await clearResult(page);
  await page.locator('#upload-real-file').click();
  return parsed(await outcome(page));
}

async function downloadThroughConsole(page, object) {
  await page.locator('#download-object').fill(object);
  await clearResult(page);
  await page.locator('#download-real-file').click();
  return outcome(page);
}

test('upload and verified download round trip, with visible progress', async (t) => {
  const { context, page, downloads } = await open('files');
  await loadCatalog(page);
  for (const [size, app] of [[0, 'keldfs'], [CHUNK + 1, 'holm'], [3 * CHUNK, 'pakko']]) {
    await t.test(`${size} bytes via ${app}`, async () => {
      const bytes = makeTestBytes(size, size + 3);
      await page.locator('#file-app').selectOption(app);
      await gateway.clearRequests();
      const shown = await uploadThroughConsole(page, bytes, `f-${size}.bin`);
      assert.deepEqual(Object.keys(shown), ['file', 'receipt', 'installed']);
      assert.equal(shown.file, `f-${size}.bin`);
      assert.equal(shown.installed, false);
      assert.equal(shown.receipt.length, size);
      assert.equal(shown.receipt.digest, sha(bytes));
      const upCalls = toolCalls(await sentRequests(gateway));
      assert.ok(upCalls.every((c) => c.body.name.startsWith(`${app}_object_`) && c.body.confirm === true));
      assert.equal(upCalls.length, 2 + Math.ceil(size / CHUNK));
      const bar = await page.evaluate(() => {
        const p = document.getElementById('transfer-progress');
        return { hidden: p.hidden, value: p.value, max: p.max };
      });
      assert.equal(bar.hidden, false);
      assert.equal(bar.value, bar.max, 'the bar ends full');

      await gateway.clearRequests();
      const before = downloads.length;
      const text = await downloadThroughConsole(page, `  ${shown.receipt.manifest_digest}  `);
      const verified = parsed(text);
      assert.deepEqual(verified, { download_verified: true, bytes: size, digest: sha(bytes) });
      assert.equal(await savedCount(downloads, before + 1), before + 1);
      const download = downloads.at(-1);
      assert.equal(download.suggestedFilename(), 'verified-object.bin');
      const { readFile } = await import('node:fs/promises');
      assert.ok((await readFile(await download.path())).equals(Buffer.from(bytes)));
      const downCalls = toolCalls(await sentRequests(gateway));
      assert.deepEqual(downCalls.map((c) => c.body.name), [
        `${app}_object_reference`, ...Array.from({ length: Math.ceil(size / CHUNK) }, () => `${app}_object_chunk_get`)]);
      assert.ok(downCalls.every((c) => c.body.confirm === false));
      assert.deepEqual(downCalls[0].body.arguments, { params: { object: shown.receipt.manifest_digest } }, 'the id is trimmed');
      // Reads are in flight side by side, so they may reach the gateway out of position order.
      assert.deepEqual(downCalls.slice(1).map((c) => c.body.arguments.params.position).sort((a, b) => a - b),
        Array.from({ length: Math.ceil(size / CHUNK) }, (_, i) => i));
    });
  }

  await t.test('the upload progress line reads bytes done of total', async () => {
    const lines = [];
    await page.exposeFunction('reportProgressLine', (line) => lines.push(line));
    await page.evaluate(() => {
      const block = document.getElementById('real-result');
      new MutationObserver(() => window.reportProgressLine(block.textContent))
        .observe(block, { childList: true, characterData: true, subtree: true });
    });
    await uploadThroughConsole(page, makeTestBytes(CHUNK + 1), 'two-chunks.bin');
    const progressLines = lines.filter((line) => line.startsWith('上传 '));
    assert.deepEqual(progressLines, [`上传 ${CHUNK}/${CHUNK + 1} 字节`, `上传 ${CHUNK + 1}/${CHUNK + 1} 字节`]);
  });
  await context.close();
});

test('upload and staging refuse without confirmation, file or package identity', async (t) => {
  const { context, page } = await open('apps');
  await loadCatalog(page);
  const cases = [
    { name: 'upload, box unchecked', button: 'upload-real-file', confirm: false, file: true, message: '上传写操作需要明确确认' },
    { name: 'upload, no file', button: 'upload-real-file', confirm: true, file: false, message: '请选择文件' },
    { name: 'staging, box unchecked', button: 'stage-native-package', confirm: false, file: true, id: ['p', '1'], message: '生成软件包和暂存需要明确确认' },
    { name: 'staging, no file', button: 'stage-native-package', confirm: true, file: false, id: ['p', '1'], message: '请选择独立签名的 Brakka 原生 ZIP' },
    { name: 'staging, blank id', button: 'stage-native-package', confirm: true, file: true, id: ['   ', '1'], message: '原生包 ID 和版本不能为空，且必须与内层签名匹配' },
    { name: 'staging, blank version', button: 'stage-native-package', confirm: true, file: true, id: ['p', ' '], message: '原生包 ID 和版本不能为空，且必须与内层签名匹配' },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.locator('#real-file').setInputFiles(c.file ? { name: 'a.zip', mimeType: 'application/zip', buffer: Buffer.from('zip') } : []);
      await page.locator('#real-confirm').setChecked(c.confirm);
      await page.locator('#native-name').fill(c.id?.[0] ?? '');
      await page.locator('#native-version').fill(c.id?.[1] ?? '');
      await gateway.clearRequests();
      await clearResult(page);
      await page.locator(`#${c.button}`).click();
      assert.equal(await outcome(page), FAIL + c.message);
      assert.deepEqual(await sentRequests(gateway), []);
    });
  }
  await context.close();
});

test('staging uploads into pakko whatever the drop-down says, then builds and stages', async () => {
  const { context, page } = await open('apps');
  await loadCatalog(page);
  let finishAnswer = null;
  page.on('response', (response) => {
    if (response.request().postData()?.includes('"pakko_object_finish"')) finishAnswer = response.json();
  });
  // Starts like a ZIP archive, which is what the stand-in's signature check looks at.
  const zip = Buffer.concat([Buffer.from('PK\x03\x04', 'latin1'), Buffer.from(makeTestBytes(CHUNK + 6, 42))]);
  await pickFile(page, zip, 'package.zip');
  await page.locator('#file-app').selectOption('holm');
  await page.locator('#real-confirm').check();
  await page.locator('#native-name').fill('  org.quenra.demo ');
  await page.locator('#native-version').fill(' 1.2.3 ');
  await gateway.clearRequests();
  await clearResult(page);
  await page.locator('#stage-native-package').click();
  const text = await outcome(page);
  const calls = toolCalls(await sentRequests(gateway));
  assert.deepEqual(calls.map((c) => c.body.name), [
    'pakko_object_begin', 'pakko_object_chunk_put', 'pakko_object_chunk_put', 'pakko_object_finish',
    'pakko_package_build_references', 'pakko_package_stage_native',
  ]);
  assert.ok(calls.every((c) => c.body.confirm === true));
  const build = calls[4].body.arguments;
  assert.deepEqual(Object.keys(build), ['params']);
  assert.equal(build.params.name, 'org.quenra.demo');
  assert.equal(build.params.version, '1.2.3');
  assert.deepEqual(build.params.dependencies, []);
  assert.deepEqual(Object.keys(build.params.files), ['brakka/package.zip']);
  const finish = await finishAnswer;
  assert.equal(build.params.files['brakka/package.zip'], finish.structuredContent.manifest_digest);
  const shown = parsed(text);
  assert.deepEqual(Object.keys(shown), ['package', 'receipt', 'installed']);
  assert.equal(shown.installed, false);
  assert.deepEqual(calls[5].body.arguments, { digest: shown.package.digest, authority: shown.package.publisher });
  await context.close();
});

test('download faults: nothing is saved and the right message shows', async (t) => {
  const { context, page, downloads } = await open('files');
  await loadCatalog(page);
  // More chunks than a download keeps reads in flight, so a failure leaves some unasked.
  const reads = 32; // the page's DOWNLOAD_READS_IN_FLIGHT, checked in gateway-client.test.js
  const bytes = makeTestBytes((reads + 4) * CHUNK + 100, 9);
  const { receipt } = await uploadThroughConsole(page, bytes, 'faulty.bin');
  const all = Array.from({ length: Math.ceil(bytes.length / CHUNK) }, (_, i) => i);
  // `positions`: the chunks asked for, or `before`: every chunk asked for lies before it (reads
  // never run more than `reads` past the first chunk not yet placed, and none start after a failure).
  const cases = [
    { name: 'corrupt chunk data', fault: { corrupt_chunk: 1 }, message: 'Chunk integrity failed', before: 1 + reads },
    { name: 'corrupt chunk digest', fault: { corrupt_chunk_digest: 0 }, message: 'Chunk integrity failed', before: reads },
    { name: 'extra bytes at the end', fault: { extra_bytes: 5 }, message: 'Object length exceeded', positions: all },
    { name: 'too few bytes', fault: { missing_bytes: 7 }, message: 'Whole object integrity failed', positions: all },
    { name: 'reference refused', fault: { status: 500, error: 'object <gone>', tool: 'keldfs_object_reference' }, message: 'object <gone>', positions: [] },
    // The browser may retry a request whose connection closed, so only the positions asked count.
    { name: 'chunk read dropped', fault: { drop: 'keldfs_object_chunk_get' }, message: null, before: reads },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await requestsSettled(gateway);
      await gateway.setFaults(c.fault);
      await gateway.clearRequests();
      const before = downloads.length;
      const text = await downloadThroughConsole(page, receipt.manifest_digest);
      await gateway.clearFaults();
      if (c.message) assert.equal(text, FAIL + c.message);
      else assert.ok(text.startsWith(FAIL), text);
      const positions = toolCalls(await sentRequests(gateway))
        .filter((call) => call.body.name === 'keldfs_object_chunk_get')
        .map((call) => call.body.arguments.params.position);
      const asked = [...new Set(positions)].sort((a, b) => a - b);
      if (c.positions) assert.deepEqual(asked, c.positions);
      else assert.ok(asked.length > 0 && asked.every((position) => position < c.before), `asked ${asked}`);
      assert.equal(downloads.length, before, 'nothing is saved');
    });
  }
  await context.close();
});

test('download checks enforced by the client alone: oversized reference, early overrun, bad whole digest', async (t) => {
  const { context, page, downloads } = await open('files');
  await loadCatalog(page);
  const bytes = makeTestBytes(3 * CHUNK, 5);
  const { receipt } = await uploadThroughConsole(page, bytes, 'three.bin');
  // Rewrites the stand-in's real answers on the way to the page.
  let rewrite = null;
  const chunkPositions = [];
  await page.route(`${gateway.url}/api/gateway/tools/call`, async (route) => {
    const request = JSON.parse(route.request().postData());
    if (request.name.endsWith('_chunk_get')) chunkPositions.push(request.arguments.params.position);
    const response = await route.fetch();
    const answer = await response.json();
    if (rewrite) rewrite(request, answer.structuredContent);
    answer.content = [{ type: 'text', text: JSON.stringify(answer.structuredContent) }];
    return route.fulfill({ response, body: JSON.stringify(answer) });
  });
  const cases = [
    {
      name: 'reference over 64 MiB', message: 'Browser download limit: 64 MiB', positions: [],
      rewrite: (req, sc) => { if (req.name.endsWith('_reference')) sc.length = 67108865; },
    },
    {
      name: 'first chunk longer than announced stops at once', message: 'Object length exceeded', positions: [0],
      rewrite: (req, sc) => {
        if (req.name.endsWith('_reference')) sc.length = CHUNK - 1;
      },
    },
    {
      name: 'whole digest differs', message: 'Whole object integrity failed', positions: [0, 1, 2],
      rewrite: (req, sc) => { if (req.name.endsWith('_reference')) sc.digest = sha(Buffer.from('other')); },
    },
    {
      name: 'empty object with the digest of empty input is saved', positions: [], saved: true,
      rewrite: (req, sc) => {
        if (req.name.endsWith('_reference')) Object.assign(sc, { length: 0, digest: sha(Buffer.alloc(0)) });
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      rewrite = c.rewrite;
      chunkPositions.length = 0;
      const before = downloads.length;
      const text = await downloadThroughConsole(page, receipt.manifest_digest);
      if (c.saved) {
        assert.deepEqual(JSON.parse(text), { download_verified: true, bytes: 0, digest: sha(Buffer.alloc(0)) });
        assert.equal(await savedCount(downloads, before + 1), before + 1);
      } else {
        assert.equal(text, FAIL + c.message);
        assert.equal(downloads.length, before);
      }
      assert.deepEqual(chunkPositions, c.positions);
    });
  }
  await context.close();
});

test('the upload receipt is checked', async () => {
  const { context, page } = await open('files');
  await loadCatalog(page);
  await gateway.setFaults({ receipt_mismatch: true });
  await pickFile(page, makeTestBytes(100));
  await page.locator('#real-confirm').check();
  await page.locator('#upload-real-file').click();
  const text = await outcome(page);
  await gateway.clearFaults();
  assert.match(text, /^操作失败：Upload [0-9a-f-]{36}: Final object receipt differs from uploaded content$/);
  await context.close();
});

test('the saved download\'s object link is released 1000 ms later', async () => {
  const { context, page, downloads } = await open('files', { prepare: (p) => p.clock.install() });
  await loadCatalog(page);
  const { receipt } = await uploadThroughConsole(page, Buffer.from('released later'), 'r.bin');
  await page.clock.pauseAt(Date.now() + 60000);
  const text = await downloadThroughConsole(page, receipt.manifest_digest);
  assert.equal(JSON.parse(text).download_verified, true);
  const link = downloads.at(-1).url();
  assert.match(link, /^blob:/);
  const readable = () => page.evaluate((url) => fetch(url).then((r) => r.text(), () => null), link);
  assert.equal(await readable(), 'released later');
  await page.clock.runFor(999);
  assert.equal(await readable(), 'released later');
  await page.clock.runFor(1);
  assert.equal(await readable(), null);
  await context.close();
});

test('local mode: the console reaches the local gateway address with the token typed in', async () => {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const page = await context.newPage();
  // The page's local gateway address is answered by the stand-in, wherever it listens.
  await page.route('http://127.0.0.1:8185/**', async (route) => {
    const { pathname, search } = new URL(route.request().url());
    const response = await route.fetch({ url: `${gateway.url}${pathname}${search}` });
    return route.fulfill({ response });
  });
  await page.goto(`${site.url}/#devtools`);
  await page.locator('#load-real-tools').waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem('quenra_mode')), null, 'local by default over http');
  await gateway.clearRequests();
  await loadCatalog(page);
  const kept = catalog.tools.map((tool) => tool.name).filter(VIEWS.find((v) => v.view === 'devtools').keeps);
  assert.deepEqual(await page.locator('#real-tool option').allTextContents(), kept);
  const [request] = (await sentRequests(gateway)).filter((record) => record.path === '/api/gateway/tools');
  assert.equal(header(request, 'x-quenra-auth'), gateway.token);
  await context.close();
});
