// The messenger view: seed conversations, sending, the two layouts and their switch, sign-in and
// sign-out, new conversations, the composer buttons, text-only rendering, the narrow layout and
// the passphrase that is never kept. The messenger needs no gateway: every page runs in remote mode.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv, toastTexts, READY_LINE } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const SIGNED_IN = { pellam_logged_in: 'true' };
const MINIMALIST = { pellam_ui_mode: 'minimalist' };
const LAYOUTS = [['classic', {}], ['minimalist', MINIMALIST]];

const SEED_GENESIS = [
  { text: '欢迎加入 Quenra 佩澜端到端加密通讯网络！所有消息均由 XChaCha20-Poly1305 密封。', time: '10:00', mine: false },
  { text: '收到！经典丰富版已直接复刻佩澜原生界面架构。', time: '10:02', mine: true },
  { text: '可在上方随时切换“现代简约版”与“经典丰富版”，加密会话状态实时无损保持。', time: '10:03', mine: false },
];
const SEED_BOT = [{ text: 'Vitrel 治理委员会 #48 提案已发起，欢迎前往社区论坛参与投票。', time: '09:15', mine: false }];
const CONTACTS = [
  { id: 'genesis-node', text: 'G Genesis Node 10:03 双 UI 架构测试中...' },
  { id: 'community-bot', text: 'C Community Bot 09:15 #48 提案已发布' },
];
const HANDSHAKE = { text: '端到端加密握手已建立。', time: '刚刚', mine: false };
const RECIPIENT_PROMPT = '输入对方 DID 或公钥地址';

function openChat({ storage = {}, ...options } = {}) {
  return env.open({ hash: '#chat', storage: { quenra_mode: 'remote', ...storage }, ...options });
}

// What the user sees of the messenger, read from the page.
function chatView(page) {
  return page.evaluate(() => {
    const root = document.querySelector('#content-container > .chat-page-wrapper');
    if (!root) return { screen: 'none', error: document.querySelector('.view-error-card')?.textContent ?? null };
    const text = (selector) => root.querySelector(selector)?.textContent ?? null;
    const leafTexts = (node) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      const found = [];
      while (walker.nextNode()) found.push(walker.currentNode.data);
      return found;
    };
    const toggle = (id) => root.querySelector(`#${id}`)?.classList.contains('active');
    return {
      layout: root.classList.contains('pellam-classic-root') ? 'classic' : 'minimalist',
      screen: root.querySelector('#chat-login-form') ? 'sign-in' : 'room',
      selected: ['toggle-classic', 'toggle-minimalist'].filter(toggle),
      contacts: [...root.querySelectorAll('#contact-list > *')].map((entry) => ({
        id: entry.dataset.id, text: leafTexts(entry).join(' '), active: entry.classList.contains('active'),
      })),
      messages: [...root.querySelectorAll('#messages-box > *')].map((node) => ({
        text: node.firstElementChild.textContent,
        time: node.lastElementChild.textContent,
        mine: node.classList.contains('mine') || node.classList.contains('bubble-mine'),
      })),
      peer: text('#chat-peer-title'),
      did: text('.chat-peer-did'),
      voice: root.querySelector('#voice-record-btn') ? {
        text: text('#voice-record-btn'), recording: root.querySelector('#voice-record-btn').classList.contains('recording'),
      } : null,
    };
  });
}

function stored(page) {
  return page.evaluate(() => ({
    msgs: localStorage.getItem('pellam_msgs'),
    mode: localStorage.getItem('pellam_ui_mode'),
    loggedIn: localStorage.getItem('pellam_logged_in'),
  }));
}

const storedConversations = async (page) => JSON.parse((await stored(page)).msgs);

// Clicks through the element's own handler: the notices in the corner may lie over the send button.
const tap = (page, selector) => page.locator(selector).dispatchEvent('click');

async function typeAndSend(page, text, how = 'button') {
  await page.fill('#chat-input', text);
  if (how === 'enter') await page.press('#chat-input', 'Enter');
  else await tap(page, '#chat-send-btn');
}

// Answers the page's prompts in order from `answers` (null dismisses, undefined accepts the
// default) and records what each one asked. Call once per page; push more answers later.
function answerPrompts(page, answers) {
  const asked = [];
  page.on('dialog', async (dialog) => {
    asked.push({ type: dialog.type(), message: dialog.message(), fallback: dialog.defaultValue() });
    const answer = answers.shift();
    if (answer === null) await dialog.dismiss();
    else await dialog.accept(answer ?? dialog.defaultValue());
  });
  return asked;
}

// Reloads and waits until the page has drawn its first view again.
async function reload(page) {
  const ready = page.waitForEvent('console', { predicate: (message) => message.text() === READY_LINE });
  await page.reload();
  await ready;
}

const lastToast = async (page) => (await toastTexts(page)).at(-1);

test('with nothing stored the seed conversations and the fixed contacts show, and nothing is written', async (t) => {
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, ...storage } });
      let view = await chatView(page);
      assert.equal(view.layout, layout);
      assert.equal(view.screen, 'room');
      assert.deepEqual(view.messages, SEED_GENESIS);
      assert.deepEqual(view.contacts, CONTACTS.map((contact, index) => ({ ...contact, active: index === 0 })));
      assert.equal(view.peer, layout === 'classic' ? 'Genesis Node' : 'Genesis Node (Node #0)');
      assert.equal(view.did, layout === 'classic' ? null : 'did:quenra:mesh:genesis-node');

      await page.click('#contact-list [data-id="community-bot"]');
      view = await chatView(page);
      assert.deepEqual(view.messages, SEED_BOT);
      assert.deepEqual(view.contacts.map((contact) => contact.active), [false, true]);
      assert.equal(view.peer, 'Community Bot');
      assert.equal(view.did, layout === 'classic' ? null : 'did:quenra:mesh:community-bot');
      assert.equal((await stored(page)).msgs, null);
    });
  }

  await t.test('signed out, classic, no messenger key written', async () => {
    const page = await openChat();
    const view = await chatView(page);
    assert.deepEqual([view.layout, view.screen, view.selected], ['classic', 'sign-in', ['toggle-classic']]);
    assert.deepEqual(await stored(page), { msgs: null, mode: null, loggedIn: null });
  });
});

test('an unusable message store shows the seed and stays as it is until the next send', async (t) => {
  for (const text of ['{"genesis-node": [', '[1, 2]', 'null', '"text"', '42']) {
    await t.test(text, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, pellam_msgs: text } });
      assert.deepEqual((await chatView(page)).messages, SEED_GENESIS);
      await page.click('#contact-list [data-id="community-bot"]');
      assert.equal((await stored(page)).msgs, text);
      await typeAndSend(page, 'first word');
      const conversations = await storedConversations(page);
      assert.deepEqual(Object.keys(conversations), ['genesis-node', 'community-bot']);
      assert.equal(conversations['genesis-node'].length, 3);
      assert.deepEqual(conversations['community-bot'].map((message) => message.text), [SEED_BOT[0].text, 'first word']);
    });
  }

  await t.test('odd records in a readable store', async () => {
    const store = {
      'genesis-node': [
        { id: 1, sender: 'me', text: { toString: 1 }, time: 7 },
        'not a message',
        null,
        { id: 2, sender: 'genesis-node', text: 'still here', time: '08:00' },
      ],
      'community-bot': 'not a list',
    };
    const page = await openChat({ storage: { ...SIGNED_IN, pellam_msgs: JSON.stringify(store) } });
    assert.deepEqual((await chatView(page)).messages, [
      { text: '', time: '7', mine: true },
      { text: '', time: '', mine: false },
      { text: '', time: '', mine: false },
      { text: 'still here', time: '08:00', mine: false },
    ]);
    await page.click('#contact-list [data-id="community-bot"]');
    assert.deepEqual((await chatView(page)).messages, []);
    await typeAndSend(page, 'a fresh list');
    assert.deepEqual((await storedConversations(page))['community-bot'].map((message) => message.text), ['a fresh list']);
  });
});

test('sending only blanks adds nothing and writes nothing', async (t) => {
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, ...storage } });
      await typeAndSend(page, '   ');
      await typeAndSend(page, ' \t  ', 'enter');
      await typeAndSend(page, '');
      assert.deepEqual((await chatView(page)).messages, SEED_GENESIS);
      assert.equal((await stored(page)).msgs, null);
    });
  }
});

test('a sent message carries the local time on a 24-hour clock and is stored whole', async (t) => {
  // The browser runs eight hours east of UTC, so a time taken in UTC shows the wrong hour.
  const cases = [
    { at: '2026-03-02T01:05:00Z', shown: '09:05' },
    { at: '2026-03-02T13:07:00Z', shown: '21:07' },
    { at: '2026-03-02T16:00:00Z', shown: '00:00' },
  ];
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({
        storage: { ...SIGNED_IN, ...storage }, timezoneId: 'Asia/Shanghai', clock: { time: new Date(cases[0].at), paused: true },
      });
      // A low window, so that the conversation outgrows the message area.
      await page.setViewportSize({ width: 1280, height: 500 });
      const sent = [];
      for (const [index, c] of cases.entries()) {
        await page.clock.setSystemTime(new Date(c.at));
        const text = `  message ${index} at ${c.shown}  `;
        await typeAndSend(page, text, index % 2 ? 'enter' : 'button');
        sent.push({ id: Date.parse(c.at), sender: 'me', text: text.trim(), time: c.shown });
        const view = await chatView(page);
        assert.deepEqual(view.messages.at(-1), { text: text.trim(), time: c.shown, mine: true });
        assert.equal(await page.inputValue('#chat-input'), '');
      }
      assert.deepEqual((await storedConversations(page))['genesis-node'], [
        { id: 1, sender: 'genesis-node', text: SEED_GENESIS[0].text, time: '10:00' },
        { id: 2, sender: 'me', text: SEED_GENESIS[1].text, time: '10:02' },
        { id: 3, sender: 'genesis-node', text: SEED_GENESIS[2].text, time: '10:03' },
        ...sent,
      ]);
      // The message area ends at the newest message.
      const box = await page.$eval('#messages-box', (node) => ({ top: node.scrollTop, height: node.scrollHeight, shown: node.clientHeight }));
      assert.ok(box.height > box.shown, 'the conversation is longer than the message area');
      assert.ok(Math.abs(box.top + box.shown - box.height) <= 1, JSON.stringify(box));
    });
  }
});

test('switching layout keeps the contact, the conversations, the sign-in and the recording', async () => {
  const page = await openChat({ storage: SIGNED_IN });
  await page.click('#contact-list [data-id="community-bot"]');
  await typeAndSend(page, 'kept across layouts');
  await page.click('#voice-record-btn');
  assert.deepEqual((await chatView(page)).voice, { text: '停', recording: true });

  await page.click('#toggle-minimalist');
  let view = await chatView(page);
  assert.deepEqual([view.layout, view.screen, view.selected], ['minimalist', 'room', ['toggle-minimalist']]);
  assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ 已切换至 Pellam 现代简约版' });
  assert.deepEqual(view.contacts.map((contact) => contact.active), [false, true]);
  assert.equal(view.peer, 'Community Bot');
  assert.equal(view.did, 'did:quenra:mesh:community-bot');
  assert.deepEqual(view.messages, [...SEED_BOT, { text: 'kept across layouts', time: view.messages[1].time, mine: true }]);
  assert.equal(view.voice, null);
  assert.equal((await stored(page)).mode, 'minimalist');

  // Another view and back: the page keeps contact and recording.
  await page.click('.nav-item[data-tab="home"]');
  await page.click('.nav-item[data-tab="chat"]');
  await page.click('#toggle-classic');
  view = await chatView(page);
  assert.deepEqual([view.layout, view.screen, view.selected], ['classic', 'room', ['toggle-classic']]);
  assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ 已切换至佩澜经典丰富版' });
  assert.equal(view.peer, 'Community Bot');
  assert.deepEqual(view.voice, { text: '停', recording: true });
  assert.deepEqual(await stored(page), { msgs: (await stored(page)).msgs, mode: 'classic', loggedIn: 'true' });

  await page.click('#voice-record-btn');
  assert.deepEqual((await chatView(page)).messages.slice(1).map((message) => message.text), ['kept across layouts', '[音: 语音 3秒]']);

  // A reload keeps layout and sign-in; contact and recording start afresh.
  await page.click('#toggle-minimalist');
  await reload(page);
  view = await chatView(page);
  assert.deepEqual([view.layout, view.screen, view.peer], ['minimalist', 'room', 'Genesis Node (Node #0)']);
  await page.click('#toggle-classic');
  assert.deepEqual((await chatView(page)).voice, { text: '音', recording: false });
});

test('switching layout on the sign-in screen', async () => {
  const page = await openChat();
  await page.click('#toggle-minimalist');
  let view = await chatView(page);
  assert.deepEqual([view.layout, view.screen, view.selected], ['minimalist', 'sign-in', ['toggle-minimalist']]);
  assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ 现代简约版' });
  await page.click('#toggle-classic');
  view = await chatView(page);
  assert.deepEqual([view.layout, view.screen], ['classic', 'sign-in']);
  assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ 已切换至佩澜经典丰富版' });
  assert.deepEqual(await stored(page), { msgs: null, mode: 'classic', loggedIn: null });
});

test('signing out and in keeps the conversations; both survive a reload', async (t) => {
  await t.test('classic', async () => {
    const page = await openChat({ storage: SIGNED_IN });
    await typeAndSend(page, 'before signing out');
    const before = (await stored(page)).msgs;
    const messages = (await chatView(page)).messages;

    await page.click('#chat-logout-btn');
    assert.equal((await chatView(page)).screen, 'sign-in');
    assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ 已锁定会话并返回登录页' });
    assert.deepEqual(await stored(page), { msgs: before, mode: null, loggedIn: 'false' });
    await reload(page);
    assert.equal((await chatView(page)).screen, 'sign-in');

    // The form's own rules: both fields required, 24 and 64 characters at most.
    const toasts = (await toastTexts(page)).length;
    await page.click('#chat-login-btn');
    await page.fill('#chat-username', 'operator');
    await page.click('#chat-login-btn');
    assert.equal((await chatView(page)).screen, 'sign-in');
    assert.equal((await toastTexts(page)).length, toasts);
    assert.equal((await stored(page)).loggedIn, 'false');
    await page.fill('#chat-username', '');
    await page.type('#chat-username', 'n'.repeat(30));
    await page.type('#chat-passphrase', 'p'.repeat(70));
    assert.deepEqual([(await page.inputValue('#chat-username')).length, (await page.inputValue('#chat-passphrase')).length], [24, 64]);

    await page.press('#chat-passphrase', 'Enter');
    const view = await chatView(page);
    assert.equal(view.screen, 'room');
    assert.deepEqual(view.messages, messages);
    assert.deepEqual(await lastToast(page), { type: 'toast success', text: '✓ 佩澜已进入会话' });
    assert.deepEqual(await stored(page), { msgs: before, mode: null, loggedIn: 'true' });
    await reload(page);
    assert.deepEqual((await chatView(page)).messages, messages);
  });

  await t.test('minimalist, with its filled-in form', async () => {
    const page = await openChat({ storage: { ...SIGNED_IN, ...MINIMALIST } });
    await typeAndSend(page, 'before signing out', 'enter');
    const messages = (await chatView(page)).messages;
    await page.click('#chat-logout-btn');
    assert.equal((await chatView(page)).screen, 'sign-in');
    assert.equal(await page.inputValue('#chat-username'), 'Genesis Node (Node #0)');
    assert.equal(await page.inputValue('#chat-passphrase'), '●'.repeat(12));
    await page.fill('#chat-username', '');
    await page.fill('#chat-passphrase', '');
    await page.click('#chat-login-btn');
    const view = await chatView(page);
    assert.deepEqual([view.layout, view.screen], ['minimalist', 'room']);
    assert.deepEqual(view.messages, messages);
    assert.equal((await stored(page)).loggedIn, 'true');
  });
});

test('the typed passphrase is kept nowhere and never leaves the page', async (t) => {
  const passphrase = 'Plum-Orbit-7731-correct-horse';
  const name = 'operator-7731';
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({ storage });
      const requests = [];
      page.on('request', (request) => requests.push(`${request.url()} ${request.postData() ?? ''}`));
      const entries = await page.evaluate(() => history.length);
      await page.fill('#chat-username', name);
      await page.fill('#chat-passphrase', passphrase);
      await page.press('#chat-passphrase', 'Enter');
      assert.equal((await chatView(page)).screen, 'room');

      const kept = await page.evaluate(async () => {
        const pairs = (store) => Object.keys(store).map((key) => `${key}=${store.getItem(key)}`);
        const caches = 'caches' in window ? await window.caches.keys() : [];
        return [...pairs(localStorage), ...pairs(sessionStorage), document.cookie, location.href, ...caches];
      });
      const cookies = (await page.context().cookies()).map((cookie) => `${cookie.name}=${cookie.value}`);
      for (const place of [...kept, ...cookies, ...requests, ...page.consoleLines]) {
        assert.ok(!place.includes(passphrase), `passphrase found in ${place}`);
      }
      assert.ok(!kept.join('\n').includes(name), 'the typed name is not kept either');
      assert.equal(await page.evaluate(() => history.length), entries);
      assert.equal(new URL(page.url()).search, '');

      await page.click('#chat-logout-btn');
      if (layout === 'classic') assert.equal(await page.inputValue('#chat-passphrase'), '');
      else assert.equal(await page.inputValue('#chat-passphrase'), '●'.repeat(12));
    });
  }
});

test('a new conversation is opened by prompt, becomes active and lives in the page until a message is sent', async (t) => {
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, ...storage } });
      const answers = [null, '', 'did:quenra:mesh:alice'];
      const asked = answerPrompts(page, answers);
      await page.click('#add-contact-btn');
      await page.click('#add-contact-btn');
      assert.deepEqual((await chatView(page)).messages, SEED_GENESIS);
      assert.equal((await toastTexts(page)).length, 0);

      await page.click('#add-contact-btn');
      assert.deepEqual(asked, Array(3).fill({ type: 'prompt', message: RECIPIENT_PROMPT, fallback: '' }));
      let view = await chatView(page);
      assert.deepEqual(view.messages, [HANDSHAKE]);
      assert.deepEqual(view.contacts, CONTACTS.map((contact) => ({ ...contact, active: false })));
      assert.equal(view.peer, 'did:quenra:mesh:alice');
      assert.equal(view.did, layout === 'classic' ? null : 'did:quenra:mesh:did:quenra:mesh:alice');
      assert.deepEqual(await lastToast(page), { type: 'toast success', text: '✓ 已建立新会话' });
      assert.equal((await stored(page)).msgs, null);

      // Not sent to: gone after a reload.
      await reload(page);
      assert.deepEqual((await chatView(page)).contacts[0].active, true);
      assert.equal((await stored(page)).msgs, null);
      answers.push('did:quenra:mesh:alice', '  bob  ', '  bob  ', 'genesis-node');
      await page.click('#add-contact-btn');
      assert.deepEqual((await chatView(page)).messages, [HANDSHAKE]);

      // Sent to: kept, and asking for it again keeps its messages.
      await page.click('#add-contact-btn');
      await typeAndSend(page, 'hello bob');
      const handshakeId = (await storedConversations(page))['  bob  '][0].id;
      assert.equal(typeof handshakeId, 'number');
      assert.deepEqual((await storedConversations(page))['  bob  '].map(({ sender, text, time }) => ({ sender, text, time })), [
        { sender: '  bob  ', text: HANDSHAKE.text, time: HANDSHAKE.time },
        { sender: 'me', text: 'hello bob', time: (await chatView(page)).messages[1].time },
      ]);
      // A send writes the whole store, the conversation opened before it included.
      assert.deepEqual((await storedConversations(page))['did:quenra:mesh:alice'].map((message) => message.text), [HANDSHAKE.text]);
      await reload(page);
      const toasts = (await toastTexts(page)).length;
      await page.click('#add-contact-btn');
      view = await chatView(page);
      assert.equal(view.peer, '  bob  ');
      assert.deepEqual(view.messages.map((message) => message.text), [HANDSHAKE.text, 'hello bob']);
      assert.equal((await storedConversations(page))['  bob  '][0].id, handshakeId);

      // A built-in contact's id switches to its conversation and keeps it.
      await page.click('#add-contact-btn');
      view = await chatView(page);
      assert.deepEqual(view.messages, SEED_GENESIS);
      assert.equal(view.contacts[0].active, true);
      assert.equal((await toastTexts(page)).length, toasts);
    });
  }

  await t.test('ids that name object members are conversations like any other', async () => {
    const page = await openChat({ storage: SIGNED_IN });
    const ids = ['__proto__', 'toString', 'constructor'];
    const answers = [...ids];
    answerPrompts(page, answers);
    for (const id of ids) {
      await page.click('#add-contact-btn');
      assert.deepEqual((await chatView(page)).messages, [HANDSHAKE]);
      await typeAndSend(page, `to ${id}`);
    }
    const text = (await stored(page)).msgs;
    await reload(page);
    answers.push(...ids);
    for (const id of ids) {
      await page.click('#add-contact-btn');
      assert.deepEqual((await chatView(page)).messages.map((message) => message.text), [HANDSHAKE.text, `to ${id}`]);
    }
    assert.equal((await stored(page)).msgs, text);
    assert.deepEqual(Object.keys(JSON.parse(text)), ['genesis-node', 'community-bot', ...ids]);
  });
});

test('the composer buttons send picture, video and voice texts', async () => {
  const page = await openChat({ storage: SIGNED_IN });
  const asked = answerPrompts(page, [undefined, '', null, 'WELCOME.txt', undefined, null]);
  const picture = { type: 'prompt', message: '输入图片或 Holm/KeldFS 附件文件名发送 (例如: PHOTO.jpg 或 WELCOME.txt):', fallback: 'PHOTO.jpg' };
  const video = { type: 'prompt', message: '输入视频附件名称发送 (例如: clip.mp4):', fallback: 'clip.mp4' };
  for (let i = 0; i < 4; i += 1) await page.click('#attach-vault-btn');
  await page.click('#video-attach-btn');
  await page.click('#video-attach-btn');
  assert.deepEqual(asked, [picture, picture, picture, picture, video, video]);
  const sentTexts = ['[图: PHOTO.jpg | holm://PHOTO.jpg]', '[图: WELCOME.txt | holm://WELCOME.txt]', '[视: clip.mp4]'];
  assert.deepEqual((await chatView(page)).messages.slice(3).map(({ text, mine }) => ({ text, mine })),
    sentTexts.map((text) => ({ text, mine: true })));

  const toasts = (await toastTexts(page)).length;
  await page.click('#voice-record-btn');
  let view = await chatView(page);
  assert.deepEqual(view.voice, { text: '停', recording: true });
  assert.equal(view.messages.length, 6);
  assert.deepEqual((await toastTexts(page)).slice(toasts), [{ type: 'toast info', text: 'ℹ 正在录音… 再次点击发送' }]);
  await page.click('#voice-record-btn');
  view = await chatView(page);
  assert.deepEqual(view.voice, { text: '音', recording: false });
  assert.deepEqual(view.messages.at(-1), { text: '[音: 语音 3秒]', time: view.messages.at(-1).time, mine: true });
  assert.deepEqual((await toastTexts(page)).slice(toasts + 1), [{ type: 'toast success', text: '✓ 语音已发送' }]);
  assert.deepEqual((await storedConversations(page))['genesis-node'].slice(3).map(({ sender, text }) => [sender, text]),
    [...sentTexts, '[音: 语音 3秒]'].map((text) => ['me', text]));
});

test('markup in messages, prompt answers and recipient ids is shown as written', async (t) => {
  const message = '<img src="x" onerror="window.__chatInjected = 1"><b>bold</b>';
  const recipient = '<img src="y" onerror="window.__chatInjected = 2"><i>peer</i>';
  const file = '<svg onload="window.__chatInjected = 3"></svg>';
  const storedText = '<script>window.__chatInjected = 4</script><u>stored</u>';
  const store = { 'genesis-node': [{ id: 1, sender: 'genesis-node', text: storedText, time: '<s>10:00</s>' }] };
  for (const [layout, storage] of LAYOUTS) {
    await t.test(layout, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, ...storage, pellam_msgs: JSON.stringify(store) } });
      assert.deepEqual((await chatView(page)).messages, [{ text: storedText, time: '<s>10:00</s>', mine: false }]);
      answerPrompts(page, [recipient, file]);
      await page.click('#add-contact-btn');
      await typeAndSend(page, message);
      if (layout === 'classic') await page.click('#attach-vault-btn');
      const view = await chatView(page);
      assert.equal(view.peer, recipient);
      if (layout === 'minimalist') assert.equal(view.did, `did:quenra:mesh:${recipient}`);
      const texts = [HANDSHAKE.text, message];
      if (layout === 'classic') texts.push(`[图: ${file} | holm://${file}]`);
      assert.deepEqual(view.messages.map((entry) => entry.text), texts);
      const planted = await page.$$eval('#content-container img, #content-container b, #content-container i, #content-container svg, #content-container script',
        (nodes) => nodes.length);
      assert.equal(planted, 0);
      assert.equal(await page.evaluate(() => window.__chatInjected), undefined);
    });
  }
});

test('the administrator drawer opens and closes and starts hidden after every render', async () => {
  const page = await openChat({ storage: SIGNED_IN });
  const shown = () => page.isVisible('#chat-admin-panel');
  assert.equal(await shown(), false);
  await page.click('#chat-admin-btn');
  assert.equal(await shown(), true);
  assert.equal(await page.textContent('#chat-admin-panel h3'), '用户与联系人 (佩澜)');
  await page.click('#chat-admin-btn');
  assert.equal(await shown(), false);
  await page.click('#chat-admin-btn');
  await page.click('#chat-close-admin-btn');
  assert.equal(await shown(), false);
  await page.click('#chat-admin-btn');
  await page.click('#contact-list [data-id="community-bot"]');
  assert.equal(await shown(), false);
  await page.click('#toggle-minimalist');
  assert.equal(await page.$('#chat-admin-btn'), null);
});

test('the classic layout keeps its own colours in every theme; the minimalist one follows the theme', async (t) => {
  const themes = {
    dark: { primary: 'rgb(2, 124, 187)', sidebar: 'rgb(13, 18, 31)' },
    light: { primary: 'rgb(2, 124, 187)', sidebar: 'rgb(255, 255, 255)' },
    contrast: { primary: 'rgb(56, 189, 248)', sidebar: 'rgb(0, 0, 0)' },
  };
  const background = (page, selector) => page.$eval(selector, (node) => getComputedStyle(node).backgroundColor);
  for (const [theme, colours] of Object.entries(themes)) {
    await t.test(theme, async () => {
      const page = await openChat({ storage: { ...SIGNED_IN, quenra_theme: theme } });
      assert.deepEqual({
        page: await background(page, '.pellam-classic-root'),
        header: await background(page, '.chat-classic-header'),
        send: await background(page, '#chat-send-btn'),
        sendText: await page.$eval('#chat-send-btn', (node) => getComputedStyle(node).color),
        mine: await background(page, '.chat-classic-msg.mine'),
        theirs: await background(page, '.chat-classic-msg:not(.mine)'),
        font: await page.$eval('.pellam-classic-root', (node) => getComputedStyle(node).fontFamily),
      }, {
        page: 'rgb(16, 20, 23)',
        header: 'rgb(25, 33, 38)',
        send: 'rgb(69, 212, 131)',
        sendText: 'rgb(7, 20, 13)',
        mine: 'rgb(36, 107, 73)',
        theirs: 'rgb(25, 33, 38)',
        font: 'system-ui, -apple-system, sans-serif',
      });
      await page.click('#toggle-minimalist');
      assert.equal(await background(page, '.chat-bubble.bubble-mine'), colours.primary);
      assert.equal(await background(page, '.chat-bubble.bubble-theirs'), colours.sidebar);
    });
  }
});

test('on a narrow screen the contacts become one row above the messages and the input bar sticks', async (t) => {
  const HEIGHT = 900;
  const cases = [
    // Wide: the view is the window less the top bar and 48px; narrow: less top bar, bottom bar and 36px.
    { width: 769, narrow: false, height: HEIGHT - 56 - 48 },
    { width: 768, narrow: true, height: HEIGHT - 56 - 60 - 36 },
  ];
  for (const [layout, storage] of LAYOUTS) {
    for (const c of cases) {
      await t.test(`${layout} at ${c.width}px`, async () => {
        const page = await openChat({ storage: { ...SIGNED_IN, ...storage } });
        await page.setViewportSize({ width: c.width, height: HEIGHT });
        const shape = await page.evaluate(() => {
          const box = (selector) => document.querySelector(selector).getBoundingClientRect();
          const style = (selector) => getComputedStyle(document.querySelector(selector));
          const entries = [...document.querySelectorAll('#contact-list > *')].map((node) => node.getBoundingClientRect());
          return {
            wrapper: box('.chat-page-wrapper').height,
            container: box('.chat-container'),
            sidebar: box('.chat-sidebar'),
            messages: box('#messages-box'),
            search: style('#contact-search').display,
            add: style('#add-contact-btn').display,
            listScroll: style('#contact-list').overflowX,
            entries: entries.map((rect) => ({ top: rect.top, left: rect.left })),
            inputBar: style('.chat-input-bar').position,
          };
        });
        assert.equal(Math.round(shape.wrapper), c.height);
        if (c.narrow) {
          assert.ok(Math.abs(shape.sidebar.width - shape.container.width) <= 2, 'the sidebar spans the width');
          assert.ok(shape.sidebar.bottom <= shape.messages.top + 1, 'the sidebar lies above the messages');
          assert.deepEqual([shape.search, shape.add, shape.listScroll, shape.inputBar], ['none', 'none', 'auto', 'sticky']);
          assert.equal(shape.entries[0].top, shape.entries[1].top);
          assert.ok(shape.entries[1].left > shape.entries[0].left);
        } else {
          assert.equal(Math.round(shape.sidebar.width), layout === 'classic' ? 260 : 280);
          assert.ok(shape.sidebar.right <= shape.messages.left + 1, 'the sidebar lies beside the messages');
          assert.notEqual(shape.search, 'none');
          assert.notEqual(shape.add, 'none');
          assert.notEqual(shape.inputBar, 'sticky');
          assert.ok(shape.entries[1].top > shape.entries[0].top);
        }
      });
    }
  }

  await t.test('a low window keeps the view at its least height', async () => {
    const page = await openChat({ storage: SIGNED_IN });
    for (const [width, least] of [[1000, 400], [600, 380]]) {
      await page.setViewportSize({ width, height: 300 });
      assert.equal(Math.round(await page.$eval('.chat-page-wrapper', (node) => node.getBoundingClientRect().height)), least);
    }
  });
});

test('an English client shows the minimalist texts from its language pack; the classic texts stay fixed', async () => {
  const page = await openChat({ locale: 'en-US' });
  assert.equal(await page.textContent('#chat-login-btn'), '进入');
  assert.equal(await page.textContent('#toggle-minimalist'), 'Modern Minimalist');
  await page.click('#toggle-minimalist');
  assert.deepEqual(await lastToast(page), { type: 'toast info', text: 'ℹ Modern Minimalist' });
  assert.equal(await page.textContent('.login-minimalist h2'), 'Pellam Identity Sign In');
  assert.equal(await page.textContent('#chat-login-btn'), '🚀 Sign In & Enter Encrypted Chat');
  assert.equal(await page.getAttribute('#chat-passphrase', 'placeholder'), 'Enter private key passphrase / session secret');
  await page.click('#chat-login-btn');
  assert.deepEqual(await lastToast(page), { type: 'toast success', text: '✓ 佩澜已进入会话' });
  assert.equal(await page.textContent('#chat-send-btn'), 'Send');
  assert.equal(await page.textContent('#chat-logout-btn'), '🔒 Lock Session / Sign Out');
  const asked = answerPrompts(page, [null]);
  await page.click('#add-contact-btn');
  assert.equal(asked[0].message, 'Enter recipient DID or public key');
});

test('without the English language file the minimalist heading shows its bare key', async () => {
  const page = await openChat({
    locale: 'en-US',
    storage: MINIMALIST,
    routes: [['**/i18n/en.json', (route) => route.fulfill({ status: 404, body: 'not found' })]],
  });
  assert.equal(await page.textContent('.login-minimalist h2'), 'chat.login_title');
  assert.equal(await page.textContent('#toggle-minimalist'), 'Modern Minimalist');
});
