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

// A native bridge whose answers the test hands out one by one. The boot state queries each drawn
// row makes are answered at once from window.bootStates (a string answers, {error} refuses) and
// kept apart in window.bootQueries; so are the unit state queries, from window.units (a unit not
// named there is inactive/dead, {error} refuses, 'hold' waits among the calls), kept in
// window.detailsQueries; so the calls the test waits on stay in order. Opens once every row shows
// its unit's state (unless `settled` is false).
export const STOPPED_UNIT = { active_state: 'inactive', sub_state: 'dead', since: null, main_pid: null, memory_bytes: null };
export const RUNNING_UNIT = { active_state: 'active', sub_state: 'running', since: '2026-12-15T15:46:27.000Z', main_pid: 4242, memory_bytes: 18874368 };

export async function openWithBridge(env, lang = 'zh', bootStates = {}, { mode = 'remote', units = {}, clock, timezoneId, settled = true } = {}) {
  const context = await env.newContext({ storage: { quenra_mode: mode, quenra_lang: lang }, clock, timezoneId });
  await context.addInitScript(({ states, unitStates, stopped }) => {
    window.bridgeCalls = [];
    window.bootQueries = [];
    window.detailsQueries = [];
    window.bootStates = states;
    window.units = unitStates;
    window.__QUENRA__ = {
      invoke(command, args) {
        if (command === 'component_boot' && args.action === 'status') {
          window.bootQueries.push(args.name);
          const state = window.bootStates[args.name] ?? 'disabled';
          if (typeof state === 'object') return Promise.reject(state.error);
          return Promise.resolve({ name: args.name, boot_state: state, message: '' });
        }
        if (command === 'component_details') {
          window.detailsQueries.push(args.name);
          const unit = window.units[args.name] ?? stopped;
          if (unit === 'hold') return new Promise((resolve, reject) => { window.bridgeCalls.push({ command, args, resolve, reject }); });
          if (unit.error !== undefined) return Promise.reject(unit.error);
          return Promise.resolve({ name: args.name, unit: `${args.name}.service`, ...unit });
        }
        return new Promise((resolve, reject) => { window.bridgeCalls.push({ command, args, resolve, reject }); });
      },
    };
  }, { states: bootStates, unitStates: units, stopped: STOPPED_UNIT });
  const page = await openSettings(env, { context });
  if (settled) {
    await page.waitForFunction(() => document.querySelectorAll('.component-row').length === 5
      && !document.querySelector('.component-status.checking'));
  }
  const calls = () => page.evaluate(() => window.bridgeCalls.map(({ command, args }) => ({ command, ...args })));
  const answer = (value) => page.evaluate((v) => window.bridgeCalls.at(-1).resolve(v), value);
  const refuse = (value) => page.evaluate((v) => window.bridgeCalls.at(-1).reject(v), value);
  const waitCalls = (n) => page.waitForFunction((count) => window.bridgeCalls.length === count, n);
  // What component_details answers for the unit from now on.
  const setUnit = (name, unit) => page.evaluate(([k, u]) => { window.units[k] = u; }, [name, unit]);
  return { page, calls, answer, refuse, waitCalls, setUnit };
}
