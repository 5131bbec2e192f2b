// The forum view: the community tools of the node.
import { renderToolPanel, toolNameContainsAny } from '../tool-console.js';

export function renderForum(container) {
  renderToolPanel(container, '真实社区论坛', toolNameContainsAny(['forum', 'vbb', 'wiki']));
}
