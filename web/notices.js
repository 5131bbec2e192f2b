// Notices: the short messages in the corner (success, error, info, warning) that fade on their own.
// Nothing here reads the client's state, so the core can tell the user of a refused request.
import { el } from './dom.js';

export const TOAST_VISIBLE_MS = 3500;
export const TOAST_FADE_MS = 250;
const TOAST_ICONS = { success: '✓', error: '✕', info: 'ℹ', warning: 'ℹ' };

export function showToast(message, type = 'info') {
  const container = document.getElementById('toast-container');
  if (!container) return;
  // The notice area is a polite live region; an error interrupts as an alert.
  const toast = el('div', { class: `toast ${type}`, role: type === 'error' ? 'alert' : null },
    el('span', { class: 'toast-icon' }, TOAST_ICONS[type] || TOAST_ICONS.info),
    ' ',
    el('span', { class: 'toast-message' }, message));
  container.append(toast);
  setTimeout(() => {
    toast.style.opacity = '0';
    setTimeout(() => toast.remove(), TOAST_FADE_MS);
  }, TOAST_VISIBLE_MS);
}
