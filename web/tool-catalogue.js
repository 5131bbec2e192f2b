// The whole tool catalogue of the gateway as one searchable list, opened from any tool console:
// each tool with its description and whether it writes (its `annotations.destructiveHint`; a
// tool without annotations counts as writing). Each console view keeps its own search text.
// Names and descriptions come from the gateway and go in as text.
import { el, on } from './dom.js';
import { t, tWith } from './texts.js';

// At most this many tools are drawn at once; a longer match list asks for a narrower search.
export const CATALOGUE_DRAW_LIMIT = 200;

// A descriptor without annotations is taken as writing: that is the protocol's default.
export function isDestructiveTool(tool) {
  const annotations = tool.annotations;
  if (annotations === undefined || annotations === null) return true;
  return annotations.destructiveHint === true;
}

function descriptionOf(tool) {
  return typeof tool.description === 'string' ? tool.description : '';
}

// Tools whose name or description holds every word of `search`, in any case.
export function searchCatalogue(tools, search) {
  const words = String(search).toLowerCase().split(/\s+/).filter(Boolean);
  return tools.filter((tool) => {
    const text = `${tool.name}\n${descriptionOf(tool)}`.toLowerCase();
    return words.every((word) => text.includes(word));
  });
}

function writeMark(tool) {
  const writes = isDestructiveTool(tool);
  return el('span', { class: `tool-mark ${writes ? 'tool-writes' : 'tool-reads'}` },
    t(writes ? 'common.catalogue_writes' : 'common.catalogue_reads'));
}

function catalogueItem(tool, choose) {
  const button = el('button', { type: 'button', class: 'catalogue-choose' }, el('code', {}, tool.name));
  on(button, 'click', () => choose(tool));
  return el('li', { class: 'catalogue-item', 'data-tool': tool.name },
    el('div', { class: 'catalogue-head' }, button, writeMark(tool)),
    descriptionOf(tool) ? el('p', { class: 'catalogue-description' }, descriptionOf(tool)) : null);
}

function drawMatches(list, summary, tools, search, choose) {
  const matches = searchCatalogue(tools, search);
  const drawn = matches.slice(0, CATALOGUE_DRAW_LIMIT);
  list.replaceChildren(...drawn.map((tool) => catalogueItem(tool, choose)));
  let line = tWith('common.catalogue_matches', { shown: matches.length, total: tools.length });
  if (matches.length > drawn.length) line += ` ${tWith('common.catalogue_narrow', { more: matches.length - drawn.length })}`;
  summary.textContent = line;
}

// The catalogue's section: `tools` (null until loaded), the view's `choice` record (its `search`
// is kept there as typed), and `choose(tool)` for the tool the operator picks.
export function createCatalogueSection(tools, choice, choose) {
  const section = el('section', { id: 'tool-catalogue', class: 'tool-catalogue', 'aria-label': t('common.catalogue_title') });
  if (!tools) {
    section.append(el('p', { class: 'catalogue-empty' }, t('common.catalogue_not_loaded')));
    return section;
  }
  const search = el('input', {
    id: 'catalogue-search', type: 'search', class: 'input-text', placeholder: t('common.search'),
    'aria-label': t('common.catalogue_search'), autocomplete: 'off',
  });
  search.value = choice.search;
  const summary = el('p', { id: 'catalogue-summary', class: 'catalogue-summary', role: 'status' });
  const list = el('ul', { id: 'catalogue-list', class: 'catalogue-list' });
  on(search, 'input', () => {
    choice.search = search.value;
    drawMatches(list, summary, tools, search.value, choose);
  });
  drawMatches(list, summary, tools, search.value, choose);
  section.append(search, summary, list);
  return section;
}
