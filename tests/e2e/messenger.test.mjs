// The messenger inside the real window: both layouts draw, a message is sent and kept, and
// the view fits the window. It needs no gateway, so the page runs in remote mode.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tempProfile, runProbe } from './support/host.mjs';

test('the messenger works in both layouts inside the window', async (t) => {
  const profile = tempProfile();
  t.after(() => profile.remove());
  const { code, reports } = await runProbe(`
    localStorage.setItem('quenra_mode', 'remote');
    localStorage.setItem('pellam_logged_in', 'true');
    history.replaceState(null, '', '#chat');
    const drawn = (selector) => new Promise((resolve) => {
      const look = () => (document.querySelector(selector) ? resolve() : setTimeout(look, 50));
      look();
    });
    const shown = () => {
      const root = document.querySelector('#content-container > .chat-page-wrapper');
      return {
        background: getComputedStyle(root).backgroundColor,
        height: Math.round(root.getBoundingClientRect().height),
        peer: document.getElementById('chat-peer-title').textContent,
        messages: [...document.querySelectorAll('#messages-box > *')].map((node) => node.firstElementChild.textContent),
        ownColour: getComputedStyle(document.querySelector('#messages-box > .mine, #messages-box > .bubble-mine')).backgroundColor,
      };
    };
    window.addEventListener('load', async () => {
      await drawn('#content-container .pellam-classic-root');
      probe.report('window_height', window.innerHeight);
      probe.report('classic', shown());
      document.getElementById('chat-input').value = '  sent from the window  ';
      document.getElementById('chat-send-btn').click();
      probe.report('after_send', shown().messages.at(-1));
      document.getElementById('toggle-minimalist').click();
      await drawn('#content-container .chat-bubble');
      probe.report('minimalist', shown());
      const stored = JSON.parse(localStorage.getItem('pellam_msgs'));
      probe.report('stored', stored['genesis-node'].map((message) => [message.sender, message.text]));
      probe.report('layout', localStorage.getItem('pellam_ui_mode'));
      probe.quit();
    });
  `, { profile, atStart: true });
  assert.equal(code, 0);
  const seed = [
    '欢迎加入 Quenra 佩澜端到端加密通讯网络！所有消息均由 XChaCha20-Poly1305 密封。',
    '收到！经典丰富版已直接复刻佩澜原生界面架构。',
    '可在上方随时切换“现代简约版”与“经典丰富版”，加密会话状态实时无损保持。',
  ];
  // The view is the window less the 56px top bar and 48px.
  const height = reports.window_height - 56 - 48;
  assert.deepEqual(reports.classic, {
    background: 'rgb(16, 20, 23)', height, peer: 'Genesis Node', messages: seed, ownColour: 'rgb(36, 107, 73)',
  });
  assert.equal(reports.after_send, 'sent from the window');
  assert.deepEqual(reports.minimalist, {
    background: 'rgba(0, 0, 0, 0)', height, peer: 'Genesis Node (Node #0)',
    messages: [...seed, 'sent from the window'], ownColour: 'rgb(2, 124, 187)',
  });
  assert.deepEqual(reports.stored, [
    ['genesis-node', seed[0]], ['me', seed[1]], ['genesis-node', seed[2]], ['me', 'sent from the window'],
  ]);
  assert.equal(reports.layout, 'minimalist');
});
