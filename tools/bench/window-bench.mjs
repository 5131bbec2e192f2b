#!/usr/bin/env node
// Start-up time and memory of the client's window beside a bare WebKitGTK window and Chromium's
// app mode showing the same page, measured from outside, interleaved round by round. Prints
// figures only. Needs a display and a session bus (scripts/bench.sh provides both).
//
//   window-bench.mjs --host EXE --bare EXE --dist DIR [--chromium EXE] [--runs N] [--settle-ms N]
//                    [--host-before EXE] [--dist-before DIR]
//
// --host-before adds an earlier build of the host to the same rounds, for before/after figures;
// --dist-before adds the bare window (acceleration off) and Chromium showing an earlier page.
// Start-up: from spawning the program to the page's first request on the local gateway port
// 127.0.0.1:8185, where this script listens (the page probes the local gateway right after its
// bundle and language pack load). The same marker for every engine; nothing in the product knows
// about it. Memory: the PSS of the whole process tree (the spawned program, its descendants and
// everything left in its session) after the settle time, and of the page's web process alone.
// Every variant has its own fresh profile (HOME and XDG folders); one warm-up round, not counted,
// fills the caches. The bare window and Chromium load `dist/` from a loopback server on
// 127.0.0.2, an address on which the page registers no offline-cache worker, as in the host.
import { spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync, openSync, closeSync, existsSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { extname, join, normalize } from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

const LOCAL_GATEWAY_PORT = 8185;
const PAGE_HOST = '127.0.0.2';
const MARKER_TIMEOUT_MS = 30000;
const EXIT_TIMEOUT_MS = 5000;
const MIB = 1024;

function option(name, fallback) {
  const index = process.argv.indexOf(name);
  return index > 0 ? process.argv[index + 1] : fallback;
}
const hostExe = option('--host');
const bareExe = option('--bare');
const distDir = option('--dist');
const chromiumExe = option('--chromium', '');
const hostBeforeExe = option('--host-before', '');
const distBeforeDir = option('--dist-before', '');
const runs = Number(option('--runs', '5'));
const settleMs = Number(option('--settle-ms', '3000'));
if (!hostExe || !bareExe || !distDir) {
  console.error('usage: window-bench.mjs --host EXE --bare EXE --dist DIR [--chromium EXE] [--runs N] [--settle-ms N]'
    + ' [--host-before EXE] [--dist-before DIR]');
  process.exit(2);
}

// ---- the two loopback servers ----

// The local gateway's port: notes the first request after each spawn and answers the page's
// status probe and catalog request with an idle node, so the page settles quietly.
function startMarker() {
  let waiting = null;
  const server = createServer((request, response) => {
    if (waiting) {
      waiting.resolve(process.hrtime.bigint());
      waiting = null;
    }
    const headers = { 'Access-Control-Allow-Origin': '*', 'Access-Control-Allow-Headers': '*',
      'Content-Type': 'application/json' };
    const path = request.url.split('?')[0];
    if (request.method === 'OPTIONS') response.writeHead(204, headers).end();
    else if (path === '/api/gateway/status') response.writeHead(200, headers).end('{"status":"ok"}');
    else if (path === '/api/gateway/tools') response.writeHead(200, headers).end('{"tools":[]}');
    else response.writeHead(404, headers).end('{"error":"not here"}');
  });
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(LOCAL_GATEWAY_PORT, '127.0.0.1', () => resolve({
      server,
      arm: () => new Promise((done) => { waiting = { resolve: done }; }),
      disarm: () => { waiting = null; },
    }));
  });
}

const CONTENT_TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.json': 'application/json; charset=utf-8', '.png': 'image/png',
  '.svg': 'image/svg+xml', '.sh': 'text/x-shellscript', '.bat': 'text/plain' };

function startPageServer(distDir) {
  const server = createServer((request, response) => {
    let path = decodeURIComponent(request.url.split('?')[0]);
    if (path === '/') path = '/index.html';
    const file = normalize(join(distDir, path));
    if (!file.startsWith(normalize(distDir)) || !existsSync(file)) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': CONTENT_TYPES[extname(file)] || 'application/octet-stream' });
    response.end(readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, PAGE_HOST, () => resolve(server)));
}

// ---- processes ----

function processTable() {
  const table = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      table.set(Number(name), { ppid: Number(fields[1]), session: Number(fields[3]) });
    } catch {
      // gone meanwhile
    }
  }
  return table;
}

// The spawned program (a session leader), its descendants and whatever else runs in its session.
function treeOf(leader) {
  const table = processTable();
  const members = new Set([...table].filter(([, info]) => info.session === leader).map(([pid]) => pid));
  if (table.has(leader)) members.add(leader);
  for (let grew = true; grew;) {
    grew = false;
    for (const [pid, info] of table) {
      if (!members.has(pid) && members.has(info.ppid)) {
        members.add(pid);
        grew = true;
      }
    }
  }
  return [...members];
}

// PSS, and the private part (USS): PSS shares a library's pages among every process on the
// machine that maps them, so other programs running the same engine lower it; USS does not move.
function memoryKiB(pid) {
  try {
    const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(rollup)?.[1] ?? 0);
    return { pss: field('Pss'), uss: field('Private_Clean') + field('Private_Dirty') };
  } catch {
    return { pss: 0, uss: 0 };
  }
}

function isWebProcess(pid) {
  try {
    if (readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces')) return true;
    // Chromium rewrites its command line, so the arguments are not always apart.
    return readFileSync(`/proc/${pid}/cmdline`, 'utf8').includes('--type=renderer');
  } catch {
    return false;
  }
}

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^\S+ \(.*\) Z/.test(readFileSync(`/proc/${pid}/stat`, 'utf8'));

async function endTree(leader, child) {
  const signal = (pids, name) => {
    for (const pid of pids) {
      try {
        process.kill(pid, name);
      } catch {
        // already gone
      }
    }
  };
  let members = treeOf(leader);
  signal(members, 'SIGTERM');
  const deadline = Date.now() + EXIT_TIMEOUT_MS;
  while (Date.now() < deadline) {
    members = members.filter((pid) => {
      try {
        return alive(pid);
      } catch {
        return false;
      }
    });
    if (members.length === 0 && child.exitCode !== null) return;
    await sleep(50);
  }
  signal(treeOf(leader), 'SIGKILL');
  await sleep(200);
}

// ---- variants ----

function freshProfile(root, name) {
  const dir = join(root, name);
  const dirs = { HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_CACHE_HOME: join(dir, 'cache'), XDG_RUNTIME_DIR: join(dir, 'runtime') };
  for (const path of Object.values(dirs)) mkdirSync(path, { recursive: true, mode: 0o700 });
  const env = { ...process.env, ...dirs };
  delete env.QUENRA_HARDWARE_ACCELERATION;
  return { dir, env };
}

// The host's own start-up stages (QUENRA_TRACE_STARTUP=1), as milliseconds after the spawn.
function traceOf(logFile, spawnedAt) {
  const stages = {};
  for (const line of readFileSync(logFile, 'utf8').split('\n')) {
    const match = /^quenra-startup (\d+(?:\.\d+)?) (.+)$/.exec(line);
    if (match && !(match[2] in stages)) stages[match[2]] = Number(match[1]) - spawnedAt;
  }
  return stages;
}

async function measure(variant, marker) {
  const logFile = join(variant.profile.dir, 'stderr.log');
  const log = openSync(logFile, 'w');
  const arrived = marker.arm();
  const start = process.hrtime.bigint();
  const child = spawn(variant.command[0], variant.command.slice(1), {
    env: { ...variant.profile.env, ...variant.env }, stdio: ['ignore', 'ignore', log], detached: true,
  });
  closeSync(log);
  const exited = new Promise((resolve) => child.once('exit', () => resolve(null)));
  const at = await Promise.race([arrived, exited, sleep(MARKER_TIMEOUT_MS, null)]);
  marker.disarm();
  let result = null;
  if (at !== null) {
    await sleep(settleMs);
    const tree = treeOf(child.pid);
    const memory = tree.map((pid) => ({ pid, ...memoryKiB(pid), web: isWebProcess(pid) }));
    result = {
      startMs: Number(at - start) / 1e6,
      totalKiB: memory.reduce((sum, p) => sum + p.pss, 0),
      webKiB: memory.filter((p) => p.web).reduce((sum, p) => sum + p.pss, 0),
      ussKiB: memory.reduce((sum, p) => sum + p.uss, 0),
      processes: tree.length,
      // The monotonic clock of process.hrtime is the one the host's trace uses.
      stages: traceOf(logFile, Number(start) / 1e6),
    };
  }
  await endTree(child.pid, child);
  return result;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function main() {
  let marker;
  try {
    marker = await startMarker();
  } catch (error) {
    console.log(`skipped: cannot listen on 127.0.0.1:${LOCAL_GATEWAY_PORT} (${error.code || error.message})`);
    return;
  }
  const pageServer = await startPageServer(distDir);
  const pageUrl = `http://${PAGE_HOST}:${pageServer.address().port}/index.html`;
  const pageServerBefore = distBeforeDir ? await startPageServer(distBeforeDir) : null;
  const pageUrlBefore = pageServerBefore && `http://${PAGE_HOST}:${pageServerBefore.address().port}/index.html`;
  const root = mkdtempSync(join(tmpdir(), 'quenra-window-bench-'));

  const variants = [
    { key: 'host', label: 'host window, acceleration auto (shipped)', command: [hostExe],
      env: { QUENRA_TRACE_STARTUP: '1' } },
    { key: 'host_default', label: 'host window, engine default (QUENRA_HARDWARE_ACCELERATION=always)',
      command: [hostExe], env: { QUENRA_HARDWARE_ACCELERATION: 'always' } },
    { key: 'bare', label: 'bare WebKitGTK window, engine default', command: [bareExe, pageUrl], env: {} },
    { key: 'bare_never', label: 'bare WebKitGTK window, acceleration never',
      command: [bareExe, pageUrl, '--acceleration', 'never'], env: {} },
  ];
  if (hostBeforeExe) {
    variants.unshift({ key: 'host_before', label: 'host window, earlier build', command: [hostBeforeExe], env: {} });
  }
  if (pageUrlBefore) {
    variants.push({ key: 'bare_never_before', label: 'bare WebKitGTK window, acceleration never, earlier page',
      command: [bareExe, pageUrlBefore, '--acceleration', 'never'], env: {} });
  }
  if (chromiumExe) {
    const chromium = (key, label, url) => ({ key, label, env: {}, command: [chromiumExe, `--app=${url}`,
      `--user-data-dir=${join(root, `${key}-user-data`)}`, '--window-size=1240,820', '--no-first-run',
      '--no-default-browser-check', '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--password-store=basic',
      // Chromium refuses to run as root with its sandbox.
      ...(process.getuid() === 0 ? ['--no-sandbox'] : [])] });
    variants.push(chromium('chromium', 'Chromium --app', pageUrl));
    if (pageUrlBefore) variants.push(chromium('chromium_before', 'Chromium --app, earlier page', pageUrlBefore));
  } else {
    console.log('Chromium: skipped (no chromium executable found)');
  }
  for (const variant of variants) {
    variant.profile = freshProfile(root, variant.key);
    variant.results = [];
    variant.failures = 0;
  }

  const loadBefore = loadavg();
  console.log(`window start-up and memory: ${runs} rounds interleaved after 1 warm-up round, settle ${settleMs} ms`);
  for (let round = 0; round <= runs; round++) {
    process.stderr.write(round === 0 ? 'warm-up round\n' : `round ${round} of ${runs}\n`);
    for (const variant of variants) {
      const result = await measure(variant, marker);
      if (round === 0) continue;
      if (result) variant.results.push(result);
      else variant.failures += 1;
    }
  }
  const loadAfter = loadavg();

  const stat = (variant, field) => median(variant.results.map((r) => r[field]));
  const range = (variant, field, scale = 1) => {
    const values = variant.results.map((r) => r[field] / scale);
    return `${Math.min(...values).toFixed(0)}–${Math.max(...values).toFixed(0)}`;
  };
  const width = Math.max(...variants.map((v) => v.label.length));
  console.log(`${''.padEnd(width)}  spawn → first request   PSS of the tree (range), web process   USS of the tree   processes`);
  for (const variant of variants) {
    if (variant.results.length === 0) {
      console.log(`${variant.label.padEnd(width)}  no run reached the page (see ${variant.profile.dir}/stderr.log)`);
      continue;
    }
    const failed = variant.failures ? `, ${variant.failures} runs never reached the page` : '';
    const mib = (field) => `${(stat(variant, field) / MIB).toFixed(0)} MiB`;
    console.log(`${variant.label.padEnd(width)}  ${`${stat(variant, 'startMs').toFixed(0)} ms (${range(variant, 'startMs')})`.padEnd(22)}`
      + `  ${`${mib('totalKiB')} (${range(variant, 'totalKiB', MIB)}), web ${mib('webKiB')}`.padEnd(35)}`
      + `  ${mib('ussKiB').padEnd(15)}   ${stat(variant, 'processes')}${failed}`);
  }

  const byKey = Object.fromEntries(variants.filter((v) => v.results.length).map((v) => [v.key, v]));
  const ratio = (a, b, field) => (byKey[a] && byKey[b] ? (stat(byKey[a], field) / stat(byKey[b], field)).toFixed(2) : 'n/a');
  console.log('ratios of the medians                   start-up   PSS    USS');
  const shown = (key) => key in byKey;
  for (const [a, b, text] of [
    ['host', 'host_before', 'host / earlier build'],
    ['host_before', 'bare', 'earlier build / bare window'],
    ['host_before', 'chromium', 'earlier build / Chromium'],
    ['host', 'bare', 'host / bare window'],
    ['host', 'chromium', 'host / Chromium app mode'],
    ['host_default', 'bare', 'host (engine default) / bare window'],
    ['host_default', 'chromium', 'host (engine default) / Chromium'],
    ['bare', 'chromium', 'bare window / Chromium'],
    ['bare_never', 'bare_never_before', 'bare window (no accel.) / earlier page'],
    ['chromium', 'chromium_before', 'Chromium / earlier page'],
  ]) {
    if (!shown(a) || !shown(b)) continue;
    console.log(`  ${text.padEnd(38)}  ${ratio(a, b, 'startMs').padStart(5)}    ${ratio(a, b, 'totalKiB')}   ${ratio(a, b, 'ussKiB')}`);
  }
  if (byKey.host) {
    const runsOf = byKey.host.results;
    const names = [...new Set(runsOf.flatMap((r) => Object.keys(r.stages)))];
    const timeline = names.map((name) => ({ name, at: runsOf.map((r) => r.stages[name]).filter((v) => v !== undefined) }))
      .filter((stage) => stage.at.length * 2 >= runsOf.length)
      .map((stage) => ({ name: stage.name, at: median(stage.at) }));
    timeline.push({ name: 'first local-gateway request (the marker)', at: stat(byKey.host, 'startMs') });
    timeline.sort((a, b) => a.at - b.at);
    if (timeline.length > 1) {
      console.log('host start-up timeline (medians, ms after the spawn; QUENRA_TRACE_STARTUP=1):');
      let previous = 0;
      for (const stage of timeline) {
        console.log(`  ${stage.at.toFixed(0).padStart(6)}  (+${(stage.at - previous).toFixed(0).padStart(4)})  ${stage.name}`);
        previous = stage.at;
      }
    }
  }
  console.log(`load average (1 min) ${loadBefore[0].toFixed(2)} before, ${loadAfter[0].toFixed(2)} after`);

  marker.server.close();
  pageServer.close();
  pageServerBefore?.close();
  try {
    rmSync(root, { recursive: true, force: true, maxRetries: 5 });
  } catch {
    // a helper process may still be finishing; the folder is temporary
  }
}

await main();
