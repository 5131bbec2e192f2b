#!/usr/bin/env node
// Round trip of get_system_info from the page through the command bridge, 1000 sequential calls
// in the real window (the probe build). The page's clock ticks in whole milliseconds, so besides
// single calls it also times batches of 20 and reports the per-call time of each batch.
// Needs a display. Usage: bridge-round-trip.mjs <probe exe>
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const [probeExe] = process.argv.slice(2);
const dir = mkdtempSync(join(tmpdir(), 'quenra-bench-'));
const env = { ...process.env, HOME: join(dir, 'home'), XDG_DATA_HOME: join(dir, 'data'), XDG_CACHE_HOME: join(dir, 'cache'),
  XDG_CONFIG_HOME: join(dir, 'config'), DBUS_SESSION_BUS_ADDRESS: 'unix:path=' + join(dir, 'no-bus'), NO_AT_BRIDGE: '1' };
for (const key of ['HOME', 'XDG_DATA_HOME', 'XDG_CACHE_HOME', 'XDG_CONFIG_HOME']) mkdirSync(env[key], { recursive: true });

const script = join(dir, 'round-trip.js');
writeFileSync(script, `
window.addEventListener('load', async () => {
  const post = (value) => window.webkit.messageHandlers.quenraProbe.postMessage(value);
  const invoke = () => window.__QUENRA__.invoke('get_system_info', {});
  for (let i = 0; i < 50; i += 1) await invoke(); // warm-up
  const single = [];
  for (let i = 0; i < 1000; i += 1) {
    const start = performance.now();
    await invoke();
    single.push(performance.now() - start);
  }
  const batched = [];
  for (let b = 0; b < 50; b += 1) {
    const start = performance.now();
    for (let i = 0; i < 20; i += 1) await invoke();
    batched.push((performance.now() - start) / 20);
  }
  post(JSON.stringify({ single, batched }));
  post('quit');
});
`);

const child = spawn(probeExe, [script], { env, stdio: ['ignore', 'pipe', 'ignore'] });
let output = '';
child.stdout.setEncoding('utf8').on('data', (text) => { output += text; });
await new Promise((resolve) => child.on('exit', resolve));
rmSync(dir, { recursive: true, force: true });

const line = output.split('\n').find((l) => l.startsWith('{"single"'));
if (!line) {
  console.error('the page reported no figures');
  process.exit(1);
}
const { single, batched } = JSON.parse(line);
const pick = (values, q) => [...values].sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * q))];
const mean = single.reduce((a, b) => a + b, 0) / single.length;
console.log(`get_system_info round trip, ${single.length} single calls: p50 ${pick(single, 0.5).toFixed(3)} ms, ` +
  `p99 ${pick(single, 0.99).toFixed(3)} ms, mean ${mean.toFixed(3)} ms`);
console.log(`per call in batches of 20 (${batched.length} batches): p50 ${pick(batched, 0.5).toFixed(3)} ms, ` +
  `p99 ${pick(batched, 0.99).toFixed(3)} ms`);
