// The Pellam messenger view: a sign-in screen and a chat room, each in a classic and a
// minimalist layout. Everything stays in the page: no request, no cryptography; the cipher
// names it shows are labels. Conversations are kept in local storage.
import { getStorage, setStorage, storeSetting, storageRefusedText, STORAGE_KEYS } from '../core.js';
import { el, on, qs } from '../dom.js';
import { t } from '../texts.js';
import { showToast } from '../notices.js';

const PELLAM_KEYS = {
  layout: STORAGE_KEYS.chatLayout,
  signedIn: STORAGE_KEYS.chatSignedIn,
  messages: STORAGE_KEYS.chatMessages,
};

const CHAT_LAYOUT_CLASSIC = 'classic';
const CHAT_LAYOUT_MINIMALIST = 'minimalist';
const CHAT_SELF_SENDER = 'me';
const CHAT_CIPHER_LABEL = 'XChaCha20-Poly1305';
const CHAT_MESH_DID_PREFIX = 'did:quenra:mesh:';
const CHAT_HOME_DID_LINE = 'DID: did:quenra:mesh:genesis-node';
const CHAT_INPUT_FOCUS_SCROLL_MS = 200;
const CHAT_CLASSIC_NAME_MAX = 24;
const CHAT_CLASSIC_PASSPHRASE_MAX = 64;
const CHAT_CLASSIC_MESSAGE_MAX = 1000;
const CHAT_PREFILLED_PASSPHRASE = '\u25CF'.repeat(12);

const CHAT_TEXT = {
  toClassic: '已切换至佩澜经典丰富版',
  roomToMinimalist: '已切换至 Pellam 现代简约版',
  signedIn: '佩澜已进入会话',
  signedOut: '已锁定会话并返回登录页',
  handshake: '端到端加密握手已建立。',
  handshakeTime: '刚刚',
  conversationOpened: '已建立新会话',
  recording: '正在录音… 再次点击发送',
  voiceSent: '语音已发送',
  voiceText: '[音: 语音 3秒]',
  picturePrompt: '输入图片或 Holm/KeldFS 附件文件名发送 (例如: PHOTO.jpg 或 WELCOME.txt):',
  pictureDefault: 'PHOTO.jpg',
  videoPrompt: '输入视频附件名称发送 (例如: clip.mp4):',
  videoDefault: 'clip.mp4',
};

const chatPictureText = (name) => `[图: ${name} | holm://${name}]`;
const chatVideoText = (name) => `[视: ${name}]`;

// The two built-in contacts; their list texts are fixed, whatever the conversations hold.
const CHAT_CONTACTS = [
  {
    id: 'genesis-node', name: 'Genesis Node', roomTitle: 'Genesis Node (Node #0)',
    time: '10:03', preview: '双 UI 架构测试中...', letter: 'G',
  },
  {
    id: 'community-bot', name: 'Community Bot', roomTitle: 'Community Bot',
    time: '09:15', preview: '#48 提案已发布', letter: 'C',
  },
];
const CHAT_FIRST_CONTACT = CHAT_CONTACTS[0].id;

function chatSeedConversations() {
  return {
    'genesis-node': [
      { id: 1, sender: 'genesis-node', text: '欢迎加入 Quenra 佩澜端到端加密通讯网络！所有消息均由 XChaCha20-Poly1305 密封。', time: '10:00' },
      { id: 2, sender: CHAT_SELF_SENDER, text: '收到！经典丰富版已直接复刻佩澜原生界面架构。', time: '10:02' },
      { id: 3, sender: 'genesis-node', text: '可在上方随时切换“现代简约版”与“经典丰富版”，加密会话状态实时无损保持。', time: '10:03' },
    ],
    'community-bot': [
      { id: 1, sender: 'community-bot', text: 'Vitrel 治理委员会 #48 提案已发起，欢迎前往社区论坛参与投票。', time: '09:15' },
    ],
  };
}

// Contact ids are whatever the user typed, "__proto__" included: the store has no prototype.
function chatConversationTable(record) {
  return Object.assign(Object.create(null), record);
}

function loadChatConversations() {
  try {
    const stored = JSON.parse(getStorage(PELLAM_KEYS.messages, ''));
    if (stored !== null && typeof stored === 'object' && !Array.isArray(stored)) return chatConversationTable(stored);
  } catch {
    // Absent or unreadable: the seed serves, and the store is left as it is until the next send.
  }
  return chatConversationTable(chatSeedConversations());
}

// Made once when the page loads; kept for the life of the page, across navigation.
const chatView = {
  layout: getStorage(PELLAM_KEYS.layout, CHAT_LAYOUT_CLASSIC) === CHAT_LAYOUT_MINIMALIST ? CHAT_LAYOUT_MINIMALIST : CHAT_LAYOUT_CLASSIC,
  signedIn: getStorage(PELLAM_KEYS.signedIn, 'false') === 'true',
  activeContact: CHAT_FIRST_CONTACT,
  recording: false,
  conversations: loadChatConversations(),
};

function chatIsMinimalist() {
  return chatView.layout === CHAT_LAYOUT_MINIMALIST;
}

function chatConversationOf(contact) {
  const list = chatView.conversations[contact];
  return Array.isArray(list) ? list : [];
}

function chatHasConversation(contact) {
  return Array.isArray(chatView.conversations[contact]);
}

// Stored records may hold anything; only strings and numbers are shown, always as text.
function chatShownText(value) {
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return String(value);
  return '';
}

function chatIsOwnMessage(message) {
  return message !== null && typeof message === 'object' && message.sender === CHAT_SELF_SENDER;
}

function chatMessageField(message, name) {
  return message !== null && typeof message === 'object' ? chatShownText(message[name]) : '';
}

function chatClockTime(date) {
  const two = (value) => String(value).padStart(2, '0');
  return `${two(date.getHours())}:${two(date.getMinutes())}`;
}

function chatBuiltinContact(id) {
  return CHAT_CONTACTS.find((contact) => contact.id === id);
}

// ---------------------------------------------------------------------------
// Handlers: each changes the view state and draws the view again
// ---------------------------------------------------------------------------

function chatSwitchLayout(container, layout) {
  const fromRoom = chatView.signedIn;
  chatView.layout = layout;
  storeSetting(PELLAM_KEYS.layout, layout);
  let notice = CHAT_TEXT.toClassic;
  if (layout === CHAT_LAYOUT_MINIMALIST) notice = fromRoom ? CHAT_TEXT.roomToMinimalist : t('chat.ui_minimalist');
  showToast(notice, 'info');
  renderChat(container);
}

// The typed name and passphrase are never read: signing in only opens the room.
function chatSignIn(container, event) {
  event.preventDefault();
  chatView.signedIn = true;
  storeSetting(PELLAM_KEYS.signedIn, 'true');
  showToast(CHAT_TEXT.signedIn, 'success');
  renderChat(container);
}

function chatSignOut(container) {
  chatView.signedIn = false;
  storeSetting(PELLAM_KEYS.signedIn, 'false');
  showToast(CHAT_TEXT.signedOut, 'info');
  renderChat(container);
}

function chatChooseContact(container, id) {
  chatView.activeContact = id;
  renderChat(container);
}

function chatSendText(container, raw) {
  const text = String(raw).trim();
  if (!text) return;
  const now = new Date();
  const contact = chatView.activeContact;
  const had = chatHasConversation(contact);
  const earlier = chatConversationOf(contact);
  chatView.conversations[contact] = [...earlier, { id: now.getTime(), sender: CHAT_SELF_SENDER, text, time: chatClockTime(now) }];
  // A message the store refused is taken back: a reload would not show it either.
  if (!setStorage(PELLAM_KEYS.messages, JSON.stringify(chatView.conversations))) {
    if (had) chatView.conversations[contact] = earlier;
    else delete chatView.conversations[contact];
    showToast(storageRefusedText(), 'error');
  }
  renderChat(container);
}

function chatSendTyped(container) {
  const input = qs('#chat-input', container);
  if (!input) return;
  chatSendText(container, input.value);
}

function chatOpenConversation(container) {
  const recipient = window.prompt(t('chat.enter_recipient'));
  if (!recipient) return;
  // A contact that already has a conversation keeps it: the view only switches to it.
  if (chatHasConversation(recipient)) {
    chatChooseContact(container, recipient);
    return;
  }
  chatView.conversations[recipient] = [
    { id: Date.now(), sender: recipient, text: CHAT_TEXT.handshake, time: CHAT_TEXT.handshakeTime },
  ];
  chatView.activeContact = recipient;
  renderChat(container);
  showToast(CHAT_TEXT.conversationOpened, 'success');
}

function chatSendAttachment(container, question, fallback, format) {
  const name = window.prompt(question, fallback);
  if (!name) return;
  chatSendText(container, format(name));
}

function chatPressVoice(container) {
  if (!chatView.recording) {
    chatView.recording = true;
    showToast(CHAT_TEXT.recording, 'info');
    renderChat(container);
    return;
  }
  chatView.recording = false;
  chatSendText(container, CHAT_TEXT.voiceText);
  showToast(CHAT_TEXT.voiceSent, 'success');
}

function chatToggleAdminDrawer(container, shown) {
  const drawer = qs('#chat-admin-panel', container);
  if (drawer) drawer.hidden = shown === undefined ? !drawer.hidden : !shown;
}

// ---------------------------------------------------------------------------
// Shared pieces of both layouts
// ---------------------------------------------------------------------------

function chatLayoutToggles() {
  const minimalist = chatIsMinimalist();
  return el('div', { class: 'dual-ui-toggle-group', role: 'group', 'aria-label': t('app.a11y_chat_layout') },
    el('button', {
      id: 'toggle-minimalist', type: 'button', class: minimalist ? 'active' : null, 'aria-pressed': String(minimalist),
    }, t('chat.ui_minimalist')),
    el('button', {
      id: 'toggle-classic', type: 'button', class: minimalist ? null : 'active', 'aria-pressed': String(!minimalist),
    }, t('chat.ui_classic')));
}

function chatCipherBadge() {
  return el('span', { class: 'status-badge chat-cipher-badge' }, el('span', { class: 'status-dot' }), el('span', {}, CHAT_CIPHER_LABEL));
}

function chatContactEntries(classes, avatarClass) {
  return CHAT_CONTACTS.map((contact) => el('button', {
    type: 'button',
    class: `${classes}${contact.id === chatView.activeContact ? ' active' : ''}`,
    'data-id': contact.id,
  },
  el('span', { class: `${avatarClass} avatar-${contact.id}`, 'aria-hidden': 'true' }, contact.letter),
  el('span', { class: 'contact-body' },
    el('span', { class: 'contact-row' },
      el('span', { class: 'contact-name' }, contact.name),
      el('span', { class: 'contact-time' }, contact.time)),
    el('span', { class: 'contact-preview' }, contact.preview))));
}

// ---------------------------------------------------------------------------
// Sign-in screens
// ---------------------------------------------------------------------------

function chatClassicSignIn() {
  return el('div', { class: 'chat-page-wrapper pellam-classic-root' },
    el('div', { class: 'pellam-switcher' },
      el('div', { class: 'pellam-brand' }, el('span', {}, '佩澜'), el('span', { class: 'pellam-badge' }, '经典版')),
      chatLayoutToggles()),
    el('div', { class: 'chat-login-container login-classic' },
      el('form', { id: 'chat-login-form', class: 'pellam-login-card' },
        el('h2', {}, '佩澜'),
        el('p', { class: 'pellam-login-line' }, '登录你的账户'),
        el('input', {
          id: 'chat-username', type: 'text', placeholder: '用户名', 'aria-label': '用户名',
          required: true, maxlength: CHAT_CLASSIC_NAME_MAX, autocomplete: 'username',
        }),
        el('input', {
          id: 'chat-passphrase', type: 'password', placeholder: '密码', 'aria-label': '密码',
          required: true, maxlength: CHAT_CLASSIC_PASSPHRASE_MAX, autocomplete: 'current-password',
        }),
        el('button', { id: 'chat-login-btn', type: 'submit' }, '进入'),
        el('div', { id: 'loginError', class: 'error', 'aria-live': 'polite' })),
      el('div', { class: 'pellam-login-footer' },
        el('span', {}, CHAT_HOME_DID_LINE),
        el('span', { class: 'pellam-pill' }, CHAT_CIPHER_LABEL))));
}

function chatMinimalistSignIn() {
  return el('div', { class: 'chat-page-wrapper' },
    el('div', { class: 'chat-switcher-bar' },
      el('div', { class: 'chat-switcher-brand' }, el('span', {}, '💬 Pellam'), el('span', { class: 'mode-pill' }, t('chat.dual_ui'))),
      chatLayoutToggles()),
    el('div', { class: 'chat-login-container login-minimalist' },
      el('div', { class: 'card chat-login-card' },
        el('div', { class: 'chat-login-hero' },
          el('div', { class: 'chat-login-icon', 'aria-hidden': 'true' }, '🔐'),
          el('h2', {}, t('chat.login_title')),
          el('p', {}, t('chat.login_desc')),
          chatCipherBadge()),
        el('form', { id: 'chat-login-form' },
          el('label', { for: 'chat-username' }, t('common.name'), ' / DID'),
          el('input', {
            id: 'chat-username', type: 'text', class: 'input-text', value: 'Genesis Node (Node #0)',
            placeholder: t('chat.username_placeholder'), autocomplete: 'username',
          }),
          el('label', { for: 'chat-passphrase' }, t('settings.auth_token'), ' / Passphrase'),
          el('input', {
            id: 'chat-passphrase', type: 'password', class: 'input-text', value: CHAT_PREFILLED_PASSPHRASE,
            placeholder: t('chat.passphrase_placeholder'), autocomplete: 'current-password',
          }),
          el('button', { id: 'chat-login-btn', type: 'submit', class: 'btn btn-primary' }, '🚀 ', t('chat.login_btn'))),
        el('div', { class: 'chat-login-footer' },
          el('span', {}, CHAT_HOME_DID_LINE),
          el('span', { class: 'mode-pill' }, t('chat.ui_minimalist'))))));
}

// ---------------------------------------------------------------------------
// Chat rooms
// ---------------------------------------------------------------------------

function chatClassicMessages() {
  return el('div', { id: 'messages-box', class: 'chat-classic-messages', role: 'log', 'aria-live': 'polite' },
    chatConversationOf(chatView.activeContact).map((message) => el('div', {
      class: `chat-classic-msg${chatIsOwnMessage(message) ? ' mine' : ''}`,
    },
    el('div', { class: 'chat-classic-text' }, chatMessageField(message, 'text')),
    el('div', { class: 'chat-classic-time' }, chatMessageField(message, 'time')))));
}

function chatClassicComposer() {
  const recording = chatView.recording;
  return el('div', { class: 'chat-input-bar chat-classic-composer' },
    el('button', { id: 'attach-vault-btn', type: 'button', 'aria-label': '发送图片', title: '从保险库/本地发送图片与附件' }, '图'),
    el('button', { id: 'video-attach-btn', type: 'button', 'aria-label': '发送视频', title: '发送视频附件' }, '视'),
    el('button', {
      id: 'voice-record-btn', type: 'button', class: recording ? 'recording' : null,
      'aria-label': '录制语音', title: '录制语音消息', 'aria-pressed': String(recording),
    }, recording ? '停' : '音'),
    el('input', {
      id: 'chat-input', type: 'text', class: 'chat-classic-input', placeholder: '消息…', 'aria-label': '消息',
      maxlength: CHAT_CLASSIC_MESSAGE_MAX, autocomplete: 'off', enterkeyhint: 'send',
    }),
    el('button', { id: 'chat-send-btn', type: 'button', 'aria-label': '发送' }, '发'));
}

function chatClassicRoom() {
  const contact = chatBuiltinContact(chatView.activeContact);
  return el('div', { class: 'chat-page-wrapper pellam-classic-root' },
    el('div', { class: 'chat-classic-app' },
      el('header', { class: 'chat-classic-header' },
        el('button', { id: 'chat-back-btn', type: 'button', 'aria-label': '返回', title: '返回联系人' }, '‹'),
        el('div', { id: 'chat-peer-title' }, contact ? contact.name : chatView.activeContact),
        el('span', { class: 'chat-classic-online' }, '● 在线'),
        el('span', { class: 'pellam-pill' }, CHAT_CIPHER_LABEL),
        chatLayoutToggles(),
        el('button', { id: 'chat-admin-btn', type: 'button', class: 'pellam-letter-btn', 'aria-label': '管理用户', title: '管理用户' }, '管'),
        el('button', {
          id: 'chat-logout-btn', type: 'button', class: 'pellam-letter-btn', 'aria-label': '退出', title: t('chat.logout_btn'),
        }, '退')),
      el('section', { id: 'chat-admin-panel', class: 'chat-classic-drawer', hidden: true },
        el('div', { class: 'chat-classic-drawer-head' },
          el('h3', {}, '用户与联系人 (佩澜)'),
          el('button', { id: 'chat-close-admin-btn', type: 'button', 'aria-label': '关闭' }, '✕')),
        el('p', {}, '点选某用户，再勾选其可聊天联系人；端到端双向密钥生效。'),
        el('div', { class: 'chat-classic-chips' },
          el('span', { class: 'chat-classic-chip selected' }, 'Genesis Node (主节点)'),
          el('span', { class: 'chat-classic-chip' }, 'Community Bot'))),
      el('div', { class: 'chat-container' },
        el('aside', { class: 'chat-sidebar' },
          el('input', { id: 'contact-search', type: 'search', placeholder: '搜索联系人…', 'aria-label': '搜索联系人' }),
          el('div', { id: 'contact-list' }, chatContactEntries('contact chat-classic-contact', 'chat-classic-avatar')),
          el('button', { id: 'add-contact-btn', type: 'button' }, '+ ', t('chat.new_conversation'))),
        el('div', { class: 'chat-classic-main' },
          chatClassicMessages(),
          chatClassicComposer()))));
}

function chatMinimalistMessages() {
  return el('div', { id: 'messages-box', class: 'chat-messages', role: 'log', 'aria-live': 'polite' },
    chatConversationOf(chatView.activeContact).map((message) => el('div', {
      class: `chat-bubble ${chatIsOwnMessage(message) ? 'bubble-mine' : 'bubble-theirs'}`,
    },
    el('div', { class: 'chat-bubble-text' }, chatMessageField(message, 'text')),
    el('div', { class: 'chat-bubble-time' }, chatMessageField(message, 'time')))));
}

function chatMinimalistRoom() {
  const contact = chatBuiltinContact(chatView.activeContact);
  return el('div', { class: 'chat-page-wrapper' },
    el('div', { class: 'chat-subheader' },
      el('div', { class: 'chat-subheader-start' },
        el('span', { class: 'chat-subheader-title' }, '💬 ', t('chat.title')),
        chatCipherBadge()),
      el('div', { class: 'chat-subheader-end' },
        el('span', { class: 'chat-subheader-label' }, t('chat.dual_ui'), ':'),
        chatLayoutToggles(),
        el('button', {
          id: 'chat-logout-btn', type: 'button', class: 'btn btn-secondary btn-sm', title: t('chat.logout_btn'),
        }, '🔒 ', t('chat.logout_btn')))),
    el('div', { class: 'chat-container' },
      el('aside', { class: 'chat-sidebar' },
        el('input', {
          id: 'contact-search', type: 'search', class: 'input-text', placeholder: t('common.search'), 'aria-label': t('common.search'),
        }),
        el('div', { id: 'contact-list' }, chatContactEntries('contact-item', 'contact-avatar')),
        el('button', { id: 'add-contact-btn', type: 'button', class: 'btn btn-secondary' }, '+ ', t('chat.new_conversation'))),
      el('div', { class: 'chat-main' },
        el('div', { class: 'chat-peer-header' },
          el('div', { id: 'chat-peer-title' }, contact ? contact.roomTitle : chatView.activeContact),
          el('div', { class: 'chat-peer-did' }, CHAT_MESH_DID_PREFIX, chatView.activeContact)),
        chatMinimalistMessages(),
        el('div', { class: 'chat-input-bar' },
          el('input', {
            id: 'chat-input', type: 'text', class: 'input-text', placeholder: t('chat.input_placeholder'),
            'aria-label': t('chat.input_placeholder'), autocomplete: 'off', enterkeyhint: 'send',
          }),
          el('button', { id: 'chat-send-btn', type: 'button', class: 'btn btn-primary' }, t('chat.send'))))));
}

// ---------------------------------------------------------------------------
// Wiring
// ---------------------------------------------------------------------------

function wireChatLayoutToggles(container, root) {
  on(qs('#toggle-minimalist', root), 'click', () => chatSwitchLayout(container, CHAT_LAYOUT_MINIMALIST));
  on(qs('#toggle-classic', root), 'click', () => chatSwitchLayout(container, CHAT_LAYOUT_CLASSIC));
}

function wireChatSignIn(container, root) {
  on(qs('#chat-login-form', root), 'submit', (event) => chatSignIn(container, event));
}

function wireChatRoom(container, root) {
  on(qs('#chat-logout-btn', root), 'click', () => chatSignOut(container));
  on(qs('#contact-list', root), 'click', (event) => {
    const entry = event.target.closest('[data-id]');
    if (entry) chatChooseContact(container, entry.dataset.id);
  });
  on(qs('#add-contact-btn', root), 'click', () => chatOpenConversation(container));
  on(qs('#chat-send-btn', root), 'click', () => chatSendTyped(container));
  const input = qs('#chat-input', root);
  on(input, 'keydown', (event) => {
    // Enter that ends an input-method composition picks characters; it does not send.
    if (event.key !== 'Enter' || event.isComposing) return;
    event.preventDefault();
    chatSendTyped(container);
  });
  on(input, 'focus', () => {
    setTimeout(() => {
      if (input.isConnected) input.scrollIntoView({ behavior: 'smooth', block: 'nearest' });
    }, CHAT_INPUT_FOCUS_SCROLL_MS);
  });
  on(qs('#chat-admin-btn', root), 'click', () => chatToggleAdminDrawer(container));
  on(qs('#chat-close-admin-btn', root), 'click', () => chatToggleAdminDrawer(container, false));
  on(qs('#attach-vault-btn', root), 'click', () => {
    chatSendAttachment(container, CHAT_TEXT.picturePrompt, CHAT_TEXT.pictureDefault, chatPictureText);
  });
  on(qs('#video-attach-btn', root), 'click', () => {
    chatSendAttachment(container, CHAT_TEXT.videoPrompt, CHAT_TEXT.videoDefault, chatVideoText);
  });
  on(qs('#voice-record-btn', root), 'click', () => chatPressVoice(container));
}

export function renderChat(container) {
  if (!container) return;
  let root;
  if (!chatView.signedIn) root = chatIsMinimalist() ? chatMinimalistSignIn() : chatClassicSignIn();
  else root = chatIsMinimalist() ? chatMinimalistRoom() : chatClassicRoom();
  wireChatLayoutToggles(container, root);
  if (chatView.signedIn) wireChatRoom(container, root);
  else wireChatSignIn(container, root);
  container.replaceChildren(root);
  const box = qs('#messages-box', root);
  if (box) box.scrollTop = box.scrollHeight;
}
