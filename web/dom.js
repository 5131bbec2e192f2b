// Small DOM helpers every section uses (`qs`, `qsa`, `on`, `el`) and the theme's accent colours.
// `el` is how data reaches the page: children that are not nodes go in as text, never as markup.

export function qs(selector, root = document) {
  return root.querySelector(selector);
}

export function qsa(selector, root = document) {
  return Array.from(root.querySelectorAll(selector));
}

export function on(target, type, handler, options) {
  if (target) target.addEventListener(type, handler, options);
  return handler;
}

// Builds an element; children that are not nodes are inserted as text, never as markup.
export function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(attrs || {})) {
    if (value === null || value === undefined || value === false) continue;
    if (name === 'class') node.className = value;
    else if (name === 'style' && typeof value === 'object') Object.assign(node.style, value);
    else if (name === 'text') node.textContent = value;
    else node.setAttribute(name, value === true ? '' : String(value));
  }
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

// A button that submits nothing.
export function button(attrs, ...label) {
  return el('button', { type: 'button', ...attrs }, ...label);
}

// The accent colours of the current theme (style.css), for status marks drawn in code.
export const ACCENT = {
  green: 'var(--accent-green)',
  amber: 'var(--accent-amber)',
  red: 'var(--accent-red)',
  cyan: 'var(--accent-cyan)',
  purple: 'var(--accent-purple)',
  dim: 'var(--text-dim)',
};
