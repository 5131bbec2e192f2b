#!/usr/bin/env node
// Fails when ARCHITECTURE.md leaves out a folder under src/ (written `src/<name>/`) or a section
// of the page bundle (written as its path, `web/<file>.js`), naming each one, so the map cannot
// fall behind the code unnoticed. Run by the test command before anything is built.
import { readFileSync, readdirSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { BUNDLE_SOURCES } from './bundle.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '..');
export const MAP = 'ARCHITECTURE.md';

export function sourceFolders(root = ROOT) {
  return readdirSync(join(root, 'src'), { withFileTypes: true })
    .filter((entry) => entry.isDirectory())
    .map((entry) => `src/${entry.name}/`)
    .sort();
}

// The names the map must carry that it does not, in the order given.
export function missingFromMap(map, folders, sections) {
  return [...folders, ...sections].filter((name) => !map.includes(name));
}

function main() {
  const map = readFileSync(join(ROOT, MAP), 'utf8');
  const missing = missingFromMap(map, sourceFolders(), BUNDLE_SOURCES);
  if (missing.length) {
    console.error(`${MAP} leaves out ${missing.join(', ')}: describe each where it belongs`);
    process.exit(1);
  }
  console.log(`${MAP} names every folder under src/ and every bundle section`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
