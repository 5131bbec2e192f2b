// Text contrast as the browser draws it (WCAG 2.x relative luminance), for the contrast tests.
//
//   const failures = await page.evaluate(textContrastFailures);   // the whole page
//   const failures = await locator.evaluate(textContrastFailures);  // one element and its content
//   // [{ selector, text, ratio, required, color, background }]
//
// Every element with a visible text node of its own is measured, and so is the text of each form
// field (its value, or its placeholder when empty). The text colour is composited over the
// effective background: the element's and its ancestors' background colours, painted from the
// canvas up, with each ancestor's opacity applied to what it paints. A background gradient is
// taken at each of its colour stops and the worst stop counts; background images from url() are
// decorative icons here (the select arrow) and are not counted, only the colour beneath them.
// Exempt, as WCAG 1.4.3 exempts inactive components: text inside a disabled control or
// [aria-disabled="true"], and navigation links locked while the local node is down (.nav-locked).
// Text made only of emoji is skipped: emoji are drawn in their own colours, not the text colour.
// Large text (at least 24px, or 18.66px bold) needs 3:1, every other text 4.5:1.
export function textContrastFailures(root) {
  const NORMAL = 4.5;
  const LARGE = 3;
  const EXEMPT = ':disabled, [aria-disabled="true"], .nav-locked';
  const EMOJI_ONLY = /^[\p{Extended_Pictographic}\p{Emoji_Component}\p{Emoji_Modifier}\u200d\ufe0f\s]+$/u;
  const NO_DIGIT_EMOJI = /[0-9#*]/;

  const parse = (text) => {
    const match = /rgba?\(([^)]*)\)/.exec(text);
    if (!match) return null;
    const parts = match[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: parts[0], g: parts[1], b: parts[2], a: parts.length > 3 ? parts[3] : 1 };
  };
  const over = (top, below) => ({
    r: top.r * top.a + below.r * (1 - top.a),
    g: top.g * top.a + below.g * (1 - top.a),
    b: top.b * top.a + below.b * (1 - top.a),
    a: 1,
  });
  const mix = (colour, backdrop, opacity) => over({ ...colour, a: opacity }, backdrop);
  const channel = (value) => {
    const c = value / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  };
  const luminance = ({ r, g, b }) => 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = ({ r, g, b }) => `#${[r, g, b].map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`;
  const describe = (element) => {
    const parts = [];
    for (let node = element; node && node !== document.body && parts.length < 3; node = node.parentElement) {
      let part = node.localName;
      if (node.id) part += `#${node.id}`;
      else if (node.classList.length) part += `.${[...node.classList].slice(0, 2).join('.')}`;
      parts.unshift(part);
      if (node.id) break;
    }
    return parts.join(' > ');
  };

  // The colours an element's own background may show: one per gradient stop, over its colour.
  const ownBackgrounds = (style) => {
    const colour = parse(style.backgroundColor) ?? { r: 0, g: 0, b: 0, a: 0 };
    const stops = (style.backgroundImage.match(/-gradient\(.*\)/g) ?? [])
      .flatMap((gradient) => gradient.match(/rgba?\([^)]*\)/g) ?? []).map(parse);
    if (!stops.length) return [colour];
    // A stop painted over an opaque background colour is opaque; over none it keeps its alpha.
    return colour.a === 1 ? stops.map((stop) => over(stop, colour)) : stops;
  };

  // Worst contrast of `colour` (text colour, possibly translucent) drawn inside `element`.
  const measure = (element, colour) => {
    const chain = [];
    for (let node = element; node; node = node.parentElement) chain.unshift(node);
    // Candidates: [backgroundSoFar, openGroups[{ backdrop, opacity }]]
    let candidates = [{ bg: { r: 255, g: 255, b: 255, a: 1 }, groups: [] }];
    for (const node of chain) {
      const style = getComputedStyle(node);
      const opacity = Number(style.opacity);
      const layers = ownBackgrounds(style);
      candidates = candidates.flatMap(({ bg, groups }) => layers.map((layer) => ({
        bg: layer.a > 0 ? over(layer, bg) : bg,
        groups: opacity < 1 ? [...groups, { backdrop: bg, opacity }] : groups,
      })));
      if (candidates.length > 16) candidates = candidates.slice(0, 16);
    }
    let worst = null;
    for (const { bg, groups } of candidates) {
      let fg = over(colour, bg);
      let back = bg;
      for (const { backdrop, opacity } of [...groups].reverse()) {
        fg = mix(fg, backdrop, opacity);
        back = mix(back, backdrop, opacity);
      }
      const value = ratio(fg, back);
      if (!worst || value < worst.value) worst = { value, fg, back };
    }
    return worst;
  };

  const visible = (element) => element.checkVisibility({
    opacityProperty: true, visibilityProperty: true, checkOpacity: true, checkVisibilityCSS: true,
  });
  const isLarge = (style) => {
    const size = parseFloat(style.fontSize);
    return size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
  };
  const readable = (text) => {
    const trimmed = text.trim();
    return trimmed !== '' && (!EMOJI_ONLY.test(trimmed) || NO_DIGIT_EMOJI.test(trimmed));
  };

  const failures = [];
  const check = (element, text, colourText, style) => {
    const colour = parse(colourText);
    const required = isLarge(style) ? LARGE : NORMAL;
    if (!colour) {
      failures.push({ selector: describe(element), text, ratio: 0, required, color: colourText, background: '?' });
      return;
    }
    const worst = measure(element, colour);
    if (worst.value + 1e-9 < required) {
      failures.push({
        selector: describe(element), text: text.trim().slice(0, 48), ratio: Math.round(worst.value * 100) / 100,
        required, color: hex(worst.fg), background: hex(worst.back),
      });
    }
  };

  const scope = root instanceof Element ? root : document.body;
  for (const element of [scope, ...scope.querySelectorAll('*')]) {
    if (element.closest(EXEMPT) || !visible(element)) continue;
    const style = getComputedStyle(element);
    if (element.matches('input:not([type="checkbox"], [type="radio"], [type="file"], [type="hidden"]), textarea, select')) {
      const rect = element.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      if (element.localName === 'select') {
        const option = element.selectedOptions[0];
        if (option && readable(option.text)) check(element, option.text, style.color, style);
      } else if (element.value !== '') {
        if (readable(element.type === 'password' ? '••••' : element.value)) check(element, element.value, style.color, style);
      } else if (element.placeholder && readable(element.placeholder)) {
        check(element, `placeholder: ${element.placeholder}`, getComputedStyle(element, '::placeholder').color, style);
      }
      continue;
    }
    for (const node of element.childNodes) {
      if (node.nodeType !== Node.TEXT_NODE || !readable(node.data)) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rect = range.getBoundingClientRect();
      if (rect.width === 0 || rect.height === 0) continue;
      check(element, node.data, style.color, style);
      break;
    }
  }
  return failures;
}
