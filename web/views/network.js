// The network view: mesh and onion gateway tools.
import { renderToolPanel, toolNameStartsWithAny } from '../tool-console.js';

export function renderNetwork(container) {
  renderToolPanel(container, 'Brakka / Tresk 实时网络能力', toolNameStartsWithAny(['brakka_', 'tresk_']));
}
