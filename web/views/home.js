// The home view: the node at a glance, above a live overview of the node through its status tools.
import { el } from '../dom.js';
import { renderToolPanel, toolNameContainsAny } from '../tool-console.js';
import { renderNodeGlance } from '../node-glance.js';

export function renderHome(container) {
  const glance = el('div', { class: 'node-glance-area' });
  const consoleArea = el('div', { class: 'home-console' });
  container.replaceChildren(glance, consoleArea);
  renderNodeGlance(glance);
  renderToolPanel(consoleArea, '节点实时总览', toolNameContainsAny(['status', 'components', 'stats']));
}
