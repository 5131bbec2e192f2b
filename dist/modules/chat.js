// The encrypted messenger view.
import { renderPlaceholder, pick, t } from '../core.js';

export function renderChat(container) {
  renderPlaceholder(container, t('chat.title'), pick('This view is being prepared.', '该视图正在准备中。'));
}
