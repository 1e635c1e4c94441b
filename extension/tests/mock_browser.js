// A small stand-in for the browser's extension API: events the test fires,
// tabs, session rules, session storage, a native port, and a clock and
// timers the test moves by hand.

class Event {
  constructor() {
    this.listeners = [];
  }
  addListener(listener) {
    this.listeners.push(listener);
  }
  fire(...args) {
    let answer;
    for (const listener of this.listeners) {
      const got = listener(...args);
      if (got !== undefined) {
        answer = got;
      }
    }
    return answer;
  }
}

export class Clock {
  constructor() {
    this.ms = 1000000;
    this.timers = [];
    this.nextId = 1;
  }
  now() {
    return this.ms;
  }
  setTimeout(fn, ms) {
    const id = this.nextId++;
    this.timers.push({id, at: this.ms + ms, fn});
    return id;
  }
  clearTimeout(id) {
    this.timers = this.timers.filter((t) => t.id !== id);
  }
  // Moves time on, running every timer due on the way.
  async advance(ms) {
    const end = this.ms + ms;
    for (;;) {
      await settle();
      const due = this.timers.filter((t) => t.at <= end).sort((a, b) => a.at - b.at)[0];
      if (!due) {
        break;
      }
      this.timers = this.timers.filter((t) => t !== due);
      this.ms = Math.max(this.ms, due.at);
      due.fn();
    }
    this.ms = end;
    await settle();
  }
}

// Lets every promise that can settle now do so.
export async function settle() {
  for (let i = 0; i < 20; ++i) {
    await new Promise((resolve) => setImmediate(resolve));
  }
}

export class MockBrowser {
  constructor({firefox = false} = {}) {
    this.sent = [];
    this.removed = [];
    this.updated = [];
    this.openTabs = new Map();
    this.rules = new Map();
    this.session = {};
    this.removeFailures = 0;
    this.incognito = false;
    this.port = null;
    const self = this;
    const ev = () => new Event();
    this.badges = new Map();
    this.created = [];
    this.api = {
      action: {
        async setBadgeText({tabId, text}) {
          self.badges.set(tabId, text);
        },
        async setTitle() {},
        async setIcon() {},
      },
      i18n: {getMessage: (name, values) => [name, ...(values || [])].join(' ')},
      runtime: {
        id: 'veltrax-test',
        getURL: (path) => 'extension://veltrax-test/' + path.replace(/^\//, ''),
        onMessage: ev(),
        onConnect: ev(),
        connectNative() {
          self.port = {
            onMessage: ev(),
            onDisconnect: ev(),
            postMessage(m) {
              self.sent.push(JSON.parse(JSON.stringify(m)));
            },
          };
          return self.port;
        },
      },
      extension: {
        isAllowedIncognitoAccess: async () => self.incognito,
      },
      tabs: {
        onCreated: ev(),
        onUpdated: ev(),
        onRemoved: ev(),
        onReplaced: ev(),
        async query() {
          return [...self.openTabs.values()];
        },
        async get(id) {
          return self.openTabs.get(id);
        },
        async remove(id) {
          if (self.removeFailures > 0) {
            --self.removeFailures;
            throw new Error('Tabs cannot be edited right now (user may be dragging a tab).');
          }
          self.removed.push(id);
          self.openTabs.delete(id);
        },
        async update(id, change) {
          self.updated.push({id, ...change});
        },
        async create(properties) {
          self.created.push(properties);
          return {id: 1000 + self.created.length, ...properties};
        },
      },
      webNavigation: {
        onCreatedNavigationTarget: ev(),
        onCommitted: ev(),
        onErrorOccurred: ev(),
        onReferenceFragmentUpdated: ev(),
        onHistoryStateUpdated: ev(),
      },
      webRequest: {
        onBeforeRequest: ev(),
        onHeadersReceived: ev(),
        onBeforeRedirect: ev(),
        onResponseStarted: ev(),
        onErrorOccurred: ev(),
      },
      declarativeNetRequest: {
        async updateSessionRules({addRules = [], removeRuleIds = []}) {
          for (const id of removeRuleIds) {
            self.rules.delete(id);
          }
          for (const rule of addRules) {
            self.rules.set(rule.id, rule);
          }
        },
        async getSessionRules() {
          return [...self.rules.values()];
        },
      },
      storage: {
        session: {
          async get(keys) {
            const out = {};
            for (const key of Array.isArray(keys) ? keys : [keys]) {
              if (key in self.session) {
                out[key] = JSON.parse(JSON.stringify(self.session[key]));
              }
            }
            return out;
          },
          async set(values) {
            Object.assign(self.session, JSON.parse(JSON.stringify(values)));
          },
        },
      },
    };
    if (firefox) {
      this.api.runtime.getBrowserInfo = async () => ({name: 'Firefox', version: '153.0'});
    }
  }

  // The extension's background ends (its listeners, port and timers with
  // it); the browser keeps its tabs, rules and session storage.
  endBackground(clock) {
    const clear = (group) => {
      for (const value of Object.values(group)) {
        if (value instanceof Event) {
          value.listeners = [];
        }
      }
    };
    for (const group of [this.api.runtime, this.api.tabs, this.api.webNavigation,
      this.api.webRequest]) {
      clear(group);
    }
    this.port = null;
    clock.timers = [];
  }

  // Veltrax is there, through the bridge.
  veltraxUp() {
    this.port.onMessage.fire({t: 'veltrax', up: true});
  }
  fromVeltrax(message) {
    this.port.onMessage.fire(message);
  }
  // What was sent to Veltrax of one kind, oldest first, batches opened.
  messages(type) {
    return this.sent.flatMap((m) => (m.t === 'batch' ? m.of : [m])).filter((m) => m.t === type);
  }
  lastReport(tabId) {
    return this.messages('tab').filter((m) => m.id === tabId).at(-1);
  }
  tabRules(tabId) {
    return [...this.rules.values()].filter((r) => r.condition.tabIds.includes(tabId));
  }

  // What the browser does and says.
  newTab(id, url = 'about:blank', status = 'loading') {
    const tab = {id, url: '', pendingUrl: url, title: '', status};
    this.openTabs.set(id, tab);
    this.api.tabs.onCreated.fire(tab);
  }
  // The page in `source` (or the user, as the browser sees it) opens a tab.
  opens(source, id, url) {
    // Chromium says an empty new window is complete from the start.
    this.newTab(id, url, url === 'about:blank' ? 'complete' : 'loading');
    this.api.webNavigation.onCreatedNavigationTarget.fire(
        {sourceTabId: source, sourceFrameId: 0, tabId: id, url});
  }
  // The extension's panel asks; its answer.
  panel(message, url = 'extension://veltrax-test/panel/panel.html') {
    return new Promise((resolve) => {
      const kept = this.api.runtime.onMessage.listeners.map(
          (l) => l(message, {id: 'veltrax-test', url}, resolve));
      if (!kept.includes(true)) {
        resolve(undefined);
      }
    });
  }

  // The content script of `tabId` says something.
  page(tabId, message, frameId = 0) {
    this.api.runtime.onMessage.fire(message, {id: 'veltrax-test', tab: {id: tabId}, frameId});
  }
  request(tabId, url, method = 'GET') {
    this.api.webRequest.onBeforeRequest.fire({tabId, url, method, frameId: 0, type: 'main_frame'});
  }
  // The response's headers; what a blocking listener answered.
  headers(tabId, url, headers, {method = 'GET', statusCode = 200} = {}) {
    const responseHeaders = Object.entries(headers).map(([name, value]) => ({name, value}));
    return this.api.webRequest.onHeadersReceived.fire(
        {tabId, url, method, statusCode, frameId: 0, type: 'main_frame', responseHeaders});
  }
  responseStarted(tabId, url) {
    this.api.webRequest.onResponseStarted.fire({tabId, url, frameId: 0});
  }
  commit(tabId, url) {
    const tab = this.openTabs.get(tabId);
    if (tab) {
      tab.url = url;
      tab.status = 'complete';
    }
    this.api.webNavigation.onCommitted.fire({tabId, url, frameId: 0});
  }
  // Chromium: a session rule of ours sent the tab's response on to our
  // empty page, which then commits.
  blockedByRule(tabId, url) {
    const held = this.api.runtime.getURL('held.html');
    this.api.webRequest.onBeforeRedirect.fire({tabId, url, redirectUrl: held, frameId: 0});
    this.api.webNavigation.onCommitted.fire({tabId, url: held, frameId: 0});
  }
  navigationError(tabId, url, error) {
    this.api.webRequest.onErrorOccurred.fire({tabId, url, frameId: 0, error});
    this.api.webNavigation.onErrorOccurred.fire({tabId, url, frameId: 0, error});
  }
  closeTab(id) {
    this.openTabs.delete(id);
    this.api.tabs.onRemoved.fire(id, {});
  }
}
