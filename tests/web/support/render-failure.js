// A language pack whose messenger texts no view can turn into a string: every screen of the
// messenger shows at least one of them, so showing #chat with it forces a render failure.
const HOSTILE = { toString: 1, valueOf: 1 };
const SHOWN_CHAT_KEYS = ['title', 'dual_ui', 'ui_minimalist', 'ui_classic', 'new_conversation', 'enter_recipient', 'send',
  'input_placeholder', 'login_title', 'login_desc', 'login_btn', 'username_placeholder', 'passphrase_placeholder', 'logout_btn'];

export function unprintableChatTexts() {
  return Object.fromEntries(SHOWN_CHAT_KEYS.map((key) => [key, HOSTILE]));
}
