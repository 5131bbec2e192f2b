// Drives the real host window under the current X display (tests run under xvfb-run).
//
// - tempProfile(): a fresh per-test user (HOME and XDG directories) with a stand-in web browser
//   and a stand-in file manager that record the addresses the host asks them to open.
// - runProbe(script, { profile, onReport, timeoutSeconds }): runs the window with `script` added to
//   the app page (closed after 60 s unless `timeoutSeconds` says otherwise);
//   the script reports through `probe.report(name, value)` and ends with `probe.quit()` (or the
//   test closes the window). `onReport(name, value, child)` sees each report as it comes. Answers
//   the exit status, the reports by name and the raw stdout lines.
// - inAppPage(profile, body, { shapes }): runs `body`, an async function body, in the app page and
//   quits; `body` calls `call(command, args)`, which answers { ok, value } (with `shapes`, also the
//   value's `type` and its member names as `keys`) or { ok: false, type, value } for a refusal.
//   Asserts the window ended well and the body threw nothing; answers the reports.
// - startHost(): the shipped executable; findWindow(), windowGeometry(), minimumSize(),
//   closeWindow(), waitForExit() and screenColourCount() look at it from outside.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, chmodSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const HOST_EXE = process.env.QUENRA_HOST_EXE;
export const PROBE_EXE = process.env.QUENRA_PROBE_EXE;
export const CLOSE_EXE = process.env.QUENRA_CLOSE_EXE;
export const WINDOW_TITLE = 'Quenra 统一图形客户端';

// Put before every probe script: the reporting helpers.
const PROBE_PRELUDE = `
const probe = {
  report(name, value) {
    window.webkit.messageHandlers.quenraProbe.postMessage(JSON.stringify({ name, value }));
  },
  quit() { window.webkit.messageHandlers.quenraProbe.postMessage('quit'); },
};
`;

export function tempProfile() {
  const dir = mkdtempSync(join(tmpdir(), 'quenra-e2e-'));
  const dirs = { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'), XDG_RUNTIME_DIR: join(dir, 'runtime') };
  for (const path of Object.values(dirs)) mkdirSync(path, { recursive: true, mode: 0o700 });

  // A stand-in browser registered as the handler of web links.
  const opened = join(dir, 'opened-in-browser.txt');
  const browser = join(dir, 'fake-browser.sh');
  writeFileSync(browser, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(browser, 0o755);
  mkdirSync(join(dirs.XDG_DATA_HOME, 'applications'), { recursive: true });
  writeFileSync(join(dirs.XDG_DATA_HOME, 'applications', 'quenra-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test browser\nExec=${browser} %u\n` +
    'MimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n');
  // A stand-in file manager registered as the handler of folders.
  const openedFolders = join(dir, 'opened-folders.txt');
  const files = join(dir, 'fake-files.sh');
  writeFileSync(files, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${openedFolders}'\n`);
  chmodSync(files, 0o755);
  writeFileSync(join(dirs.XDG_DATA_HOME, 'applications', 'quenra-e2e-files.desktop'),
    `[Desktop Entry]\nType=Application\nName=Test files\nExec=${files} %u\n` +
    'MimeType=inode/directory;\nNoDisplay=true\n');
  writeFileSync(join(dirs.XDG_CONFIG_HOME, 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=quenra-e2e-browser.desktop\n' +
    'x-scheme-handler/https=quenra-e2e-browser.desktop\ninode/directory=quenra-e2e-files.desktop\n');

  return {
    dir,
    env: {
      ...process.env,
      ...dirs,
      // No session bus: keep GLib from starting one that would outlive the test.
      DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(dir, 'no-bus'),
      NO_AT_BRIDGE: '1',
      // The page's first language follows the engine's, which follows the locale: fixed here so the
      // window starts the same whatever the caller's environment holds.
      LANG: 'C.UTF-8',
      LANGUAGE: '',
      LC_ALL: '',
      LC_MESSAGES: '',
      MESA_SHADER_CACHE_DISABLE: 'true',
    },
    openedInBrowser: () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []),
    openedFolders: () => (existsSync(openedFolders) ? readFileSync(openedFolders, 'utf8').split('\n').filter(Boolean) : []),
    remove: () => {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // A helper process of the web view may outlive the window for a moment; leave the rest.
      }
    },
  };
}

function collect(child) {
  const out = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8').on('data', (text) => { out.stdout += text; });
  child.stderr.setEncoding('utf8').on('data', (text) => { out.stderr += text; });
  return out;
}

export function waitForExit(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode);
  return new Promise((resolve) => child.once('exit', (code) => resolve(code)));
}

function parseReport(line) {
  try {
    const report = JSON.parse(line);
    return report && report.name !== undefined ? report : null;
  } catch {
    return null;
  }
}

export async function runProbe(script, { profile, atStart = false, timeoutSeconds, onReport } = {}) {
  const file = join(profile.dir, `probe-${Date.now()}-${Math.random().toString(36).slice(2)}.js`);
  writeFileSync(file, PROBE_PRELUDE + script);
  const args = [file];
  if (atStart) args.push('--inject-at-start');
  if (timeoutSeconds) args.push('--timeout-seconds', String(timeoutSeconds));
  const child = spawn(PROBE_EXE, args, { env: profile.env });
  const out = collect(child);
  const reports = {};
  let pending = '';
  child.stdout.on('data', (text) => {
    pending += text;
    const complete = pending.split('\n');
    pending = complete.pop();
    for (const line of complete) {
      const report = parseReport(line);
      if (!report) continue;
      reports[report.name] = report.value;
      onReport?.(report.name, report.value, child);
    }
  });
  const code = await waitForExit(child);
  const lines = out.stdout.split('\n').filter(Boolean);
  return { code, lines, reports, stderr: out.stderr };
}

export async function inAppPage(profile, body, { shapes = false } = {}) {
  const answer = shapes
    ? '({ ok: true, type: typeof value, keys: value && typeof value === \'object\' ? Object.keys(value) : null, value })'
    : '({ ok: true, value })';
  const { code, reports, stderr } = await runProbe(`
    (async () => {
      const call = (command, args) => window.__QUENRA__.invoke(command, args).then(
        (value) => ${answer},
        (error) => ({ ok: false, type: typeof error, value: error }));
      try {
        ${body}
      } catch (error) {
        probe.report('script_error', String(error && error.stack || error));
      }
      probe.quit();
    })();
  `, { profile });
  assert.equal(code, 0, stderr);
  assert.equal(reports.script_error, undefined);
  return reports;
}

export function startHost({ profile, args = [] }) {
  const child = spawn(HOST_EXE, args, { env: profile.env });
  child.output = collect(child);
  return child;
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls until `check` answers something truthy; gives up after `timeoutMs`.
export async function poll(check, { timeoutMs = 30000, everyMs = 100, what = 'condition' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(everyMs);
  }
}

function x(command, args) {
  try {
    return execFileSync(command, args, { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return '';
  }
}

// The X window of the process's top-level window with the application's title.
export function findWindow(pid) {
  return poll(() => {
    for (const id of x('xdotool', ['search', '--pid', String(pid)]).split('\n').filter(Boolean)) {
      if (x('xdotool', ['getwindowname', id]).trim() === WINDOW_TITLE) return id;
    }
    return null;
  }, { what: 'the application window' });
}

export function windowGeometry(id) {
  const info = x('xwininfo', ['-id', id]);
  return { width: Number(/Width: (\d+)/.exec(info)?.[1]), height: Number(/Height: (\d+)/.exec(info)?.[1]),
    mapped: /Map State: IsViewable/.test(info) };
}

// The minimum size the window asks the window manager to keep (WM_NORMAL_HINTS).
export function minimumSize(id) {
  const match = /minimum size: (\d+) by (\d+)/.exec(x('xprop', ['-id', id, 'WM_NORMAL_HINTS']));
  return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
}

export function iconSize(id) {
  const match = /Icon \((\d+) x (\d+)\)/.exec(x('xprop', ['-id', id, '_NET_WM_ICON']));
  return match ? { width: Number(match[1]), height: Number(match[2]) } : null;
}

// A real pointer click (a user gesture, unlike a scripted click) at a point of the window.
export function clickWindow(id, x0, y0) {
  execFileSync('xdotool', ['mousemove', '--window', id, String(x0), String(y0), 'click', '1']);
}

// Real key presses (xdotool key names such as "ctrl+plus"), in order. Without a window manager
// the keyboard follows the pointer, so the pointer goes over the window first; events sent to a
// window directly would be ignored by the web view.
export function pressKeys(id, keys) {
  execFileSync('xdotool', ['mousemove', '--window', id, '600', '400'], { stdio: 'ignore' });
  execFileSync('xdotool', ['key', ...keys], { stdio: 'ignore' });
}

// Asks the window to close as a window manager's close button would.
export function closeWindow(id) {
  execFileSync(CLOSE_EXE, [id]);
}

// Distinct colours in a screenshot of the whole screen: 1 or 2 for a blank or cleared window.
export function screenColourCount() {
  return Number(execFileSync('sh', ['-c', 'import -window root png:- | convert png:- -format %k info:'],
    { encoding: 'utf8' }).trim());
}
