// What the tool consoles keep in page memory, beside the call history, so a redraw, a view switch,
// a theme or language change finds them as the operator left them: the gateway's tool catalogue as
// last loaded, and per console view its chosen tool, its arguments text and its catalogue search.
// Nothing of it is stored; a reload starts over, and a refresh is one click ("连接并刷新工具").
// Bound: one catalogue (the last one loaded, of one gateway), one record per console view.

// The catalogue and the gateway it came from; another gateway's catalogue is not shown.
let catalogue = null;
const choicesByView = new Map();

export function rememberCatalogue(gateway, tools, count) {
  catalogue = { gateway, tools, count };
}

export function rememberedCatalogue(gateway) {
  return catalogue && catalogue.gateway === gateway ? catalogue : null;
}

export function forgetCatalogue() {
  catalogue = null;
}

// `tool`: the chosen tool's name ('' for none); `args`: the arguments text; `search`: the
// catalogue's filter; `browsing`: whether the catalogue is open.
export function consoleChoice(view) {
  if (!choicesByView.has(view)) choicesByView.set(view, { tool: '', args: '{}', search: '', browsing: false });
  return choicesByView.get(view);
}
