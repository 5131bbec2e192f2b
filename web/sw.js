// Offline cache of the Quenra client for browser use: the page's files stay available without
// a network, scripts and pages are always fetched fresh when the network is there.
'use strict';

const CACHE_NAME = 'quenra-gui-cache-v1.1.0-real';

const STATIC_ASSETS = [
  './',
  './index.html',
  './app.js',
  './style.css',
  './manifest.json',
  './icons/icon-192.png',
  './icons/icon-512.png',
  './icons/icon.svg',
  './i18n/zh.json',
  './i18n/en.json',
  './i18n/zh-CN.json',
  './i18n/en-US.json',
];

// Where a page navigation falls back offline when its own address was never cached.
const OFFLINE_PAGES = ['./index.html', '/gateway-assets/gui/index.html'];

const GATEWAY_PATH_PREFIXES = ['/api/', '/app/'];
const TOKEN_HEADERS = ['Authorization', 'X-Quenra-Auth'];
const NETWORK_FIRST_SUFFIXES = ['.js', '.html'];

self.addEventListener('install', (event) => {
  self.skipWaiting();
  event.waitUntil(
    caches.open(CACHE_NAME)
      .then((cache) => {
        console.log('[Quenra PWA] Pre-caching app shell and core assets...');
        return cache.addAll(STATIC_ASSETS);
      })
      .catch((err) => {
        // A missing file must not keep the worker from installing; it is cached later on use.
        console.warn('[Quenra PWA] Some assets could not be pre-cached:', err);
      }),
  );
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    caches.keys()
      .then((names) => Promise.all(
        names
          .filter((name) => name !== CACHE_NAME)
          .map((name) => {
            console.log('[Quenra PWA] Purging superseded cache:', name);
            return caches.delete(name);
          }),
      ))
      .then(() => self.clients.claim()),
  );
});

// Only the page's own files meet the cache. A stored answer to a request with a token would let
// a wrong token pass later and hide a 401 behind an old 200, and a gateway may sit at any path
// of any origin; such requests go to the network as if there were no worker.
function isOwnFile(request, url) {
  return url.origin === self.location.origin && !TOKEN_HEADERS.some((name) => request.headers.has(name));
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  if (request.method !== 'GET') return;

  const url = new URL(request.url);
  if (!isOwnFile(request, url)) return;
  const path = url.pathname;
  if (GATEWAY_PATH_PREFIXES.some((prefix) => path.startsWith(prefix))) {
    event.respondWith(networkOnly(request));
  } else if (request.mode === 'navigate' || NETWORK_FIRST_SUFFIXES.some((suffix) => path.endsWith(suffix))) {
    event.respondWith(networkFirst(request));
  } else {
    event.respondWith(staleWhileRevalidate(event));
  }
});

function cachedCopy(request) {
  return caches.open(CACHE_NAME).then((cache) => cache.match(request));
}

// Stored in the background: an answer never waits for the cache.
function storeCopy(request, response) {
  if (response.status !== 200) return;
  const copy = response.clone();
  caches.open(CACHE_NAME)
    .then((cache) => cache.put(request, copy))
    .catch(() => {});
}

// Gateway answers are never stored; a copy is only used if one exists from elsewhere.
function networkOnly(request) {
  return fetch(request).catch(() =>
    cachedCopy(request).then((hit) => hit || Response.error()));
}

function networkFirst(request) {
  return fetch(request)
    .then((response) => {
      storeCopy(request, response);
      return response;
    })
    .catch(async () => {
      const hit = await cachedCopy(request);
      if (hit) return hit;
      if (request.mode === 'navigate') {
        for (const page of OFFLINE_PAGES) {
          const fallback = await cachedCopy(new URL(page, self.location.href).href);
          if (fallback) return fallback;
        }
      }
      return Response.error();
    });
}

async function staleWhileRevalidate(event) {
  const request = event.request;
  const hit = await cachedCopy(request);
  const fresh = fetch(request).then((response) => {
    storeCopy(request, response);
    return response;
  });
  if (hit) {
    event.waitUntil(fresh.catch(() => {}));
    return hit;
  }
  return fresh;
}
