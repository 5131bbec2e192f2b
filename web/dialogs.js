// Dialogs: the confirmation and the JSON viewer in the page's one modal overlay, and clipboard
// writing. Every title, message and value goes in as text.
import { el, on } from './dom.js';
import { t } from './texts.js';
import { showToast } from './notices.js';

function modalParts() {
  return {
    overlay: document.getElementById('modal-overlay'),
    title: document.getElementById('modal-title'),
    body: document.getElementById('modal-body'),
    footer: document.getElementById('modal-footer'),
  };
}

export function showModalOverlay() {
  const overlay = document.getElementById('modal-overlay');
  if (overlay) overlay.style.display = 'flex';
}

export function hideModalOverlay() {
  const overlay = document.getElementById('modal-overlay');
  if (overlay) overlay.style.display = 'none';
}

export function showConfirm(title, message) {
  const parts = modalParts();
  // Without the dialog there is nobody to answer: refuse rather than wait forever.
  if (!parts.overlay || !parts.title || !parts.body || !parts.footer) return Promise.resolve(false);
  return new Promise((resolve) => {
    parts.title.textContent = title;
    parts.body.replaceChildren(el('p', { style: { lineHeight: '1.6', color: 'var(--text-main)' } }, message));
    const cancel = el('button', { type: 'button', id: 'modal-cancel', class: 'btn btn-secondary' }, t('common.cancel'));
    const ok = el('button', { type: 'button', id: 'modal-ok', class: 'btn btn-primary' }, t('common.confirm'));
    const settle = (answer) => {
      hideModalOverlay();
      cancel.removeEventListener('click', onCancel);
      ok.removeEventListener('click', onOk);
      resolve(answer);
    };
    const onCancel = () => settle(false);
    const onOk = () => settle(true);
    on(cancel, 'click', onCancel);
    on(ok, 'click', onOk);
    parts.footer.replaceChildren(cancel, ok);
    showModalOverlay();
  });
}

export function showJsonModal(title, data) {
  const parts = modalParts();
  if (!parts.overlay || !parts.title || !parts.body || !parts.footer) return;
  const text = typeof data === 'string' ? data : (JSON.stringify(data, null, 2) ?? String(data));
  parts.title.textContent = title;
  parts.body.replaceChildren(el('pre', {
    class: 'json-view',
    style: {
      background: 'var(--bg-input)',
      padding: '14px',
      borderRadius: '6px',
      fontFamily: 'var(--font-mono)',
      fontSize: '0.8rem',
      color: 'var(--accent-cyan)',
      whiteSpace: 'pre-wrap',
      wordBreak: 'break-word',
      maxHeight: '55vh',
      overflow: 'auto',
    },
  }, text));
  const copy = el('button', { type: 'button', id: 'modal-copy', class: 'btn btn-secondary' }, t('common.copy'));
  const close = el('button', { type: 'button', id: 'modal-close', class: 'btn btn-primary' }, t('common.close'));
  on(copy, 'click', () => {
    writeClipboard(text);
    showToast(t('common.copied'), 'success');
  });
  on(close, 'click', hideModalOverlay);
  parts.footer.replaceChildren(copy, close);
  showModalOverlay();
}

// Writes text to the clipboard without waiting; answers false when the page has no clipboard.
export function writeClipboard(text) {
  const clipboard = typeof navigator !== 'undefined' ? navigator.clipboard : undefined;
  if (!clipboard || typeof clipboard.writeText !== 'function') return false;
  clipboard.writeText(text).catch(() => {});
  return true;
}
