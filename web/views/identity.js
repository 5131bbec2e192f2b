// The identity view: identity, ownership and allow-list tools.
import { renderToolPanel, toolNameContainsAny } from '../tool-console.js';

export function renderIdentity(container) {
  renderToolPanel(container, '身份、所有权与白名单审批', toolNameContainsAny(['registration', 'identity', 'zkn', 'zkc', 'recovery']));
}
