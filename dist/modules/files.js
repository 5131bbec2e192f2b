// The files view.
import { renderPlaceholder, pick } from '../core.js';

export function renderFiles(container) {
  renderPlaceholder(container, 'KeldFS 分块对象存储', pick('This view is being prepared.', '该视图正在准备中。'));
}
