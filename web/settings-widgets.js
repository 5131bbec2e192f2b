// What the settings view and its node cards share: a labelled field, a button's wait, and the
// refusal of a typed gateway URL in the client language.
import { gatewayUrlProblem } from './core.js';
import { el } from './dom.js';
import { pickText } from './texts.js';

// A gateway URL's refusals, [English, Chinese], by the problem gatewayUrlProblem names.
const URL_PROBLEM_TEXTS = {
  credentials: ['Node URL must not contain a user name or password; enter the credential as the Auth Token instead',
    '节点 URL 不能包含用户名或密码，请将凭证填写在鉴权凭证 (Auth Token) 中'],
  control: ['Gateway URL must not contain control characters such as line breaks or tabs',
    '网关 URL 不能包含换行、制表符等控制字符'],
  invalid: ['URL must be an http:// or https:// address with a host, e.g. https://gateway.example.org',
    'URL 必须是带主机名的 http:// 或 https:// 地址，例如 https://gateway.example.org'],
  form: ['Gateway URL must be a plain base address: no spaces, backslashes, ? or #',
    '网关 URL 必须是基础地址：不能包含空格、反斜杠、? 或 #'],
};
// A user name or password before the host ("http://user:secret@host").
const URL_WITH_CREDENTIALS = /^https?:\/\/[^/?#\\]*@/;

// A button's stand-in label while its work runs.
export const BUSY_LABEL = '...';

// The refusal of a typed gateway URL, or null when it may be used.
export function gatewayUrlRefusal(url) {
  const problem = gatewayUrlProblem(url);
  return problem ? pickText(URL_PROBLEM_TEXTS[problem]) : null;
}

// The same for a URL the page stores and sends on (the gateway, a remote node): a secret in it
// would be stored and logged too, so a user name or password is refused before anything else.
export function storedGatewayUrlRefusal(url) {
  if (URL_WITH_CREDENTIALS.test(url)) return pickText(URL_PROBLEM_TEXTS.credentials);
  return gatewayUrlRefusal(url);
}

export function settingsField(label, control) {
  return el('label', { class: 'settings-field' }, el('span', { class: 'settings-label' }, label), control);
}

// A button's wait: disabled with a stand-in label, then enabled with `label` again.
export async function whileBusy(target, busyLabel, label, work) {
  target.disabled = true;
  target.textContent = busyLabel;
  try {
    return await work();
  } finally {
    target.disabled = false;
    target.textContent = label;
  }
}
