// The gateway API client against the stand-in gateway: mode checks, paths, headers, errors,
// tool result unwrapping, digests, verified chunked uploads and downloads with reads in flight.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import {
  openCoreHarness, seedRemoteMode, makeTestBytes, header, toolCalls, sentRequests, requestsSettled, CHUNK, MAX_BYTES,
  CORE_HARNESS_PATH,
} from './support/console-page.js';
import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';
import { storeFixture } from '../support/transfer-faults.mjs';

const LOCAL_OFFLINE = {
  en: 'Local node is offline or unreachable (http://127.0.0.1:8185). Local mode requires an actual running Quenra node daemon.',
  zh: '本地节点未启动或无法连接 (http://127.0.0.1:8185)。使用本地节点需要用户本地真实有节点运行。请启动本地进程或切换至远程网关。',
};
const NO_TOKEN = {
  en: 'Remote node requires authentication credentials (Auth Token). Please configure a valid token in Settings.',
  zh: '使用远程节点需要身份鉴权 (Auth Token)。请在“系统设置”中配置有效的访问凭证。',
};
const SAME_GATEWAY = 'Same gateway relative path required';
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const UPLOAD_ERROR = /^Upload ([0-9a-f-]{36}): (.*)$/;
const sha = (bytes) => `sha256:${createHash('sha256').update(bytes).digest('hex')}`;
// A loopback port with nothing listening: connections are refused at once.
const DEAD_GATEWAY = 'http://127.0.0.1:9';

useConsoleFixture();

async function harness(options) {
  const opened = await openCoreHarness(browser, site, gateway, options);
  await opened.page.evaluate(`window.makeTestBytes = ${makeTestBytes}`);
  return opened;
}

// Runs apiRequest in the page and answers { value } or { error } plus the toasts shown.
function apiRequestIn(page, endpoint, options = {}) {
  return page.evaluate(async ({ endpoint, options }) => {
    document.getElementById('toast-container').replaceChildren();
    try {
      return { value: await window.core.apiRequest(endpoint, options), toasts: [] };
    } catch (error) {
      const toasts = [...document.querySelectorAll('#toast-container .toast')]
        .map((toast) => ({ error: toast.classList.contains('error'), text: toast.textContent }));
      return { error: error.message, toasts };
    }
  }, { endpoint, options });
}

test('mode checks refuse with a toast before anything is sent', async (t) => {
  const cases = [
    { name: 'local, node offline, Chinese', mode: 'local', status: 'offline', lang: 'zh', token: 't', message: LOCAL_OFFLINE.zh },
    { name: 'local, node offline, English', mode: 'local', status: 'offline', lang: 'en', token: 't', message: LOCAL_OFFLINE.en },
    { name: 'remote without token, Chinese', mode: 'remote', status: 'checking', lang: 'zh', token: '', message: NO_TOKEN.zh },
    { name: 'hybrid without token, English', mode: 'hybrid', status: 'checking', lang: 'en', token: '', message: NO_TOKEN.en },
    { name: 'remote with a blank token', mode: 'remote', status: 'online', lang: 'en', token: '   ', message: NO_TOKEN.en },
    // The mode checks come first: a bad path is not even looked at.
    { name: 'hybrid without token, bad path', mode: 'hybrid', status: 'online', lang: 'zh', token: '', endpoint: '//evil.example/x', message: NO_TOKEN.zh },
  ];
  const { context, page } = await harness({ token: '' });
  await gateway.clearRequests();
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate((c) => {
        const { State } = window.core;
        Object.assign(State, { runtimeMode: c.mode, localNodeStatus: c.status, language: c.lang, authToken: c.token });
      }, c);
      const outcome = await apiRequestIn(page, c.endpoint ?? '/api/gateway/tools');
      assert.equal(outcome.error, c.message);
      assert.deepEqual(outcome.toasts, [{ error: true, text: `✕ ${c.message}` }]);
    });
  }
  assert.deepEqual(await sentRequests(gateway), []);
  await context.close();
});

test('local mode while checking probes first, then sends token headers only when a token is known', async (t) => {
  const { context, page } = await harness({ token: '' });
  const setLocal = (url, token) => page.evaluate(({ url, token }) => {
    Object.assign(window.core.State, {
      runtimeMode: 'local', localNodeStatus: 'checking', localGatewayUrl: url, authToken: token,
    });
  }, { url, token });

  await t.test('probe online, no token: request goes ahead without token headers', async () => {
    await gateway.clearRequests();
    await setLocal(gateway.url, '');
    const outcome = await apiRequestIn(page, '/api/gateway/status?after-probe');
    assert.equal(outcome.error, undefined);
    assert.equal(typeof outcome.value.identity, 'string');
    const seen = await sentRequests(gateway);
    assert.deepEqual(seen.map((r) => r.path), ['/api/gateway/status', '/api/gateway/status']);
    assert.equal(header(seen[1], 'authorization'), undefined);
    assert.equal(header(seen[1], 'x-quenra-auth'), undefined);
    assert.equal(header(seen[1], 'accept'), 'application/json');
    assert.equal(await page.evaluate(() => window.core.State.localNodeStatus), 'online');
  });

  await t.test('probe online, token known: token headers sent in local mode too', async () => {
    await gateway.clearRequests();
    await setLocal(gateway.url, gateway.token);
    const outcome = await apiRequestIn(page, '/api/gateway/tools');
    assert.ok(Array.isArray(outcome.value.tools));
    const seen = await sentRequests(gateway);
    assert.deepEqual(seen.map((r) => r.path), ['/api/gateway/status', '/api/gateway/tools']);
    assert.equal(header(seen[0], 'authorization'), undefined, 'the probe carries no token');
    assert.equal(header(seen[1], 'authorization'), `Bearer ${gateway.token}`);
    assert.equal(header(seen[1], 'x-quenra-auth'), gateway.token);
  });

  await t.test('probe finds nothing: local-offline toast and refusal', async () => {
    await setLocal(DEAD_GATEWAY, gateway.token);
    const outcome = await apiRequestIn(page, '/api/gateway/tools');
    assert.equal(outcome.error, LOCAL_OFFLINE.zh);
    assert.deepEqual(outcome.toasts, [{ error: true, text: `✕ ${LOCAL_OFFLINE.zh}` }]);
    assert.equal(await page.evaluate(() => window.core.State.localNodeStatus), 'offline');
  });
  await context.close();
});

test('only same-gateway paths are requested', async (t) => {
  const { context, page } = await harness();
  await gateway.clearRequests();
  for (const endpoint of ['//evil.example/api', 'http://evil.example/api', 'https://127.0.0.1/x', 'api/gateway/tools', '']) {
    await t.test(JSON.stringify(endpoint), async () => {
      const outcome = await apiRequestIn(page, endpoint);
      assert.equal(outcome.error, SAME_GATEWAY);
      assert.deepEqual(outcome.toasts, [], 'no toast for a bad path');
    });
  }
  assert.deepEqual(await sentRequests(gateway), []);
  await context.close();
});

test('headers: Accept, and a caller\'s Authorization replaced by the known token', async () => {
  const { context, page } = await harness();
  await gateway.clearRequests();
  const outcome = await apiRequestIn(page, '/api/gateway/tools', {
    headers: { authorization: 'Bearer caller-token', Accept: 'text/plain', 'X-Quenra-Auth': 'caller-token' },
  });
  assert.ok(Array.isArray(outcome.value.tools), 'a JSON answer is parsed');
  const [seen] = await sentRequests(gateway);
  assert.equal(header(seen, 'authorization'), `Bearer ${gateway.token}`);
  assert.equal(header(seen, 'x-quenra-auth'), gateway.token);
  assert.equal(header(seen, 'accept'), 'text/plain', 'the caller\'s own headers win over the defaults');
  await context.close();
});

test('failures: gateway error text, status line, network failure, each logged', async (t) => {
  const { context, page, consoleLines } = await harness();
  const cases = [
    { name: 'JSON error', fault: { status: 500, error: '<b>disk full</b>', match: 'tools' }, message: '<b>disk full</b>' },
    { name: 'no error field', fault: { status: 503, match: 'tools' }, message: 'HTTP 503: Service Unavailable' },
    { name: 'non-JSON body', fault: { status: 500, body: 'oops', match: 'tools' }, message: 'HTTP 500: Internal Server Error' },
    { name: 'token refused', token: 'wrong-token', message: null },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await gateway.clearFaults();
      if (c.fault) await gateway.setFaults(c.fault);
      await page.evaluate((token) => { window.core.State.authToken = token; }, c.token ?? gateway.token);
      consoleLines.length = 0;
      const outcome = await apiRequestIn(page, '/api/gateway/tools');
      if (c.message) assert.equal(outcome.error, c.message);
      else assert.ok(outcome.error.length > 0);
      assert.deepEqual(outcome.toasts, []);
      assert.ok(consoleLines.some((line) => line.type === 'error'
        && line.text.startsWith(`API call failed for ${gateway.url}/api/gateway/tools:`)), JSON.stringify(consoleLines));
    });
  }
  await gateway.clearFaults();

  await t.test('network failure', async () => {
    consoleLines.length = 0;
    const outcome = await page.evaluate(async (dead) => {
      window.core.State.authToken = 'x';
      window.core.getActiveRemoteNode().url = dead;
      try {
        await window.core.apiRequest('/api/gateway/tools');
        return null;
      } catch (error) {
        return error.message;
      }
    }, DEAD_GATEWAY);
    assert.equal(outcome, 'Failed to fetch');
    assert.ok(consoleLines.some((line) => line.text.startsWith(`API call failed for ${DEAD_GATEWAY}/api/gateway/tools:`)));
  });
  await context.close();
});

test('callTool sends name, arguments, confirm, idempotency_key in order and unwraps the result', async (t) => {
  const { context, page } = await harness();
  const TEXT = (text) => ({ type: 'text', text });
  const cases = [
    { name: 'isError wins over structuredContent', result: { isError: true, structuredContent: { ok: 1 }, content: [TEXT('quota <exceeded>')] }, error: 'quota <exceeded>' },
    { name: 'isError without text', result: { isError: true, content: [] }, error: 'Tool execution failed' },
    { name: 'structuredContent', result: { structuredContent: { a: [1, 2] }, content: [TEXT('ignored')] }, value: { a: [1, 2] } },
    { name: 'the number 42', result: { content: [TEXT('42')] }, value: 42 },
    { name: 'text that is not JSON', result: { content: [TEXT('hello <world>')] }, value: { text: 'hello <world>' } },
    { name: 'two text items joined by a line feed', result: { content: [TEXT('{"a":'), TEXT('1}')] }, value: { a: 1 } },
    { name: 'two non-JSON items keep the line feed', result: { content: [TEXT('one'), TEXT('two')] }, value: { text: 'one\ntwo' } },
    { name: 'other item types skipped', result: { content: [{ type: 'image', data: 'AAAA', mimeType: 'image/png' }, TEXT('[1,2]'), { type: 'resource', text: '"x"' }] }, value: [1, 2] },
    { name: 'no content', result: {}, value: { text: '' } },
    { name: 'answer not declared JSON', raw: { contentType: 'text/plain', body: '{"content":[{"type":"text","text":"7"}]}' }, value: { text: '' } },
  ];
  // Each case answers under its own base URL, so the route knows which result to give.
  const bodies = [];
  await page.route(/^http:\/\/127\.0\.0\.1:9\/case-(\d+)\/api\/gateway\/tools\/call$/, async (route) => {
    bodies.push(route.request().postData());
    const c = cases[Number(/case-(\d+)/.exec(route.request().url())[1])];
    const cors = { 'Access-Control-Allow-Origin': site.url };
    if (c.raw) return route.fulfill({ status: 200, contentType: c.raw.contentType, body: c.raw.body, headers: cors });
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(c.result), headers: cors });
  });
  for (const [index, c] of cases.entries()) {
    await t.test(c.name, async () => {
      const outcome = await page.evaluate(async (base) => {
        window.core.getActiveRemoteNode().url = base;
        try {
          return { value: await window.core.callTool('some_tool', { p: 1 }, { confirm: true }) };
        } catch (error) {
          return { error: error.message };
        }
      }, `${DEAD_GATEWAY}/case-${index}`);
      if ('error' in c) assert.deepEqual(outcome, { error: c.error });
      else assert.deepEqual(outcome, { value: c.value });
    });
  }
  const body = JSON.parse(bodies[0]);
  assert.deepEqual(Object.keys(body), ['name', 'arguments', 'confirm', 'idempotency_key']);
  assert.deepEqual(body.arguments, { p: 1 });
  assert.equal(body.confirm, true);
  const keys = bodies.map((text) => JSON.parse(text).idempotency_key);
  assert.ok(keys.every((key) => UUID_V4.test(key)), 'random version-4 UUIDs');
  assert.equal(new Set(keys).size, keys.length, 'a fresh key per call');
  await context.close();
});

test('callTool against the stand-in: default confirm false, caller-given key', async () => {
  const { context, page } = await harness();
  await gateway.clearRequests();
  await page.evaluate(() => window.core.callTool('keldfs_object_reference', { params: { object: 'sha256:none' } }, { key: 'my-key' })
    .catch((error) => error.message));
  const [call] = toolCalls(await sentRequests(gateway));
  assert.equal(call.body.confirm, false);
  assert.equal(call.body.idempotency_key, 'my-key');
  assert.equal(header(call.record, 'content-type'), 'application/json');
  await context.close();
});

test('sha256 gives the digest string', async () => {
  const { context, page } = await harness();
  const digests = await page.evaluate(async () => [
    await window.core.sha256(new Uint8Array(0)),
    await window.core.sha256(new TextEncoder().encode('abc')),
    await window.core.sha256(window.makeTestBytes(100000)),
  ]);
  assert.deepEqual(digests, [sha(Buffer.alloc(0)), sha(Buffer.from('abc')), sha(makeTestBytes(100000))]);
  assert.ok(digests.every((digest) => /^sha256:[0-9a-f]{64}$/.test(digest)));
  await context.close();
});

// Uploads `size` generated bytes through uploadObject; answers receipt or error and the progress calls.
function uploadIn(page, size, app = 'keldfs') {
  return page.evaluate(async ({ size, app }) => {
    const progress = [];
    const file = new File([window.makeTestBytes(size, size + 7)], 'object.bin');
    try {
      const receipt = await window.core.uploadObject(file, app, (done, total) => progress.push([done, total]));
      return { receipt, progress: progress.length > 8 ? [progress.length, progress.at(-1)] : progress };
    } catch (error) {
      return { error: error.message, progress: progress.length };
    }
  }, { size, app });
}

test('uploads: empty, two chunks, exactly 64 MiB; one byte more refused', async (t) => {
  const { context, page } = await harness();

  await t.test('0 bytes: begin, no chunks, no progress, finish', async () => {
    await gateway.clearRequests();
    const outcome = await uploadIn(page, 0, 'holm');
    assert.equal(outcome.receipt.length, 0);
    assert.equal(outcome.receipt.digest, sha(Buffer.alloc(0)));
    assert.deepEqual(outcome.progress, []);
    const calls = toolCalls(await sentRequests(gateway));
    assert.deepEqual(calls.map((c) => c.body.name), ['holm_object_begin', 'holm_object_finish']);
    const begin = calls[0].body.arguments.params;
    assert.deepEqual({ size: begin.size, digest: begin.digest, ttl: begin.ttl }, { size: 0, digest: sha(Buffer.alloc(0)), ttl: 3600 });
  });

  await t.test('16385 bytes: two chunks in order with derived keys', async () => {
    await gateway.clearRequests();
    const outcome = await uploadIn(page, 16385);
    const expected = makeTestBytes(16385, 16385 + 7);
    assert.equal(outcome.receipt.length, 16385);
    assert.equal(outcome.receipt.digest, sha(expected));
    assert.equal(typeof outcome.receipt.manifest_digest, 'string');
    assert.deepEqual(outcome.progress, [[16384, 16385], [16385, 16385]]);
    const calls = toolCalls(await sentRequests(gateway));
    assert.deepEqual(calls.map((c) => c.body.name),
      ['keldfs_object_begin', 'keldfs_object_chunk_put', 'keldfs_object_chunk_put', 'keldfs_object_finish']);
    const upload = calls[0].body.arguments.params.upload;
    assert.match(upload, UUID_V4);
    assert.deepEqual(calls.map((c) => c.body.idempotency_key),
      [`${upload}-begin`, `${upload}-chunk-0`, `${upload}-chunk-1`, `${upload}-finish`]);
    assert.ok(calls.every((c) => c.body.confirm === true));
    const chunks = calls.slice(1, 3).map((c) => c.body.arguments.params);
    assert.deepEqual(chunks.map((p) => p.position), [0, 1]);
    const data = chunks.map((p) => Buffer.from(p.data_base64, 'base64'));
    assert.deepEqual(data.map((d) => d.length), [CHUNK, 1]);
    assert.deepEqual(chunks.map((p) => p.digest), data.map(sha));
    assert.ok(Buffer.concat(data).equals(Buffer.from(expected)));
    assert.deepEqual(calls[3].body.arguments, { params: { upload } });
  });

  await t.test('exactly 67,108,864 bytes is accepted', async () => {
    const outcome = await uploadIn(page, MAX_BYTES);
    assert.equal(outcome.error, undefined);
    assert.equal(outcome.receipt.length, MAX_BYTES);
    assert.equal(outcome.receipt.digest, sha(makeTestBytes(MAX_BYTES, MAX_BYTES + 7)));
    assert.deepEqual(outcome.progress, [MAX_BYTES / CHUNK, [MAX_BYTES, MAX_BYTES]]);
    await gateway.clearRequests();
  });

  await t.test('67,108,865 bytes is refused before any request', async () => {
    await gateway.clearRequests();
    const outcome = await uploadIn(page, MAX_BYTES + 1);
    assert.deepEqual(outcome, { error: 'Browser upload limit: 64 MiB per file', progress: 0 });
    assert.deepEqual(await sentRequests(gateway), []);
  });
  await context.close();
});

// A page served over plain http from a name that is not loopback is no secure context: it has
// neither crypto.randomUUID nor crypto.subtle. Both pages and the gateway are reached through
// routes, so no name is looked up and the stand-in sees loopback requests.
const LAN_ORIGIN = 'http://quenra-lan.test';

async function openOnLanName() {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  await context.route(`${LAN_ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    await route.fulfill({ response: await route.fetch({ url: `${site.url}${url.pathname}` }) });
  });
  await context.route(`${gateway.url}/**`, async (route) => {
    if (route.request().method() === 'OPTIONS') {
      return route.fulfill({ status: 204, headers: {
        'Access-Control-Allow-Origin': LAN_ORIGIN,
        'Access-Control-Allow-Methods': 'GET, POST',
        'Access-Control-Allow-Headers': 'Authorization, X-Quenra-Auth, Content-Type, Accept',
      } });
    }
    const response = await route.fetch({ headers: { ...route.request().headers(), origin: site.url } });
    return route.fulfill({ response, headers: { ...response.headers(), 'access-control-allow-origin': LAN_ORIGIN } });
  });
  const page = await context.newPage();
  await seedRemoteMode(page, { url: LAN_ORIGIN }, gateway.url);
  await page.goto(`${LAN_ORIGIN}${CORE_HARNESS_PATH}`);
  await page.waitForFunction(() => window.core !== undefined);
  await page.evaluate((value) => { window.core.State.authToken = value; }, gateway.token);
  await page.evaluate(`window.makeTestBytes = ${makeTestBytes}`);
  return { context, page };
}

test('without crypto.randomUUID, tool calls and uploads still carry random version-4 ids', async (t) => {
  const cases = [
    {
      name: 'a loopback page whose crypto.randomUUID was removed before the core loaded',
      open: () => harness({ prepare: (page) => page.addInitScript(() => { delete Crypto.prototype.randomUUID; }) }),
      context: { secure: true, randomUUID: 'undefined', subtle: true },
    },
    {
      name: 'a page over plain http from a LAN name',
      open: openOnLanName,
      context: { secure: false, randomUUID: 'undefined', subtle: false },
    },
  ];
  const SIZE = 40000;
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { context, page } = await c.open();
      await gateway.clearRequests();
      const seen = await page.evaluate(() => ({
        secure: window.isSecureContext,
        randomUUID: typeof crypto.randomUUID,
        subtle: Boolean(crypto.subtle),
      }));
      assert.deepEqual(seen, c.context);
      const outcome = await uploadIn(page, SIZE);
      assert.equal(outcome.error, undefined);
      assert.equal(outcome.receipt.digest, sha(makeTestBytes(SIZE, SIZE + 7)));
      const reference = await page.evaluate((object) => window.core.callTool('keldfs_object_reference', { params: { object } }),
        outcome.receipt.manifest_digest);
      assert.equal(reference.length, SIZE);

      const calls = toolCalls(await sentRequests(gateway));
      assert.deepEqual(calls.map((call) => call.body.name), ['keldfs_object_begin', 'keldfs_object_chunk_put',
        'keldfs_object_chunk_put', 'keldfs_object_chunk_put', 'keldfs_object_finish', 'keldfs_object_reference']);
      const upload = calls[0].body.arguments.params.upload;
      assert.match(upload, UUID_V4);
      assert.deepEqual(calls.map((call) => call.body.idempotency_key).slice(0, 5),
        [`${upload}-begin`, `${upload}-chunk-0`, `${upload}-chunk-1`, `${upload}-chunk-2`, `${upload}-finish`]);
      assert.match(calls[5].body.idempotency_key, UUID_V4);
      await context.close();
    });
  }

  await t.test('the keys of many calls are distinct and use every random digit', async () => {
    const { context, page } = await harness({ prepare: (page) => page.addInitScript(() => { delete Crypto.prototype.randomUUID; }) });
    await page.route(`${DEAD_GATEWAY}/api/gateway/tools/call`, (route) => route.fulfill({
      contentType: 'application/json', body: '{"content":[]}', headers: { 'Access-Control-Allow-Origin': site.url },
    }));
    const keys = await page.evaluate(async (base) => {
      window.core.getActiveRemoteNode().url = base;
      const sent = [];
      const realFetch = window.fetch;
      window.fetch = (url, init) => { sent.push(JSON.parse(init.body).idempotency_key); return realFetch(url, init); };
      for (let i = 0; i < 200; i += 1) await window.core.callTool('noop', {});
      return sent;
    }, DEAD_GATEWAY);
    assert.equal(new Set(keys).size, 200);
    assert.ok(keys.every((key) => UUID_V4.test(key)));
    // Outside the fixed version and variant places, every hexadecimal digit shows up somewhere.
    const free = keys.map((key) => key.replaceAll('-', '')).map((hex) => hex.slice(0, 12) + hex.slice(13, 16) + hex.slice(17));
    for (let place = 0; place < 30; place += 1) assert.ok(new Set(free.map((hex) => hex[place])).size > 8, `digit ${place}`);
    await context.close();
  });
});

test('sha256 in plain script, where crypto.subtle is missing, gives the same digests', async () => {
  const { context, page } = await openOnLanName();
  const lengths = [0, 1, 55, 56, 63, 64, 65, 119, 120, 128, 100000];
  const digests = await page.evaluate(async (lengths) => {
    const out = [];
    for (const length of lengths) out.push(await window.core.sha256(window.makeTestBytes(length, length + 3)));
    out.push(await window.core.sha256(window.makeTestBytes(300, 5).subarray(17, 217)));
    return out;
  }, lengths);
  assert.deepEqual(digests, [
    ...lengths.map((length) => sha(makeTestBytes(length, length + 3))),
    sha(makeTestBytes(300, 5).subarray(17, 217)),
  ]);
  await context.close();
});

test('upload failures: receipt mismatch and failed steps', async (t) => {
  const { context, page } = await harness();
  const cases = [
    { name: 'receipt reports another digest', fault: { receipt_mismatch: 'digest' }, message: 'Final object receipt differs from uploaded content', wrapped: true },
    { name: 'receipt reports another length', fault: { receipt_mismatch: 'length' }, message: 'Final object receipt differs from uploaded content', wrapped: true },
    { name: 'chunk refused', fault: { status: 500, error: 'chunk store offline', tool: 'keldfs_object_chunk_put' }, message: 'chunk store offline', wrapped: true },
    { name: 'finish refused', fault: { status: 500, error: 'finish failed', tool: 'keldfs_object_finish' }, message: 'finish failed', wrapped: true },
    { name: 'begin refused is not wrapped', fault: { status: 500, error: 'no lease', tool: 'keldfs_object_begin' }, message: 'no lease', wrapped: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await gateway.setFaults(c.fault);
      await gateway.clearRequests();
      const outcome = await uploadIn(page, 20000);
      await gateway.clearFaults();
      if (!c.wrapped) {
        assert.equal(outcome.error, c.message);
        return;
      }
      const match = UPLOAD_ERROR.exec(outcome.error);
      assert.ok(match, outcome.error);
      assert.equal(match[2], c.message);
      const calls = toolCalls(await sentRequests(gateway));
      assert.equal(calls[0].body.arguments.params.upload, match[1], 'the message names the upload id');
    });
  }
  await context.close();
});

// Downloads `object` through downloadObject with every fetch of a chunk read counted: how many were
// started, the most outstanding at once and how many were still outstanding just after the end.
function downloadIn(page, object) {
  return page.evaluate(async (id) => {
    const reads = { started: [], outstanding: 0, most: 0 };
    const realFetch = window.fetch;
    window.fetch = async (url, init) => {
      const body = typeof init?.body === 'string' ? JSON.parse(init.body) : null;
      if (body?.name !== 'keldfs_object_chunk_get') return realFetch(url, init);
      reads.started.push(body.arguments.params.position);
      reads.outstanding += 1;
      reads.most = Math.max(reads.most, reads.outstanding);
      try {
        return await realFetch(url, init);
      } finally {
        reads.outstanding -= 1;
      }
    };
    const progress = [];
    let outcome;
    try {
      const { bytes, digest } = await window.core.downloadObject('keldfs', id, (done, total) => progress.push([done, total]));
      outcome = { length: bytes.length, digest };
    } catch (error) {
      outcome = { error: error.message };
    }
    // An aborted read settles at once; one left running would wait for its held answer.
    await new Promise((resolve) => setTimeout(resolve, 0));
    window.fetch = realFetch;
    return { ...outcome, progress, reads: { ...reads, stillOut: reads.outstanding } };
  }, object);
}

test('downloads keep up to 32 reads in flight, in position order, and stop at the first failure', async (t) => {
  const { context, page } = await harness();
  const chunks = 40;
  const bytes = makeTestBytes(chunks * CHUNK - 9, 51);
  const object = await storeFixture(gateway.url, gateway.token, bytes);
  const inFlight = await page.evaluate(() => window.core.DOWNLOAD_READS_IN_FLIGHT);
  assert.equal(inFlight, 32);

  await t.test('verified: the window fills, progress moves chunk by chunk in position order', async () => {
    await gateway.setFaults({ tool: 'keldfs_object_chunk_get', delay_ms: 20 });
    const outcome = await downloadIn(page, object);
    await gateway.clearFaults();
    assert.deepEqual({ length: outcome.length, digest: outcome.digest }, { length: bytes.length, digest: sha(bytes) });
    assert.equal(outcome.reads.most, inFlight);
    assert.deepEqual([...outcome.reads.started].sort((a, b) => a - b), [...Array(chunks).keys()], 'each chunk read once');
    const expected = [...Array(chunks).keys()].map((p) => [Math.min((p + 1) * CHUNK, bytes.length), bytes.length]);
    assert.deepEqual(outcome.progress, expected);
  });

  // Reads 0-3 answer at once, the later ones are held; one of the first four fails.
  const cases = [
    { name: 'a failed chunk check', fault: { corrupt_chunk_digest: 2 }, message: 'Chunk integrity failed' },
    { name: 'a 5xx on a read', fault: { tool: 'keldfs_object_chunk_get', skip: 2, times: 1, status: 503, error: 'busy' }, message: 'busy' },
  ];
  const inOrder = [...Array(chunks).keys()].map((p) => [(p + 1) * CHUNK, bytes.length]);
  for (const c of cases) {
    await t.test(`${c.name}: its own message, the reads behind it aborted, none started past the window`, async () => {
      await requestsSettled(gateway);
      await gateway.setFaults([c.fault, { tool: 'keldfs_object_chunk_get', skip: 4, delay_ms: 5000 }]);
      const outcome = await downloadIn(page, object);
      await gateway.clearFaults();
      assert.equal(outcome.error, c.message);
      assert.equal(outcome.reads.stillOut, 0);
      const placed = outcome.progress.length;
      assert.ok(placed < 4, `${placed} placed`);
      assert.deepEqual(outcome.progress, inOrder.slice(0, placed));
      const { started } = outcome.reads;
      assert.equal(new Set(started).size, started.length, 'no chunk read twice');
      assert.ok(started.every((position) => position < placed + inFlight), started.join());
    });
  }
  await context.close();
});

// What the page keeps to resume is bounded: the oldest goes once more are kept, and each goes
// once its time is over.
test('kept resume state: at most 4 transfers, each for 10 minutes', async (t) => {
  const { context, page } = await harness({ prepare: (p) => p.clock.install() });
  const bounds = await page.evaluate(() => [window.core.RESUME_KEPT_LIMIT, window.core.RESUME_LIFETIME_MS]);
  assert.deepEqual(bounds, [4, 600000]);
  // Fails `count` uploads at their begin with a 503; each failure is kept under window.__failed.
  const failUploads = (count) => page.evaluate(async (n) => {
    window.__failed = [];
    for (let i = 0; i < n; i += 1) {
      try {
        await window.core.uploadObject(new File([window.makeTestBytes(100, i + 1)], 'kept.bin'), 'keldfs');
      } catch (error) {
        window.__failed.push(error);
      }
    }
    return window.__failed.map((error) => [error.message, typeof error.resume]);
  }, count);
  const resumeIn = (index) => page.evaluate(async (i) => {
    try {
      return { receipt: await window.__failed[i].resume() };
    } catch (error) {
      return { error: error.message };
    }
  }, index);
  const REFUSED = { error: 'Transfer cannot be resumed' };

  await t.test('the oldest of five is forgotten; the newest goes on', async () => {
    await gateway.setFaults({ tool: 'keldfs_object_begin', status: 503, error: 'later' });
    assert.deepEqual(await failUploads(5), Array(5).fill(['later', 'function']));
    await gateway.clearFaults();
    assert.deepEqual(await resumeIn(0), REFUSED);
    assert.equal((await resumeIn(4)).receipt.length, 100);
    assert.deepEqual(await resumeIn(4), REFUSED, 'once per resume');
  });

  await t.test('one kept 10 minutes is forgotten', async () => {
    await gateway.setFaults({ tool: 'keldfs_object_begin', status: 503, error: 'later' });
    await failUploads(1);
    await gateway.clearFaults();
    await page.clock.fastForward(bounds[1] + 1000);
    assert.deepEqual(await resumeIn(0), REFUSED);
  });
  await context.close();
});
