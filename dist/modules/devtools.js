// The devtools view.
import { renderPlaceholder, pick } from '../core.js';

export function renderDevtools(container) {
  renderPlaceholder(container, '原生开发工具与 MCP 目录', pick('This view is being prepared.', '该视图正在准备中。'));
}
