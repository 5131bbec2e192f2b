// The arguments form of the tool console, drawn from a tool's input schema and kept in step with the
// arguments JSON text both ways. The JSON text stays what is sent; the form is another way to edit
// it. Every name, title, description and enum value of a schema goes in as text, and element ids
// come from a counter, never from property names.
import { el, on } from './dom.js';
import { t, tWith } from './texts.js';

// Keywords whose meaning the form cannot show: such a schema is edited as JSON text only.
const UNSUPPORTED_KEYWORDS = ['$ref', '$dynamicRef', 'oneOf', 'anyOf', 'allOf', 'not', 'if'];
// Objects nested deeper than this are edited as JSON text inside the form.
const MAX_FIELDSET_DEPTH = 8;
const NUMBER_TEXT = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const ABSENT = { present: false };
const HINT_SEPARATOR = ' · ';

let lastFieldNumber = 0;

function isPlainObject(value) {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function own(record, key) {
  return Object.hasOwn(record, key) ? { present: true, value: record[key] } : ABSENT;
}

function newFieldId() {
  lastFieldNumber += 1;
  return `schema-field-${lastFieldNumber}`;
}

function text(key) {
  return t(`common.${key}`);
}

function fill(key, values) {
  return tWith(`common.${key}`, values);
}

function drawsAsFieldset(schema, depth) {
  return schema.type === 'object' && isPlainObject(schema.properties) && depth < MAX_FIELDSET_DEPTH;
}

// The first keyword of a schema the form cannot stand for, or '' when it can draw every field.
function unsupportedKeyword(schema, depth = 0) {
  if (!isPlainObject(schema)) return '';
  const keyword = UNSUPPORTED_KEYWORDS.find((name) => Object.hasOwn(schema, name));
  if (keyword) return keyword;
  if (!drawsAsFieldset(schema, depth)) return '';
  for (const child of Object.values(schema.properties)) {
    const found = unsupportedKeyword(child, depth + 1);
    if (found) return found;
  }
  return '';
}

// Why a schema gets no form, in the client language, or '' when it gets one.
export function schemaFormProblem(schema) {
  if (!isPlainObject(schema) || schema.type !== 'object') return text('console_form_not_object');
  const keyword = unsupportedKeyword(schema);
  if (keyword) return fill('console_form_unsupported', { keyword });
  if (!isPlainObject(schema.properties)) return text('console_form_no_properties');
  return '';
}

function fieldKind(schema, depth) {
  if (Array.isArray(schema.enum) && schema.enum.length > 0) return 'enum';
  if (drawsAsFieldset(schema, depth)) return 'object';
  if (['string', 'boolean'].includes(schema.type)) return schema.type;
  if (['number', 'integer'].includes(schema.type)) return 'number';
  // Arrays, free-form objects and anything without one plain type: JSON text.
  return 'json';
}

// ---- reading the form ----

function inputValue(node) {
  const { input } = node;
  if (node.kind === 'boolean') return { present: true, value: input.checked };
  if (node.kind === 'enum') return input.value === '' ? ABSENT : { present: true, value: node.schema.enum[Number(input.value)] };
  if (node.kind === 'string') return input.value === '' ? ABSENT : { present: true, value: input.value };
  const typed = input.value.trim();
  if (typed === '') return ABSENT;
  if (node.kind === 'number') return { present: true, value: NUMBER_TEXT.test(typed) ? Number(typed) : input.value };
  try {
    return { present: true, value: JSON.parse(typed) };
  } catch {
    return { present: true, value: input.value, notJson: true };
  }
}

// Unknown keys of the JSON text are kept: the form only writes the keys it shows.
function objectValue(node) {
  const value = Object.create(null);
  let anyField = false;
  for (const child of node.children) {
    const slot = nodeValue(child);
    if (slot.present) value[child.name] = slot.value;
    anyField ||= slot.present;
  }
  for (const [key, extra] of Object.entries(node.extra)) if (!(key in value)) value[key] = extra;
  return { present: anyField || node.required || node.wasPresent, value };
}

// A value filled in from the JSON text that its field cannot show stays as it was until the field is edited.
function nodeValue(node) {
  if (node.filled) return node.filled;
  return node.kind === 'object' ? objectValue(node) : inputValue(node);
}

// ---- checking values ----

const TYPE_CHECKS = {
  string: (value) => typeof value === 'string',
  number: (value) => typeof value === 'number' && Number.isFinite(value),
  integer: (value) => Number.isInteger(value),
  boolean: (value) => typeof value === 'boolean',
  array: (value) => Array.isArray(value),
  object: isPlainObject,
};

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// Draft 4 writes exclusive bounds as booleans beside minimum/maximum, later drafts as numbers.
function numberBounds(schema) {
  const bounds = [];
  const limit = (value) => typeof value === 'number' && Number.isFinite(value);
  if (limit(schema.minimum)) bounds.push(schema.exclusiveMinimum === true ? ['>', schema.minimum] : ['≥', schema.minimum]);
  if (limit(schema.maximum)) bounds.push(schema.exclusiveMaximum === true ? ['<', schema.maximum] : ['≤', schema.maximum]);
  if (limit(schema.exclusiveMinimum)) bounds.push(['>', schema.exclusiveMinimum]);
  if (limit(schema.exclusiveMaximum)) bounds.push(['<', schema.exclusiveMaximum]);
  return bounds;
}

const BOUND_HOLDS = {
  '≥': (value, limit) => value >= limit,
  '>': (value, limit) => value > limit,
  '≤': (value, limit) => value <= limit,
  '<': (value, limit) => value < limit,
};

// A pattern the browser cannot compile is shown as a hint but not checked.
function compiledPattern(schema) {
  if (typeof schema.pattern !== 'string') return null;
  for (const flags of ['u', '']) {
    try {
      return new RegExp(schema.pattern, flags);
    } catch {
      // Try without the Unicode flag, then give up.
    }
  }
  return null;
}

function typeProblem(schema, value) {
  if (typeof schema.type !== 'string' || !TYPE_CHECKS[schema.type] || TYPE_CHECKS[schema.type](value)) return '';
  if (schema.type === 'number') return text('console_field_number');
  if (schema.type === 'integer') return text('console_field_integer');
  return fill('console_field_type', { type: schema.type });
}

function numberProblem(schema, value) {
  const broken = numberBounds(schema).find(([sign, limit]) => !BOUND_HOLDS[sign](value, limit));
  return broken ? fill('console_field_bound', { bound: `${broken[0]} ${broken[1]}` }) : '';
}

function stringProblem(schema, value) {
  const length = [...value].length;
  if (Number.isInteger(schema.minLength) && length < schema.minLength) return fill('console_field_min_length', { limit: schema.minLength });
  if (Number.isInteger(schema.maxLength) && length > schema.maxLength) return fill('console_field_max_length', { limit: schema.maxLength });
  const pattern = compiledPattern(schema);
  if (pattern && !pattern.test(value)) return fill('console_field_pattern', { pattern: schema.pattern });
  return '';
}

function valueProblem(schema, value) {
  const wrongType = typeProblem(schema, value);
  if (wrongType) return wrongType;
  if (Array.isArray(schema.enum) && !schema.enum.some((option) => sameJson(option, value))) return text('console_field_enum');
  if (typeof value === 'number') return numberProblem(schema, value);
  if (typeof value === 'string') return stringProblem(schema, value);
  return '';
}

function nodeProblem(node, slot, parentPresent) {
  if (!slot.present) return parentPresent && node.required ? text('console_field_required') : '';
  if (slot.notJson) return text('console_field_not_json');
  return valueProblem(node.schema, slot.value);
}

function showNodeProblem(node, problem) {
  node.error.textContent = problem;
  const target = node.input ?? node.element;
  if (problem) target.setAttribute('aria-invalid', 'true');
  else target.removeAttribute('aria-invalid');
}

// Shows the problems of the fields the user has reached (all of them when `everyField`) and
// answers the first field with a problem, shown or not.
function showProblems(node, everyField, parentPresent = true) {
  if (everyField) node.touched = true;
  const slot = nodeValue(node);
  const problem = nodeProblem(node, slot, parentPresent);
  showNodeProblem(node, node.touched ? problem : '');
  let first = problem ? node : null;
  const childrenPresent = slot.present && isPlainObject(slot.value);
  for (const child of node.children) {
    const found = showProblems(child, everyField, childrenPresent);
    first ??= found;
  }
  return first;
}

// ---- filling the form from the JSON text ----

// Whether a field can show a value of the JSON text as it is.
function fieldShows(node, value) {
  if (node.kind === 'json') return true;
  if (node.kind === 'enum') return node.schema.enum.some((option) => sameJson(option, value));
  return TYPE_CHECKS[node.kind](value);
}

function setControl(node, slot, shows) {
  const { input, kind } = node;
  if (kind === 'boolean') input.checked = shows && slot.value;
  else if (kind === 'enum') input.value = shows ? String(node.schema.enum.findIndex((option) => sameJson(option, slot.value))) : '';
  else if (!slot.present) input.value = '';
  else input.value = typeof slot.value === 'string' && kind !== 'json' ? slot.value : JSON.stringify(slot.value);
}

// A value the field cannot show, and an optional check box the text leaves out, stay as they are
// in the text until the field is edited.
function fillLeaf(node, slot) {
  const shows = slot.present && fieldShows(node, slot.value);
  setControl(node, slot, shows);
  const keepsAbsent = node.kind === 'boolean' && !slot.present && !node.required;
  node.filled = (slot.present && !shows) || keepsAbsent ? slot : null;
}

function fillNode(node, slot) {
  node.touched = slot.present;
  if (node.kind !== 'object') {
    fillLeaf(node, slot);
    return;
  }
  const record = slot.present && isPlainObject(slot.value) ? slot.value : {};
  node.filled = slot.present && !isPlainObject(slot.value) ? slot : null;
  node.wasPresent = slot.present;
  const shown = new Set(node.children.map((child) => child.name));
  node.extra = Object.fromEntries(Object.entries(record).filter(([key]) => !shown.has(key)));
  for (const child of node.children) fillNode(child, own(record, child.name));
}

function setNote(form, note) {
  form.note.textContent = note;
  form.note.hidden = note === '';
}

// Refills the form from the JSON text; text that is not a JSON object leaves the form as it is.
export function syncSchemaForm(form, jsonText) {
  if (!form.root) return;
  let value;
  try {
    value = JSON.parse(jsonText);
  } catch {
    form.inSync = false;
    setNote(form, text('console_form_json_invalid'));
    return;
  }
  if (!isPlainObject(value)) {
    form.inSync = false;
    setNote(form, text('console_form_json_not_object'));
    return;
  }
  form.inSync = true;
  setNote(form, '');
  fillNode(form.root, { present: true, value });
  form.root.touched = false;
  showProblems(form.root, false);
}

// Before a run: every field is checked and its problem shown; a form with a problem holds the run.
// A form left behind by JSON text it could not take says nothing: the text is what is sent.
export function schemaFormAccepts(form) {
  if (!form || !form.root || !form.inSync) return true;
  const first = showProblems(form.root, true);
  if (!first) return true;
  (first.input ?? first.element).focus();
  return false;
}

function fieldEdited(form, node) {
  node.touched = true;
  for (let edited = node; edited; edited = edited.parent) edited.filled = null;
  form.inSync = true;
  setNote(form, '');
  form.onEdit(JSON.stringify(nodeValue(form.root).value, null, 2));
  showProblems(form.root, false);
}

// ---- drawing the fields ----

function enumLabel(option) {
  return typeof option === 'string' ? option : JSON.stringify(option);
}

function fieldInput(node) {
  const { schema, kind } = node;
  if (kind === 'boolean') return el('input', { type: 'checkbox' });
  if (kind === 'enum') {
    return el('select', { class: 'input-text' },
      el('option', { value: '' }, text('console_field_unset')),
      schema.enum.map((option, index) => el('option', { value: String(index) }, enumLabel(option))));
  }
  if (kind === 'json') return el('textarea', { class: 'input-textarea', rows: 2, spellcheck: 'false' });
  const numeric = kind === 'number';
  return el('input', {
    type: 'text',
    class: 'input-text',
    autocomplete: 'off',
    spellcheck: 'false',
    inputmode: numeric ? (schema.type === 'integer' ? 'numeric' : 'decimal') : null,
  });
}

function fieldHints(schema, kind) {
  const hints = [];
  if (typeof schema.title === 'string' && schema.title !== '') hints.push(schema.title);
  if (typeof schema.description === 'string' && schema.description !== '') hints.push(schema.description);
  if (kind === 'json') hints.push(text(schema.type === 'array' ? 'console_hint_json_array' : 'console_hint_json'));
  if (schema.type === 'integer') hints.push(text('console_hint_integer'));
  const bounds = numberBounds(schema);
  if (bounds.length > 0) hints.push(fill('console_hint_range', { bounds: bounds.map((bound) => bound.join(' ')).join(', ') }));
  if (typeof schema.format === 'string') hints.push(fill('console_hint_format', { format: schema.format }));
  if (typeof schema.pattern === 'string') hints.push(fill('console_hint_pattern', { pattern: schema.pattern }));
  return hints.join(HINT_SEPARATOR);
}

function requiredMark(node) {
  return node.required && node.parent ? el('span', { class: 'schema-required', 'aria-hidden': 'true' }, ' *') : null;
}

// Help and error text of a field, tied to its control for assistive technology.
function describe(node, control) {
  const hints = fieldHints(node.schema, node.kind);
  const help = hints ? el('small', { id: `${node.id}-help`, class: 'schema-field-help' }, hints) : null;
  node.error = el('span', { id: `${node.id}-error`, class: 'schema-field-error' });
  control.setAttribute('aria-describedby', help ? `${help.id} ${node.error.id}` : node.error.id);
  return help;
}

function leafElement(form, node) {
  node.input = fieldInput(node);
  node.input.id = node.id;
  if (node.required) node.input.setAttribute('aria-required', 'true');
  const help = describe(node, node.input);
  const label = el('label', { for: node.id }, node.name, requiredMark(node));
  const editEvent = node.kind === 'boolean' || node.kind === 'enum' ? 'change' : 'input';
  on(node.input, editEvent, () => fieldEdited(form, node));
  if (node.kind === 'boolean') {
    return el('div', { class: 'schema-field schema-field-check' }, el('div', {}, node.input, label), help, node.error);
  }
  return el('div', { class: 'schema-field' }, label, node.input, help, node.error);
}

function fieldsetElement(form, node, depth) {
  const fieldset = el('fieldset', { id: node.id, class: 'schema-fieldset' });
  node.element = fieldset;
  const required = Array.isArray(node.schema.required) ? node.schema.required : [];
  node.children = Object.entries(node.schema.properties).map(([name, schema]) =>
    fieldNode(form, { name, schema, required: required.includes(name), parent: node, depth: depth + 1 }));
  const help = describe(node, fieldset);
  const parts = [el('legend', {}, node.name, requiredMark(node)), help, node.error, ...node.children.map((child) => child.element)];
  fieldset.append(...parts.filter(Boolean));
  if (node.children.length === 0) fieldset.append(el('p', { class: 'schema-field-help' }, text('console_form_no_fields')));
  return fieldset;
}

function fieldNode(form, { name, schema, required, parent, depth }) {
  const plain = isPlainObject(schema) ? schema : {};
  const node = {
    name, schema: plain, required, parent, kind: fieldKind(plain, depth), id: newFieldId(),
    children: [], extra: {}, filled: null, touched: false, wasPresent: false,
  };
  node.element = node.kind === 'object' ? fieldsetElement(form, node, depth) : leafElement(form, node);
  return node;
}

// A form for `schema`, or, when the schema cannot be drawn, only a line saying why. `onEdit`
// receives the new JSON text after each edit of a field.
export function createSchemaForm(schema, onEdit) {
  const form = { root: null, inSync: false, onEdit, note: el('p', { class: 'schema-form-note', role: 'status', hidden: true }) };
  const problem = schemaFormProblem(schema);
  if (problem) {
    setNote(form, problem);
    form.element = el('div', { id: 'real-form', class: 'schema-form' }, form.note);
    return form;
  }
  form.root = fieldNode(form, { name: text('console_form_title'), schema, required: true, parent: null, depth: 0 });
  form.element = el('div', { id: 'real-form', class: 'schema-form' }, form.note, form.root.element);
  return form;
}
