// What the user asked the browser to open from a page: the content script
// sees a trusted click, key or context menu on a link and says which address
// the user asked for; a new tab that page opens at that address is then the
// user's, not the page's. Each report stands for one tab, for a short while.

// A click or a key opens its tab at once; a menu item or a drop comes later.
const CLICK_MS = 5000;
const LATER_MS = 60000;
// Reports kept per tab at most: a page cannot make the user click faster.
const MOST_PER_TAB = 32;

export class UserActions {
  constructor() {
    // Source tab -> [{href, until, taken: tab id or null, revoked}]
    this.asked = new Map();
  }

  // The user clicked (or pressed a key on, or opened the menu of, or
  // dragged) a link to `href` in `sourceTabId`.
  ask(sourceTabId, href, how, now) {
    let list = this.asked.get(sourceTabId);
    if (!list) {
      list = [];
      this.asked.set(sourceTabId, list);
    }
    const later = how === 'menu' || how === 'drag';
    list.push({href, until: now + (later ? LATER_MS : CLICK_MS), taken: null, revoked: false});
    if (list.length > MOST_PER_TAB) {
      list.shift();
    }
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
  // asked for; the report is used up.
  take(sourceTabId, url, tabId, now) {
    const entry = this.live(sourceTabId, now).find(
        (e) => e.href === url && e.taken === null && !e.revoked);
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
