// Page helpers for probe scripts that drive the settings view's component rows, put before a
// script body:
// - until(check, what): waits for `check()` to answer something truthy (15 s at most);
// - openSettings(): turns transitions and animations off and goes to the settings view;
// - settled(): the five component rows are drawn and none is still being read.
export const SETTINGS_PAGE_HELPERS = `
const until = async (check, what) => {
  for (let i = 0; i < 300; i += 1) {
    const value = check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  throw new Error('timed out waiting for ' + what);
};
const openSettings = async () => {
  const style = document.createElement('style');
  style.textContent = '* { transition: none !important; animation: none !important; }';
  document.head.append(style);
  await until(() => document.getElementById('clear-cache-btn') || (location.hash = '#settings', false), 'the settings view');
};
const settled = () => document.querySelectorAll('.component-row').length === 5 && !document.querySelector('.component-status.checking');
`;
