// Text lookups over the active dictionary (`State.i18nData`, built by the core's initI18n):
// `t` by dotted path, `tWith` with {name} fillers, and `pick` / `pickText` for the pairs that
// views choose in code (kept in one table near the top of each view).
import { State, isRecord } from './core.js';

export function isEnglish() {
  return State.language === 'en';
}

// The English text when the client language is English, the Chinese one otherwise.
export function pick(en, zh) {
  return isEnglish() ? en : zh;
}

export function t(path) {
  let value = State.i18nData;
  for (const part of String(path).split('.')) {
    if (!isRecord(value) || !Object.hasOwn(value, part)) return path;
    value = value[part];
    if (value === null || value === undefined) return path;
  }
  return value;
}

// Every {name} in `text` replaced by the value of that name, as text; other braces stay.
function fillNames(text, values) {
  return String(text).replace(/\{(\w+)\}/g, (whole, name) => (Object.hasOwn(values, name) ? String(values[name]) : whole));
}

// The text at `path` with its {names} filled from `values`.
export function tWith(path, values) {
  return fillNames(t(path), values);
}

// One of a view's text pairs, [English, Chinese], in the client language with its {names} filled.
export function pickText([en, zh], values = {}) {
  return fillNames(pick(en, zh), values);
}
