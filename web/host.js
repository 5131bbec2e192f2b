// The native host's bridge, and the only code of the page that reaches it. In the desktop window
// the host provides `window.__QUENRA__.invoke(command, args)`; a plain browser has none.

export function hostAvailable() {
  const bridge = typeof window !== 'undefined' ? window.__QUENRA__ : undefined;
  return Boolean(bridge) && typeof bridge.invoke === 'function';
}

// Runs a host command. The bridge rejects with the bare error text; this rejects with an Error
// carrying it, as the page's own calls do. Without a bridge it rejects with `NO_HOST_ERROR`.
export const NO_HOST_ERROR = 'no native host';

export async function invokeHost(command, args) {
  if (!hostAvailable()) throw new Error(NO_HOST_ERROR);
  try {
    return await window.__QUENRA__.invoke(command, args);
  } catch (error) {
    throw error instanceof Error ? error : new Error(String(error));
  }
}
