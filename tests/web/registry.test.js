// Node registry: adding, removing and activating nodes, the stored form and what a reload keeps.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv } from './support/client-page.js';

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

const DEFAULT_ID = 'node-official-tokyo';

// Runs `fn` in a bare page holding the served core; `events` collects what the bus announced.
async function withCore(fn, options = {}) {
  const page = await env.openCore(options);
  await page.evaluate(() => {
    window.seen = [];
    for (const name of ['remote_nodes_changed', 'active_node_changed']) {
      window.core.Events.on(name, (data) => window.seen.push([name, Array.isArray(data) ? data.map((n) => n.id) : data.id]));
    }
  });
  return { page, result: await page.evaluate(fn) };
}

test('adding cleans the input and picks the status from the token', async (t) => {
  const cases = [
    {
      name: 'blank name and trailing slashes',
      input: { name: '   ', url: '  http://127.0.0.1:9/gw///  ', authToken: '  tok  ' },
      want: { name: 'http://127.0.0.1:9/gw', url: 'http://127.0.0.1:9/gw', authToken: 'tok', status: 'unverified' },
    },
    {
      name: 'no token',
      input: { name: ' Edge ', url: 'https://edge.example/' },
      want: { name: 'Edge', url: 'https://edge.example', authToken: '', status: 'unauthenticated' },
    },
    {
      name: 'blank token',
      input: { name: 'Edge', url: 'https://edge.example', authToken: '   ' },
      want: { name: 'Edge', url: 'https://edge.example', authToken: '', status: 'unauthenticated' },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const { page } = await withCore(() => {});
      const { node, list } = await page.evaluate((input) => ({
        node: window.core.addRemoteNode(input),
        list: window.core.State.remoteNodes.map((n) => n.id),
      }), c.input);
      assert.match(node.id, /^node-[0-9a-z]+-[0-9a-z]{5}$/);
      assert.deepEqual({ name: node.name, url: node.url, authToken: node.authToken, status: node.status }, c.want);
      assert.deepEqual([node.isDefault, node.latency, node.verifiedAt], [false, '--', null]);
      assert.deepEqual(list, [DEFAULT_ID, node.id]);
      // Added, not activated.
      assert.equal(await page.evaluate(() => window.core.getActiveRemoteNode().id), DEFAULT_ID);
      assert.deepEqual(await page.evaluate(() => window.seen), [['remote_nodes_changed', [DEFAULT_ID, node.id]]]);
    });
  }
});

test('ids of added nodes differ and carry the time', async () => {
  const { result } = await withCore(() => {
    const before = Date.now();
    const ids = Array.from({ length: 20 }, () => window.core.addRemoteNode({ url: 'http://127.0.0.1:9' }).id);
    return { ids, before };
  });
  assert.equal(new Set(result.ids).size, result.ids.length);
  for (const id of result.ids) {
    const time = parseInt(id.split('-')[1], 36);
    assert.ok(time >= result.before, id);
  }
});

test('removing the active node activates the default node and drops the page-wide token', async () => {
  const { page, result } = await withCore(() => {
    const { addRemoteNode, setActiveRemoteNode, removeRemoteNode, State } = window.core;
    const node = addRemoteNode({ name: 'Edge', url: 'http://127.0.0.1:9', authToken: 'edge-token' });
    setActiveRemoteNode(node.id);
    const whileActive = { token: State.authToken, id: localStorage.getItem('quenra_active_node_id'), gateway: localStorage.getItem('quenra_gateway') };
    const removed = removeRemoteNode(node.id);
    return {
      node: node.id,
      whileActive,
      removed,
      after: {
        token: State.authToken,
        active: window.core.getActiveRemoteNode().id,
        id: localStorage.getItem('quenra_active_node_id'),
        gateway: localStorage.getItem('quenra_gateway'),
        stateGateway: State.gatewayUrl,
        list: State.remoteNodes.map((n) => n.id),
      },
    };
  });
  assert.deepEqual(result.whileActive, { token: 'edge-token', id: result.node, gateway: 'http://127.0.0.1:9' });
  assert.equal(result.removed, true);
  assert.deepEqual(result.after, {
    token: '',
    active: DEFAULT_ID,
    id: DEFAULT_ID,
    gateway: 'https://app.quenra.network',
    stateGateway: 'https://app.quenra.network',
    list: [DEFAULT_ID],
  });
  const seen = await page.evaluate(() => window.seen);
  assert.deepEqual(seen.at(-1), ['active_node_changed', DEFAULT_ID]);
});

test('the default node cannot be removed and nothing changes', async () => {
  const { result } = await withCore(() => {
    const { addRemoteNode, removeRemoteNode } = window.core;
    addRemoteNode({ url: 'http://127.0.0.1:9' });
    const storedBefore = localStorage.getItem('quenra_remote_nodes');
    let error = null;
    try { removeRemoteNode('node-official-tokyo'); } catch (err) { error = err.message; }
    return {
      error,
      same: storedBefore === localStorage.getItem('quenra_remote_nodes'),
      active: window.core.getActiveRemoteNode().id,
      events: window.seen.length,
      unknown: removeRemoteNode('node-nobody'),
      activateUnknown: window.core.setActiveRemoteNode('node-nobody'),
    };
  });
  assert.deepEqual(result, {
    error: 'Default system node cannot be deleted',
    same: true,
    active: DEFAULT_ID,
    events: 1,
    unknown: false,
    activateUnknown: false,
  });
});

test('activating a node without a token leaves the page-wide token empty', async () => {
  const { result } = await withCore(() => {
    const { addRemoteNode, setActiveRemoteNode, State } = window.core;
    const withToken = addRemoteNode({ url: 'http://127.0.0.1:9', authToken: 'first' });
    const without = addRemoteNode({ url: 'http://127.0.0.1:10' });
    setActiveRemoteNode(withToken.id);
    const first = State.authToken;
    setActiveRemoteNode(without.id);
    return [first, State.authToken];
  });
  assert.deepEqual(result, ['first', '']);
});

test('the stored text never holds a token, whatever ran', async () => {
  const { result } = await withCore(() => {
    const { addRemoteNode, setActiveRemoteNode, removeRemoteNode, saveRemoteNodes, getRemoteNodes, setStorage } = window.core;
    const snapshots = [];
    const snap = () => snapshots.push(Object.entries(localStorage).map(([k, v]) => `${k}=${v}`).join('\n'));
    const a = addRemoteNode({ url: 'http://127.0.0.1:9', authToken: 'secret-a' }); snap();
    const b = addRemoteNode({ url: 'http://127.0.0.1:10', authToken: 'secret-b' }); snap();
    setActiveRemoteNode(a.id); snap();
    const nodes = getRemoteNodes();
    nodes[2].authToken = 'secret-c';
    saveRemoteNodes(nodes); snap();
    setStorage('quenra_auth_token', 'secret-d'); snap();
    removeRemoteNode(a.id); snap();
    return { snapshots, b: getRemoteNodes().find((n) => n.id === b.id).authToken };
  });
  for (const text of result.snapshots) {
    assert.doesNotMatch(text, /authToken|secret-/);
  }
  // The token stays in page memory.
  assert.equal(result.b, 'secret-c');
});

test('a reload resets statuses, keeps latency and verification time, and forgets tokens', async () => {
  const { page, result } = await withCore(() => {
    const { addRemoteNode, getRemoteNodes, saveRemoteNodes } = window.core;
    const node = addRemoteNode({ name: 'Edge', url: 'http://127.0.0.1:9', authToken: 'edge-token' });
    const nodes = getRemoteNodes();
    Object.assign(nodes[1], { status: 'online', latency: '12ms', verifiedAt: 1700000000000 });
    saveRemoteNodes(nodes);
    return { id: node.id, live: window.core.State.remoteNodes[1].status };
  });
  assert.equal(result.live, 'online');
  await page.reload();
  await page.waitForFunction(() => window.core !== undefined);
  const after = await page.evaluate(() => window.core.getRemoteNodes()
    .map(({ id, status, latency, verifiedAt, authToken }) => ({ id, status, latency, verifiedAt, authToken })));
  assert.deepEqual(after, [
    { id: DEFAULT_ID, status: 'unverified', latency: '--', verifiedAt: null, authToken: '' },
    { id: result.id, status: 'unverified', latency: '12ms', verifiedAt: 1700000000000, authToken: '' },
  ]);
});

test('an active id that names no node makes the first node active', async () => {
  const { result } = await withCore(() => window.core.getActiveRemoteNode().id, { storage: { quenra_active_node_id: 'node-gone' } });
  assert.equal(result, DEFAULT_ID);
});
