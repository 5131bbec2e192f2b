// The check the test command runs on ARCHITECTURE.md: it names what the map leaves out.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, mkdtempSync, mkdirSync, rmSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { missingFromMap, sectionsOutOfOrder } from '../../tools/check-architecture.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..', '..');

test('what the map leaves out is named, in order', () => {
  const folders = ['src/app/', 'src/net/'];
  const sections = ['web/dom.js', 'web/views/home.js'];
  const cases = [
    ['every name written', '`src/app/` and src/net/ hold; web/dom.js, web/views/home.js draw', []],
    ['a folder left out', 'src/app/ web/dom.js web/views/home.js', ['src/net/']],
    ['a folder without its slash', 'src/app src/net/ web/dom.js web/views/home.js', ['src/app/']],
    ['a section by its file name only', 'src/app/ src/net/ web/dom.js home.js', ['web/views/home.js']],
    ['an empty map', '', [...folders, ...sections]],
  ];
  for (const [name, map, missing] of cases) assert.deepEqual(missingFromMap(map, folders, sections), missing, name);
});

test('a section the table lists out of the bundle order is named', () => {
  const sections = ['web/dom.js', 'web/core.js', 'web/views/home.js'];
  const map = (rows) => `# Map\nweb/views/home.js in prose first\n### Sections in bundle order\n${rows}\n### Next\n\`web/dom.js\``;
  const cases = [
    ['in order, prose apart', map('| `web/dom.js` |\n| `web/core.js` |\n| `web/views/home.js` |'), []],
    ['two swapped', map('| `web/core.js` |\n| `web/dom.js` |\n| `web/views/home.js` |'), ['web/core.js']],
    ['one only below the table', map('| `web/core.js` |\n| `web/views/home.js` |'), ['web/dom.js']],
    ['no table', '`web/dom.js` `web/core.js` `web/views/home.js`', sections],
  ];
  for (const [name, text, misplaced] of cases) assert.deepEqual(sectionsOutOfOrder(text, sections), misplaced, name);
});

test('the check fails on a repository whose map leaves out a new folder and passes once it is named', (t) => {
  const dir = mkdtempSync(join(tmpdir(), 'quenra-map-'));
  t.after(() => rmSync(dir, { recursive: true, force: true }));
  for (const name of ['ARCHITECTURE.md', 'CMakeLists.txt', 'tools/check-architecture.mjs', 'tools/bundle.mjs', 'web']) {
    cpSync(join(ROOT, name), join(dir, name), { recursive: true });
  }
  for (const folder of readFileSync(join(ROOT, 'ARCHITECTURE.md'), 'utf8').match(/src\/[a-z]+\//g)) {
    mkdirSync(join(dir, folder), { recursive: true });
  }
  mkdirSync(join(dir, 'src/plugins'));
  const run = () => spawnSync(process.execPath, ['tools/check-architecture.mjs'], { cwd: dir, encoding: 'utf8' });
  const failed = run();
  assert.equal(failed.status, 1);
  assert.match(failed.stderr, /ARCHITECTURE\.md leaves out src\/plugins\//);
  writeFileSync(join(dir, 'ARCHITECTURE.md'), `${readFileSync(join(dir, 'ARCHITECTURE.md'), 'utf8')}\nsrc/plugins/ the plug-ins\n`);
  assert.equal(run().status, 0);
});
