// The service commands beside manage_component (restart, start at boot, the unit's log) through
// the page's call function in the real window, with a stand-in systemctl and journalctl first on
// PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempProfile, inAppPage as inPage, poll } from './support/host.mjs';
import { fakeServiceManager } from './support/service-manager.mjs';

const REFUSED_FOR_RIGHTS =
  'Not allowed to read the system journal: this user is not in the systemd-journal (or adm) group';

// systemctl keeps each unit's boot state in a file (enable/disable change it, is-enabled prints it
// and fails when it is not "enabled", as systemd does); journalctl prints `journal` for the gateway's
// unit, the notice of a user outside the journal's reader groups for tresk's, and hangs for
// pellam's, writing its process id first.
function withFakeServiceManager(profile, journal) {
  const fake = fakeServiceManager(profile, {
    systemctl: `echo "systemctl $*" >> "$dir/calls"
case "$1" in
  is-active) echo active ;;
  show)
    [ "$4" = quenra-gateway.service ] || { echo "ActiveState=inactive"; echo "SubState=dead"; echo "MainPID=0"; exit 0; }
    printf 'ActiveState=active\\nSubState=running\\nActiveEnterTimestamp=@1765813587\\nMainPID=4242\\nMemoryCurrent=18874368\\n' ;;
  restart) exit 0 ;;
  enable|disable) echo "$1d" > "$dir/$2.boot" ;;
  is-enabled)
    state=$(cat "$dir/$2.boot" 2>/dev/null || echo disabled)
    echo "$state"
    [ "$state" = enabled ] || exit 1 ;;
esac
exit 0
`,
    journalctl: `echo "journalctl $*" >> "$dir/calls"
case "$1" in
  --unit=quenra-tresk.service)
    echo "Hint: You are currently not seeing messages from other users and the system." >&2
    echo "      Users in groups 'adm', 'systemd-journal' can see all messages." >&2
    exit 0 ;;
  --unit=quenra-pellam.service) echo $$ > "$dir/hang.pid"; exec sleep 60 ;;
  --unit=quenra-vitrel-consensus.service)
    case "$*" in
      *"--after-cursor=s=v;i=2"*) ;;
      *"--after-cursor=s=v;i=1"*)
        echo '{"__CURSOR":"s=v;i=2","__REALTIME_TIMESTAMP":"1765813589000000","PRIORITY":"4","MESSAGE":"second"}' ;;
      *) echo '{"__CURSOR":"s=v;i=1","__REALTIME_TIMESTAMP":"1765813588000000","PRIORITY":"6","MESSAGE":"first"}' ;;
    esac
    exit 0 ;;
esac
cat "$dir/journal"
`,
  }, { journal });
  return { calls: fake.calls, hangPid: () => fake.number('hang.pid') };
}

// The settings view, shown while no local gateway answers, asks each drawn row's boot state and
// unit state on its own at times of its drawing. Answers the calls with the boot queries left out,
// after checking that `wanted` comes in this order and every other call is a unit state query.
const SHOW = 'systemctl show --timestamp=unix --property=ActiveState,SubState,ActiveEnterTimestamp,MainPID,MemoryCurrent';
function commandsOwnCalls(calls, wanted) {
  const rest = calls.filter((line) => !line.startsWith('systemctl is-enabled'));
  let next = 0;
  for (const line of rest) {
    if (next < wanted.length && line === wanted[next]) next += 1;
    else assert.ok(line.startsWith(`${SHOW} `), `${line} is not the view's own query, in\n${rest.join('\n')}`);
  }
  assert.equal(next, wanted.length, `the calls asked for, in order, in\n${rest.join('\n')}`);
}

function alive(pid) {
  try {
    const state = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1]?.[0];
    return state !== 'Z' && state !== 'X';
  } catch {
    return false;
  }
}

test('restart, start at boot and the unit log answer through the bridge', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const journal = Buffer.concat([
    Buffer.from('{"__REALTIME_TIMESTAMP":"1765813587123456","PRIORITY":"3","MESSAGE":"<img src=x onerror=\\"window.__ran=1\\"><b>failed</b>"}\n'),
    Buffer.from('{"__REALTIME_TIMESTAMP":"1765813588000000","PRIORITY":"6","MESSAGE":"bad '),
    Buffer.from([0xff, 0xc3]),
    Buffer.from(' bytes"}\n'),
  ]);
  const fake = withFakeServiceManager(profile, journal);
  const reports = await inPage(profile, `
    window.__ran = null;
    probe.report('restart', await call('restart_component', { name: 'holm' }));
    probe.report('boot_before', await call('component_boot', { name: 'vitrel', action: 'status' }));
    probe.report('enable', await call('component_boot', { name: 'vitrel', action: 'enable' }));
    probe.report('boot_after', await call('component_boot', { name: 'vitrel', action: 'status' }));
    probe.report('disable', await call('component_boot', { name: 'vitrel', action: 'disable' }));
    probe.report('log', await call('component_log', { name: 'holm', lines: 50 }));
    probe.report('log_rights', await call('component_log', { name: 'tresk', lines: 50 }));
    probe.report('log_zero', await call('component_log', { name: 'holm', lines: 0 }));
    probe.report('log_text', await call('component_log', { name: 'holm', lines: '5' }));
    probe.report('log_missing', await call('component_log', { name: 'holm' }));
    probe.report('boot_action', await call('component_boot', { name: 'holm', action: 'restart' }));
    probe.report('restart_unknown', await call('restart_component', { name: 'Holm' }));
    probe.report('ran', window.__ran);
  `);

  assert.deepEqual(reports.restart, { ok: true, value: {
    name: 'holm', status: 'active', port: 8185, message: 'Observed systemd unit quenra-gateway.service' } });
  const boot = (state) => ({ ok: true, value: {
    name: 'vitrel', boot_state: state, message: 'Observed systemd unit quenra-vitrel-consensus.service' } });
  assert.deepEqual(reports.boot_before, boot('disabled'));
  assert.deepEqual(reports.enable, boot('enabled'));
  assert.deepEqual(reports.boot_after, boot('enabled'));
  assert.deepEqual(reports.disable, boot('disabled'));

  assert.deepEqual(reports.log, { ok: true, value: {
    name: 'holm',
    unit: 'quenra-gateway.service',
    entries: [
      { time: '2025-12-15T15:46:27.123Z', priority: 3, message: '<img src=x onerror="window.__ran=1"><b>failed</b>' },
      { time: '2025-12-15T15:46:28.000Z', priority: 6, message: 'bad \uFFFD\uFFFD bytes' },
    ],
    truncated: false,
    cursor: '',
  } });
  assert.deepEqual(reports.log_rights, { ok: false, type: 'string', value: REFUSED_FOR_RIGHTS });
  assert.deepEqual(reports.log_zero, { ok: false, type: 'string', value: 'Log line count must be from 1 to 500' });
  assert.deepEqual(reports.log_text, { ok: false, type: 'string',
    value: 'invalid args `lines` for command `component_log`: invalid type: string "5", expected u32' });
  assert.deepEqual(reports.log_missing, { ok: false, type: 'string',
    value: 'invalid args `lines` for command `component_log`: command component_log missing required key lines' });
  assert.deepEqual(reports.boot_action, { ok: false, type: 'string', value: 'Invalid action' });
  assert.deepEqual(reports.restart_unknown, { ok: false, type: 'string', value: 'Unknown component' });
  assert.equal(reports.ran, null);

  // The commands' own calls are checked apart from the view's own queries.
  const calls = fake.calls();
  commandsOwnCalls(calls, [
    'systemctl restart quenra-gateway.service',
    'systemctl is-active quenra-gateway.service',
    'systemctl enable quenra-vitrel-consensus.service',
    'systemctl disable quenra-vitrel-consensus.service',
    'journalctl --unit=quenra-gateway.service --lines=50 --output=json --output-fields=PRIORITY,MESSAGE --all --no-pager',
    'journalctl --unit=quenra-tresk.service --lines=50 --output=json --output-fields=PRIORITY,MESSAGE --all --no-pager',
  ]);
  const vitrelQueries = calls.filter((line) => line === 'systemctl is-enabled quenra-vitrel-consensus.service');
  assert.ok(vitrelQueries.length >= 4, calls.join('\n'));
});

test('a log read still running when the window closes leaves no process behind', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const fake = withFakeServiceManager(profile, '');
  // The window closes while journalctl hangs (its limit is 5 s; the window goes after 1 s).
  const reports = await inPage(profile, `
    const pending = call('component_log', { name: 'pellam', lines: 10 });
    const settled = await Promise.race([pending, new Promise((resolve) => setTimeout(() => resolve('pending'), 1000))]);
    probe.report('settled', settled);
  `);
  assert.equal(reports.settled, 'pending');
  const pid = await poll(() => fake.hangPid(), { what: 'the hanging journalctl' });
  await poll(() => !alive(pid), { timeoutMs: 10000, what: `journalctl ${pid} to end` });
});

test('unit details, a followed log and the download folder answer through the bridge', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const downloads = join(profile.env.HOME, 'Saved objects');
  mkdirSync(downloads, { recursive: true });
  writeFileSync(join(profile.env.XDG_CONFIG_HOME, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Saved objects"\n');
  const fake = withFakeServiceManager(profile, '');
  const reports = await inPage(profile, `
    probe.report('details', await call('component_details', { name: 'holm' }));
    probe.report('details_stopped', await call('component_details', { name: 'tresk' }));
    probe.report('details_unknown', await call('component_details', { name: 'Holm' }));
    probe.report('details_missing', await call('component_details', {}));
    const first = await call('component_log', { name: 'vitrel', lines: 20 });
    probe.report('first', first);
    const second = await call('component_log', { name: 'vitrel', lines: 20, after_cursor: first.value.cursor });
    probe.report('second', second);
    probe.report('third', await call('component_log', { name: 'vitrel', lines: 20, after_cursor: second.value.cursor }));
    probe.report('bad_cursor', await call('component_log', { name: 'vitrel', lines: 20, after_cursor: 'a b' }));
    probe.report('cursor_type', await call('component_log', { name: 'vitrel', lines: 20, after_cursor: 5 }));
    probe.report('folder', await call('show_download_folder', { folder: '/etc' }));
  `);

  assert.deepEqual(reports.details, { ok: true, value: {
    name: 'holm', unit: 'quenra-gateway.service', active_state: 'active', sub_state: 'running',
    since: '2025-12-15T15:46:27.000Z', main_pid: 4242, memory_bytes: 18874368 } });
  assert.deepEqual(reports.details_stopped, { ok: true, value: {
    name: 'tresk', unit: 'quenra-tresk.service', active_state: 'inactive', sub_state: 'dead',
    since: null, main_pid: null, memory_bytes: null } });
  assert.deepEqual(reports.details_unknown, { ok: false, type: 'string', value: 'Unknown component' });
  assert.deepEqual(reports.details_missing, { ok: false, type: 'string',
    value: 'invalid args `name` for command `component_details`: command component_details missing required key name' });

  const entry = (time, priority, message) => ({ time, priority, message });
  const log = (entries, cursor) => ({ ok: true, value: {
    name: 'vitrel', unit: 'quenra-vitrel-consensus.service', entries, truncated: false, cursor } });
  assert.deepEqual(reports.first, log([entry('2025-12-15T15:46:28.000Z', 6, 'first')], 's=v;i=1'));
  assert.deepEqual(reports.second, log([entry('2025-12-15T15:46:29.000Z', 4, 'second')], 's=v;i=2'));
  assert.deepEqual(reports.third, log([], 's=v;i=2'));
  assert.deepEqual(reports.bad_cursor, { ok: false, type: 'string', value: 'Invalid journal cursor' });
  assert.deepEqual(reports.cursor_type, { ok: false, type: 'string',
    value: 'invalid args `after_cursor` for command `component_log`: invalid type: integer `5`, expected a string' });

  // Only the download folder is shown, whatever the call names.
  assert.deepEqual(reports.folder, { ok: true, value: { folder: downloads } });
  const opened = await poll(() => profile.openedFolders().length > 0 && profile.openedFolders(),
    { what: 'the file manager to be asked' });
  // GIO hands a local folder to the file manager as a path or as its file URI, by its own rules.
  const asPath = (target) => (target.startsWith('file://') ? fileURLToPath(target) : target);
  assert.deepEqual(opened.map(asPath), [downloads]);

  const show = SHOW;
  const read = 'journalctl --unit=quenra-vitrel-consensus.service --lines=20 --output=json --output-fields=PRIORITY,MESSAGE --all --no-pager';
  commandsOwnCalls(fake.calls(), [
    `${show} quenra-gateway.service`,
    `${show} quenra-tresk.service`,
    read,
    `${read} --after-cursor=s=v;i=1`,
    `${read} --after-cursor=s=v;i=2`,
  ]);
});
