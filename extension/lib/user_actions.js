// What the user asked the browser to open from a page: the content script
// sees a trusted click, key or context menu on a link and says which address
// the user asked for; a new tab that page opens at that address is then the
// user's, not the page's. Each report stands for one tab, for a short while.

// A click or a key opens its tab at once; a menu item or a drop comes later.
const CLICK_MS = 5000;
const LATER_MS = 60000;
// A press on a link: the click that opens something follows within this.
const PRESS_MS = 2000;
// Reports kept per tab at most: a page cannot make the user click faster.
const MOST_PER_TAB = 32;

export class UserActions {
  constructor() {
    // Source tab -> [{href, until, taken: tab id or null, revoked}]
    this.asked = new Map();
  }

  // The user clicked (or pressed a key on, or opened the menu of, or
  // dragged) a link to `href` in `sourceTabId`; or only pressed on it so far.
  ask(sourceTabId, href, how, now) {
    let list = this.asked.get(sourceTabId);
    if (!list) {
      list = [];
      this.asked.set(sourceTabId, list);
    }
    const ms = how === 'press' ? PRESS_MS : how === 'menu' || how === 'drag' ? LATER_MS : CLICK_MS;
    // The click that follows a press is the same report.
    const pressed = list.find((e) => e.href === href && e.pressed && e.taken === null &&
        !e.revoked && e.until >= now);
    if (pressed && how !== 'press') {
      pressed.pressed = false;
      pressed.until = now + ms;
      return;
    }
    list.push({href, until: now + ms, taken: null, revoked: false, pressed: how === 'press'});
    if (list.length > MOST_PER_TAB) {
      list.shift();
    }
  }

  // Whether the user is pressing on a link of that page: a tab it opens may
  // be theirs, and their click's report may still be on its way.
  pressing(sourceTabId, now) {
    return this.live(sourceTabId, now).some((e) => e.taken === null && !e.revoked);
  }

  // The page's own handler cancelled what the click would have done: no tab
  // came of it. The tab it was matched to, if any, is the page's after all.
  revoke(sourceTabId, href, now) {
    const list = this.live(sourceTabId, now);
    const entry = list.find((e) => e.href === href && !e.revoked);
    if (!entry) {
      return null;
    }
    entry.revoked = true;
    return entry.taken;
  }

  // Whether a new tab that `sourceTabId` opened at `url` is what the user
  // asked for; the report is used up. A press alone is no request. Firefox
  // names the window's selected tab as the source of a tab a link's menu or
  // modifier opened: a click the user made in another tab counts too.
  take(sourceTabId, url, tabId, now) {
    const usable = (e) => e.href === url && e.taken === null && !e.revoked && !e.pressed;
    let entry = this.live(sourceTabId, now).find(usable);
    for (const other of entry ? [] : [...this.asked.keys()]) {
      entry = this.live(other, now).find(usable);
      if (entry) {
        break;
      }
    }
    if (!entry) {
      return false;
    }
    entry.taken = tabId;
    return true;
  }

  forgetTab(tabId) {
    this.asked.delete(tabId);
  }

  live(sourceTabId, now) {
    const list = (this.asked.get(sourceTabId) || []).filter((e) => e.until >= now);
    if (list.length === 0) {
      this.asked.delete(sourceTabId);
    } else {
      this.asked.set(sourceTabId, list);
    }
    return list;
  }
}
