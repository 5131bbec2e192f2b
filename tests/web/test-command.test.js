// The test command's bundle check must be able to fail: it runs before the build step that would
// write the bundle again. A copy of the page sources and the scripts runs scripts/test.sh with the
// machine-level steps stubbed out (installing, the native build tools, the later test steps).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, readFileSync, rmSync, writeFileSync, appendFileSync, chmodSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');
const COPIED = ['CMakeLists.txt', 'dist', 'web', 'tools/bundle.mjs', 'scripts'];
// Steps after the bundle check end the run at once: the check is what is under test.
const STUBS = {
  'scripts/install-deps.sh': 'exit 0',
  'scripts/check-format.sh': 'echo "stub: later steps reached" >&2; exit 3',
  'scripts/check-standalone.sh': 'exit 3',
};
const NO_OP_TOOLS = ['cmake', 'ctest'];

function sourceCopy(t) {
  const dir = mkdtempSync(join(tmpdir(), 'quenra-test-command-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const path of COPIED) cpSync(join(ROOT, path), join(dir, path), { recursive: true });
  for (const [path, body] of Object.entries(STUBS)) writeFileSync(join(dir, path), `#!/usr/bin/env bash\n${body}\n`);
  const bin = join(dir, '.bin');
  mkdirSync(bin);
  for (const name of NO_OP_TOOLS) {
    writeFileSync(join(bin, name), '#!/bin/sh\nexit 0\n');
    chmodSync(join(bin, name), 0o755);
  }
  return { dir, env: { ...process.env, PATH: `${bin}:${process.env.PATH}` } };
}

function run(dir, env, command, args) {
  return spawnSync(command, args, { cwd: dir, env, encoding: 'utf8', timeout: 120_000 });
}

test('an edited section that was never bundled fails the test command before anything is built', async (t) => {
  const { dir, env } = sourceCopy(t);
  const clean = run(dir, env, 'node', ['tools/bundle.mjs', '--check']);
  assert.equal(clean.status, 0, `the committed sources are up to date:\n${clean.stderr}`);

  appendFileSync(join(dir, 'web/views/home.js'), '\nexport const EDITED_AFTER_BUNDLING = 1;\n');
  const bundle = readFileSync(join(dir, 'dist/app.js'), 'utf8');
  const outcome = run(dir, env, 'bash', ['scripts/test.sh']);
  assert.notEqual(outcome.status, 0);
  assert.match(outcome.stderr, /dist\/app\.js is stale: run "node tools\/bundle\.mjs" and commit the result/);
  assert.doesNotMatch(outcome.stderr, /later steps reached/);
  assert.equal(readFileSync(join(dir, 'dist/app.js'), 'utf8'), bundle, 'the check ran before the build rewrote the bundle');
});

test('a hand-edited generated file fails the check and names the file', async (t) => {
  const { dir, env } = sourceCopy(t);
  const cases = [
    ['dist/app.js', (text) => text.replace("'use strict';", "'use strict';\n// hand edit")],
    ['dist/i18n/en-US.json', (text) => text.replace('"Home"', '"Start"')],
    ['dist/sw.js', (text) => text.replace(/quenra-gui-cache-v[^']*/, 'quenra-gui-cache-v0.0.0')],
    ['dist/style.css', (text) => text.replace('}', '} /* hand edit */')],
    ['dist/modules/settings.js', (text) => `${text}// hand edit\n`],
  ];
  for (const [file, edit] of cases) {
    const path = join(dir, file);
    const original = readFileSync(path, 'utf8');
    const edited = edit(original);
    assert.notEqual(edited, original, `${file}: the edit changes something`);
    writeFileSync(path, edited);
    const outcome = run(dir, env, 'node', ['tools/bundle.mjs', '--check']);
    assert.equal(outcome.status, 1, file);
    assert.match(outcome.stderr, new RegExp(`^${file.replace(/[.]/g, '\\.')} is stale: run "node tools/bundle\\.mjs"`, 'm'), file);
    writeFileSync(path, original);
  }
});
