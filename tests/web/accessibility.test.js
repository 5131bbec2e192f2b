// Accessible names: every control a user can reach, on every view and in both languages, has a
// name in Chromium's accessibility tree; the frame's symbol buttons are named in the client
// language and renamed with it; notices are announced through live regions.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, toastTexts } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const ROUTES = ['home', 'chat', 'forum', 'files', 'apps', 'network', 'identity', 'devtools', 'settings'];
// Roles a user operates, plus the containers that must say what they hold.
const NAMED_ROLES = new Set([
  'button', 'link', 'textbox', 'searchbox', 'combobox', 'listbox', 'checkbox', 'radio', 'switch', 'slider',
  'spinbutton', 'menuitem', 'menuitemcheckbox', 'menuitemradio', 'tab', 'progressbar', 'dialog', 'navigation',
]);
const REMOTE = { quenra_mode: 'remote' };
const CUSTOM_NODE = {
  id: 'node-a11y-test', name: 'Lab Gateway', url: 'http://127.0.0.2:9', isDefault: false, status: 'unverified', latency: '--', verifiedAt: null,
};
const WITH_CUSTOM_NODE = {
  ...REMOTE,
  quenra_remote_nodes: JSON.stringify([{
    id: 'node-official-tokyo', name: 'Quenra Mainnet Gateway (Tokyo)', url: 'https://app.quenra.network', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null,
  }, CUSTOM_NODE]),
};

// Every control in the accessibility tree that is exposed and has no name, described by its
// element's id, class and tag.
async function unnamedControls(page) {
  const cdp = await page.context().newCDPSession(page);
  try {
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const unnamed = nodes.filter((node) => !node.ignored && NAMED_ROLES.has(node.role?.value)
      && String(node.name?.value ?? '').trim() === '');
    const described = [];
    for (const node of unnamed) {
      let what = `backend node ${node.backendDOMNodeId}`;
      if (node.backendDOMNodeId) {
        const { node: dom } = await cdp.send('DOM.describeNode', { backendNodeId: node.backendDOMNodeId });
        const attrs = Object.fromEntries((dom.attributes ?? []).reduce((pairs, value, i, all) => (i % 2 ? pairs : [...pairs, [value, all[i + 1]]]), []));
        what = `<${dom.localName}${attrs.id ? `#${attrs.id}` : ''}${attrs.class ? `.${attrs.class.replace(/\s+/g, '.')}` : ''}>`;
      }
      described.push(`${node.role.value} ${what}`);
    }
    return described;
  } finally {
    await cdp.detach();
  }
}

async function show(page, route) {
  await page.evaluate((name) => { window.location.hash = `#${name}`; }, route);
  await page.waitForFunction((name) => window.location.hash === `#${name}` && document.getElementById('content-container').childElementCount > 0, route);
}

// Hidden-until-used controls are brought out so that they are checked as well.
async function revealHiddenControls(page) {
  await page.evaluate(() => {
    const install = document.getElementById('pwa-install-btn');
    if (install) install.style.display = 'inline-flex';
    const progress = document.getElementById('transfer-progress');
    if (progress) progress.hidden = false;
  });
}

for (const [locale, language] of [['zh-CN', 'zh'], ['en-US', 'en']]) {
  test(`every control has a name (${language})`, async (t) => {
    const page = await env.open({ locale, storage: WITH_CUSTOM_NODE });
    for (const route of ROUTES) {
      await t.test(route, async () => {
        await show(page, route);
        await revealHiddenControls(page);
        assert.deepEqual(await unnamedControls(page), []);
      });
    }

    await t.test('the confirmation dialog', async () => {
      await show(page, 'settings');
      await page.click(`.delete-node-btn[data-id="${CUSTOM_NODE.id}"]`);
      await page.locator('#modal-ok').waitFor();
      assert.deepEqual(await unnamedControls(page), []);
      await page.click('#modal-cancel');
    });

    await t.test('the bottom bar of a narrow screen', async () => {
      await page.setViewportSize({ width: 420, height: 860 });
      await show(page, 'home');
      assert.deepEqual(await unnamedControls(page), []);
      await page.setViewportSize({ width: 1280, height: 800 });
    });

    const messenger = [
      ['minimalist sign-in', { pellam_ui_mode: 'minimalist' }],
      ['classic room', { pellam_logged_in: 'true' }],
      ['minimalist room', { pellam_logged_in: 'true', pellam_ui_mode: 'minimalist' }],
    ];
    for (const [name, storage] of messenger) {
      await t.test(`messenger, ${name}`, async () => {
        const chat = await env.open({ locale, hash: '#chat', storage: { ...REMOTE, ...storage } });
        await chat.evaluate(() => { document.getElementById('chat-admin-panel')?.removeAttribute('hidden'); });
        assert.deepEqual(await unnamedControls(chat), []);
      });
    }

    await t.test('settings under the local lock', async () => {
      const locked = await env.open({ locale, storage: { quenra_mode: 'local' }, local: 'down' });
      await locked.locator('#settings-local-warning').waitFor();
      assert.deepEqual(await unnamedControls(locked), []);
    });
  });
}

test('the frame names its controls in the client language and renames them with it', async () => {
  const names = {
    zh: { theme: '切换主题', lang: '切换语言 (中/EN)', tool: '工具', nav: '主导航', pill: /^复制当前 DID: / },
    en: { theme: 'Switch theme', lang: 'Switch language (中/EN)', tool: 'Tool', nav: 'Main navigation', pill: /^Copy current DID: / },
  };
  const expectNames = async (page, want) => {
    assert.equal(await page.getByRole('button', { name: want.theme, exact: true }).count(), 1, want.theme);
    assert.equal(await page.getByRole('button', { name: want.lang, exact: true }).count(), 1, want.lang);
    assert.equal(await page.getByRole('combobox', { name: want.tool, exact: true }).count(), 1, want.tool);
    assert.equal(await page.getByRole('navigation', { name: want.nav, exact: true }).count(), 1, want.nav);
    assert.equal(await page.getByRole('button', { name: want.pill }).count(), 1, String(want.pill));
  };
  const page = await env.open({ storage: REMOTE });
  await expectNames(page, names.zh);
  await page.click('#quick-lang-btn');
  await page.waitForFunction(() => document.getElementById('current-page-title').textContent === 'Home');
  await expectNames(page, names.en);
  await page.click('#quick-lang-btn');
  await page.waitForFunction(() => document.getElementById('current-page-title').textContent === '首页总览');
  await expectNames(page, names.zh);
});

test('the DID pill is pressed from the keyboard like a button', async () => {
  const page = await env.open({ storage: { ...REMOTE, quenra_did: 'did:quenra:keyboard-user' } });
  await page.focus('#user-did-pill');
  await page.keyboard.press('Enter');
  await page.keyboard.press(' ');
  assert.deepEqual((await toastTexts(page)).map((toast) => toast.text), ['✓ 已复制到剪贴板', '✓ 已复制到剪贴板']);
});

test('notices are announced: politely, and errors as alerts', async () => {
  const page = await env.open({ storage: REMOTE, hash: '#settings' });
  assert.equal(await page.getAttribute('#toast-container', 'aria-live'), 'polite');
  assert.equal(await page.getAttribute('#sidebar-node-status', 'role'), 'status');
  await page.click('#add-node-btn');
  const alert = page.getByRole('alert');
  assert.equal(await alert.count(), 1);
  assert.equal(await alert.textContent(), '✕ 节点 URL 不能为空');
  await page.selectOption('#setting-mode-select', 'hybrid');
  const toasts = await page.$$eval('#toast-container .toast', (all) => all.map((toast) => [toast.textContent, toast.getAttribute('role')]));
  assert.deepEqual(toasts, [['✕ 节点 URL 不能为空', 'alert'], ['ℹ 客户端运行模式已切换为: HYBRID', null]]);
});
