// Veltrax's extension, one source for Chromium-family browsers and Firefox.
//
// Tells Veltrax, through its bridge (a native-messaging host), every tab of
// this browser: its id, whether a page opened it, its address, its title and
// how far its document has come, with the type its response gave. Closes the
// tabs Veltrax names. Keeps a copy of the policy Veltrax pushes and uses it
// for one thing only: holding back a pop-up's HTML document before it shows,
// where Veltrax would close the window anyway. Veltrax decides every close;
// a held window it spares is loaded again, and with no Veltrax to decide,
// nothing is held back.
'use strict';

const api = globalThis.browser ?? globalThis.chrome;
// Firefox lets an extension decide on a response's headers; Chromium takes
// a rule that the browser applies itself.
const decidesOnHeaders = typeof api.runtime.getBrowserInfo === 'function';

const HOST = 'veltrax_bridge';
const PROTOCOL = 1;
const RETRY_FIRST_MS = 100;
const RETRY_MOST_MS = 10000;
// A held window Veltrax says nothing about for this long is let go.
const HELD_MOST_MS = 10000;
const MAX_TITLE = 4096;
// What Veltrax and its bridge take in one message is bounded; browsers cap
// an address at 2 MiB themselves.
const MAX_URL = 2 * 1024 * 1024;
const HTML_TYPES = ['text/html', 'application/xhtml+xml'];

let port = null;
let veltraxUp = false;
let retryMs = RETRY_FIRST_MS;
let retryTimer = null;
let policy = null;
let identity = null;
let nextRule = 1;

// What we know of each tab, by id.
const tabs = new Map();
// Tabs that are gone: the browser may still report on them, and their ids
// are never used again while it runs.
const removed = new Set();
// Tabs another page opened: the source tab of each, from the browser's own
// report of a new navigation target (a tab's openerTabId is not reliable).
const openers = new Map();
// Tabs with a rule that holds back their first HTML response, and the rule's id.
const rules = new Map();
// Held tabs, and the timer that lets each go if Veltrax says nothing.
const held = new Map();

function record(id) {
  let r = tabs.get(id);
  if (!r) {
    if (removed.has(id) || id < 0) {
      return null;
    }
    r = {
      id,
      url: '',
      title: '',
      opener: openers.has(id),
      doc: 'pending',
      type: '',
      // The address a new window is on its way to; the empty page it starts with is not its document.
      expect: null,
      // The address whose response gave the type.
      responseUrl: null,
      // Whether its first document has been decided: only that one is ever held back.
      decided: true,
    };
    tabs.set(id, r);
  }
  return r;
}

function send(message) {
  if (port) {
    try {
      port.postMessage(message);
    } catch (e) {
      // The port is going; its disconnect follows.
    }
  }
}

function report(r) {
  if (!veltraxUp) {
    return;
  }
  send({
    t: 'tab',
    id: r.id,
    url: r.url.length > MAX_URL ? r.url.slice(0, MAX_URL) : r.url,
    title: r.title.slice(0, MAX_TITLE),
    opener: r.opener,
    doc: r.doc,
    type: r.type,
  });
}

// "Text/HTML; charset=utf-8" -> "text/html".
function mediaType(value) {
  return (value || '').split(';')[0].trim().toLowerCase();
}

function header(details, name) {
  for (const h of details.responseHeaders || []) {
    if (h.name.toLowerCase() === name) {
      return h.value || '';
    }
  }
  return null;
}

function withoutFragment(url) {
  const at = url.indexOf('#');
  return at < 0 ? url : url.slice(0, at);
}

// Lower case as Veltrax makes it: ASCII and the Latin-1 letters.
function lowerCase(text) {
  return text.replace(/[A-Z\u00C0-\u00D6\u00D8-\u00DE]/g,
      (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// The names of the exclusion list, as Veltrax reads them: CR LF pairs
// removed, split at ";", names of more than two characters, lower-cased.
function exclusionNames(text) {
  return (';' + text.replace(/\r\n/g, '') + ';')
      .split(';')
      .filter((piece) => [...piece].length > 2)
      .map(lowerCase);
}

// Whether Veltrax would close this tab with an HTML document at this address
// now: a pop-up while blocking is on and the hot key is not in use, its
// address neither on the whitelist nor containing an excluded name, and the
// window not in Veltrax's snapshot.
function wouldClose(r, url) {
  const p = policy;
  if (!p || !p.hold || !p.enabled || Date.now() < p.quietUntil) {
    return false;
  }
  if (!r.opener || r.decided || p.good.has(r.id)) {
    return false;
  }
  if (url === '' || p.whitelist.has(url)) {
    return false;
  }
  const address = lowerCase(url);
  return !p.names.some((name) => address.includes(name));
}

// Chromium: a session rule for the one tab blocks its main frame's HTML
// responses (but not redirects) before the page can commit.
function holdBack(tabId) {
  if (decidesOnHeaders || rules.has(tabId)) {
    return;
  }
  const id = nextRule++;
  rules.set(tabId, id);
  api.declarativeNetRequest
      .updateSessionRules({
        addRules: [{
          id,
          priority: 1,
          action: {type: 'block'},
          condition: {
            tabIds: [tabId],
            resourceTypes: ['main_frame'],
            responseHeaders: [
              {header: 'content-type', values: ['text/html*', 'application/xhtml+xml*']},
            ],
            excludedResponseHeaders: [{header: 'location'}],
          },
        }],
      })
      .catch(() => {
        if (rules.get(tabId) === id) {
          rules.delete(tabId);
        }
      });
}

function letGo(tabId) {
  const id = rules.get(tabId);
  if (id === undefined) {
    return Promise.resolve();
  }
  rules.delete(tabId);
  return api.declarativeNetRequest.updateSessionRules({removeRuleIds: [id]}).catch(() => {});
}

function markHeld(r, url) {
  r.url = url;
  r.doc = 'held';
  r.type = 'text/html';
  r.expect = null;
  clearTimeout(held.get(r.id));
  held.set(r.id, setTimeout(() => release(r.id), HELD_MOST_MS));
  report(r);
}

// Loads a held tab again, unblocked: Veltrax spares it, or is not there to decide.
async function release(tabId) {
  if (!held.has(tabId)) {
    return;
  }
  clearTimeout(held.get(tabId));
  held.delete(tabId);
  await letGo(tabId);
  const r = tabs.get(tabId);
  if (!r) {
    return;
  }
  r.decided = true;
  r.doc = 'pending';
  r.type = '';
  r.expect = r.url;
  report(r);
  api.tabs.update(tabId, {url: r.url}).catch(() => {});
}

function closeTab(tabId) {
  clearTimeout(held.get(tabId));
  held.delete(tabId);
  letGo(tabId);
  api.tabs.remove(tabId).catch(() => {});
}

function forget(tabId) {
  removed.add(tabId);
  // Late reports come soon after a tab goes: the oldest ids can go.
  if (removed.size > 1000) {
    removed.delete(removed.values().next().value);
  }
  tabs.delete(tabId);
  if (openers.delete(tabId)) {
    saveOpeners();
  }
  clearTimeout(held.get(tabId));
  held.delete(tabId);
  letGo(tabId);
  if (veltraxUp) {
    send({t: 'gone', id: tabId});
  }
}

function saveOpeners() {
  // A service worker may be ended and started again; the browser keeps this for the session.
  if (api.storage && api.storage.session) {
    api.storage.session.set({openers: [...openers]}).catch(() => {});
  }
}

// --- What the browser tells us -------------------------------------------

api.tabs.onCreated.addListener((tab) => {
  const r = record(tab.id);
  if (!r) {
    return;
  }
  if (!r.url) {
    r.url = tab.pendingUrl || tab.url || '';
  }
  r.title = tab.title || '';
  report(r);
});

api.tabs.onUpdated.addListener((tabId, change) => {
  const r = change.title !== undefined ? record(tabId) : null;
  if (r) {
    r.title = change.title;
    report(r);
  }
});

api.tabs.onRemoved.addListener((tabId) => forget(tabId));

api.tabs.onReplaced.addListener((addedTabId, removedTabId) => {
  forget(removedTabId);
  api.tabs.get(addedTabId).then((tab) => {
    const r = record(tab.id);
    if (!r) {
      return;
    }
    r.url = tab.url || '';
    r.title = tab.title || '';
    r.doc = tab.status === 'complete' ? 'committed' : 'pending';
    report(r);
  }, () => {});
});

// Every way a page opens a window (window.open, with or without noopener,
// and links with a target) ends here, before the window's first request.
api.webNavigation.onCreatedNavigationTarget.addListener((d) => {
  const r = record(d.tabId);
  if (!r) {
    return;
  }
  openers.set(d.tabId, d.sourceTabId);
  saveOpeners();
  r.opener = true;
  r.decided = false;
  r.url = d.url || '';
  r.title = r.title || '';
  r.responseUrl = null;
  if (r.url === 'about:blank' && r.doc === 'committed' && r.expect === null) {
    // Firefox committed the empty page before telling us: that page is it.
    r.type = 'text/html';
  } else {
    r.doc = 'pending';
    r.type = '';
    r.expect = r.url;
  }
  if (wouldClose(r, r.url)) {
    holdBack(r.id);
  }
  report(r);
});

const mainFrame = {urls: ['<all_urls>'], types: ['main_frame']};

function onHeadersReceived(d) {
  const r = record(d.tabId);
  if (!r) {
    return undefined;
  }
  // A redirect is not the document; its target's response will come.
  if (d.statusCode >= 300 && d.statusCode < 400 && header(d, 'location') !== null) {
    return undefined;
  }
  r.url = d.url;
  r.expect = null;
  r.responseUrl = withoutFragment(d.url);
  r.type = mediaType(header(d, 'content-type'));
  r.doc = 'response';
  if (decidesOnHeaders && HTML_TYPES.includes(r.type) && wouldClose(r, d.url)) {
    markHeld(r, d.url);
    return {cancel: true};
  }
  report(r);
  return undefined;
}
api.webRequest.onHeadersReceived.addListener(
    onHeadersReceived, mainFrame,
    decidesOnHeaders ? ['blocking', 'responseHeaders'] : ['responseHeaders']);

// Chromium: a redirect to an address Veltrax spares is not to be held.
api.webRequest.onBeforeRedirect.addListener((d) => {
  const r = tabs.get(d.tabId);
  if (r && rules.has(d.tabId) && !wouldClose(r, d.redirectUrl)) {
    letGo(d.tabId);
  }
}, mainFrame);

// Chromium: our rule blocked the response. The request and the navigation
// each report it, in either order.
function heldByRule(d) {
  const r = tabs.get(d.tabId);
  if (!r || !rules.has(d.tabId) || d.error !== 'net::ERR_BLOCKED_BY_CLIENT') {
    return false;
  }
  if (!held.has(d.tabId)) {
    markHeld(r, d.url);
  }
  return true;
}
api.webRequest.onErrorOccurred.addListener(heldByRule, mainFrame);

api.webNavigation.onCommitted.addListener((d) => {
  const r = d.frameId === 0 && !held.has(d.tabId) ? record(d.tabId) : null;
  if (!r) {
    return;
  }
  const blank = d.url === 'about:blank' || d.url === 'about:srcdoc';
  // The empty page a new window shows while its own page loads.
  if (blank && r.expect !== null && r.expect !== d.url) {
    return;
  }
  if (blank) {
    r.type = 'text/html';
  } else if (d.url.startsWith('data:')) {
    r.type = mediaType(d.url.slice(5).split(',')[0]) || 'text/plain';
  } else if (r.responseUrl !== withoutFragment(d.url)) {
    // Nothing told us this document's type (a cache, a file).
    r.type = '';
  }
  r.url = d.url;
  r.doc = 'committed';
  r.expect = null;
  r.responseUrl = null;
  r.decided = true;
  letGo(d.tabId);
  report(r);
});

api.webNavigation.onErrorOccurred.addListener((d) => {
  if (d.frameId !== 0 || held.has(d.tabId) || heldByRule(d)) {
    return;
  }
  // Replaced by another navigation, or a download: the tab shows what it
  // showed. A block reported late belongs to a navigation let go since.
  const r = /ABORT|BLOCKED_BY_CLIENT|2147500036|2152398850/i.test(d.error || '') ?
      null :
      record(d.tabId);
  if (!r) {
    return;
  }
  r.url = d.url || r.url;
  r.doc = 'failed';
  r.type = '';
  r.expect = null;
  r.decided = true;
  letGo(d.tabId);
  report(r);
});

function addressChanged(d) {
  const r = d.frameId === 0 ? record(d.tabId) : null;
  if (!r) {
    return;
  }
  r.url = d.url;
  report(r);
}
api.webNavigation.onReferenceFragmentUpdated.addListener(addressChanged);
api.webNavigation.onHistoryStateUpdated.addListener(addressChanged);

// --- Veltrax ---------------------------------------------------------------

function texts(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : null;
}

function takePolicy(m) {
  const whitelist = texts(m.whitelist);
  const good = Array.isArray(m.good) ? m.good.filter(Number.isInteger) : [];
  policy = {
    hold: m.hold === true,
    enabled: m.enabled === true,
    quietUntil: Date.now() + (Number.isFinite(m.quietMs) ? m.quietMs : 0),
    // The lists come only when they changed.
    whitelist: whitelist ? new Set(whitelist) : (policy ? policy.whitelist : new Set()),
    names: typeof m.exclusions === 'string' ? exclusionNames(m.exclusions) :
                                              (policy ? policy.names : []),
    good: new Set(good),
  };
  // Pop-ups waiting for their response that the policy now spares.
  for (const tabId of [...rules.keys()]) {
    const r = tabs.get(tabId);
    if (!r || !wouldClose(r, r.expect || r.url)) {
      letGo(tabId);
    }
  }
}

async function veltraxCame() {
  const who = await identify();
  if (!port) {
    return;
  }
  send({t: 'hello', proto: PROTOCOL, browser: who.browser, version: who.version,
        instance: who.instance});
  veltraxUp = true;
  const all = await api.tabs.query({});
  for (const tab of all) {
    const known = tabs.has(tab.id);
    const r = record(tab.id);
    if (!r) {
      continue;
    }
    if (!known) {
      r.url = tab.url || tab.pendingUrl || '';
      r.doc = tab.status === 'complete' ? 'committed' : 'pending';
    }
    r.title = tab.title || r.title;
    report(r);
  }
  send({t: 'synced', ids: [...tabs.keys()]});
}

function veltraxGone() {
  veltraxUp = false;
  policy = null;
  for (const tabId of [...held.keys()]) {
    release(tabId);
  }
  for (const tabId of [...rules.keys()]) {
    letGo(tabId);
  }
}

function onHostMessage(m) {
  retryMs = RETRY_FIRST_MS;
  if (!m || typeof m.t !== 'string') {
    return;
  }
  switch (m.t) {
    case 'veltrax':
      if (m.up === true) {
        veltraxCame();
      } else {
        veltraxGone();
      }
      break;
    case 'policy':
      takePolicy(m);
      break;
    case 'close':
      if (Number.isInteger(m.id)) {
        closeTab(m.id);
      }
      break;
    case 'release':
      if (Number.isInteger(m.id)) {
        release(m.id);
      }
      break;
  }
}

function connect() {
  retryTimer = null;
  try {
    port = api.runtime.connectNative(HOST);
  } catch (e) {
    port = null;
    retry();
    return;
  }
  port.onMessage.addListener(onHostMessage);
  port.onDisconnect.addListener(() => {
    port = null;
    veltraxGone();
    retry();
  });
}

function retry() {
  if (retryTimer === null) {
    retryTimer = setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, RETRY_MOST_MS);
  }
}

async function browserName() {
  if (decidesOnHeaders) {
    const info = await api.runtime.getBrowserInfo();
    return {browser: info.name, version: info.version};
  }
  const hints = navigator.userAgentData;
  if (hints && hints.getHighEntropyValues) {
    try {
      const values = await hints.getHighEntropyValues(['fullVersionList']);
      const brands = (values.fullVersionList || []).filter((b) => !/not.?a.?brand/i.test(b.brand));
      const named = brands.find((b) => b.brand !== 'Chromium') || brands[0];
      if (named) {
        return {browser: named.brand, version: named.version};
      }
    } catch (e) {
      // Fall back to the user agent text.
    }
  }
  const version = /Chrome\/([\d.]+)/.exec(navigator.userAgent);
  return {browser: 'Chromium', version: version ? version[1] : ''};
}

// This browser's run: the same until it ends, also when a service worker is
// started again, so that Veltrax knows its tabs when the bridge comes back.
async function identify() {
  if (identity) {
    return identity;
  }
  let instance = null;
  if (api.storage && api.storage.session) {
    const kept = await api.storage.session.get('instance').catch(() => ({}));
    instance = kept.instance || null;
  }
  if (!instance) {
    instance = crypto.randomUUID();
    if (api.storage && api.storage.session) {
      await api.storage.session.set({instance}).catch(() => {});
    }
  }
  identity = {instance, ...(await browserName())};
  return identity;
}

async function start() {
  if (api.storage && api.storage.session) {
    const kept = await api.storage.session.get('openers').catch(() => ({}));
    for (const [tabId, source] of kept.openers || []) {
      if (!openers.has(tabId)) {
        openers.set(tabId, source);
      }
    }
  }
  // Rules left by an earlier run of this worker hold back nothing now.
  if (!decidesOnHeaders) {
    const old = await api.declarativeNetRequest.getSessionRules().catch(() => []);
    if (old.length > 0) {
      await api.declarativeNetRequest
          .updateSessionRules({removeRuleIds: old.map((rule) => rule.id)})
          .catch(() => {});
    }
  }
  await identify();
  connect();
}

start();
