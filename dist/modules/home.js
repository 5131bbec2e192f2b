// The home view.
import { renderPlaceholder, pick } from '../core.js';

export function renderHome(container) {
  renderPlaceholder(container, '节点实时总览', pick('This view is being prepared.', '该视图正在准备中。'));
}
