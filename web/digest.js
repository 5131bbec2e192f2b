// Digests and Base64 for the object transfers: the "sha256:<64 hex digits>" digest string (Web
// Cryptography where the page has it, a plain-script SHA-256 otherwise) and Base64 both ways.

const HEX_BYTE = Array.from({ length: 256 }, (_, i) => i.toString(16).padStart(2, '0'));

export function digestHex(buffer) {
  const bytes = new Uint8Array(buffer);
  let hex = '';
  for (let i = 0; i < bytes.length; i += 1) hex += HEX_BYTE[bytes[i]];
  return hex;
}

export async function sha256(bytes) {
  // Web Cryptography's digest, like randomUUID, is missing outside secure contexts.
  const digest = crypto.subtle ? await crypto.subtle.digest('SHA-256', bytes) : sha256Plain(bytes);
  return `sha256:${digestHex(digest)}`;
}

// SHA-256 round constants and initial state: the first 32 bits of the fractional parts of the
// cube roots of the first 64 primes and the square roots of the first 8.
function firstPrimes(count) {
  const primes = [];
  for (let n = 2; primes.length < count; n += 1) {
    if (primes.every((p) => n % p !== 0)) primes.push(n);
  }
  return primes;
}
const fractionBits = (x) => ((x - Math.floor(x)) * 2 ** 32) | 0;
// Signed 32-bit words throughout: unsigned ones above 2^31 would leave the engines' integer path.
const SHA256_K = Int32Array.from(firstPrimes(64), (p) => fractionBits(Math.cbrt(p)));
const SHA256_H0 = Int32Array.from(firstPrimes(8), (p) => fractionBits(Math.sqrt(p)));
const SHA256_BLOCK = 64;

function sha256Blocks(state, w, bytes, end) {
  const k = SHA256_K;
  let h0 = state[0];
  let h1 = state[1];
  let h2 = state[2];
  let h3 = state[3];
  let h4 = state[4];
  let h5 = state[5];
  let h6 = state[6];
  let h7 = state[7];
  for (let block = 0; block < end; block += SHA256_BLOCK) {
    for (let i = 0; i < 16; i += 1) {
      const at = block + i * 4;
      w[i] = (bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3];
    }
    for (let i = 16; i < 64; i += 1) {
      const x = w[i - 15];
      const y = w[i - 2];
      const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
      const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
      w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
    }
    let a = h0;
    let b = h1;
    let c = h2;
    let d = h3;
    let e = h4;
    let f = h5;
    let g = h6;
    let h = h7;
    for (let i = 0; i < 64; i += 1) {
      const sigma1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
      const t1 = (h + sigma1 + ((e & f) ^ (~e & g)) + k[i] + w[i]) | 0;
      const sigma0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
      const t2 = (sigma0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
      h = g;
      g = f;
      f = e;
      e = (d + t1) | 0;
      d = c;
      c = b;
      b = a;
      a = (t1 + t2) | 0;
    }
    h0 = (h0 + a) | 0;
    h1 = (h1 + b) | 0;
    h2 = (h2 + c) | 0;
    h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0;
    h5 = (h5 + f) | 0;
    h6 = (h6 + g) | 0;
    h7 = (h7 + h) | 0;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  state[5] = h5;
  state[6] = h6;
  state[7] = h7;
}

// The digest in plain script, for pages without crypto.subtle; answers the 32 digest bytes.
export function sha256Plain(input) {
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  const state = Int32Array.from(SHA256_H0);
  const w = new Int32Array(64);
  const whole = bytes.length - (bytes.length % SHA256_BLOCK);
  sha256Blocks(state, w, bytes, whole);
  // The rest, the 0x80 marker and the 64-bit big-endian bit length fill one or two last blocks.
  const rest = bytes.length - whole;
  const tail = new Uint8Array(rest < 56 ? SHA256_BLOCK : 2 * SHA256_BLOCK);
  tail.set(bytes.subarray(whole));
  tail[rest] = 0x80;
  const tailView = new DataView(tail.buffer);
  tailView.setUint32(tail.length - 8, Math.floor(bytes.length / 2 ** 29));
  tailView.setUint32(tail.length - 4, (bytes.length * 8) % 2 ** 32);
  sha256Blocks(state, w, tail, tail.length);
  const out = new Uint8Array(32);
  const outView = new DataView(out.buffer);
  state.forEach((word, i) => outView.setUint32(i * 4, word));
  return out;
}

export function encodeBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  let binary = '';
  const STEP = 8192;
  for (let i = 0; i < bytes.length; i += STEP) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + STEP));
  }
  return btoa(binary);
}

export function decodeBase64(text) {
  if (typeof Uint8Array.fromBase64 === 'function') return Uint8Array.fromBase64(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
