// The tool console's shared widgets, used by the console and its transfer section alike: its
// buttons and text fields, and its result area (JSON, or "操作失败：" and the failure; a request
// the gateway refused for its token in words the operator can act on, in the client language).
import { el } from './dom.js';
import { errorMessage } from './core.js';
import { tWith } from './texts.js';

export const FAILURE_PREFIX = '操作失败：';

export function consoleButton(id, text, primary) {
  return el('button', { id, type: 'button', class: `btn ${primary ? 'btn-primary' : 'btn-secondary'}` }, text);
}

export function consoleTextField(id, placeholder) {
  return el('input', { id, type: 'text', class: 'input-text', placeholder });
}

export function showConsoleJson(panel, value) {
  panel.result.textContent = JSON.stringify(value, null, 2);
}

// HTTP statuses with which a gateway refuses the token a request carried.
const TOKEN_REFUSAL_STATUSES = [401, 403];

export function isTokenRefusal(error) {
  return Boolean(error) && TOKEN_REFUSAL_STATUSES.includes(error.status);
}

// The catalogue's refusal: the token is wrong, and the page has let it go.
export function tokenRefusedText(error) {
  return tWith('common.token_refused', { status: error.status, message: errorMessage(error) });
}

// What a failure says in the result area: a refused request in words the operator can act on,
// anything else as it came.
export function consoleFailureText(error) {
  if (isTokenRefusal(error)) return tWith('common.request_refused', { status: error.status, message: errorMessage(error) });
  return errorMessage(error);
}

export function showConsoleFailure(panel, error) {
  panel.result.textContent = FAILURE_PREFIX + consoleFailureText(error);
}

// Runs the button's work with the button disabled; a failure goes to the result area.
export async function withButtonDisabled(button, panel, work) {
  button.disabled = true;
  try {
    await work();
  } catch (error) {
    showConsoleFailure(panel, error);
  } finally {
    button.disabled = false;
  }
}
