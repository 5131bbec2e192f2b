#!/usr/bin/env node
// Fails when ARCHITECTURE.md leaves out a folder under src/ (written `src/<name>/`) or a section
// of the page bundle (written as its path, `web/<file>.js`), or when its table of sections does
// not follow the bundle's order, naming each one, so the map cannot fall behind the code unnoticed. Run by the test command before anything is built.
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

export const SECTIONS_HEADING = '### Sections in bundle order';

// The sections the map's bundle-order table leaves out or lists after a section the bundle runs
// later, so the table reads as the bundle runs.
export function sectionsOutOfOrder(map, sections) {
  const start = map.indexOf(SECTIONS_HEADING);
  if (start < 0) return [...sections];
  const rest = map.slice(start + SECTIONS_HEADING.length);
  const end = rest.search(/\n#{1,3} /);
  const table = end < 0 ? rest : rest.slice(0, end);
  const out = [];
  let last = -1;
  for (const section of sections) {
    const at = table.indexOf(`\`${section}\``);
    if (at < 0 || at < last) out.push(section);
    else last = at;
  }
  return out;
}

function main() {
  const map = readFileSync(join(ROOT, MAP), 'utf8');
  const missing = missingFromMap(map, sourceFolders(), BUNDLE_SOURCES);
  if (missing.length) {
    console.error(`${MAP} leaves out ${missing.join(', ')}: describe each where it belongs`);
    process.exit(1);
  }
  const misplaced = sectionsOutOfOrder(map, BUNDLE_SOURCES);
  if (misplaced.length) {
    console.error(`${MAP}: "${SECTIONS_HEADING.slice(4)}" does not list ${misplaced.join(', ')} where the bundle runs it`);
    process.exit(1);
  }
  console.log(`${MAP} names every folder under src/ and every bundle section, in bundle order`);
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) main();
