// The home view: a live overview of the node through its status tools.
import { renderToolPanel, toolNameContainsAny } from '../tool-console.js';

export function renderHome(container) {
  renderToolPanel(container, '节点实时总览', toolNameContainsAny(['status', 'components', 'stats']));
}
