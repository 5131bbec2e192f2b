// The identity view.
import { renderPlaceholder, pick } from '../core.js';

export function renderIdentity(container) {
  renderPlaceholder(container, '身份、所有权与白名单审批', pick('This view is being prepared.', '该视图正在准备中。'));
}
