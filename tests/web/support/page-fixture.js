// The set-ups the page tests share, each started before a test file's tests and closed after
// them; the bindings are live: they hold the running ones once the `before` hook has run.
// `afterStart` runs in that hook once all is up (a file's own `before` hooks may run alongside
// it, so set-up that needs the running ones goes there).
//
// The console tests: one Chromium, the page's static site and a stand-in gateway.
//   import { browser, site, gateway, useConsoleFixture } from './support/page-fixture.js';
//   useConsoleFixture({ tokens }, async () => { ... });    // options go to startGateway
//
// The client page tests: the client environment (see client-page.js) and a stand-in gateway.
//   import { env, gw, useClientFixture } from './support/page-fixture.js';
//   useClientFixture({ tokens });
import { before, after } from 'node:test';
import { launchBrowser } from './browser.js';
import { startGateway } from './gateway.js';
import { serveClient } from './console-page.js';
import { startClientEnv } from './client-page.js';

export let browser;
export let site;
export let gateway;

export function useConsoleFixture(gatewayOptions, afterStart = async () => {}) {
  before(async () => {
    [browser, site, gateway] = await Promise.all([launchBrowser(), serveClient(), startGateway(gatewayOptions)]);
    await afterStart();
  });
  after(async () => {
    await Promise.all([browser?.close(), site?.close(), gateway?.close()]);
  });
}

export let env;
export let gw;

export function useClientFixture(gatewayOptions, afterStart = async () => {}) {
  before(async () => {
    env = await startClientEnv();
    gw = await startGateway(gatewayOptions);
    await afterStart();
  });
  after(async () => {
    await gw?.close();
    await env?.close();
  });
}
