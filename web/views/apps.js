// The apps view: package tools, verified transfers and native package staging.
import { renderToolPanel } from '../tool-console.js';

export function renderApps(container) {
  renderToolPanel(container, 'Pakko 与原生应用管理', (name) => name.startsWith('pakko_') || name.includes('package_'), true);
}
