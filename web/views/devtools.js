// The developer tools view: native development tools and the MCP catalog.
import { renderToolPanel, toolNameStartsWithAny } from '../tool-console.js';

export function renderDevtools(container) {
  renderToolPanel(container, '原生开发工具与 MCP 目录', toolNameStartsWithAny(['vitrel_', 'ulvar_', 'mirex_', 'kr9_', 'quenra_']));
}
