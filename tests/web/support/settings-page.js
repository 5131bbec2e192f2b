// Shared helpers of the settings view tests: opening the view, reading what it shows, colours.
import { toastTexts } from './client-page.js';

// The dark theme's accent colours and dim text, as computed styles report them.
export const GREEN = 'rgb(16, 185, 129)';
export const AMBER = 'rgb(245, 158, 11)';
export const RED = 'rgb(239, 68, 68)';
export const CYAN = 'rgb(56, 189, 248)';
export const PURPLE = 'rgb(129, 140, 248)';
export const DIM = 'rgb(125, 140, 161)';

export const DEFAULT_ID = 'node-official-tokyo';

// Opens the client on the settings view and waits for it; transitions off so colours read final.
export async function openSettings(env, options = {}) {
  const page = await env.open({ hash: '#settings', ...options });
  await page.locator('#settings-reset-card').waitFor();
  await page.addStyleTag({ content: '* { transition: none !important; animation: none !important; }' });
  return page;
}

export async function toastsOf(page) {
  return (await toastTexts(page)).map((toast) => toast.text);
}

// Waits until a notice with exactly this text (icon included) is on show.
export function waitForToast(page, text) {
  return page.waitForFunction((wanted) => [...document.querySelectorAll('#toast-container .toast')]
    .some((toast) => toast.textContent === wanted), text);
}

export function store(page) {
  return page.evaluate(() => Object.fromEntries(Object.keys(localStorage).map((key) => [key, localStorage.getItem(key)])));
}

// Every node box as the user sees it.
export function nodeBoxes(page) {
  return page.$$eval('#settings-remote-card .node-box', (boxes) => boxes.map((box) => {
    const status = box.querySelector('.node-status');
    return {
      id: box.dataset.id,
      name: box.querySelector('.node-name').textContent,
      url: box.querySelector('.node-url').textContent,
      active: Boolean(box.querySelector('.node-active-badge')),
      isDefault: Boolean(box.querySelector('.node-default-badge')),
      status: status.textContent,
      color: getComputedStyle(status).color,
      border: getComputedStyle(box).borderTopColor,
      buttons: [...box.querySelectorAll('button')].map((button) => button.className.split(' ').find((name) => name.endsWith('-btn'))),
      tokenField: box.querySelector('.node-token-input').value,
    };
  }));
}

export async function nodeBoxByName(page, name) {
  return (await nodeBoxes(page)).find((box) => box.name === name);
}

// Fills the add form and presses its button.
export async function addNode(page, { name = '', url = '', token = '' }) {
  await page.fill('#new-node-name', name);
  await page.fill('#new-node-url', url);
  await page.fill('#new-node-token', token);
  await page.click('#add-node-btn');
}

export async function confirmDialog(page, answer) {
  await page.locator('#modal-overlay').waitFor({ state: 'visible' });
  const title = await page.textContent('#modal-title');
  const message = await page.textContent('#modal-body');
  await page.click(answer ? '#modal-ok' : '#modal-cancel');
  return { title, message };
}
