// The component rows' service controls inside the real window: each unit's state as the view
// opens, the boot state of each unit, a restart, start at boot turned on and off, and the unit's
// recent log with its levels, through the host with a stand-in systemctl and journalctl first on
// PATH, in both languages.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tempProfile, inAppPage } from './support/host.mjs';
import { fakeServiceManager, UNIT_STATE_CASES } from './support/service-manager.mjs';
import { SETTINGS_PAGE_HELPERS } from './support/settings-page.mjs';

const GREEN = 'rgb(16, 185, 129)';
const RED = 'rgb(239, 68, 68)';
const AMBER = 'rgb(245, 158, 11)';

// systemctl keeps each unit's active and boot state in files (show answers the state as systemd
// would); journalctl prints three entries of the asked unit as JSON lines (one with markup, one
// with bytes that are not UTF-8). `files` adds state files. Times show in UTC.
function withServiceManager(profile, files = {}) {
  profile.env.TZ = 'UTC';
  return fakeServiceManager(profile, {
    systemctl: `echo "$*" >> "$dir/calls"
case "$1" in
${UNIT_STATE_CASES}  is-enabled)
    state=$(cat "$dir/$2.boot" 2>/dev/null || echo disabled)
    echo "$state"
    [ "$state" = enabled ] && exit 0
    exit 1 ;;
  start|restart) echo active > "$dir/$2.state"; exit 0 ;;
  stop) echo inactive > "$dir/$2.state"; exit 0 ;;
  enable) echo enabled > "$dir/$2.boot"; exit 0 ;;
  disable) echo disabled > "$dir/$2.boot"; exit 0 ;;
esac
exit 1
`,
    journalctl: `echo "journalctl $*" >> "$dir/calls"
printf '%s\\n' '{"__REALTIME_TIMESTAMP":"1765813587123000","PRIORITY":"6","MESSAGE":"Started <b>holm</b> storage"}'
printf '{"__REALTIME_TIMESTAMP":"1765813588000000","PRIORITY":"4","MESSAGE":"disk \\377 nearly full"}\\n'
printf '%s\\n' '{"__REALTIME_TIMESTAMP":"1765813589000000","PRIORITY":"3","MESSAGE":"write failed"}'
`,
  }, { 'quenra-gateway.service.boot': 'enabled\n', ...files });
}

// Page helpers for the probe scripts: read a component row.
const SCRIPT_HELPERS = `${SETTINGS_PAGE_HELPERS}
const rowEl = (key) => document.querySelector('.component-row[data-key="' + key + '"]');
const rowOf = (key) => {
  const row = rowEl(key);
  const boot = row.querySelector('.boot-switch');
  return {
    meta: row.querySelector('.component-meta').textContent,
    boot: [boot.checked, boot.disabled, row.querySelector('.boot-state').textContent, row.querySelector('.boot-toggle').textContent],
    restart: [row.querySelector('.restart-comp-btn').textContent, row.querySelector('.restart-comp-btn').disabled],
    log: row.querySelector('.log-comp-btn').textContent,
    note: row.querySelector('.component-note')?.textContent ?? null,
  };
};
`;

const SCRIPT = `${SCRIPT_HELPERS}
    await openSettings();
    await until(() => rowOf('holm').boot[2] === 'enabled' && rowOf('vitrel').boot[2] === 'disabled', 'the boot states');
    probe.report('zh', { holm: rowOf('holm'), vitrel: rowOf('vitrel') });

    document.querySelector('.lang-btn[data-lang="en"]').click();
    await until(() => rowOf('holm').log === '📜 Log', 'English');
    await until(() => rowOf('holm').boot[2] === 'enabled', 'the boot state again');
    probe.report('en', rowOf('holm'));

    document.getElementById('toast-container').replaceChildren();
    rowEl('holm').querySelector('.restart-comp-btn').click();
    probe.report('restarting', rowOf('holm').restart);
    // Holm's unit serves the window's own gateway: restarting it asks first.
    await until(() => getComputedStyle(document.getElementById('modal-overlay')).display !== 'none', 'the question');
    probe.report('asked', document.getElementById('modal-title').textContent);
    document.getElementById('modal-ok').click();
    await until(() => rowOf('holm').meta.endsWith('ONLINE'), 'holm restarted');
    probe.report('restarted', { ...rowOf('holm'),
      toasts: [...document.querySelectorAll('#toast-container .toast')].map((toast) => toast.textContent) });

    rowEl('holm').querySelector('.boot-switch').click();
    await until(() => rowOf('holm').boot[2] === 'disabled' && !rowOf('holm').boot[1], 'boot off');
    probe.report('bootOff', rowOf('holm').boot);
    rowEl('holm').querySelector('.boot-switch').click();
    await until(() => rowOf('holm').boot[2] === 'enabled' && !rowOf('holm').boot[1], 'boot on');
    probe.report('bootOn', rowOf('holm').boot);

    rowEl('holm').querySelector('.log-comp-btn').click();
    await until(() => rowEl('holm').querySelector('.log-line'), 'the log');
    const lines = [...rowEl('holm').querySelectorAll('.log-line')];
    probe.report('log', {
      title: rowEl('holm').querySelector('.log-title').textContent,
      lines: lines.map((line) => [line.className, line.querySelector('.log-time').textContent,
        line.querySelector('.log-level').textContent, line.querySelector('.log-message').textContent]),
      bars: lines.map((line) => getComputedStyle(line).borderLeftColor),
      markup: rowEl('holm').querySelectorAll('.log-message *').length,
    });
`;

test('an operator sees boot states, restarts, turns start at boot off and on, and reads the log', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const manager = withServiceManager(profile);

  const reports = await inAppPage(profile, SCRIPT);

  assert.deepEqual(reports.zh.holm.boot, [true, false, 'enabled', '开机自启']);
  assert.deepEqual(reports.zh.vitrel.boot, [false, false, 'disabled', '开机自启']);
  assert.deepEqual([reports.zh.holm.restart[0], reports.zh.holm.log], ['🔄 重启', '📜 日志']);
  assert.deepEqual(reports.en.boot, [true, false, 'enabled', 'Start at boot']);
  assert.deepEqual(reports.restarting, ['...', true]);
  assert.equal(reports.asked, 'Restart the gateway this window uses?');
  assert.deepEqual([reports.restarted.meta, reports.restarted.note, reports.restarted.toasts],
    ['Local Port: 8184 • Status: ONLINE', 'Observed systemd unit quenra-gateway.service', ['ℹ Holm & Pakko Storage restarted — active']]);
  assert.deepEqual(reports.bootOff, [false, false, 'disabled', 'Start at boot']);
  assert.deepEqual(reports.bootOn, [true, false, 'enabled', 'Start at boot']);

  assert.equal(reports.log.title, 'Recent log: Holm & Pakko Storage');
  assert.deepEqual(reports.log.lines, [
    ['log-line log-info', '2025-12-15 15:46:27.123', 'info', 'Started <b>holm</b> storage'],
    ['log-line log-warning', '2025-12-15 15:46:28.000', 'warning', 'disk \u{FFFD} nearly full'],
    ['log-line log-err', '2025-12-15 15:46:29.000', 'err', 'write failed'],
  ]);
  assert.deepEqual([reports.log.bars[1], reports.log.bars[2]], [AMBER, RED]);
  assert.equal(reports.log.markup, 0);

  const calls = manager.calls();
  for (const wanted of ['restart quenra-gateway.service', 'disable quenra-gateway.service', 'enable quenra-gateway.service']) {
    assert.ok(calls.includes(wanted), `${wanted} in ${calls.join(', ')}`);
  }
  assert.ok(calls.some((call) => call.startsWith('journalctl --unit=quenra-gateway.service --lines=200 --output=json')), calls.join(', '));
});

test('a running unit shows as running the moment settings opens, a stopped one as stopped', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const manager = withServiceManager(profile, { 'quenra-gateway.service.state': 'active\n' });

  const reports = await inAppPage(profile, `${SCRIPT_HELPERS}
    await openSettings();
    await until(settled, 'the units read');
    const unit = (key) => {
      const row = rowEl(key);
      const toggle = row.querySelector('.toggle-comp-btn');
      return { meta: row.querySelector('.component-meta').textContent, details: row.querySelector('.component-details').textContent,
        color: getComputedStyle(row.querySelector('.component-status')).color, toggle: [toggle.textContent, toggle.disabled] };
    };
    probe.report('units', { holm: unit('holm'), tresk: unit('tresk') });
  `);
  assert.deepEqual(reports.units, {
    holm: { meta: '本地端口: 8184 • 状态: ONLINE', details: 'active (running) • 启动于: 2025-12-15 15:46:27 • PID: 4242 • 内存: 18.0 MiB',
      color: GREEN, toggle: ['⏹️ 停止服务', false] },
    tresk: { meta: '本地端口: 9050 • 状态: INACTIVE', details: 'inactive (dead)', color: RED, toggle: ['▶️ 启动服务', false] },
  });
  // Nothing was started or stopped to find out.
  assert.deepEqual(manager.calls().filter((call) => !/^(show|is-enabled) /.test(call)), []);
});
