// In the window the page's gateway calls go through the host's gateway_request command (kept
// connections, one round trip a call): what the page hands the host, how it reads the answer
// back, and a TLS failure's reason in the client's language. The host is played by this test,
// which makes the request to the stand-in itself.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.js';
import { startGateway } from './support/gateway.js';
import { serveClient, openCoreHarness } from './support/console-page.js';

const TLS_REASONS = [
  ["The node's certificate has expired", '节点证书已过期'],
  ["The node's certificate is not from a trusted authority", '节点证书不是由受信任的机构签发'],
  ["The node's certificate is for another name", '节点证书属于另一个名称'],
  ['The node answered in plain HTTP, not TLS', '节点以明文 HTTP 应答，而不是 TLS'],
];

let browser;
let site;
let gateway;

before(async () => {
  [browser, site, gateway] = await Promise.all([launchBrowser(), serveClient(), startGateway()]);
});

after(async () => {
  await Promise.all([browser?.close(), site?.close(), gateway?.close()]);
});

// A page whose bridge answers gateway_request as the host does, or rejects with `refusal`.
async function windowPage({ refusal = null, engine = null } = {}) {
  const calls = [];
  const opened = await openCoreHarness(browser, site, gateway, {
    prepare: async (page) => {
      await page.exposeFunction('hostGatewayRequest', async (args) => {
        calls.push(args);
        if (refusal) return { refusal };
        const headers = { Accept: 'application/json' };
        if (args.method === 'POST') headers['Content-Type'] = 'application/json';
        if (args.token) Object.assign(headers, { Authorization: `Bearer ${args.token}`, 'X-Quenra-Auth': args.token });
        const answer = await fetch(args.gateway + args.path, { method: args.method, headers, body: args.body });
        return {
          answer: {
            status: answer.status,
            status_text: answer.statusText,
            content_type: answer.headers.get('Content-Type') || '',
            body: await answer.text(),
          },
        };
      });
      await page.addInitScript(() => {
        Object.defineProperty(window, '__QUENRA__', {
          value: Object.freeze({
            invoke: async (command, args) => {
              if (command !== 'gateway_request') throw new Error(`Command ${command} not found`);
              const { answer, refusal: text } = await window.hostGatewayRequest(args);
              if (text) throw text; // the bridge rejects with the bare text
              return answer;
            },
          }),
        });
      });
    },
  });
  if (engine) await opened.page.evaluate((value) => localStorage.setItem('quenra_transfer_engine', value), engine);
  return { ...opened, calls };
}

function inPage(page, work, arg) {
  return page.evaluate(async ({ source, arg }) => {
    try {
      return { value: await (0, eval)(source)(arg) };
    } catch (error) {
      return { error: error.message };
    }
  }, { source: `(${work})`, arg });
}

test('tool list, tool call and node test go to the host with the gateway, token and body', async () => {
  const { context, page, calls } = await windowPage();
  await gateway.clearRequests();
  const list = await inPage(page, () => window.core.apiRequest('/api/gateway/tools'));
  assert.ok(Array.isArray(list.value.tools), JSON.stringify(list));
  const called = await inPage(page, (name) => window.core.callTool(name, { a: 1 }, { key: 'key-1' }),
    list.value.tools[0].name);
  assert.equal(called.error, undefined);
  const tested = await inPage(page, (token) => {
    const { id } = window.core.getActiveRemoteNode();
    window.core.setRemoteNodeToken(id, token);
    return window.core.verifyRemoteNodeAuth(id);
  }, gateway.token);
  assert.equal(tested.value.ok, true);

  assert.deepEqual(calls.map(({ method, path }) => [method, path]), [
    ['GET', '/api/gateway/tools'], ['POST', '/api/gateway/tools/call'], ['GET', '/api/gateway/tools'],
  ]);
  for (const call of calls) {
    assert.equal(call.gateway, gateway.url);
    assert.equal(call.token, gateway.token);
  }
  assert.deepEqual(JSON.parse(calls[1].body),
    { name: list.value.tools[0].name, arguments: { a: 1 }, confirm: false, idempotency_key: 'key-1' });
  assert.equal(calls[0].timeout_ms, undefined);
  assert.equal(calls[2].timeout_ms, 4000);
  // Only the host's requests reached the gateway: none came from the page's own fetch.
  const agents = (await gateway.requests()).map((request) => JSON.stringify(request.headers));
  assert.ok(agents.every((headers) => !headers.includes('Chrome')), agents.join('\n'));
  await context.close();
});

test('a refused token reads as the page\'s own request would', async () => {
  const { context, page } = await windowPage();
  await page.evaluate(() => { window.core.State.authToken = 'not-the-token'; });
  const refused = await inPage(page, () => window.core.apiRequest('/api/gateway/tools'));
  const direct = await fetch(`${gateway.url}/api/gateway/tools`, { headers: { Authorization: 'Bearer not-the-token' } });
  assert.equal(refused.error, (await direct.json()).error);
  await context.close();
});

test('a TLS failure names its cause in the client\'s language', async (t) => {
  for (const [en, zh] of TLS_REASONS) {
    await t.test(en, async () => {
      const { context, page } = await windowPage({ refusal: en });
      const chinese = await inPage(page, () => window.core.callTool('x', {}));
      assert.equal(chinese.error, zh);
      await page.evaluate(() => { window.core.State.language = 'en'; });
      const english = await inPage(page, () => window.core.callTool('x', {}));
      assert.equal(english.error, en);
      await context.close();
    });
  }
  const { context, page } = await windowPage({ refusal: 'Load failed' });
  assert.equal((await inPage(page, () => window.core.apiRequest('/api/gateway/tools'))).error, 'Load failed');
  await context.close();
});

test('told to use the page\'s own calls, the window does not ask the host', async () => {
  const { context, page, calls } = await windowPage({ engine: 'page' });
  const list = await inPage(page, () => window.core.apiRequest('/api/gateway/tools'));
  assert.ok(Array.isArray(list.value.tools));
  assert.equal(calls.length, 0);
  await context.close();
});
