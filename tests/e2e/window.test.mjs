// The shipped executable's window, seen from outside through the X server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tempProfile, startHost, findWindow, windowGeometry, minimumSize, iconSize, closeWindow, waitForExit,
  screenColourCount, poll } from './support/host.mjs';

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
