// The settings view inside the real window: components started and stopped through the host with
// a stand-in systemctl first on PATH, and a remote node outside the page's policy.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { tempProfile, inAppPage } from './support/host.mjs';
import { fakeServiceManager, UNIT_STATE_CASES } from './support/service-manager.mjs';
import { SETTINGS_PAGE_HELPERS } from './support/settings-page.mjs';

const GREEN = 'rgb(16, 185, 129)';
const RED = 'rgb(239, 68, 68)';
const DIM = 'rgb(125, 140, 161)';
const REJECTED = 'Service operation rejected; verify installed unit and local privileges';

// A gateway on 127.0.0.2 that would accept any token; the page's policy must keep it unreached.
let outside;
let outsideHits = 0;
before(async () => {
  const server = createServer((req, res) => {
    outsideHits += 1;
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*', 'Content-Type': 'application/json' });
    res.end('{"tools":[]}');
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.2', resolve));
  outside = { server, url: `http://127.0.0.2:${server.address().port}` };
});
after(() => outside.server.close());

// A stand-in systemctl that keeps each unit's state in a file, start and stop changing it; every
// start or stop of `failingUnit` fails.
function withStatefulSystemctl(profile, failingUnit) {
  return fakeServiceManager(profile, {
    systemctl: `echo "$*" >> "$dir/calls"
case "$1" in
${UNIT_STATE_CASES}  start|stop)
    [ "$2" = '${failingUnit}' ] && { echo "Failed to $1 $2: Access denied" >&2; exit 1; }
    if [ "$1" = start ]; then echo active > "$dir/$2.state"; else echo inactive > "$dir/$2.state"; fi
    exit 0 ;;
esac
exit 1
`,
  });
}

// Page helpers for the probe script: read a component row and the notices.
const PAGE_HELPERS = `${SETTINGS_PAGE_HELPERS}
const rowOf = (key) => {
  const row = [...document.querySelectorAll('.component-row')].find((r) => r.dataset.key === key);
  const button = row.querySelector('.toggle-comp-btn');
  return {
    meta: row.querySelector('.component-meta').textContent,
    color: getComputedStyle(row.querySelector('.component-status')).color,
    button: button.textContent,
    danger: button.classList.contains('btn-danger'),
    disabled: button.disabled,
    busy: Boolean(row.querySelector('.spinner')),
    note: row.querySelector('.component-note')?.textContent ?? null,
  };
};
const toasts = () => [...document.querySelectorAll('#toast-container .toast')].map((t) => t.textContent);
const clearToasts = () => document.getElementById('toast-container').replaceChildren();
const toggle = (key) => [...document.querySelectorAll('.toggle-comp-btn')].find((b) => b.dataset.key === key).click();
`;

test('components start and stop through the host; a refusal leaves the row; a node outside the policy is offline', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const systemctl = withStatefulSystemctl(profile, 'quenra-tresk.service');
  outsideHits = 0;

  const reports = await inAppPage(profile, `${PAGE_HELPERS}
    await openSettings();
    await until(settled, 'the units read');
    probe.report('before', rowOf('holm'));

    clearToasts();
    toggle('holm');
    probe.report('busy', rowOf('holm'));
    await until(() => rowOf('holm').meta.endsWith('ONLINE'), 'holm online');
    probe.report('started', { row: rowOf('holm'), toasts: toasts() });

    clearToasts();
    toggle('holm');
    // Holm's unit serves the window's own gateway: stopping it asks first.
    await until(() => getComputedStyle(document.getElementById('modal-overlay')).display !== 'none', 'the question');
    probe.report('asked', document.getElementById('modal-title').textContent);
    document.getElementById('modal-ok').click();
    await until(() => !rowOf('holm').disabled && !rowOf('holm').meta.endsWith('ONLINE'), 'holm stopped');
    probe.report('stopped', { row: rowOf('holm'), toasts: toasts() });

    clearToasts();
    const tresk = rowOf('tresk');
    toggle('tresk');
    await until(() => toasts().length > 0 && !rowOf('tresk').disabled, 'the refusal');
    probe.report('refused', { before: tresk, row: rowOf('tresk'), toasts: toasts() });

    clearToasts();
    document.getElementById('new-node-name').value = 'Outside';
    document.getElementById('new-node-url').value = ${JSON.stringify(outside.url)};
    document.getElementById('new-node-token').value = 'any-token';
    document.getElementById('add-node-btn').click();
    await until(() => toasts().length >= 2, 'the node test');
    const box = [...document.querySelectorAll('.node-box')].find((b) => b.querySelector('.node-name').textContent === 'Outside');
    const status = box.querySelector('.node-status');
    probe.report('outside', { status: status.textContent, color: getComputedStyle(status).color, toasts: toasts() });
  `);

  assert.deepEqual(reports.before, {
    meta: '本地端口: 8184 • 状态: INACTIVE', color: RED, button: '▶️ 启动服务', danger: false, disabled: false, busy: false, note: null,
  });
  assert.deepEqual([reports.busy.disabled, reports.busy.button, reports.busy.busy], [true, '...', true]);
  assert.deepEqual(reports.started, {
    row: { meta: '本地端口: 8184 • 状态: ONLINE', color: GREEN, button: '⏹️ 停止服务', danger: true, disabled: false, busy: false,
      note: 'Observed systemd unit quenra-gateway.service' },
    toasts: ['ℹ Holm & Pakko Storage 已启动 — active'],
  });
  assert.equal(reports.asked, '停止本窗口所用的网关？');
  assert.deepEqual(reports.stopped, {
    row: { meta: '本地端口: 8184 • 状态: INACTIVE', color: RED, button: '▶️ 启动服务', danger: false, disabled: false, busy: false,
      note: 'Observed systemd unit quenra-gateway.service' },
    toasts: ['ℹ Holm & Pakko Storage 已停止 — inactive'],
  });
  assert.deepEqual(reports.refused.toasts, [`✕ Tresk Onion Gateway 启动失败 — ${REJECTED}`]);
  assert.deepEqual(reports.refused.row, reports.refused.before);

  // Each drawn row also asks its unit's boot state and state: those queries are not part of this story.
  assert.deepEqual(systemctl.calls().filter((call) => !call.startsWith('is-enabled ') && !call.startsWith('show ')), [
    'is-active quenra-gateway.service', 'start quenra-gateway.service', 'is-active quenra-gateway.service',
    'is-active quenra-gateway.service', 'stop quenra-gateway.service', 'is-active quenra-gateway.service',
    'is-active quenra-tresk.service', 'start quenra-tresk.service',
  ]);

  assert.equal(reports.outside.status, '● 离线');
  assert.equal(reports.outside.color, DIM);
  assert.equal(reports.outside.toasts[0], 'ℹ 自定义远程节点已添加，正在测试鉴权...');
  assert.match(reports.outside.toasts[1], /^✕ 节点已添加，但鉴权未通过: .+/);
  assert.equal(outsideHits, 0);
});
