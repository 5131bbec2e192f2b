// The tool console's shared widgets, used by the console and its transfer section alike: its
// buttons and text fields, and its result area (JSON, or "操作失败：" and the failure).
import { el } from './dom.js';
import { errorMessage } from './core.js';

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

export function showConsoleFailure(panel, error) {
  panel.result.textContent = FAILURE_PREFIX + errorMessage(error);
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
