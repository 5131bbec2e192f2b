// Layout at a phone's width (375px) and a desktop's (1280px): labels keep to one line, titles and
// pills are neither cut nor broken, placeholders fit their fields, the messenger's headers leave
// the room to the messages. Measured from the boxes the browser lays out.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startClientEnv } from './support/client-page.js';

const PHONE = { width: 375, height: 812 };
const SMALL_PHONE = { width: 375, height: 667 };
const DESKTOP = { width: 1280, height: 800 };
const REMOTE = { quenra_mode: 'remote' };
const LANGUAGES = ['zh', 'en'];
// Classic header rows are 36-40px of controls; two rows with their padding stay under this.
const CLASSIC_HEADER_TWO_ROWS_PX = 100;

let env;
before(async () => { env = await startClientEnv(); });
after(async () => { await env?.close(); });

async function open({ viewport, storage, hash }) {
  const page = await env.open({ storage: { ...REMOTE, ...storage }, hash });
  await page.setViewportSize(viewport);
  await page.waitForFunction(() => document.getElementById('content-container').childElementCount > 0
    && !document.getElementById('app-loading-placeholder'));
  return page;
}

// How an element's text and box came out: lines of text (its text boxes grouped by vertical
// overlap, so a pill beside a word is one line), whether its content is cut, its height.
function layoutOf(page, selector) {
  return page.$$eval(selector, (elements) => elements.map((element) => {
    const texts = document.createTreeWalker(element, NodeFilter.SHOW_TEXT);
    const rects = [];
    for (let node = texts.nextNode(); node; node = texts.nextNode()) {
      const range = document.createRange();
      range.selectNodeContents(node);
      rects.push(...[...range.getClientRects()].filter((rect) => rect.width > 0));
    }
    const lines = [];
    for (const rect of rects.sort((a, b) => a.top - b.top)) {
      const middle = (rect.top + rect.bottom) / 2;
      const line = lines.find((candidate) => middle > candidate.top && middle < candidate.bottom);
      if (!line) lines.push({ top: rect.top, bottom: rect.bottom });
    }
    const box = element.getBoundingClientRect();
    return {
      text: element.textContent.trim(),
      lines: lines.length,
      cut: element.scrollWidth > element.clientWidth,
      height: box.height,
    };
  }));
}

// Whether each field's placeholder fits inside it: the placeholder's text is typed in as the
// field's value, shown as plain text, and the field must not need to scroll it. A field of a
// fractional width may report a scroll width one pixel over its client width with room to spare
// (each is rounded on its own), so one pixel is allowed.
function placeholderFits(page, selector) {
  return page.$$eval(selector, (fields) => fields.map((field) => {
    const { type, value } = field;
    field.type = 'text';
    field.value = field.placeholder;
    const measured = { needed: field.scrollWidth, room: field.clientWidth };
    field.type = type;
    field.value = value;
    return { id: field.id || field.dataset.id, placeholder: field.placeholder, fits: measured.needed <= measured.room + 1, ...measured };
  }));
}

// The rows a container's children form, by the top edges of their boxes.
function rowsOf(page, selector) {
  return page.$eval(selector, (container) => {
    const bounds = container.getBoundingClientRect();
    const boxes = [...container.children].filter((child) => child.checkVisibility())
      .map((child) => child.getBoundingClientRect()).filter((box) => box.width > 0);
    const rows = [];
    for (const box of boxes.sort((a, b) => a.top - b.top)) {
      const row = rows.find((candidate) => box.top < candidate.bottom && box.bottom > candidate.top);
      if (row) row.bottom = Math.max(row.bottom, box.bottom);
      else rows.push({ top: box.top, bottom: box.bottom });
    }
    const outside = boxes.filter((box) => box.left < bounds.left - 0.5 || box.right > bounds.right + 0.5).length;
    return { rows: rows.length, height: bounds.height, outside };
  });
}

async function noSidewaysScroll(page) {
  return page.$eval('#content-container', (content) => content.scrollWidth <= content.clientWidth);
}

test('settings: the token label keeps to one line and nothing scrolls sideways', async (t) => {
  for (const viewport of [PHONE, DESKTOP]) {
    for (const lang of LANGUAGES) {
      await t.test(`${viewport.width}px, ${lang}`, async () => {
        const page = await open({ viewport, storage: { quenra_lang: lang }, hash: '#settings' });
        const labels = await layoutOf(page, '.node-token-row > .settings-label');
        assert.ok(labels.length > 0);
        for (const label of labels) assert.deepEqual([label.text, label.lines, label.cut], [label.text, 1, false]);
        assert.equal(await noSidewaysScroll(page), true);
        await page.context().close();
      });
    }
  }
});

test('settings: the new node form shows its placeholders whole', async (t) => {
  // On a phone each field has the card's width; the token's placeholder is the longest.
  const cases = [[DESKTOP, '#new-node-name, #new-node-url, #new-node-token', 3], [PHONE, '#new-node-token', 1]];
  for (const [viewport, fieldsShown, count] of cases) {
    for (const lang of LANGUAGES) {
      await t.test(`${viewport.width}px, ${lang}`, async () => {
        const page = await open({ viewport, storage: { quenra_lang: lang }, hash: '#settings' });
        const fields = await placeholderFits(page, fieldsShown);
        assert.equal(fields.length, count);
        for (const field of fields) assert.equal(field.fits, true, `${field.id}: "${field.placeholder}" needs ${field.needed}px, has ${field.room}px`);
        await page.context().close();
      });
    }
  }
  await t.test('the node token field, 1280px', async () => {
    const page = await open({ viewport: DESKTOP, storage: { quenra_lang: 'en' }, hash: '#settings' });
    for (const field of await placeholderFits(page, '.node-token-input')) {
      assert.equal(field.fits, true, `"${field.placeholder}" needs ${field.needed}px, has ${field.room}px`);
    }
    await page.context().close();
  });
});

test('minimalist messenger: the title is whole and the cipher pill on one line', async (t) => {
  const screens = [
    ['room', { pellam_logged_in: 'true', pellam_ui_mode: 'minimalist' }, '.chat-subheader-title'],
    ['sign-in', { pellam_ui_mode: 'minimalist' }, '.chat-switcher-brand'],
  ];
  for (const viewport of [PHONE, DESKTOP]) {
    for (const lang of LANGUAGES) {
      for (const [name, storage, title] of screens) {
        await t.test(`${name}, ${viewport.width}px, ${lang}`, async () => {
          const page = await open({ viewport, storage: { ...storage, quenra_lang: lang }, hash: '#chat' });
          const [heading] = await layoutOf(page, title);
          assert.equal(heading.cut, false, `"${heading.text}" is cut`);
          // On a desktop the title has room for one line; on a phone it may wrap, once.
          assert.ok(heading.lines <= (viewport === DESKTOP ? 1 : 2), `"${heading.text}" takes ${heading.lines} lines`);
          for (const pill of await layoutOf(page, '.chat-page-wrapper :is(.chat-cipher-badge, .mode-pill, .dual-ui-toggle-group button)')) {
            assert.deepEqual([pill.text, pill.lines, pill.cut], [pill.text, 1, false]);
          }
          const bar = await rowsOf(page, name === 'room' ? '.chat-subheader' : '.chat-switcher-bar');
          assert.equal(bar.outside, 0);
          assert.equal(await noSidewaysScroll(page), true);
          await page.context().close();
        });
      }
    }
  }
});

test('classic messenger: the header takes at most two rows, one on a desktop', async (t) => {
  const cases = [[SMALL_PHONE, 2], [PHONE, 2], [DESKTOP, 1]];
  for (const [viewport, rows] of cases) {
    await t.test(`${viewport.width}x${viewport.height}`, async () => {
      const page = await open({ viewport, storage: { pellam_logged_in: 'true' }, hash: '#chat' });
      const header = await rowsOf(page, '.chat-classic-header');
      assert.ok(header.rows <= rows, `${header.rows} rows`);
      assert.ok(header.height <= (rows === 1 ? 60 : CLASSIC_HEADER_TWO_ROWS_PX), `${header.height}px high`);
      assert.equal(header.outside, 0);
      for (const piece of await layoutOf(page, '.chat-classic-header .pellam-pill, .chat-classic-header #chat-peer-title, .chat-classic-header .dual-ui-toggle-group button')) {
        assert.deepEqual([piece.text, piece.lines, piece.cut], [piece.text, 1, false]);
      }
      // What the header gives back goes to the messages: they fill the rest of the view.
      const share = await page.evaluate(() => {
        const box = (selector) => document.querySelector(selector).getBoundingClientRect().height;
        return box('#messages-box') / box('.chat-page-wrapper');
      });
      assert.ok(share >= 0.5, `messages get ${Math.round(share * 100)}% of the view`);
      await page.context().close();
    });
  }
});
