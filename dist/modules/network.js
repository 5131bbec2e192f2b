// The network view.
import { renderPlaceholder, pick } from '../core.js';

export function renderNetwork(container) {
  renderPlaceholder(container, 'Brakka / Tresk 实时网络能力', pick('This view is being prepared.', '该视图正在准备中。'));
}
