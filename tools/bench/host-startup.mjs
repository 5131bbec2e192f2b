#!/usr/bin/env node
// Spawn-to-page-loaded time of the host's window (the probe build with an empty script) against a
// bare WebKitGTK window loading the same index.html from a file, alternating, in the same run.
// Needs a display. Usage: host-startup.mjs <probe exe> <bare exe> <index.html> [runs]
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [probeExe, bareExe, indexHtml, runsText = '5'] = process.argv.slice(2);
const runs = Number(runsText);
const dir = mkdtempSync(join(tmpdir(), 'quenra-bench-'));
const env = { ...process.env, HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'),
  XDG_CONFIG_HOME: join(dir, 'config'), DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(dir, 'no-bus'), NO_AT_BRIDGE: '1',
  MESA_SHADER_CACHE_DISABLE: 'true' };
for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[key], { recursive: true });
const quitScript = join(dir, 'quit.js');
writeFileSync(quitScript, "window.addEventListener('load', () => setTimeout(() => window.webkit.messageHandlers.quenraProbe.postMessage('quit'), 0));");

function timeToLoaded(exe, args) {
  return new Promise((resolve, reject) => {
    const start = process.hrtime.bigint();
    const child = spawn(exe, args, { env, stdio: ['ignore', 'pipe', 'ignore'] });
    let loadedAt = null;
    let buffered = '';
    child.stdout.setEncoding('utf8').on('data', (text) => {
      buffered += text;
      if (loadedAt === null && buffered.split('\n').includes('load-finished')) loadedAt = process.hrtime.bigint();
    });
    child.on('exit', () => (loadedAt === null ? reject(new Error(`${exe} ended before loading`))
      : resolve(Number(loadedAt - start) / 1e6)));
  });
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const host = [];
const bare = [];
for (let i = 0; i < runs; i++) {
  host.push(await timeToLoaded(probeExe, [quitScript]));
  bare.push(await timeToLoaded(bareExe, [indexHtml]));
}
const show = (values) => `median ${median(values).toFixed(0)} ms, min ${Math.min(...values).toFixed(0)} ms, max ${Math.max(...values).toFixed(0)} ms`;
console.log(`spawn to page loaded, ${runs} runs each (alternating):`);
console.log(`  host window (quenra://localhost/index.html): ${show(host)}`);
console.log(`  bare WebKitGTK window (file index.html):      ${show(bare)}`);
try {
  rmSync(dir, { recursive: true, force: true, maxRetries: 5 });
} catch {
  // a helper process of a web view may still be finishing; the directory is temporary
}
