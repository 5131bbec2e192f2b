// The shipped executable's window, seen from outside through the X server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { tempProfile, startHost, findWindow, windowGeometry, minimumSize, iconSize, closeWindow, waitForExit,
  screenColourCount, poll, runProbe } from './support/host.mjs';

for (const args of [[], ['--inspector', 'https://127.0.0.2/', '-v']]) {
  test(`starts ${args.length ? 'with arguments' : 'without arguments'}, opens the configured window and exits 0 on close`, async (t) => {
    const profile = tempProfile();
    t.after(() => profile.remove());
    const host = startHost({ profile, args });
    t.after(() => host.kill());

    const id = await findWindow(host.pid);
    await poll(() => windowGeometry(id).mapped, { what: 'the window to be shown' });
    assert.deepEqual(windowGeometry(id), { width: 1240, height: 820, mapped: true });
    // What a window manager enforces when the user drags the border.
    assert.deepEqual(minimumSize(id), { width: 360, height: 520 });
    assert.deepEqual(iconSize(id), { width: 32, height: 32 });

    // The page is drawn: a blank or cleared window has one or two colours.
    await poll(() => screenColourCount() > 64, { timeoutMs: 60000, everyMs: 500, what: 'the page to be drawn' });

    closeWindow(id);
    assert.equal(await waitForExit(host), 0, host.output.stderr);
  });
}

// Xvfb renders GL in software (llvmpipe), where accelerated compositing only costs memory; the
// user's QUENRA_HARDWARE_ACCELERATION wins over what the host finds out. The page runs either way.
test('the web view turns hardware acceleration off on a software renderer unless the user says otherwise', async (t) => {
  for (const [setting, policy] of [[undefined, 'never'], ['auto', 'never'], ['bogus', 'never'], ['never', 'never'],
    ['always', 'always']]) {
    const profile = tempProfile();
    t.after(() => profile.remove());
    if (setting === undefined) delete profile.env.QUENRA_HARDWARE_ACCELERATION;
    else profile.env.QUENRA_HARDWARE_ACCELERATION = setting;
    const { code, lines, reports, stderr } = await runProbe(`
      window.addEventListener('load', () => {
        probe.report('title', document.title);
        probe.quit();
      });
    `, { profile });
    assert.equal(code, 0, [...lines, stderr].join('\n'));
    assert.deepEqual(lines.filter((line) => line.startsWith('hardware-acceleration ')), [`hardware-acceleration ${policy}`],
      `QUENRA_HARDWARE_ACCELERATION=${setting}`);
    assert.ok(reports.title, 'the page ran its script');
  }
});

// The window drops from the page's font stacks the names no installed font answers to (the engine
// would look each up for every size and weight the page uses); the order and the generic families
// stay. No Linux machine has a font named BlinkMacSystemFont.
test('the window trims the page font stacks to names this machine has a font for', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const { code, lines, reports, stderr } = await runProbe(`
    window.addEventListener('load', () => {
      const root = getComputedStyle(document.documentElement);
      probe.report('sans', root.getPropertyValue('--font-sans'));
      probe.report('mono', root.getPropertyValue('--font-mono'));
      probe.report('body', getComputedStyle(document.body).fontFamily);
      probe.quit();
    });
  `, { profile });
  assert.equal(code, 0, [...lines, stderr].join('\n'));
  const sheet = readFileSync(new URL('../../dist/style.css', import.meta.url), 'utf8');
  const families = (value) => value.split(',').map((name) => name.trim()).filter(Boolean);
  for (const [name, kept] of [['sans', reports.sans], ['mono', reports.mono]]) {
    const written = families(new RegExp(`--font-${name}:([^;]+);`).exec(sheet)[1]);
    const shown = families(kept);
    assert.ok(shown.length < written.length, `${name}: ${kept}`);
    assert.deepEqual(shown, written.filter((family) => shown.includes(family)), `${name}: order kept`);
    assert.equal(shown.at(-1), written.at(-1), `${name}: generic family kept`);
    assert.equal(shown[0], written[0], `${name}: engine keyword kept`);
  }
  assert.ok(!families(reports.sans).includes('BlinkMacSystemFont'), reports.sans);
  assert.deepEqual(families(reports.body), families(reports.sans));
});
