// The node at a glance, above the home view's console: whether the gateway answers, its round
// trip with a chart of the recent probes, the node's identity and network, in the desktop window
// the local components' states, and what moved since the page opened. It reads only what the
// client has anyway (the status probes it makes, the node tests, State, the transfers in page
// memory): drawing it sends nothing to the node. The controller draws it again when one of
// those changes while home is on show.
import { State, getActiveRemoteNode, isRecord, probeSamples } from './core.js';
import { el, qs, ACCENT } from './dom.js';
import { hostAvailable } from './host.js';
import { componentControl, queryComponentDetails } from './component-control.js';
import { t, tWith } from './texts.js';
import { formatRate } from './transfers.js';
import { pageTransferTotals, watchTransferTotals } from './transfer-ledger.js';
import { createSparkline } from './sparkline.js';

// The chart shows at most this many of the current gateway's latest probes.
export const GLANCE_CHART_SAMPLES = 30;
const LOCAL_SOURCE = 'local';
const BYTE_UNITS = ['B', 'kB', 'MB', 'GB'];
const BYTES_PER_UNIT = 1000;
const NOT_KNOWN = '--';

export function formatBytes(bytes) {
  let value = bytes;
  let unit = 0;
  while (value >= BYTES_PER_UNIT && unit < BYTE_UNITS.length - 1) {
    value /= BYTES_PER_UNIT;
    unit += 1;
  }
  return unit === 0 ? `${value} ${BYTE_UNITS[0]}` : `${value.toFixed(1)} ${BYTE_UNITS[unit]}`;
}

function probeSource() {
  return State.runtimeMode === 'local' ? LOCAL_SOURCE : getActiveRemoteNode().id;
}

// Reachability as [text key, colour].
function reachability() {
  if (State.runtimeMode === 'local') {
    if (State.localNodeStatus === 'online') return ['home.glance_reachable', ACCENT.green];
    if (State.localNodeStatus === 'offline') return ['home.glance_unreachable', ACCENT.red];
    return ['home.glance_checking', ACCENT.amber];
  }
  const { status } = getActiveRemoteNode();
  if (status === 'online') return ['home.glance_reachable', ACCENT.green];
  if (status === 'auth_failed') return ['home.glance_token_refused', ACCENT.amber];
  if (status === 'unauthenticated') return ['home.glance_no_token', ACCENT.amber];
  if (status === 'unverified') return ['home.glance_not_tested', ACCENT.dim];
  return ['home.glance_unreachable', ACCENT.red];
}

// The local node tells its identity and network through its status; a remote node's status is
// not asked for (its tests read the tool list), so they are not known there.
function nodeFacts() {
  const details = State.runtimeMode === 'local' && isRecord(State.localNodeDetails) ? State.localNodeDetails : {};
  const text = (value) => (typeof value === 'string' && value ? value : NOT_KNOWN);
  return { identity: text(details.identity), network: text(details.network) };
}

function fact(id, label, ...value) {
  return el('div', { class: 'glance-fact' }, el('dt', {}, label), el('dd', { id }, ...value));
}

function roundTrip(samples) {
  const last = samples[samples.length - 1];
  const lastText = last ? (last.ok ? `${last.ms} ms` : t('home.glance_no_answer')) : NOT_KNOWN;
  const answered = samples.filter((sample) => sample.ok).map((sample) => sample.ms);
  const label = answered.length
    ? tWith('home.glance_chart', { count: samples.length, min: Math.min(...answered), max: Math.max(...answered) })
    : t('home.glance_chart_empty');
  return [el('span', { class: 'glance-rtt-value' }, lastText), createSparkline(samples, label)];
}

function transfersText() {
  const totals = pageTransferTotals();
  const speed = totals.elapsedMs > 0 ? formatRate(totals.bytes / totals.elapsedMs) : NOT_KNOWN;
  return tWith('home.glance_transfers_value', { count: totals.count, bytes: formatBytes(totals.bytes), speed });
}

function componentList() {
  return el('ul', { id: 'glance-components', class: 'glance-components' },
    Object.entries(State.components).map(([key, component]) => {
      const word = String(component.status || 'unverified');
      const colour = word === 'online' ? ACCENT.green : word === 'unverified' ? ACCENT.dim : ACCENT.red;
      return el('li', { 'data-key': key },
        el('span', { class: 'glance-dot', style: { background: colour }, 'aria-hidden': 'true' }),
        el('span', { class: 'glance-component-name' }, component.name || key), ' ',
        el('span', { class: 'glance-component-status' }, word.toUpperCase()));
    }));
}

function createGlance() {
  const source = probeSource();
  const samples = probeSamples.filter((sample) => sample.source === source).slice(-GLANCE_CHART_SAMPLES);
  const [reachKey, reachColour] = reachability();
  const { identity, network } = nodeFacts();
  const facts = el('dl', { class: 'glance-facts' },
    fact('glance-reachability', t('home.glance_gateway'),
      el('span', { class: 'glance-dot', style: { background: reachColour }, 'aria-hidden': 'true' }), t(reachKey)),
    fact('glance-rtt', t('home.glance_rtt'), ...roundTrip(samples)),
    fact('glance-identity', t('home.glance_identity'), el('code', {}, identity)),
    fact('glance-network', t('home.glance_network'), network),
    fact('glance-transfers', t('home.glance_transfers'), transfersText()));
  const section = el('section', { id: 'node-glance', class: 'node-glance', 'aria-labelledby': 'node-glance-title' },
    el('h2', { id: 'node-glance-title', class: 'glance-title' }, t('home.glance_title')), facts);
  if (State.runtimeMode !== 'local') section.append(el('p', { class: 'glance-note' }, t('home.glance_remote_note')));
  if (hostAvailable()) {
    section.append(el('h3', { class: 'glance-subtitle' }, t('home.glance_components')), componentList());
  }
  return section;
}

// Draws the glance again in place, when it is on show.
export function refreshNodeGlance(container) {
  const current = qs('#node-glance', container);
  if (current) current.replaceWith(createGlance());
}

export function renderNodeGlance(area) {
  area.replaceChildren(createGlance());
  // In the window each unit's state is read once, as the settings view reads it, so a running
  // unit shows as running here too; the answers redraw the glance through the status events.
  if (hostAvailable()) {
    for (const key of Object.keys(State.components)) {
      if (componentControl(key).details === undefined) queryComponentDetails(key);
    }
  }
  // A transfer that ends while home is on show counts at once.
  watchTransferTotals(() => refreshNodeGlance(area));
}
