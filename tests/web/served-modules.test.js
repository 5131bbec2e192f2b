// The served tree keeps the page's sources as module files: /core.js and /modules/<view>.js load
// as ES modules from the served origin alone, and every view shares the one core module.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchBrowser } from './support/browser.js';
import { serveDist } from './support/static-server.js';

const BLANK = '/blank.html';
const VIEWS = [
  ['home', 'renderHome'], ['chat', 'renderChat'], ['forum', 'renderForum'], ['files', 'renderFiles'],
  ['apps', 'renderApps'], ['network', 'renderNetwork'], ['identity', 'renderIdentity'],
  ['devtools', 'renderDevtools'], ['settings', 'renderSettings'],
];
// A few names the core module must offer, one from each kind of section it holds.
const CORE_NAMES = ['State', 'Events', 'el', 't', 'showToast', 'showConfirm', 'sha256', 'BUILTIN_I18N', 'callTool'];

test('the served module files import from the served origin alone', async (t) => {
  const server = await serveDist({ overrides: { [BLANK]: { type: 'text/html; charset=utf-8', body: '<!DOCTYPE html><title>blank</title>' } } });
  const browser = await launchBrowser();
  t.after(async () => { await browser.close(); await server.close(); });
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  await page.goto(`${server.url}${BLANK}`);

  const loaded = await page.evaluate(async (views) => {
    const core = await import('/core.js');
    const out = { core: Object.keys(core), views: {} };
    for (const [name] of views) {
      try {
        const view = await import(`/modules/${name}.js`);
        out.views[name] = { exports: Object.keys(view) };
      } catch (error) {
        out.views[name] = { error: String(error) };
      }
    }
    return out;
  }, VIEWS);

  for (const name of CORE_NAMES) assert.ok(loaded.core.includes(name), `/core.js exports ${name}`);
  for (const [name, render] of VIEWS) {
    assert.equal(loaded.views[name].error, undefined, `/modules/${name}.js`);
    assert.ok(loaded.views[name].exports.includes(render), `/modules/${name}.js exports ${render}`);
  }
  assert.deepEqual(errors, []);
  const scripts = new Set(server.requests.map(({ path }) => path).filter((path) => path.endsWith('.js')));
  assert.deepEqual([...scripts].sort(), ['/core.js', ...VIEWS.map(([name]) => `/modules/${name}.js`)].sort(),
    'the modules import nothing but one another');
});
