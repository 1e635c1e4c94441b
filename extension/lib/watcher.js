// The extension's work, given the browser's API: tells Veltrax every tab and
// what it shows, closes the tabs Veltrax names, and holds a pop-up's page
// back where Veltrax would close its window anyway.
import {BridgeLink} from './bridge_link.js';
import {Button} from './button.js';
import {ChromiumHolds, FirefoxHolds} from './holds.js';
import {isPage} from './media_type.js';
import {Policy} from './policy.js';
import {Tabs} from './tabs.js';
import {UserActions} from './user_actions.js';

export const HOST = 'veltrax_bridge';
export const PROTOCOL = 1;
// A close the browser refuses (a tab being dragged) is tried again this
// often, then reported back.
const CLOSE_RETRIES_MS = [100, 300, 1000];
const SAVE_AFTER_MS = 100;
// A tab a page opens while the user presses on one of its links may be the
// user's: its report is awaited this long before the tab counts as the page's.
const UNSURE_MS = 300;
// An address a content script reports is an address.
const MOST_REPORTED = 64 * 1024;
// Pop-ups closed from one tab that its panel lists.
const MOST_LISTED = 50;
const PANEL = 'panel/panel.html';

// Milliseconds since 1970, as Veltrax and its bridge read the clock.
function wallMs() {
  return performance.timeOrigin + performance.now();
}

function header(details, name) {
  for (const h of details.responseHeaders || []) {
    if (typeof h.name === 'string' && h.name.toLowerCase() === name) {
      return typeof h.value === 'string' ? h.value : '';
    }
  }
  return null;
}

// Loads that end without anything to show: replaced by another, a
// download, a 204, the user's Stop; and our own rule's block.
function aborted(error) {
  return /ABORT|BLOCKED_BY_CLIENT|2147500036|2152398850/i.test(error || '');
}

// A name for this browser's run that no other run shares.
function newInstance() {
  const random = globalThis.crypto;
  if (random && typeof random.randomUUID === 'function') {
    return random.randomUUID();
  }
  const bytes = new Uint8Array(16);
  if (random && typeof random.getRandomValues === 'function') {
    random.getRandomValues(bytes);
  } else {
    // Browsers always have the above; an old node, running the tests, may not.
    bytes.forEach((_, i) => {
      bytes[i] = Math.floor(Math.random() * 256);
    });
  }
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export class Watcher {
  constructor(api, {clock = Date, timers = globalThis} = {}) {
    this.api = api;
    this.clock = clock;
    this.timers = timers;
    this.firefox = FirefoxHolds.available(api);
    this.tabs = new Tabs();
    this.actions = new UserActions();
    this.holds = this.firefox ? new FirefoxHolds(timers) : new ChromiumHolds(api, timers);
    this.policy = null;
    this.veltraxUp = false;
    this.identity = null;
    this.saveTimer = null;
    // Only while Veltrax's benchmark asks for it (its policy says so): what
    // is sent says when the browser's event came and when it was handled.
    this.stamping = false;
    this.event = null;
    this.closing = new Map();
    // The last report of each tab as Veltrax has it, or will once what
    // waits has gone; and the tabs Veltrax asked to close.
    this.told = new Map();
    this.closed = new Set();
    this.button = new Button(api);
    // The tab that opened them -> the pop-ups Veltrax closed: how many since
    // the tab was opened, and the latest of them, [{url, at}].
    this.closedFrom = new Map();
    this.link = new BridgeLink(api, HOST, {
      onMessage: (m) => this.fromVeltrax(m),
      onDown: () => this.veltraxGone(),
    }, timers);
  }

  // What the button shows: Veltrax blocking, off, not running, or not reachable.
  showState() {
    const veltrax = this.veltraxUp ? 'up' : this.link.port ? 'down' : 'nobridge';
    this.button.show(veltrax, this.policy !== null && this.policy.enabled);
  }

  now() {
    return this.clock.now();
  }

  async start() {
    this.listen();
    await this.restore();
    await this.identify();
    this.link.connect();
    this.showState();
  }

  // --- What Veltrax gets ---------------------------------------------------

  report(r) {
    if (r && this.veltraxUp) {
      const m = Tabs.report(r);
      const last = this.told.get(r.id);
      this.told.set(r.id, m);
      this.send(m, r.id, Tabs.canWait(m, last));
    }
    this.save();
  }

  // Sent now, or with what else waits a moment when it can wait; `about`: the tab.
  send(m, about = null, wait = false) {
    if (this.stamping) {
      m.stamps = {...this.event, out: wallMs()};
    }
    return wait ? this.link.later(m, about) : this.link.send(m, about);
  }

  // A browser's event is being handled (for the benchmark's stamps).
  heard(d) {
    if (this.stamping) {
      this.event = {ev: d && typeof d.timeStamp === 'number' ? d.timeStamp : null, in: wallMs()};
    }
  }

  wouldClose(r, url) {
    return r.opener && r.first && this.policy !== null &&
        this.policy.wouldClose(r.id, url, this.now());
  }

  // --- The browser's events ------------------------------------------------

  listen() {
    const api = this.api;
    const on = (event, listener, ...options) => event.addListener((...args) => {
      this.heard(args[0]);
      return listener(...args);
    }, ...options);
    on(api.tabs.onCreated, (tab) => this.report(this.tabs.listed(tab, true)));
    // Firefox can tell only a title's changes, not every step of every load.
    const titles = this.firefox ? [{properties: ['title']}] : [];
    on(api.tabs.onUpdated, (tabId, change) => {
      const r = change.title !== undefined ? this.tabs.get(tabId) : null;
      if (r && typeof change.title === 'string') {
        r.title = change.title;
        // Only a page's pop-up is named in Veltrax's log.
        if (r.opener) {
          this.report(r);
        }
      }
    }, ...titles);
    on(api.tabs.onRemoved, (tabId) => this.forget(tabId));
    on(api.tabs.onReplaced, (added, removed) => {
      this.forget(removed);
      api.tabs.get(added).then((tab) => this.report(this.tabs.listed(tab)), () => {});
    });

    // Every way a page opens a window (window.open, a link's target, a
    // form) ends here; so do the user's own middle-, Ctrl- and Shift-clicks
    // and the link menu's items: the content script tells those apart.
    on(api.webNavigation.onCreatedNavigationTarget, (d) => this.opened(d));

    const mainFrame = {urls: ['<all_urls>'], types: ['main_frame']};
    on(api.webRequest.onBeforeRequest, (d) => this.requested(d), mainFrame);
    on(api.webRequest.onHeadersReceived, (d) => this.headersReceived(d), mainFrame,
        this.firefox ? ['blocking', 'responseHeaders'] : ['responseHeaders']);
    on(api.webRequest.onBeforeRedirect, (d) => this.redirected(d), mainFrame);
    on(api.webRequest.onResponseStarted, (d) => this.responseStarted(d), mainFrame);
    on(api.webRequest.onErrorOccurred, (d) => this.heldByRule(d), mainFrame);

    on(api.webNavigation.onCommitted, (d) => this.committed(d));
    on(api.webNavigation.onErrorOccurred, (d) => this.navigationFailed(d));
    const addressChanged = (d) => {
      const r = d.frameId === 0 ? this.tabs.get(d.tabId) : null;
      if (r && typeof d.url === 'string') {
        r.url = d.url;
        this.report(r);
      }
    };
    on(api.webNavigation.onReferenceFragmentUpdated, addressChanged);
    on(api.webNavigation.onHistoryStateUpdated, addressChanged);

    api.runtime.onMessage.addListener((m, sender, respond) => {
      if (sender && sender.id === api.runtime.id && typeof sender.url === 'string' &&
          sender.url.startsWith(api.runtime.getURL(PANEL))) {
        Promise.resolve(this.fromPanel(m)).then(respond, () => respond(null));
        return true;
      }
      this.fromPage(m, sender);
      return false;
    });
    api.runtime.onConnect.addListener((port) => {
      if (port.name === 'page') {
        port.onMessage.addListener((m) => this.fromPage(m, port.sender));
      }
    });
  }

  opened(d) {
    if (!Number.isInteger(d.tabId) || typeof d.url !== 'string') {
      return;
    }
    const now = this.now();
    const byUser = this.actions.take(d.sourceTabId, d.url, d.tabId, now);
    const r = this.tabs.opened(d.tabId, d.sourceTabId, d.url, byUser);
    if (!r) {
      return;
    }
    if (r.opener && this.actions.pressing(d.sourceTabId, now)) {
      // Held meanwhile where Veltrax would close it; not the page's until then.
      r.unsure = true;
      this.timers.setTimeout(() => {
        if (r.unsure) {
          r.unsure = false;
          this.report(r);
        }
      }, UNSURE_MS);
    }
    // Chromium decides on its own rule: laid down now, before any response.
    if (!this.firefox && (r.doc === 'blank' || this.wouldClose(r, r.url))) {
      this.holds.prepare(r.id);
    }
    this.report(r);
  }

  // Chromium: a page the opener sends its empty window on to, that Veltrax spares.
  requested(d) {
    const r = this.tabs.get(d.tabId);
    if (r && !this.firefox && this.holds.hasRule(d.tabId) &&
        (d.method !== 'GET' || !this.wouldClose(r, d.url))) {
      this.holds.letGo(d.tabId);
    }
  }

  headersReceived(d) {
    const r = this.tabs.get(d.tabId) || this.tabs.record(d.tabId);
    if (!r) {
      return undefined;
    }
    // A redirect is not the document; its target's response will come.
    if (d.statusCode >= 300 && d.statusCode < 400 && header(d, 'location') !== null) {
      return undefined;
    }
    const url = typeof d.url === 'string' ? d.url : r.url;
    if (this.holds.has(r.id)) {
      // Chromium: our rule has already blocked this response.
      return undefined;
    }
    this.tabs.headers(r, url, header(d, 'content-type'), header(d, 'content-disposition'));
    if (this.firefox && r.doc === 'response' && d.method === 'GET' && isPage(r.type) &&
        this.wouldClose(r, url)) {
      this.tabs.held(r, url);
      this.report(r);
      return this.holds.hold(r.id, (tabId) => this.letHeldGo(tabId));
    }
    this.report(r);
    return undefined;
  }

  // Chromium: our rule sent a pop-up's page on to our empty page: it is
  // held. A redirect to an address Veltrax spares is not to be held.
  redirected(d) {
    const r = this.tabs.get(d.tabId);
    if (!r || this.firefox) {
      return;
    }
    if (d.redirectUrl === this.holds.heldPage) {
      if (!this.holds.has(d.tabId)) {
        const url = typeof d.url === 'string' ? d.url : r.url;
        const spared = !r.opener || !this.wouldClose(r, url);
        this.holds.blocked(d.tabId, (tabId) => this.letHeldGo(tabId));
        this.tabs.held(r, url);
        if (spared) {
          // Our rule went too late for a page Veltrax spares: it loads at once.
          this.release(d.tabId);
        } else {
          this.report(r);
        }
      }
      return;
    }
    if (this.holds.hasRule(d.tabId) && !this.wouldClose(r, d.redirectUrl)) {
      this.holds.letGo(d.tabId);
    }
  }

  // The first page response went through: nothing more of the tab is held.
  responseStarted(d) {
    const r = this.tabs.get(d.tabId);
    if (r) {
      this.tabs.responded(r);
    }
    if (!this.firefox) {
      this.holds.letGo(d.tabId);
    }
  }

  // Chromium: our rule blocked the response. The request and the
  // navigation each report it, in either order.
  heldByRule(d) {
    const r = this.tabs.get(d.tabId);
    if (this.firefox || !r || !this.holds.hasRule(d.tabId) ||
        !/BLOCKED_BY_CLIENT/.test(d.error || '')) {
      if (!this.firefox && d.frameId === 0 && !this.holds.has(d.tabId)) {
        // Any other end of the first load: nothing is held after it.
        this.holds.letGo(d.tabId);
      }
      return false;
    }
    if (!this.holds.has(d.tabId)) {
      this.holds.blocked(d.tabId, (tabId) => this.letHeldGo(tabId));
      this.tabs.held(r, typeof d.url === 'string' ? d.url : r.url);
      this.report(r);
    }
    return true;
  }

  committed(d) {
    // Our own empty page of a held window is never its document.
    if (d.frameId !== 0 || this.holds.has(d.tabId) || typeof d.url !== 'string' ||
        (!this.firefox && d.url === this.holds.heldPage)) {
      return;
    }
    const r = this.tabs.get(d.tabId) || this.tabs.record(d.tabId);
    if (!r || !this.tabs.committed(r, d.url)) {
      return;
    }
    if (r.doc !== 'blank') {
      this.holds.letGo(d.tabId);
    }
    this.report(r);
  }

  navigationFailed(d) {
    if (d.frameId !== 0 || this.holds.has(d.tabId) || this.heldByRule(d)) {
      return;
    }
    this.holds.letGo(d.tabId);
    const r = this.tabs.get(d.tabId);
    if (r && this.tabs.failed(r, d.url, aborted(d.error))) {
      this.report(r);
    }
  }

  // What a content script says: only our own, from a tab, are heard.
  fromPage(m, sender) {
    if (!m || typeof m.t !== 'string' || !sender || sender.id !== this.api.runtime.id ||
        !sender.tab || !Number.isInteger(sender.tab.id)) {
      return;
    }
    const tabId = sender.tab.id;
    const now = this.now();
    const href = typeof m.href === 'string' && m.href.length <= MOST_REPORTED ? m.href : null;
    switch (m.t) {
      case 'pressing':
        if (href !== null) {
          this.actions.ask(tabId, href, 'press', now);
        }
        break;
      case 'asked':
        if (href !== null && (m.how === 'click' || m.how === 'menu' || m.how === 'drag')) {
          this.actions.ask(tabId, href, m.how, now);
          this.askedLate(tabId, href, now);
        }
        break;
      case 'revoked': {
        const taken = href !== null ? this.actions.revoke(tabId, href, now) : null;
        const r = taken !== null ? this.tabs.get(taken) : null;
        if (r && !r.opener) {
          r.opener = true;
          this.report(r);
        }
        break;
      }
      case 'doc':
        if (sender.frameId === 0 && typeof m.url === 'string' && m.url.length <= MOST_REPORTED &&
            typeof m.type === 'string') {
          const r = this.tabs.get(tabId);
          if (r && this.tabs.shows(r, m.url, m.type.slice(0, 256))) {
            this.report(r);
          }
        }
        break;
    }
  }

  // The user's report came after the tab it opened: the tab is the user's,
  // and a page held back for it loads. (Not only tabs of the same source:
  // Firefox may name another.)
  askedLate(sourceTabId, href, now) {
    for (const r of this.tabs.byId.values()) {
      if (r.opener && (r.first || r.unsure) && r.url === href &&
          this.actions.take(sourceTabId, href, r.id, now)) {
        this.tabs.usersOwn(r);
        if (this.holds.has(r.id)) {
          this.release(r.id);
        } else {
          this.holds.letGo(r.id);
          this.report(r);
        }
        return;
      }
    }
  }

  forget(tabId) {
    this.tabs.forget(tabId);
    this.actions.forgetTab(tabId);
    this.closedFrom.delete(tabId);
    this.button.forget(tabId);
    this.holds.release(tabId);
    if (this.veltraxUp) {
      const m = {t: 'gone', id: tabId};
      if (this.stamping && this.closing.has(tabId)) {
        m.close = this.closing.get(tabId);
      }
      // A tab Veltrax closed is gone for it already.
      this.send(m, tabId, this.closed.has(tabId));
    }
    this.closing.delete(tabId);
    this.told.delete(tabId);
    this.closed.delete(tabId);
    this.save();
  }

  // --- Veltrax's word --------------------------------------------------------

  fromVeltrax(m) {
    if (!m || typeof m.t !== 'string') {
      return;
    }
    switch (m.t) {
      case 'veltrax':
        if (m.up === true) {
          this.veltraxCame();
        } else {
          this.veltraxGone();
        }
        break;
      case 'policy':
        this.takePolicy(m);
        break;
      case 'close':
        if (Number.isInteger(m.id)) {
          if (this.stamping) {
            this.closing.set(m.id, {vx: m.vx, br: m.br, got: wallMs()});
          }
          this.close(m.id);
        }
        break;
      case 'release':
        if (Number.isInteger(m.id)) {
          this.release(m.id);
        }
        break;
    }
  }

  takePolicy(m) {
    this.policy = new Policy(m, this.now(), this.policy);
    this.stamping = m.stamps === true;
    this.link.batching = m.batches === true;
    this.link.onBatch = this.stamping ? (batch) => {
      batch.out = wallMs();
    } : null;
    this.showState();
    // Pop-ups on their way that the policy now spares are held no more.
    for (const [tabId] of this.holds.rules()) {
      const r = this.tabs.get(tabId);
      if (!r || (!this.holds.has(tabId) && r.doc !== 'blank' && !this.wouldClose(r, r.url))) {
        this.holds.letGo(tabId);
      }
    }
  }

  close(tabId) {
    this.closed.add(tabId);
    const attempt = (left) => {
      const removed = this.api.tabs.remove(tabId);
      if (this.stamping && this.closing.has(tabId)) {
        this.closing.get(tabId).asked = wallMs();
      }
      removed.catch(() => {
        if (left.length > 0) {
          this.timers.setTimeout(() => attempt(left.slice(1)), left[0]);
        } else if (this.tabs.get(tabId) && this.veltraxUp) {
          this.send({t: 'closeFailed', id: tabId});
        }
      });
    };
    attempt(CLOSE_RETRIES_MS);
    // Asked after the close, which the browser then takes first: a held
    // page's end, the rule that held it, and its opener's button.
    this.holds.close(tabId);
    this.closedFromItsOpener(tabId);
  }

  // Veltrax closed a pop-up: its opener's button counts it, its panel lists it.
  closedFromItsOpener(tabId) {
    const r = this.tabs.get(tabId);
    if (!r || r.source === null || !this.tabs.get(r.source)) {
      return;
    }
    const closed = this.closedFrom.get(r.source) || {count: 0, list: []};
    closed.count += 1;
    closed.list.push({url: r.url, at: this.now()});
    if (closed.list.length > MOST_LISTED) {
      closed.list.shift();
    }
    this.closedFrom.set(r.source, closed);
    this.button.tab(r.source, closed.count);
    this.save();
  }

  // What the panel asks: only the extension's own panel is heard.
  async fromPanel(m) {
    if (!m || typeof m.t !== 'string') {
      return null;
    }
    switch (m.t) {
      case 'panel-state': {
        this.showState();
        const here = Number.isInteger(m.tabId) ? this.closedFrom.get(m.tabId) : null;
        return {veltrax: this.button.state.veltrax, enabled: this.button.state.enabled,
          count: here ? here.count : 0, closed: here ? here.list : []};
      }
      case 'panel-open':
        // Once, as a tab the user asked for: Veltrax keeps it.
        if (typeof m.url === 'string' && /^https?:/i.test(m.url) && m.url.length <= MOST_REPORTED) {
          if (Number.isInteger(m.tabId)) {
            this.actions.ask(m.tabId, m.url, 'click', this.now());
          }
          await this.api.tabs.create({url: m.url}).catch(() => null);
          return true;
        }
        return false;
      case 'panel-ask':
        if (['allowAddress', 'allowSite', 'enable', 'disable'].includes(m.what) &&
            typeof m.text === 'string' && m.text.length <= MOST_REPORTED && this.veltraxUp) {
          return this.link.send({t: 'ask', what: m.what, text: m.text});
        }
        return false;
    }
    return null;
  }

  // A held page loads: Veltrax spares it, or is not there to decide.
  release(tabId) {
    const r = this.tabs.get(tabId);
    const again = !this.firefox && this.holds.has(tabId);
    this.holds.release(tabId);
    if (!r) {
      return;
    }
    if (r.doc === 'held') {
      this.tabs.released(r);
      if (this.firefox) {
        // The response goes on as it came.
        r.doc = 'response';
        r.type = r.type || 'text/html';
      }
      this.report(r);
    }
    if (again) {
      this.api.tabs.update(tabId, {url: r.url}).catch(() => {});
    }
  }

  letHeldGo(tabId) {
    this.release(tabId);
  }

  async veltraxCame() {
    const who = await this.identify();
    const priv = await Promise.resolve(
        this.api.extension && this.api.extension.isAllowedIncognitoAccess ?
            this.api.extension.isAllowedIncognitoAccess() :
            false).catch(() => false);
    if (!this.link.send({t: 'hello', proto: PROTOCOL, browser: who.browser, version: who.version,
                         instance: who.instance, private: priv === true})) {
      return;
    }
    this.veltraxUp = true;
    this.showState();
    const all = await this.api.tabs.query({}).catch(() => null);
    if (all === null) {
      return;
    }
    // Tabs that went while the background was not running.
    const present = new Set(all.map((tab) => tab.id));
    for (const id of [...this.tabs.byId.keys()]) {
      if (!present.has(id)) {
        this.tabs.forget(id);
      }
    }
    this.told.clear();
    for (const tab of all) {
      const r = this.tabs.listed(tab);
      if (r) {
        const m = Tabs.report(r);
        this.told.set(r.id, m);
        this.send(m, r.id);
      }
    }
    // Every tab Veltrax will know of is told before it hears they are all.
    this.link.flush();
    this.send({t: 'synced', ids: [...this.tabs.byId.keys()]});
    this.save();
  }

  veltraxGone() {
    this.veltraxUp = false;
    this.policy = null;
    this.link.batching = false;
    this.told.clear();
    this.showState();
    for (const r of this.tabs.byId.values()) {
      if (this.holds.has(r.id)) {
        this.release(r.id);
      }
    }
    for (const [tabId] of this.holds.rules()) {
      this.holds.letGo(tabId);
    }
  }

  // --- Who we are, and what survives a restart of the background ----------

  async browserName() {
    if (this.firefox) {
      const info = await this.api.runtime.getBrowserInfo();
      return {browser: info.name, version: info.version};
    }
    const nav = globalThis.navigator || {};
    const hints = nav.userAgentData;
    if (hints && hints.getHighEntropyValues) {
      try {
        const values = await hints.getHighEntropyValues(['fullVersionList']);
        const brands =
            (values.fullVersionList || []).filter((b) => !/not.?a.?brand/i.test(b.brand));
        const named = brands.find((b) => b.brand !== 'Chromium') || brands[0];
        if (named) {
          return {browser: named.brand, version: named.version};
        }
      } catch (e) {
        // Fall back to the user agent text.
      }
    }
    const version = /Chrome\/([\d.]+)/.exec(nav.userAgent || '');
    return {browser: 'Chromium', version: version ? version[1] : ''};
  }

  // This browser's run: the same until it ends, also when the background
  // starts again, so that Veltrax knows its tabs when the bridge comes back.
  async identify() {
    if (this.identity) {
      return this.identity;
    }
    const session = this.api.storage && this.api.storage.session;
    let instance = null;
    if (session) {
      const kept = await session.get('instance').catch(() => ({}));
      instance = typeof kept.instance === 'string' ? kept.instance : null;
    }
    if (!instance) {
      instance = newInstance();
      if (session) {
        await session.set({instance}).catch(() => {});
      }
    }
    this.identity = {instance, ...(await this.browserName())};
    return this.identity;
  }

  save() {
    const session = this.api.storage && this.api.storage.session;
    if (!session || this.saveTimer !== null) {
      return;
    }
    this.saveTimer = this.timers.setTimeout(() => {
      this.saveTimer = null;
      const held = [...this.tabs.byId.keys()].filter((id) => this.holds.has(id));
      session.set({tabs: this.tabs.saved(), rules: this.holds.rules(), held,
        closed: [...this.closedFrom]}).catch(() => {});
    }, SAVE_AFTER_MS);
  }

  async restore() {
    const session = this.api.storage && this.api.storage.session;
    const kept = session ?
        await session.get(['tabs', 'rules', 'held', 'closed']).catch(() => ({})) :
        {};
    this.tabs.restore(kept.tabs);
    for (const [tabId, closed] of Array.isArray(kept.closed) ? kept.closed : []) {
      if (Number.isInteger(tabId) && closed && Number.isInteger(closed.count) &&
          Array.isArray(closed.list)) {
        this.closedFrom.set(tabId, {count: closed.count, list: closed.list.slice(-MOST_LISTED)});
        this.button.tab(tabId, closed.count);
      }
    }
    if (!this.firefox) {
      const held = (Array.isArray(kept.held) ? kept.held : []).filter(Number.isInteger);
      this.holds.restore(kept.rules, held, (tabId) => this.letHeldGo(tabId));
      await this.holds.clearStrangers();
    }
  }
}

