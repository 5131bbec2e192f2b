// The forum view.
import { renderPlaceholder, pick } from '../core.js';

export function renderForum(container) {
  renderPlaceholder(container, '真实社区论坛', pick('This view is being prepared.', '该视图正在准备中。'));
}
