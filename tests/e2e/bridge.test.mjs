// The page's native call function in the real window: exact answers, concurrency, and replies
// that arrive as values, never as script.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:net';
import { availableParallelism } from 'node:os';
import { tempProfile, inAppPage } from './support/host.mjs';
import { fakeServiceManager } from './support/service-manager.mjs';

const NOTIFICATION_REFUSED = 'Native notification provider is not configured';
const CREDENTIALS = 'HTTP(S) URL without embedded credentials required';
const NOT_APP_PAGE = 'Native commands are only available to the app page';
// Node's names of the processor, in the host's words.
const ARCH_WORDS = { x64: 'x86_64', arm64: 'aarch64', ia32: 'x86', arm: 'arm', riscv64: 'riscv64',
  ppc64: 'powerpc64', s390x: 's390x', loong64: 'loongarch64' };

// A loopback port that accepts connections, and one that refuses them.
let listener;
let listeningPort;
let closedPort;
before(async () => {
  listener = createServer((socket) => socket.destroy());
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  listeningPort = listener.address().port;
  const probe = createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  closedPort = probe.address().port;
  await new Promise((resolve) => probe.close(resolve));
});
after(() => listener.close());

// A stand-in systemctl first on PATH: `is-active` prints `output` after `delaySeconds`.
function withFakeSystemctl(profile, { output = 'active\n', delaySeconds = 0 } = {}) {
  fakeServiceManager(profile, {
    systemctl: `echo "$*" >> "$dir/calls"\n[ "$1" = is-active ] || exit 0\n` +
      `sleep ${delaySeconds}\ncat "$dir/is-active.out"\nexit 0\n`,
  }, { 'is-active.out': output });
}

// Runs `body` in the page; each answer also says its type and member names.
const inPage = (profile, body) => inAppPage(profile, body, { shapes: true });

test('each command answers through the call function with the exact values', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  withFakeSystemctl(profile);
  const reports = await inPage(profile, `
    probe.report('shape', { type: typeof window.__QUENRA__.invoke, frozen: Object.isFrozen(window.__QUENRA__) });
    probe.report('info_empty', await call('get_system_info', {}));
    probe.report('info_none', await call('get_system_info'));
    probe.report('info_extra', await call('get_system_info', { os: 'macos', n: 5 }));
    probe.report('wrong_case', await call('Get_System_Info', {}));
    probe.report('trailing_blank', await call('get_system_info ', {}));
    probe.report('notify', await call('send_native_notification', { title: 'a', body: 'b' }));
    probe.report('notify_empty', await call('send_native_notification', { title: '', body: '' }));
    probe.report('notify_no_title', await call('send_native_notification', { body: 'b' }));
    probe.report('notify_title_5', await call('send_native_notification', { title: 5, body: 'b' }));
    probe.report('notify_body_null', await call('send_native_notification', { title: 'a', body: null }));
    probe.report('notify_title_float', await call('send_native_notification', { title: 1.5 }));
    probe.report('notify_bytes', await call('send_native_notification', new Uint8Array([1, 2, 3])));
    probe.report('ping_up', await call('ping_gateway', { endpoint: ' HTTP://127.0.0.1:${'${PORT}'}/ ' }));
    probe.report('ping_closed', await call('ping_gateway', { endpoint: 'http://127.0.0.1:${'${CLOSED}'}' }));
    probe.report('ping_bare', await call('ping_gateway', { endpoint: '127.0.0.1:8185' }));
    probe.report('ping_scheme', await call('ping_gateway', { endpoint: 'localhost:8185' }));
    probe.report('ping_user', await call('ping_gateway', { endpoint: 'http://me@127.0.0.1:8185' }));
    probe.report('ping_missing', await call('ping_gateway', {}));
    probe.report('component', await call('manage_component', { name: 'holm', action: 'status' }));
    probe.report('component_case', await call('manage_component', { name: 'Holm', action: 'restart' }));
    probe.report('component_action', await call('manage_component', { name: 'holm', action: 'restart' }));
    probe.report('component_no_action', await call('manage_component', { name: 'holm' }));
  `.replaceAll('${PORT}', listeningPort).replaceAll('${CLOSED}', closedPort));

  assert.deepEqual(reports.shape, { type: 'function', frozen: true });
  const info = reports.info_empty;
  assert.equal(info.ok, true);
  assert.deepEqual(info.keys, ['os', 'arch', 'client_version', 'cores', 'native_engine']);
  assert.equal(info.value.os, 'linux');
  assert.equal(info.value.arch, ARCH_WORDS[process.arch] ?? `<add ${process.arch} to ARCH_WORDS>`);
  assert.equal(info.value.client_version, '1.1.0');
  // The window runs with this process's processor affinity.
  assert.equal(info.value.cores, availableParallelism());
  assert.equal(info.value.native_engine.length, 19);
  assert.deepEqual(reports.info_none, info);
  assert.deepEqual(reports.info_extra, info);

  const rejected = (value) => ({ ok: false, type: 'string', value });
  assert.deepEqual(reports.wrong_case, rejected('Command Get_System_Info not found'));
  assert.deepEqual(reports.trailing_blank, rejected('Command get_system_info  not found'));
  assert.deepEqual(reports.notify, rejected(NOTIFICATION_REFUSED));
  assert.deepEqual(reports.notify_empty, rejected(NOTIFICATION_REFUSED));
  const title = 'invalid args `title` for command `send_native_notification`: ';
  assert.deepEqual(reports.notify_no_title, rejected(`${title}command send_native_notification missing required key title`));
  assert.deepEqual(reports.notify_title_5, rejected(`${title}invalid type: integer \`5\`, expected a string`));
  assert.deepEqual(reports.notify_body_null, rejected(
    'invalid args `body` for command `send_native_notification`: invalid type: null, expected a string'));
  assert.deepEqual(reports.notify_title_float, rejected(`${title}invalid type: floating point \`1.5\`, expected a string`));
  assert.deepEqual(reports.notify_bytes, rejected(
    `${title}command send_native_notification expected a value for key title but the IPC call used a bytes payload`));

  assert.equal(reports.ping_up.ok, true);
  assert.deepEqual(reports.ping_up.keys, ['endpoint', 'latency_ms', 'reachable']);
  assert.equal(reports.ping_up.value.endpoint, ` HTTP://127.0.0.1:${listeningPort}/ `);
  assert.equal(reports.ping_up.value.reachable, true);
  assert.ok(Number.isInteger(reports.ping_up.value.latency_ms));
  assert.equal(reports.ping_closed.value.reachable, false);
  assert.deepEqual(reports.ping_bare, rejected('Invalid gateway URL'));
  assert.deepEqual(reports.ping_scheme, rejected(CREDENTIALS));
  assert.deepEqual(reports.ping_user, rejected(CREDENTIALS));
  assert.deepEqual(reports.ping_missing, rejected(
    'invalid args `endpoint` for command `ping_gateway`: command ping_gateway missing required key endpoint'));

  assert.deepEqual(reports.component, {
    ok: true, type: 'object', keys: ['name', 'status', 'port', 'message'],
    value: { name: 'holm', status: 'active', port: 8185, message: 'Observed systemd unit quenra-gateway.service' },
  });
  assert.deepEqual(reports.component_case, rejected('Unknown component'));
  assert.deepEqual(reports.component_action, rejected('Invalid action'));
  assert.deepEqual(reports.component_no_action, rejected(
    'invalid args `action` for command `manage_component`: command manage_component missing required key action'));
});

test('system information answers while a slow service call is still running', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  withFakeSystemctl(profile, { output: 'active\n', delaySeconds: 3 });
  const reports = await inPage(profile, `
    const order = [];
    const slow = call('manage_component', { name: 'pellam', action: 'status' }).then((r) => { order.push('manage_component'); return r; });
    const info = await call('get_system_info', {});
    order.push('get_system_info');
    probe.report('info_ok', info.ok);
    probe.report('slow', await slow);
    probe.report('order', order);
  `);
  assert.equal(reports.info_ok, true);
  assert.deepEqual(reports.order, ['get_system_info', 'manage_component']);
  assert.equal(reports.slow.value.status, 'active');
  assert.equal(reports.slow.value.port, 8181);
});

test('a result that looks like script arrives as a plain string and never runs', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const payload = `"); window.__ran = 'status'; ("<img src=x onerror="window.__ran='markup'">`;
  withFakeSystemctl(profile, { output: `${payload}\n` });
  const endpoint = `http://127.0.0.1:${closedPort}/');window.__ran='endpoint';('`;
  const reports = await inPage(profile, `
    window.__ran = null;
    probe.report('status', await call('manage_component', { name: 'brakka', action: 'status' }));
    probe.report('ping', await call('ping_gateway', { endpoint: ${JSON.stringify(endpoint)} }));
    probe.report('command', await call("x');window.__ran='command';('", {}));
    await new Promise((resolve) => setTimeout(resolve, 200));
    probe.report('ran', window.__ran);
  `);
  assert.equal(reports.status.value.status, payload);
  assert.equal(reports.ping.value.endpoint, endpoint);
  assert.equal(reports.command.value, `Command x');window.__ran='command';(' not found`);
  assert.equal(reports.ran, null);
});

test('only the app page itself may call: a frame of the page, or a message past the call function, is refused', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const reports = await inPage(profile, `
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>a frame of the page</p>';
    document.body.append(frame);
    while (frame.contentDocument?.readyState !== 'complete') await new Promise((resolve) => setTimeout(resolve, 20));
    // Straight to the message handler, as code in the frame (or the page) could post.
    const post = (target, message) => target.webkit.messageHandlers.quenra.postMessage(message).then(
      (value) => ({ ok: true, value }),
      (error) => ({ ok: false, value: typeof error?.message === 'string' ? error.message : String(error) }));
    probe.report('frame_origin', frame.contentWindow.origin);
    probe.report('frame_call_function', typeof frame.contentWindow.__QUENRA__);
    probe.report('frame_post', await post(frame.contentWindow, { command: 'get_system_info', args: {} }));
    probe.report('frame_post_proof', await post(frame.contentWindow, { command: 'get_system_info', args: {}, proof: '0'.repeat(64) }));
    probe.report('page_post', await post(window, { command: 'get_system_info', args: {} }));
    probe.report('page_call', await call('get_system_info', {}));
  `);
  assert.equal(reports.frame_origin, 'quenra://localhost', 'the frame shares the page\'s origin');
  assert.equal(reports.frame_call_function, 'undefined');
  assert.deepEqual(reports.frame_post, { ok: false, value: NOT_APP_PAGE });
  assert.deepEqual(reports.frame_post_proof, { ok: false, value: NOT_APP_PAGE });
  assert.deepEqual(reports.page_post, { ok: false, value: NOT_APP_PAGE });
  assert.equal(reports.page_call.ok, true);
  assert.deepEqual(reports.page_call.keys, ['os', 'arch', 'client_version', 'cores', 'native_engine']);
});
