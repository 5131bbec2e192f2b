// The remote node panel against two stand-in gateways on loopback (one takes the test token, one
// refuses it) and a closed port: adding, testing, tokens, activation, removal, the registry race.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { startClientEnv } from './support/client-page.js';
import { startGateway } from './support/gateway.js';
import {
  GREEN, AMBER, RED, CYAN, PURPLE, DIM, DEFAULT_ID, openSettings, toastsOf, waitForToast, store, nodeBoxes,
  nodeBoxByName, addNode, confirmDialog,
} from './support/settings-page.js';

const GOOD_TOKEN = 'good-token-4f1c';
let env;
let accepting;
let refusing;
let closedUrl;
before(async () => {
  env = await startClientEnv();
  accepting = await startGateway({ tokens: [GOOD_TOKEN] });
  refusing = await startGateway({ tokens: ['some-other-token'] });
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  closedUrl = `http://127.0.0.1:${probe.address().port}`;
  await new Promise((resolve) => probe.close(resolve));
});
after(async () => {
  await accepting?.close();
  await refusing?.close();
  await env?.close();
});

const DEFAULT_BOX = {
  id: DEFAULT_ID, name: 'Quenra Mainnet Gateway (Tokyo)', url: 'https://app.quenra.network', active: true, isDefault: true,
};

function storedNodes(page) {
  return page.evaluate(() => JSON.parse(localStorage.getItem('quenra_remote_nodes') || 'null'));
}

// Everything the page keeps in its stores, as one text.
function everyStore(page) {
  return page.evaluate(() => JSON.stringify([{ ...localStorage }, { ...sessionStorage }, document.cookie]));
}

test('the panel in both languages', async (t) => {
  const texts = {
    zh: {
      title: '远程节点网关与鉴权管理\n支持多节点切换与鉴权配置',
      desc: '使用远程节点需要身份鉴权 (Auth Token)。您可以自定义添加新的远程节点并测试连接与鉴权有效性。',
      defaultBadge: '官方默认',
      activeBadge: '当前活跃',
      test: '⚡ 测试鉴权',
      tokenLabel: '鉴权凭证 (Auth Token):',
      tokenTip: '用于 Bearer / X-Quenra-Auth 远程身份验证',
      save: '保存',
      form: ['+ 添加新远程节点', '节点名称', '节点地址 (URL)', '鉴权凭证 (Auth Token)', '+ 添加并测试该节点'],
    },
    en: {
      title: 'Remote Node Gateways & Auth Management\nCustom Endpoints & Auth Tokens',
      desc: 'Using a remote node requires authentication (Auth Token). You can add custom remote nodes and test their connection and auth validity.',
      defaultBadge: 'System Default',
      activeBadge: 'Active',
      test: '⚡ Test Auth',
      tokenLabel: 'Auth Token:',
      tokenTip: 'Used for Bearer / X-Quenra-Auth remote authentication',
      save: 'Save',
      form: ['+ Add New Remote Node', 'Node Name', 'Node Endpoint (URL)', 'Auth Token', '+ Add & Verify Node'],
    },
  };
  for (const [lang, want] of Object.entries(texts)) {
    await t.test(lang, async () => {
      const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: lang } });
      const panel = await page.evaluate(() => {
        const card = document.getElementById('settings-remote-card');
        const box = card.querySelector('.node-box');
        const test = box.querySelector('.test-node-btn');
        const token = box.querySelector('.node-token-input');
        return {
          title: card.querySelector('.card-title').innerText,
          asideColor: getComputedStyle(card.querySelector('.settings-aside')).color,
          desc: card.querySelector('.settings-desc').textContent,
          badges: [...box.querySelectorAll('.badge')].map((b) => [b.textContent, getComputedStyle(b).color]),
          test: [test.textContent, test.title, test.dataset.id],
          token: [token.type, token.placeholder, token.dataset.id, token.value],
          tokenLabel: box.querySelector('.node-token-row .settings-label').textContent,
          save: [box.querySelector('.save-token-btn').textContent, box.querySelector('.save-token-btn').dataset.id],
          form: [card.querySelector('.node-add-form h4').textContent,
            ...[...card.querySelectorAll('.node-add-form .settings-label')].map((l) => l.textContent),
            document.getElementById('add-node-btn').textContent],
          fields: ['new-node-name', 'new-node-url', 'new-node-token'].map((id) => [document.getElementById(id).type, document.getElementById(id).placeholder !== '']),
          namePlaceholder: document.getElementById('new-node-name').placeholder,
        };
      });
      assert.equal(panel.title, want.title);
      assert.equal(panel.asideColor, PURPLE);
      assert.equal(panel.desc, want.desc);
      assert.deepEqual(panel.badges, [[want.activeBadge, CYAN], [want.defaultBadge, PURPLE]]);
      assert.deepEqual(panel.test, [want.test, want.test.slice(2), DEFAULT_ID]);
      assert.deepEqual(panel.token, ['password', want.tokenTip, DEFAULT_ID, '']);
      assert.equal(panel.tokenLabel, want.tokenLabel);
      assert.deepEqual(panel.save, [want.save, DEFAULT_ID]);
      assert.deepEqual(panel.form, want.form);
      assert.deepEqual(panel.fields, [['text', true], ['text', true], ['password', true]]);
      assert.equal(panel.namePlaceholder, 'e.g. 自建私有网关 / Private Cloud Gateway');
      // The default node, active: cyan border, neither a set-active nor a delete button.
      const [box] = await nodeBoxes(page);
      assert.deepEqual({ ...box, status: undefined, color: undefined, border: undefined, buttons: undefined, tokenField: undefined },
        { ...DEFAULT_BOX, status: undefined, color: undefined, border: undefined, buttons: undefined, tokenField: undefined });
      assert.deepEqual([box.status, box.color, box.border, box.buttons], ['● 未验证', DIM, CYAN, ['test-node-btn', 'save-token-btn']]);
    });
  }
});

test('adding: checks in order, the name from the URL as typed, an immediate test, never made active', async (t) => {
  await t.test('refusals leave the form as typed and add nothing', async () => {
    const cases = [
      { lang: 'zh', input: { name: 'n', url: '   ', token: 't' }, toast: '节点 URL 不能为空' },
      { lang: 'en', input: { name: 'n', url: '', token: '' }, toast: 'Node URL is required' },
      { lang: 'zh', input: { name: 'n', url: `HTTP://127.0.0.1:${accepting.port}`, token: 't' }, toast: '节点 URL 必须以 http:// 或 https:// 开头' },
      { lang: 'en', input: { name: 'n', url: 'ftp://127.0.0.1', token: '' }, toast: 'URL must start with http:// or https://' },
      { lang: 'en', input: { name: '', url: `http://user:secret@127.0.0.1:${accepting.port}`, token: GOOD_TOKEN },
        toast: 'Node URL must not contain a user name or password; enter the credential as the Auth Token instead' },
      { lang: 'zh', input: { name: '', url: `https://secret@127.0.0.1:${accepting.port}/gw`, token: GOOD_TOKEN },
        toast: '节点 URL 不能包含用户名或密码，请将凭证填写在鉴权凭证 (Auth Token) 中' },
      // A URL the host would not send to: no host, a control character (the field itself drops
      // line breaks, a tab stays), a query or a space.
      { lang: 'en', input: { name: 'n', url: 'https://', token: 't' }, toast: 'URL must be an http:// or https:// address with a host, e.g. https://gateway.example.org' },
      { lang: 'zh', input: { name: 'n', url: 'http://:8185', token: 't' }, toast: 'URL 必须是带主机名的 http:// 或 https:// 地址，例如 https://gateway.example.org' },
      { lang: 'zh', input: { name: 'n', url: `http://127.0.0.1:${accepting.port}/x\tX-Injected:yes`, token: 't' }, toast: '网关 URL 不能包含换行、制表符等控制字符' },
      { lang: 'en', input: { name: 'n', url: `http://127.0.0.1:${accepting.port}/gw?x=1`, token: 't' }, toast: 'Gateway URL must be a plain base address: no spaces, backslashes, ? or #' },
      { lang: 'zh', input: { name: 'n', url: `http://127.0.0.1:${accepting.port}/a b`, token: 't' }, toast: '网关 URL 必须是基础地址：不能包含空格、反斜杠、? 或 #' },
      { lang: 'zh', input: { name: 'n', url: `http://127.0.0.1:${accepting.port}`, token: '   ' }, toast: '使用远程节点必须配置鉴权凭证 (Auth Token)' },
      { lang: 'en', input: { name: 'n', url: `http://127.0.0.1:${accepting.port}`, token: '' }, toast: 'Auth Token is required for remote node' },
    ];
    const pages = {};
    for (const lang of ['zh', 'en']) pages[lang] = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: lang } });
    await accepting.clearRequests();
    for (const c of cases) {
      const page = pages[c.lang];
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      const before = await store(page);
      await addNode(page, c.input);
      await waitForToast(page, `✕ ${c.toast}`);
      assert.deepEqual(await toastsOf(page), [`✕ ${c.toast}`], c.toast);
      assert.deepEqual(await store(page), before);
      assert.deepEqual(await page.evaluate(() => ['new-node-name', 'new-node-url', 'new-node-token'].map((id) => document.getElementById(id).value)),
        [c.input.name, c.input.url, c.input.token]);
    }
    assert.deepEqual(await accepting.requests(), []);
    assert.equal((await everyStore(pages.en)).includes('secret'), false);
  });

  await t.test('blank name: named after the URL as typed, stored without trailing slashes, tested at once', async () => {
    const page = await openSettings(env, { storage: { quenra_mode: 'remote' } });
    await accepting.clearRequests();
    const typed = `http://127.0.0.1:${accepting.port}//`;
    await addNode(page, { name: '  ', url: `  ${typed}  `, token: ` ${GOOD_TOKEN} ` });
    await waitForToast(page, '✓ 新节点鉴权成功，随时可切换使用！');
    assert.deepEqual(await toastsOf(page), ['ℹ 自定义远程节点已添加，正在测试鉴权...', '✓ 新节点鉴权成功，随时可切换使用！']);
    const box = await nodeBoxByName(page, typed);
    assert.equal(box.url, accepting.url);
    assert.match(box.status, /^● 鉴权通过 \(\d+ms\)$/);
    assert.deepEqual([box.color, box.active, box.isDefault, box.border], [GREEN, false, false, 'rgb(30, 41, 59)']);
    assert.deepEqual(box.buttons, ['test-node-btn', 'activate-node-btn', 'edit-node-btn', 'delete-node-btn', 'save-token-btn']);
    const stored = await storedNodes(page);
    assert.deepEqual(stored.map((n) => [n.name, n.url, n.status]), [
      ['Quenra Mainnet Gateway (Tokyo)', 'https://app.quenra.network', 'unverified'],
      [typed, accepting.url, 'online'],
    ]);
    assert.equal((await store(page)).quenra_active_node_id ?? DEFAULT_ID, DEFAULT_ID);
    assert.deepEqual((await nodeBoxes(page)).filter((b) => b.active).map((b) => b.id), [DEFAULT_ID]);
    // The form comes back empty.
    assert.deepEqual(await page.evaluate(() => ['new-node-name', 'new-node-url', 'new-node-token'].map((id) => document.getElementById(id).value)), ['', '', '']);
    const seen = (await accepting.requests()).filter((r) => r.method === 'GET');
    assert.deepEqual(seen.map((r) => [r.path, r.status]), [['/api/gateway/tools', 200]]);
  });
});

test('test outcomes: texts and colours by status', async (t) => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
  const cases = [
    { name: 'accepting', url: accepting.url, status: /^● Auth Verified \(\d+ms\)$/, color: GREEN, toast: /^✓ New node authenticated and ready!$/ },
    { name: 'refusing 403', url: refusing.url, status: /^● Auth Failed$/, color: RED, toast: /^✕ Node added but auth failed: Authentication failed \(HTTP 403\)$/ },
    { name: 'refusing 401', url: refusing.url, faults: { status: 401, match: 'tools' }, status: /^● Auth Failed$/, color: RED, toast: /^✕ Node added but auth failed: Authentication failed \(HTTP 401\)$/ },
    { name: 'failing 500', url: refusing.url, faults: { status: 500, error: 'boom', match: 'tools' }, status: /^● 未验证$/, color: DIM, toast: /^✕ Node added but auth failed: HTTP 500: Internal Server Error$/ },
    { name: 'closed port', url: closedUrl, status: /^● Offline$/, color: DIM, toast: /^✕ Node added but auth failed: .+/ },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      await refusing.clearFaults();
      if (c.faults) await refusing.setFaults(c.faults);
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      await addNode(page, { name: c.name, url: c.url, token: GOOD_TOKEN });
      await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 2);
      assert.match((await toastsOf(page))[1], c.toast);
      const box = await nodeBoxByName(page, c.name);
      assert.match(box.status, c.status);
      assert.equal(box.color, c.color);
    });
  }
  await refusing.clearFaults();

  await t.test('the test button: "..." while it waits, then the outcome', async () => {
    await accepting.setFaults({ delay_ms: 1500, match: 'tools', times: 1 });
    const { id } = await nodeBoxByName(page, 'accepting');
    await page.click(`.test-node-btn[data-id="${id}"]`);
    assert.deepEqual(await page.$eval(`.test-node-btn[data-id="${id}"]`, (b) => [b.disabled, b.textContent]), [true, '...']);
    await page.waitForFunction(() => [...document.querySelectorAll('#toast-container .toast')].some((toast) => toast.textContent.startsWith('✓ Node auth verified! Latency: ')));
    const box = await nodeBoxByName(page, 'accepting');
    assert.match(box.status, /^● Auth Verified \((1[5-9]|[2-9]\d)\d\dms\)$/);
    // Another node's status was read back from the store: not verified again.
    assert.equal((await nodeBoxByName(page, 'refusing 403')).status, '● 未验证');
    await accepting.clearFaults();
  });
});

test('tokens: saving, clearing, the page-wide token, never stored', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote' } });
  const consoleText = () => page.consoleLines.join('\n');
  await addNode(page, { name: 'A', url: accepting.url, token: GOOD_TOKEN });
  await waitForToast(page, '✓ 新节点鉴权成功，随时可切换使用！');
  const { id } = await nodeBoxByName(page, 'A');
  assert.equal((await nodeBoxByName(page, 'A')).tokenField, '');

  // An empty token clears it: the next test says "unauthenticated", in amber.
  await page.click(`.save-token-btn[data-id="${id}"]`);
  await waitForToast(page, '✓ 节点鉴权凭证已保存');
  await accepting.clearRequests();
  await page.click(`.test-node-btn[data-id="${id}"]`);
  await waitForToast(page, '✕ 节点鉴权未通过: Auth Token is empty');
  let box = await nodeBoxByName(page, 'A');
  assert.deepEqual([box.status, box.color], ['● 待鉴权', AMBER]);
  assert.deepEqual(await accepting.requests(), []);

  // A token saved on the active node: the node is tested with it and the badge shows it online.
  await page.click(`.activate-node-btn[data-id="${id}"]`);
  await waitForToast(page, '✓ 当前生效远程节点已切换');
  await page.fill(`.node-token-input[data-id="${id}"]`, `  ${GOOD_TOKEN}  `);
  await page.click(`.save-token-btn[data-id="${id}"]`);
  box = await nodeBoxByName(page, 'A');
  assert.deepEqual([box.active, box.tokenField, box.border], [true, '', CYAN]);
  assert.equal(box.buttons.includes('activate-node-btn'), false);
  await page.click(`.test-node-btn[data-id="${id}"]`);
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((toast) => toast.textContent.startsWith('✓ 节点鉴权成功！延迟: ')));
  assert.equal((await store(page)).quenra_gateway, accepting.url);
  assert.equal((await shellTextsBadge(page)).startsWith('远程网关: A ('), true);

  const stores = await everyStore(page);
  assert.equal(stores.includes(GOOD_TOKEN), false);
  assert.equal(stores.includes('authToken'), false);
  assert.equal(consoleText().includes(GOOD_TOKEN), false);
});

function shellTextsBadge(page) {
  return page.textContent('#sidebar-node-label');
}

test('set active and delete: the default node becomes active again', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
  await addNode(page, { name: 'B', url: refusing.url, token: 'x' });
  await waitForToast(page, '✕ Node added but auth failed: Authentication failed (HTTP 403)');
  const { id } = await nodeBoxByName(page, 'B');
  await page.click(`.activate-node-btn[data-id="${id}"]`);
  await waitForToast(page, '✓ Active node updated');
  assert.deepEqual((await nodeBoxes(page)).map((b) => [b.id, b.active]), [[DEFAULT_ID, false], [id, true]]);
  assert.equal((await store(page)).quenra_active_node_id, id);

  // Cancel: nothing changes.
  await page.click(`.delete-node-btn[data-id="${id}"]`);
  assert.deepEqual(await confirmDialog(page, false), { title: 'Delete Remote Node', message: 'Are you sure you want to remove this custom remote node?' });
  assert.equal((await nodeBoxes(page)).length, 2);

  await page.click(`.delete-node-btn[data-id="${id}"]`);
  await confirmDialog(page, true);
  await waitForToast(page, '✓ Remote node removed');
  const boxes = await nodeBoxes(page);
  assert.deepEqual(boxes.map((b) => [b.id, b.active, b.border]), [[DEFAULT_ID, true, CYAN]]);
  assert.equal((await store(page)).quenra_active_node_id, DEFAULT_ID);
  assert.equal((await store(page)).quenra_gateway, 'https://app.quenra.network');
});

test('editing a node: name and URL change, the node is unverified again, the active address follows', async (t) => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
  const editForm = (id) => page.evaluate((nodeId) => {
    const form = document.querySelector(`.node-edit-form[data-id="${nodeId}"]`);
    return form && [form.querySelector('.node-edit-name').value, form.querySelector('.node-edit-url').value];
  }, id);
  await addNode(page, { name: 'E', url: accepting.url, token: GOOD_TOKEN });
  await waitForToast(page, '✓ New node authenticated and ready!');
  const { id } = await nodeBoxByName(page, 'E');
  await page.click(`.activate-node-btn[data-id="${id}"]`);
  assert.equal((await nodeBoxes(page)).find((box) => box.id === DEFAULT_ID).buttons.includes('edit-node-btn'), false);

  await t.test('a refused URL keeps the form as typed and the node as it was', async () => {
    await page.click(`.edit-node-btn[data-id="${id}"]`);
    assert.deepEqual(await editForm(id), ['E', accepting.url]);
    const before = await store(page);
    for (const [url, toast] of [
      ['https://', '✕ URL must be an http:// or https:// address with a host, e.g. https://gateway.example.org'],
      ['', '✕ Node URL is required'],
      [`http://127.0.0.1:${accepting.port}/x\tX-Injected:yes`, '✕ Gateway URL must not contain control characters such as line breaks or tabs'],
    ]) {
      await page.evaluate(() => document.getElementById('toast-container').replaceChildren());
      await page.fill(`.node-edit-form[data-id="${id}"] .node-edit-url`, url);
      await page.click(`.save-node-edit-btn[data-id="${id}"]`);
      await waitForToast(page, toast);
      assert.deepEqual(await editForm(id), ['E', url]);
      assert.deepEqual(await store(page), before);
    }
    await page.click(`.cancel-node-edit-btn[data-id="${id}"]`);
    assert.equal(await editForm(id), null);
    assert.match((await nodeBoxByName(page, 'E')).status, /^● Auth Verified/);
  });

  await t.test('saved: unverified again, the token kept, the new address used at once', async () => {
    await page.click(`.edit-node-btn[data-id="${id}"]`);
    await page.fill(`.node-edit-form[data-id="${id}"] .node-edit-name`, '  E2 ');
    await page.fill(`.node-edit-form[data-id="${id}"] .node-edit-url`, `${refusing.url}/`);
    await page.press(`.node-edit-form[data-id="${id}"] .node-edit-url`, 'Enter');
    await waitForToast(page, '✓ Node updated; test it again to verify');
    assert.equal(await editForm(id), null);
    const box = await nodeBoxByName(page, 'E2');
    assert.deepEqual([box.id, box.url, box.status, box.active], [id, refusing.url, '● 未验证', true]);
    const stored = (await storedNodes(page)).find((node) => node.id === id);
    assert.deepEqual([stored.name, stored.url, stored.status, stored.verifiedAt], ['E2', refusing.url, 'unverified', null]);
    assert.equal((await store(page)).quenra_gateway, refusing.url);
    // The token went with the node: the refusing gateway is asked with it, and refuses it.
    await refusing.clearRequests();
    await page.click(`.test-node-btn[data-id="${id}"]`);
    await waitForToast(page, '✕ Auth failed: Authentication failed (HTTP 403)');
    assert.equal((await refusing.requests()).filter((r) => r.path === '/api/gateway/tools').length, 1);
  });

  await t.test('an address edited while a test waits is not marked by that test', async () => {
    await accepting.setFaults({ delay_ms: 1500, match: 'tools', times: 1 });
    await page.click(`.edit-node-btn[data-id="${id}"]`);
    await page.fill(`.node-edit-form[data-id="${id}"] .node-edit-url`, accepting.url);
    await page.click(`.save-node-edit-btn[data-id="${id}"]`);
    await page.click(`.test-node-btn[data-id="${id}"]`);
    await page.click(`.edit-node-btn[data-id="${id}"]`);
    await page.fill(`.node-edit-form[data-id="${id}"] .node-edit-url`, closedUrl);
    await page.click(`.save-node-edit-btn[data-id="${id}"]`);
    await waitForToast(page, '✕ Auth failed: Node URL changed during the test; test it again');
    const box = await nodeBoxByName(page, 'E2');
    assert.deepEqual([box.url, box.status], [closedUrl, '● 未验证']);
    await accepting.clearFaults();
  });
});

test('a slow test loses no registry change made while it waits', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote', quenra_lang: 'en' } });
  await addNode(page, { name: 'Slow', url: accepting.url, token: GOOD_TOKEN });
  await waitForToast(page, '✓ New node authenticated and ready!');
  await addNode(page, { name: 'Doomed', url: refusing.url, token: 'doomed-token' });
  await waitForToast(page, '✕ Node added but auth failed: Authentication failed (HTTP 403)');
  const slow = (await nodeBoxByName(page, 'Slow')).id;
  const doomed = (await nodeBoxByName(page, 'Doomed')).id;

  await accepting.setFaults({ delay_ms: 3500, match: 'tools', times: 1 });
  await accepting.clearRequests();
  await page.click(`.test-node-btn[data-id="${slow}"]`);
  // While the slow test waits: one node deleted, one added (its own test answers at once).
  await page.click(`.delete-node-btn[data-id="${doomed}"]`);
  await confirmDialog(page, true);
  await waitForToast(page, '✓ Remote node removed');
  await addNode(page, { name: 'Newcomer', url: refusing.url, token: 'newcomer-token' });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((toast) => toast.textContent.startsWith('✕ Node added but auth failed')
    && document.querySelectorAll('.node-box').length === 3));
  // The slow test is still waiting.
  assert.equal((await toastsOf(page)).some((text) => text.startsWith('✓ Node auth verified!')), false);

  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((toast) => toast.textContent.startsWith('✓ Node auth verified! Latency: ')));
  assert.deepEqual((await nodeBoxes(page)).map((b) => b.name), ['Quenra Mainnet Gateway (Tokyo)', 'Slow', 'Newcomer']);
  assert.deepEqual((await storedNodes(page)).map((n) => [n.name, n.status]), [
    ['Quenra Mainnet Gateway (Tokyo)', 'unverified'], ['Slow', 'online'], ['Newcomer', 'unverified'],
  ]);
  assert.match((await nodeBoxByName(page, 'Slow')).status, /^● Auth Verified \(\d+ms\)$/);
  // The deleted node stays deleted, in the store too.
  assert.equal((await everyStore(page)).includes(doomed), false);
});

test('markup in names and URLs shows literally', async () => {
  const page = await openSettings(env, { storage: { quenra_mode: 'remote' } });
  const name = '<img src=x onerror="window.__ran=\'name\'"><b>N</b>';
  const url = `${closedUrl}/<script>window.__ran='url'</script>`;
  await addNode(page, { name, url, token: 'tok' });
  await page.waitForFunction(() => document.querySelectorAll('#toast-container .toast').length === 2);
  const box = await nodeBoxByName(page, name);
  assert.equal(box.url, url);
  assert.equal(await page.evaluate(() => [document.querySelectorAll('#content-container img, #content-container b, #content-container script').length, window.__ran ?? null].join()), '0,');
});

test('credentials in a stored node URL never reach a log line', async () => {
  const nodes = [
    { id: DEFAULT_ID, name: 'd', url: 'https://app.quenra.network', isDefault: true, status: 'unverified', latency: '--', verifiedAt: null },
    { id: 'node-cred', name: 'c', url: `http://admin:hunter2@127.0.0.1:${accepting.port}`, isDefault: false, status: 'unverified', latency: '--', verifiedAt: null },
  ];
  const page = await env.openCore({ storage: { quenra_mode: 'remote', quenra_active_node_id: 'node-cred', quenra_remote_nodes: JSON.stringify(nodes) } });
  const lines = [];
  page.on('console', (message) => lines.push(message.text()));
  const error = await page.evaluate(async () => {
    window.core.State.authToken = 'tok';
    try { await window.core.apiRequest('/api/gateway/tools'); return null; } catch (err) { return err.message; }
  });
  assert.ok(error);
  const logged = lines.find((line) => line.startsWith('API call failed for '));
  assert.ok(logged, JSON.stringify(lines));
  assert.ok(logged.startsWith(`API call failed for http://127.0.0.1:${accepting.port}/api/gateway/tools:`), logged);
  assert.equal(lines.join('\n').includes('hunter2'), false);
  assert.equal(lines.join('\n').includes('admin'), false);
});
