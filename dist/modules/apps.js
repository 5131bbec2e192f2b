// The apps view.
import { renderPlaceholder, pick } from '../core.js';

export function renderApps(container) {
  renderPlaceholder(container, 'Pakko 与原生应用管理', pick('This view is being prepared.', '该视图正在准备中。'));
}
