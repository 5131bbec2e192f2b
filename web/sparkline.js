// A small line chart of recent round-trip times, drawn as SVG by the page itself. The geometry is
// a pure function of the samples, so it is the same in every theme; colours come from the theme.
const SVG_NS = 'http://www.w3.org/2000/svg';
export const SPARKLINE_WIDTH = 240;
export const SPARKLINE_HEIGHT = 48;
// Room above and below the line so its stroke is never cut at the edges.
const PAD = 4;

// `samples`: { ms, ok } oldest first. Answers the answered probes as points ("x,y"), the failed
// ones as x positions, and the range of the answered times. Samples sit one step apart from the
// left; the slowest answer touches the top, 0 ms the bottom.
export function sparklineGeometry(samples, width = SPARKLINE_WIDTH, height = SPARKLINE_HEIGHT) {
  const step = samples.length > 1 ? (width - 2 * PAD) / (samples.length - 1) : 0;
  const answered = samples.filter((sample) => sample.ok && Number.isFinite(sample.ms));
  const max = answered.reduce((top, sample) => Math.max(top, sample.ms), 0);
  const min = answered.reduce((low, sample) => Math.min(low, sample.ms), Infinity);
  const points = [];
  const failures = [];
  samples.forEach((sample, index) => {
    const x = Math.round((PAD + index * step) * 10) / 10;
    if (!sample.ok || !Number.isFinite(sample.ms)) {
      failures.push(x);
      return;
    }
    const y = max > 0 ? height - PAD - (sample.ms / max) * (height - 2 * PAD) : height - PAD;
    points.push(`${x},${Math.round(y * 10) / 10}`);
  });
  return { points, failures, min: answered.length ? min : null, max: answered.length ? max : null };
}

function svgElement(tag, attrs) {
  const node = document.createElementNS(SVG_NS, tag);
  for (const [name, value] of Object.entries(attrs)) node.setAttribute(name, String(value));
  return node;
}

// The chart as an image with a spoken summary (`label`); the drawing itself is hidden from
// screen readers.
export function createSparkline(samples, label) {
  const { points, failures } = sparklineGeometry(samples);
  const svg = svgElement('svg', {
    class: 'sparkline', viewBox: `0 0 ${SPARKLINE_WIDTH} ${SPARKLINE_HEIGHT}`, width: SPARKLINE_WIDTH,
    height: SPARKLINE_HEIGHT, role: 'img', 'aria-label': label, preserveAspectRatio: 'none',
  });
  svg.append(svgElement('line', {
    class: 'sparkline-base', x1: 0, y1: SPARKLINE_HEIGHT - 1, x2: SPARKLINE_WIDTH, y2: SPARKLINE_HEIGHT - 1,
  }));
  if (points.length > 1) svg.append(svgElement('polyline', { class: 'sparkline-line', points: points.join(' '), fill: 'none' }));
  for (const point of points) {
    const [x, y] = point.split(',');
    svg.append(svgElement('circle', { class: 'sparkline-point', cx: x, cy: y, r: 2 }));
  }
  for (const x of failures) {
    svg.append(svgElement('rect', { class: 'sparkline-failure', x: x - 2, y: SPARKLINE_HEIGHT - 10, width: 4, height: 8 }));
  }
  return svg;
}
