// The units in the settings view through a faked native bridge: each unit's state the moment the
// view is drawn, the log panel following new lines, its level filter and search, the question
// before stopping or restarting the unit of the window's own gateway, and the notice that says
// what an action did.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { env, useClientFixture } from './support/page-fixture.js';
import {
  GREEN, AMBER, RED, openWithBridge, RUNNING_UNIT, STOPPED_UNIT, waitForToast, toastsOf, confirmDialog,
} from './support/settings-page.js';

useClientFixture();

const FOLLOW_MS = 2000;
const KEPT_LINES = 1000;
const START = new Date('2026-12-18T00:00:00Z').getTime();

const unitRow = (page, key) => page.evaluate((k) => {
  const row = document.querySelector(`.component-row[data-key="${k}"]`);
  const toggle = row.querySelector('.toggle-comp-btn');
  const status = row.querySelector('.component-status');
  return {
    meta: row.querySelector('.component-meta').textContent,
    color: getComputedStyle(status).color,
    details: row.querySelector('.component-details')?.textContent ?? null,
    toggle: [toggle.textContent, toggle.classList.contains('btn-danger'), toggle.disabled],
  };
}, key);

const logLines = (page, key) => page.$$eval(`.component-row[data-key="${key}"] .log-line`, (lines) => lines.map((line) => [
  line.querySelector('.log-time').textContent, line.querySelector('.log-level').textContent, line.querySelector('.log-message').textContent]));

const logCalls = (page) => page.evaluate(() => window.bridgeCalls.filter(({ command }) => command === 'component_log')
  .map(({ args }) => args));

test('each unit\'s state the moment settings is drawn, in both languages', async (t) => {
  const units = { holm: RUNNING_UNIT, tresk: STOPPED_UNIT, pellam: { error: 'Service details timed out' } };
  const cases = [
    ['zh', 'holm', { meta: '本地端口: 8184 • 状态: ONLINE', color: GREEN,
      details: 'active (running) • 启动于: 2026-12-15 23:46:27 • PID: 4242 • 内存: 18.0 MiB', toggle: ['⏹️ 停止服务', true, false] }],
    ['en', 'holm', { meta: 'Local Port: 8184 • Status: ONLINE', color: GREEN,
      details: 'active (running) • Since: 2026-12-15 23:46:27 • PID: 4242 • Memory: 18.0 MiB', toggle: ['⏹️ Stop Service', true, false] }],
    ['zh', 'tresk', { meta: '本地端口: 9050 • 状态: INACTIVE', color: RED, details: 'inactive (dead)', toggle: ['▶️ 启动服务', false, false] }],
    ['en', 'tresk', { meta: 'Local Port: 9050 • Status: INACTIVE', color: RED, details: 'inactive (dead)', toggle: ['▶️ Start Service', false, false] }],
    ['en', 'pellam', { meta: 'Local Port: 8181 • Status: UNVERIFIED', color: RED,
      details: 'Unit state unavailable: Service details timed out', toggle: ['▶️ Start Service', false, false] }],
  ];
  for (const lang of ['zh', 'en']) {
    await t.test(lang, async () => {
      const { page } = await openWithBridge(env, lang, {}, { units, timezoneId: 'Asia/Shanghai' });
      for (const [caseLang, key, wanted] of cases) {
        if (caseLang === lang) assert.deepEqual(await unitRow(page, key), wanted, key);
      }
      assert.deepEqual((await page.evaluate(() => window.detailsQueries)).sort(), ['brakka', 'holm', 'pellam', 'tresk', 'vitrel']);
    });
  }
});

test('until its state is read a unit is "checking", never UNVERIFIED with a start button', async () => {
  const { page, answer, waitCalls } = await openWithBridge(env, 'en', {}, { units: { holm: 'hold' }, settled: false });
  await waitCalls(1);
  await page.locator('.component-row[data-key="holm"] .component-status.checking').waitFor();
  assert.deepEqual(await unitRow(page, 'holm'), {
    meta: 'Local Port: 8184 • Status: ...', color: AMBER, details: null, toggle: ['...', false, true] });
  await answer({ name: 'holm', unit: 'quenra-gateway.service', ...RUNNING_UNIT });
  await page.locator('.component-row[data-key="holm"] .component-status:not(.checking)').waitFor();
  const row = await unitRow(page, 'holm');
  assert.deepEqual([row.meta, row.color, row.toggle], ['Local Port: 8184 • Status: ONLINE', GREEN, ['⏹️ Stop Service', true, false]]);
});

const entry = (n, priority = 6, message = `line ${n}`) => ({ time: new Date(Date.UTC(2026, 11, 15, 15, 0, n)).toISOString(), priority, message });

// Opens the log of `key` and answers its first read; the page's clock is paused, so the follow
// only asks when the test moves the clock on.
async function openLog(key, entries, cursor, options = {}) {
  const bridge = await openWithBridge(env, 'en', {}, { clock: { time: START, paused: true }, timezoneId: 'UTC', ...options });
  await bridge.page.click(`.log-comp-btn[data-key="${key}"]`);
  await bridge.waitCalls(1);
  await bridge.answer({ name: key, unit: `${key}.service`, entries, truncated: false, cursor });
  await bridge.page.locator(`.component-row[data-key="${key}"] .log-tools`).waitFor();
  return bridge;
}

test('following the log adds only the lines after the cursor, and stops when the user leaves the view', async () => {
  const { page, answer, waitCalls } = await openLog('vitrel', [entry(1), entry(2)], 's=v;i=2');
  await page.check('.log-follow-switch[data-key="vitrel"]');
  await page.clock.runFor(FOLLOW_MS);
  await waitCalls(2);
  assert.deepEqual((await logCalls(page))[1], { name: 'vitrel', lines: 200, after_cursor: 's=v;i=2' });
  await answer({ name: 'vitrel', entries: [entry(3, 4, 'third')], truncated: false, cursor: 's=v;i=3' });
  await page.waitForFunction(() => document.querySelectorAll('.component-row[data-key="vitrel"] .log-line').length === 3);
  assert.deepEqual(await logLines(page, 'vitrel'), [
    ['2026-12-15 15:00:01.000', 'info', 'line 1'], ['2026-12-15 15:00:02.000', 'info', 'line 2'], ['2026-12-15 15:00:03.000', 'warning', 'third']]);

  // Nothing new: the lines stay, and the next read asks after the same cursor.
  await page.clock.runFor(FOLLOW_MS);
  await waitCalls(3);
  await answer({ name: 'vitrel', entries: [], truncated: false, cursor: 's=v;i=3' });
  await page.clock.runFor(FOLLOW_MS);
  await waitCalls(4);
  assert.deepEqual((await logCalls(page)).slice(2).map((args) => args.after_cursor), ['s=v;i=3', 's=v;i=3']);
  assert.equal((await logLines(page, 'vitrel')).length, 3);

  // Leaving the view stops following: no read is asked however long the clock runs.
  await answer({ name: 'vitrel', entries: [], truncated: false, cursor: 's=v;i=3' });
  await page.click('.nav-item[data-tab="home"]');
  await page.waitForFunction(() => !document.getElementById('settings-reset-card'));
  await page.clock.runFor(FOLLOW_MS * 10);
  assert.equal((await logCalls(page)).length, 4);
  await page.click('.nav-item[data-tab="settings"]');
  await page.locator('.log-follow-switch[data-key="vitrel"]').waitFor();
  assert.equal(await page.isChecked('.log-follow-switch[data-key="vitrel"]'), false);
  await page.clock.runFor(FOLLOW_MS * 3);
  assert.equal((await logCalls(page)).length, 4);
});

test('a followed log stops on closing the panel and on a refused read; it keeps at most its bound of lines', async (t) => {
  await t.test('closing the panel', async () => {
    const { page } = await openLog('brakka', [entry(1)], 'c1');
    await page.check('.log-follow-switch[data-key="brakka"]');
    await page.click('.log-close-btn[data-key="brakka"]');
    await page.clock.runFor(FOLLOW_MS * 5);
    assert.equal((await logCalls(page)).length, 1);
  });
  await t.test('a refused read', async () => {
    const { page, refuse, waitCalls } = await openLog('brakka', [entry(1)], 'c1');
    await page.check('.log-follow-switch[data-key="brakka"]');
    await page.clock.runFor(FOLLOW_MS);
    await waitCalls(2);
    await refuse('Service log timed out');
    await page.locator('.component-row[data-key="brakka"] .log-follow-error').waitFor();
    assert.equal(await page.textContent('.component-row[data-key="brakka"] .log-follow-error'), 'Following stopped: Service log timed out');
    assert.equal(await page.isChecked('.log-follow-switch[data-key="brakka"]'), false);
    assert.deepEqual(await logLines(page, 'brakka'), [['2026-12-15 15:00:01.000', 'info', 'line 1']]);
    await page.clock.runFor(FOLLOW_MS * 5);
    assert.equal((await logCalls(page)).length, 2);
  });
  await t.test('the bound', async () => {
    const first = Array.from({ length: KEPT_LINES }, (_, i) => entry(i % 60, 6, `old ${i}`));
    const { page, answer, waitCalls } = await openLog('brakka', first, 'c1');
    assert.equal(await page.$('.component-row[data-key="brakka"] .log-truncated'), null);
    await page.check('.log-follow-switch[data-key="brakka"]');
    await page.clock.runFor(FOLLOW_MS);
    await waitCalls(2);
    await answer({ name: 'brakka', entries: [entry(1, 6, 'new 1'), entry(2, 6, 'new 2')], truncated: false, cursor: 'c2' });
    await page.locator('.component-row[data-key="brakka"] .log-truncated').waitFor();
    const messages = (await logLines(page, 'brakka')).map(([, , message]) => message);
    assert.equal(messages.length, KEPT_LINES);
    assert.deepEqual([messages[0], messages.at(-2), messages.at(-1)], ['old 2', 'new 1', 'new 2']);
  });
});

test('the log filter: a minimum level and a case-insensitive search, alone and together', async () => {
  const entries = [
    { time: '2026-12-15T15:00:00.000Z', priority: 2, message: 'Disk controller crashed' },
    { time: '2026-12-15T15:00:01.000Z', priority: 3, message: 'write failed on /dev/sda' },
    { time: '2026-12-15T15:00:02.000Z', priority: 4, message: 'disk nearly full' },
    { time: '2026-12-15T15:00:03.000Z', priority: 5, message: 'config reloaded' },
    { time: '2026-12-15T15:00:04.000Z', priority: 6, message: 'started (disk ok)' },
    { time: '2026-12-15T15:00:05.000Z', priority: 7, message: 'poll 42 [a.b]' },
    { time: '', priority: null, message: 'raw disk line' },
  ];
  const { page } = await openLog('holm', entries, 'c1', { clock: undefined });
  const messages = async () => (await logLines(page, 'holm')).map(([, , message]) => message);
  const all = entries.map((item) => item.message);
  const cases = [
    ['all', '', all],
    ['3', '', [all[0], all[1]]],
    ['4', '', [all[0], all[1], all[2]]],
    ['5', '', all.slice(0, 4)],
    ['6', '', all.slice(0, 5)],
    ['7', '', all.slice(0, 6)],
    ['all', 'DISK', [all[0], all[2], all[4], all[6]]],
    ['4', 'disk', [all[0], all[2]]],
    // A plain substring: characters a pattern would read otherwise match themselves.
    ['all', '[a.b]', [all[5]]],
    ['all', '/dev/sd', [all[1]]],
  ];
  for (const [level, search, wanted] of cases) {
    await page.selectOption('.log-level-select[data-key="holm"]', level);
    await page.fill('.log-search[data-key="holm"]', search);
    assert.deepEqual(await messages(), wanted, `${level} "${search}"`);
  }
  await page.selectOption('.log-level-select[data-key="holm"]', '3');
  await page.fill('.log-search[data-key="holm"]', 'nothing like it');
  assert.equal(await page.textContent('.component-row[data-key="holm"] .log-no-match'), 'No lines match the filter');
  assert.equal(await page.isDisabled('.log-copy-btn[data-key="holm"]'), true);
  // The search keeps its focus while the lines are drawn again.
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains('log-search')), true);
});

test('stopping or restarting the unit of the window\'s own gateway asks first; other units act at once', async (t) => {
  const cases = [
    // [name, selector, calls before the question, the question's title, the call confirmed]
    ['stop', '.toggle-comp-btn', [{ command: 'manage_component', name: 'holm', action: 'status' }],
      '停止本窗口所用的网关？', { command: 'manage_component', name: 'holm', action: 'stop' }],
    ['restart', '.restart-comp-btn', [], '重启本窗口所用的网关？', { command: 'restart_component', name: 'holm' }],
  ];
  for (const [name, selector, before, title, acted] of cases) {
    for (const confirmed of [false, true]) {
      await t.test(`${name}, ${confirmed ? 'confirmed' : 'cancelled'}`, async () => {
        const { page, calls, answer, waitCalls, setUnit } = await openWithBridge(env, 'zh', {}, { mode: 'local', units: { holm: RUNNING_UNIT }, timezoneId: 'UTC' });
        await page.click(`${selector}[data-key="holm"]`);
        if (before.length) {
          await waitCalls(1);
          await answer({ name: 'holm', status: 'active', port: 8185, message: '' });
        }
        const asked = await confirmDialog(page, confirmed);
        assert.equal(asked.title, title);
        assert.equal(asked.message, 'Holm & Pakko Storage 提供本窗口所连接的网关 (127.0.0.1:8185)。在它重新运行之前，本窗口无法访问节点。');
        if (!confirmed) {
          await page.locator('.component-row[data-key="holm"]:not(.busy)').waitFor();
          assert.deepEqual(await calls(), before);
          assert.deepEqual(await unitRow(page, 'holm'), {
            meta: '本地端口: 8184 • 状态: ONLINE', color: GREEN,
            details: 'active (running) • 启动于: 2026-12-15 15:46:27 • PID: 4242 • 内存: 18.0 MiB',
            toggle: ['⏹️ 停止服务', true, false] });
          assert.deepEqual(await toastsOf(page), []);
          return;
        }
        await waitCalls(before.length + 1);
        assert.deepEqual((await calls()).at(-1), acted);
        const after = name === 'stop' ? STOPPED_UNIT : RUNNING_UNIT;
        await setUnit('holm', after);
        await answer({ name: 'holm', status: after.active_state, port: 8185, message: '' });
        await waitForToast(page, `ℹ Holm & Pakko Storage ${name === 'stop' ? '已停止' : '已重启'} — ${after.active_state}`);
      });
    }
  }
  await t.test('another unit, and the gateway unit when the window uses a remote gateway', async () => {
    for (const [mode, key] of [['local', 'tresk'], ['remote', 'holm']]) {
      const { page, calls, waitCalls } = await openWithBridge(env, 'en', {}, { mode });
      await page.click(`.restart-comp-btn[data-key="${key}"]`);
      await waitCalls(1);
      assert.deepEqual(await calls(), [{ command: 'restart_component', name: key }]);
      assert.equal(await page.isVisible('#modal-overlay'), false);
    }
  });
});

test('every action ends with a notice saying what happened with the state read back, or what failed', async (t) => {
  const cases = [
    ['zh', 'restart', 'ok', 'ℹ Holm & Pakko Storage 已重启 — active'],
    ['en', 'restart', 'ok', 'ℹ Holm & Pakko Storage restarted — active'],
    ['zh', 'start', 'ok', 'ℹ Holm & Pakko Storage 已启动 — active'],
    ['en', 'start', 'ok', 'ℹ Holm & Pakko Storage started — active'],
    ['zh', 'restart', 'refused', '✕ Holm & Pakko Storage 重启失败 — Service operation timed out'],
    ['en', 'restart', 'refused', '✕ Holm & Pakko Storage: restart failed — Service operation timed out'],
    ['en', 'start', 'refused', '✕ Holm & Pakko Storage: start failed — Service operation timed out'],
  ];
  for (const [lang, action, outcome, notice] of cases) {
    await t.test(`${lang} ${action} ${outcome}`, async () => {
      const { page, answer, refuse, waitCalls, setUnit } = await openWithBridge(env, lang);
      if (action === 'restart') {
        await page.click('.restart-comp-btn[data-key="holm"]');
      } else {
        await page.click('.toggle-comp-btn[data-key="holm"]');
        await waitCalls(1);
        await answer({ name: 'holm', status: 'inactive', port: 8185, message: '' });
      }
      await waitCalls(action === 'restart' ? 1 : 2);
      if (outcome === 'refused') {
        await refuse('Service operation timed out');
      } else {
        await setUnit('holm', RUNNING_UNIT);
        // The state comes from the unit read back, not from the action's own answer.
        await answer({ name: 'holm', status: 'activating', port: 8185, message: 'Observed systemd unit quenra-gateway.service' });
      }
      await waitForToast(page, notice);
      if (outcome === 'ok') assert.equal((await unitRow(page, 'holm')).meta.endsWith('ONLINE'), true);
    });
  }
});
