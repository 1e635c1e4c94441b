// Holding a pop-up's page back before it shows, where Veltrax would close
// the window anyway. Each browser offers a different way:
// - Firefox lets the extension answer a response's headers later: the
//   response waits for Veltrax, then goes on as it came (nothing is asked
//   twice) or is cancelled.
// - Chromium takes a rule it applies itself: the one tab's first page
//   response is sent on to an empty page of ours (so that the window shows
//   nothing rather than the browser's notice of a blocked page), and a page
//   Veltrax spares is asked for again.
// A held page Veltrax says nothing about for HELD_MOST_MS goes on.
export const HELD_MOST_MS = 10000;

// Page types in a response's Content-Type as Chromium's rules match them
// (case-insensitive patterns): alone, or last of a list.
const PAGE_PATTERNS = ['text/html', 'application/xhtml+xml', 'image/svg+xml'].flatMap(
    (type) => [`${type}*`, `*,${type}*`, `*, ${type}*`]);

export class FirefoxHolds {
  constructor(timers = globalThis) {
    this.timers = timers;
    // Tab -> {resolve, timer}
    this.waiting = new Map();
  }

  // Whether the browser can hold a response itself.
  static available(api) {
    return typeof api.runtime.getBrowserInfo === 'function';
  }

  has(tabId) {
    return this.waiting.has(tabId);
  }

  // The answer to the tab's response headers: given when Veltrax decides.
  hold(tabId, onTimeout) {
    this.end(tabId, {});
    return new Promise((resolve) => {
      const timer = this.timers.setTimeout(() => {
        this.end(tabId, {});
        onTimeout(tabId);
      }, HELD_MOST_MS);
      this.waiting.set(tabId, {resolve, timer});
    });
  }

  // Goes on as it came: the page loads, asked once.
  release(tabId) {
    return this.end(tabId, {});
  }

  close(tabId) {
    return this.end(tabId, {cancel: true});
  }

  end(tabId, answer) {
    const w = this.waiting.get(tabId);
    if (!w) {
      return false;
    }
    this.waiting.delete(tabId);
    this.timers.clearTimeout(w.timer);
    w.resolve(answer);
    return true;
  }

  // Nothing is prepared beforehand.
  prepare() {}
  letGo() {}
  rules() {
    return [];
  }
}

// The empty page a held window shows in Chromium.
export const HELD_PAGE = 'held.html';

export class ChromiumHolds {
  constructor(api, timers = globalThis) {
    this.api = api;
    this.heldPage = api.runtime.getURL ? api.runtime.getURL(HELD_PAGE) : HELD_PAGE;
    this.timers = timers;
    this.nextRule = 1;
    // Tab -> session rule id, for tabs whose first page response is to be blocked.
    this.ruleOf = new Map();
    // Tabs whose response was blocked, and the timer that lets each go.
    this.heldTimers = new Map();
  }

  has(tabId) {
    return this.heldTimers.has(tabId);
  }
  hasRule(tabId) {
    return this.ruleOf.has(tabId);
  }

  // Blocks the tab's next page response, GET only (a posted form is never
  // asked twice), not a redirect and not a download.
  prepare(tabId) {
    if (this.ruleOf.has(tabId)) {
      return;
    }
    const id = this.nextRule++;
    this.ruleOf.set(tabId, id);
    this.api.declarativeNetRequest
        .updateSessionRules({
          addRules: [{
            id,
            priority: 1,
            action: {type: 'redirect', redirect: {extensionPath: '/' + HELD_PAGE}},
            condition: {
              tabIds: [tabId],
              resourceTypes: ['main_frame'],
              requestMethods: ['get'],
              responseHeaders: [{header: 'content-type', values: PAGE_PATTERNS}],
              excludedResponseHeaders: [
                {header: 'location'},
                {header: 'content-disposition', values: ['attachment*']},
              ],
            },
          }],
        })
        .catch(() => {
          if (this.ruleOf.get(tabId) === id) {
            this.ruleOf.delete(tabId);
          }
        });
  }

  // The rule goes: nothing more of the tab is blocked.
  letGo(tabId) {
    const id = this.ruleOf.get(tabId);
    if (id === undefined) {
      return Promise.resolve();
    }
    this.ruleOf.delete(tabId);
    return this.api.declarativeNetRequest.updateSessionRules({removeRuleIds: [id]})
        .catch(() => {});
  }

  // The rule blocked the tab's response: it is held until Veltrax decides.
  blocked(tabId, onTimeout) {
    this.timers.clearTimeout(this.heldTimers.get(tabId));
    this.heldTimers.set(tabId, this.timers.setTimeout(() => onTimeout(tabId), HELD_MOST_MS));
  }

  // Whether the tab was held; the page is then to be asked for again.
  release(tabId) {
    const was = this.heldTimers.has(tabId);
    this.timers.clearTimeout(this.heldTimers.get(tabId));
    this.heldTimers.delete(tabId);
    this.letGo(tabId);
    return was;
  }

  close(tabId) {
    return this.release(tabId);
  }

  // What survives the extension's background being started again: the
  // rules stay in the browser for its session.
  rules() {
    return [...this.ruleOf];
  }
  restore(rules, heldTabs, onTimeout) {
    for (const [tabId, id] of Array.isArray(rules) ? rules : []) {
      if (Number.isInteger(tabId) && Number.isInteger(id)) {
        this.ruleOf.set(tabId, id);
        this.nextRule = Math.max(this.nextRule, id + 1);
      }
    }
    for (const tabId of heldTabs) {
      this.blocked(tabId, onTimeout);
    }
  }

  // The session rules the browser has that nobody here knows of: an older
  // run's, holding nothing back now.
  async clearStrangers() {
    const known = new Set(this.ruleOf.values());
    const all = await this.api.declarativeNetRequest.getSessionRules().catch(() => []);
    const strangers = all.map((rule) => rule.id).filter((id) => !known.has(id));
    if (strangers.length > 0) {
      await this.api.declarativeNetRequest.updateSessionRules({removeRuleIds: strangers})
          .catch(() => {});
    }
    for (const id of known) {
      this.nextRule = Math.max(this.nextRule, id + 1);
    }
  }
}

