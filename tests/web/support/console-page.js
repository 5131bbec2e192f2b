// Shared set-up for the gateway client and tool console tests: the page served from loopback,
// pointed at a running stand-in gateway as its active remote node.
import { serveDist } from './static-server.js';
import { CORE_MODULES_SCRIPT } from './client-page.js';

export const STANDIN_NODE_ID = 'node-standin';
export const CHUNK = 16384;
export const MAX_BYTES = 67108864;

// A page that loads the core's modules on their own, for driving the client operations directly.
export const CORE_HARNESS_PATH = '/core-harness.html';
const CORE_HARNESS = `<!doctype html>
<meta charset="utf-8">
<title>core harness</title>
<div id="toast-container"></div>
<script type="module">
${CORE_MODULES_SCRIPT}
</script>
`;

export function serveClient() {
  return serveDist({
    overrides: { [CORE_HARNESS_PATH]: { type: 'text/html; charset=utf-8', body: CORE_HARNESS } },
  });
}

export function standinNodeList(gatewayUrl) {
  return [{
    id: STANDIN_NODE_ID,
    name: 'Stand-in',
    url: gatewayUrl,
    isDefault: false,
    status: 'unverified',
    latency: '--',
    verifiedAt: null,
  }];
}

// Stores remote mode with the stand-in as the active node (no token: tokens are never stored).
export async function seedRemoteMode(page, site, gatewayUrl, { lang = 'zh' } = {}) {
  await page.goto(`${site.url}/manifest.json`);
  await page.evaluate(({ nodes, id, lang }) => {
    localStorage.clear();
    localStorage.setItem('quenra_mode', 'remote');
    localStorage.setItem('quenra_remote_nodes', JSON.stringify(nodes));
    localStorage.setItem('quenra_active_node_id', id);
    localStorage.setItem('quenra_lang', lang);
  }, { nodes: standinNodeList(gatewayUrl), id: STANDIN_NODE_ID, lang });
}

// The stand-in's tool catalogue as its tool list answers it to the administrator token.
export async function standinCatalog(gateway) {
  const response = await fetch(`${gateway.url}/api/gateway/tools`, { headers: { 'X-Quenra-Auth': gateway.token } });
  return response.json();
}

// Opens one console view of the real page in remote mode against the stand-in.
export async function openConsoleView(browser, site, gateway, view, { lang, prepare } = {}) {
  const context = await browser.newContext({ serviceWorkers: 'block', acceptDownloads: true });
  const page = await context.newPage();
  if (prepare) await prepare(page);
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error));
  await seedRemoteMode(page, site, gateway.url, { lang });
  await page.goto(`${site.url}/#${view}`);
  await page.locator('#load-real-tools').waitFor();
  return { context, page, pageErrors };
}

// Opens the core harness with the stand-in as active node; `token` becomes the page-wide token;
// `prepare(page)` runs before the first navigation.
export async function openCoreHarness(browser, site, gateway, { token = gateway?.token, prepare } = {}) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  const page = await context.newPage();
  if (prepare) await prepare(page);
  const consoleLines = [];
  page.on('console', (message) => consoleLines.push({ type: message.type(), text: message.text() }));
  if (gateway) await seedRemoteMode(page, site, gateway.url);
  await page.goto(`${site.url}${CORE_HARNESS_PATH}`);
  await page.waitForFunction(() => window.core !== undefined);
  if (token) await page.evaluate((value) => { window.core.State.authToken = value; }, token);
  return { context, page, consoleLines };
}

// Deterministic test bytes (xorshift); `${makeTestBytes}` also runs inside the page.
export function makeTestBytes(size, seed = 1) {
  const bytes = new Uint8Array(size);
  let x = seed >>> 0 || 1;
  for (let i = 0; i < size; i += 1) {
    x ^= x << 13; x >>>= 0; x ^= x >>> 17; x ^= x << 5; x >>>= 0;
    bytes[i] = x & 255;
  }
  return bytes;
}

// Waits until no console button is disabled and the result block shows an outcome (not a progress
// line) and answers it.
export async function outcome(page) {
  const handle = await page.waitForFunction(() => {
    const text = document.getElementById('real-result').textContent;
    const busy = [...document.querySelectorAll('#content-container button')].some((b) => b.disabled);
    return !busy && text && !text.startsWith('上传 ') ? text : false;
  });
  return handle.jsonValue();
}

export function header(record, name) {
  const headers = record.headers || {};
  const key = Object.keys(headers).find((candidate) => candidate.toLowerCase() === name.toLowerCase());
  return key === undefined ? undefined : headers[key];
}

export function toolCalls(requests) {
  return requests
    .filter((record) => record.path === '/api/gateway/tools/call' && record.method === 'POST')
    .map((record) => ({ record, body: typeof record.body === 'string' ? JSON.parse(record.body) : record.body }));
}

// What the stand-in received, without the browser's CORS preflights.
export async function sentRequests(gateway) {
  return (await gateway.requests()).filter((record) => record.method !== 'OPTIONS');
}

// Waits until no request has reached the stand-in for 300 ms: reads a failed download aborted may
// still arrive after it ended, and would take the count of faults armed for the next case.
export async function requestsSettled(gateway) {
  for (let seen = -1; ;) {
    const now = (await sentRequests(gateway)).length;
    if (now === seen) return;
    seen = now;
    await new Promise((resolve) => setTimeout(resolve, 300));
  }
}

// An init script (page.addInitScript(standInWindowHost, { answers, refusals, unknown })) that
// plays the desktop host's call function: gateway_request is made with the page's own fetch, as
// the host makes it; every other command is recorded in `window.__invoked` and answered from
// `answers`, refused with the text in `refusals`, else answered with `unknown` when that is given
// (null and the like) or refused as an unknown command.
export function standInWindowHost({ answers = {}, refusals = {}, unknown } = {}) {
  window.__invoked = [];
  Object.defineProperty(window, '__QUENRA__', {
    value: {
      async invoke(command, args) {
        if (command === 'gateway_request') {
          const headers = { Authorization: `Bearer ${args.token}`, 'X-Quenra-Auth': args.token };
          const answer = await fetch(args.gateway + args.path, { method: args.method, headers, body: args.body });
          return {
            status: answer.status,
            status_text: answer.statusText,
            content_type: answer.headers.get('Content-Type') || '',
            body: await answer.text(),
          };
        }
        window.__invoked.push(command);
        if (Object.hasOwn(refusals, command)) return Promise.reject(refusals[command]);
        if (Object.hasOwn(answers, command)) return Promise.resolve(answers[command]);
        return unknown !== undefined ? Promise.resolve(unknown) : Promise.reject(`Command ${command} not found`);
      },
    },
  });
}
