// The files view: object storage tools, verified uploads and downloads.
import { renderToolPanel, toolNameStartsWithAny } from '../tool-console.js';

export function renderFiles(container) {
  renderToolPanel(container, 'KeldFS 分块对象存储', toolNameStartsWithAny(['keldfs_', 'holm_']), true);
}
