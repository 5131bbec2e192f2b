// The settings view: the one view that stays open under the local lock.
import { renderPlaceholder, pick, t } from '../core.js';

export function renderSettings(container) {
  renderPlaceholder(container, t('settings.title'), pick('This view is being prepared.', '该视图正在准备中。'));
}
