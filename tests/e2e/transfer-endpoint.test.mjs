// The host's transfer endpoint in the real window: a part is judged before any byte of it is kept,
// a refused part leaves the upload as it was, and a reload of the page ends its transfers. No
// gateway runs: an upload that gets all its bytes fails on its first call, which is all the
// reload case needs. Prints the host's peak memory under large refused bodies (a figure, not a
// check).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tempProfile, runProbe } from './support/host.mjs';

const GATEWAY = 'http://127.0.0.1:8185';
const MIB = 1024 * 1024;

// The page's half: starts uploads through the bridge and sends parts to the endpoint.
const PAGE_HELPERS = `
  const call = (command, args) => window.__QUENRA__.invoke(command, args).then(
    (value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error && error.message || error) }));
  const start = (size) => call('start_transfer', { direction: 'upload', app: 'keldfs', gateway: '${GATEWAY}',
    token: '', size });
  const send = async (ticket, query, body) => {
    const answer = await fetch('/transfers/' + ticket + query, { method: 'POST', body });
    return { status: answer.status, text: await answer.text() };
  };
  const follow = (transfer) => call('follow_transfer', { transfer });
`;

async function inPage(body, { onReport, timeoutSeconds = 120 } = {}) {
  const profile = tempProfile();
  try {
    const { reports, stderr } = await runProbe(`
      (async () => {
        ${PAGE_HELPERS}
        try {
          ${body}
        } catch (error) {
          probe.report('script_error', String(error && error.stack || error));
        }
      })();
    `, { profile, timeoutSeconds, onReport });
    assert.equal(reports.script_error, undefined, reports.script_error);
    return { reports, stderr };
  } finally {
    profile.remove();
  }
}

test('a part is judged before it is kept; a refused part changes nothing', async () => {
  const { reports } = await inPage(`
    const started = await start(${2 * MIB});
    const { transfer, ticket } = started.value;
    const answers = {};
    for (const query of ['?offset=-5', '?offset=abc', '?offset=12abc', '?offset=1e3', '', '?offset=1&offset=2',
      '?offset=%31']) {
      answers[query] = (await send(ticket, query, new Uint8Array(4))).status;
    }
    answers.unknown = await send('no-such-ticket', '?offset=0', new Uint8Array(4));
    // Three MiB into a 2 MiB upload: refused whole, and the upload still waits for its bytes.
    answers.tooLong = await send(ticket, '?offset=0', new Uint8Array(${3 * MIB}));
    answers.phaseAfter = (await follow(transfer)).value;
    answers.fits = (await send(ticket, '?offset=0', new Uint8Array(${2 * MIB}))).status;
    probe.report('answers', answers);
    probe.quit();
  `);
  const answers = reports.answers;
  for (const query of ['?offset=-5', '?offset=abc', '?offset=12abc', '?offset=1e3', '', '?offset=1&offset=2',
    '?offset=%31']) {
    assert.equal(answers[query], 400, `offset query "${query}"`);
  }
  assert.deepEqual(answers.unknown, { status: 409, text: 'Unknown transfer' });
  assert.deepEqual(answers.tooLong, { status: 409, text: 'Transfer bytes exceed the announced size' });
  assert.equal(answers.phaseAfter.phase, 'receiving');
  assert.equal(answers.fits, 204);
});

test('a reload of the page ends its transfers and frees their slots', async () => {
  const { reports } = await inPage(`
    const before = sessionStorage.getItem('transfers-before-reload');
    if (!before) {
      const ids = [];
      for (let i = 0; i < 4; i += 1) ids.push((await start(10)).value.transfer);
      const fifth = await start(10);
      sessionStorage.setItem('transfers-before-reload', JSON.stringify({ ids, fifth }));
      location.reload();
      return;
    }
    const { ids, fifth } = JSON.parse(before);
    const followed = await Promise.all(ids.map(follow));
    const again = [];
    for (let i = 0; i < 4; i += 1) again.push((await start(10)).ok);
    probe.report('after_reload', { fifth, followed, again });
    probe.quit();
  `);
  const { fifth, followed, again } = reports.after_reload;
  assert.deepEqual(fifth, { ok: false, error: 'Too many transfers at once (at most 4 per window)' });
  assert.deepEqual(followed.map((answer) => answer.error), Array(4).fill('Unknown transfer'));
  assert.deepEqual(again, [true, true, true, true]);
});

// The host's peak resident memory (VmHWM) after large bodies the endpoint refuses.
function peakKib(pid) {
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)?.[1]);
}

test('figures: the host\'s peak memory under a 256 MiB body', async () => {
  const peaks = {};
  await inPage(`
    probe.report('measure', 'idle');
    await new Promise((resolve) => setTimeout(resolve, 300));
    const huge = new Uint8Array(${256 * MIB});
    const unknown = await send('no-such-ticket', '?offset=0', huge);
    probe.report('measure', 'unknown ticket ' + unknown.status);
    await new Promise((resolve) => setTimeout(resolve, 300));
    const { ticket } = (await start(${64 * MIB})).value;
    const into = await send(ticket, '?offset=0', huge);
    probe.report('measure', 'into a 64 MiB upload ' + into.status);
    await new Promise((resolve) => setTimeout(resolve, 300));
    probe.quit();
  `, {
    onReport: (name, value, child) => {
      if (name === 'measure') peaks[value] = peakKib(child.pid);
    },
  });
  for (const [when, kib] of Object.entries(peaks)) {
    console.log(`[ figures  ] host peak RSS after ${when}: ${(kib / 1024).toFixed(0)} MiB`);
  }
  assert.ok(Object.keys(peaks).length === 3, JSON.stringify(peaks));
});
