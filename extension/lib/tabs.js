// What the extension knows of each tab of this browser, kept from the
// browser's events, and the report Veltrax gets of it. Veltrax decides; this
// only says what a tab shows and whether a page opened it.
import {dataType, isAttachment, isPage, mediaType, withoutFragment} from './media_type.js';
import {bounded} from './text.js';

// What Veltrax and its bridge take in one message is bounded; these keep a
// tab's report well inside it, however a page makes its address and title.
export const MOST_URL = 1024 * 1024;
export const MOST_TITLE = 4096;
export const MOST_TYPE = 128;

const BLANK = new Set(['about:blank', 'about:srcdoc']);

// Ids of tabs that are gone are kept this long: the browser may still report on them.
const MOST_REMOVED = 1000;

export class Tabs {
  constructor() {
    this.byId = new Map();
    this.removed = new Set();
  }

  // The record of a tab, made when first heard of; none for a tab that is gone.
  record(id) {
    let r = this.byId.get(id);
    if (!r) {
      if (!Number.isInteger(id) || id < 0 || this.removed.has(id)) {
        return null;
      }
      r = {
        id,
        url: '',
        title: '',
        // A page opened it: a script, a link's target or a form, not the user.
        opener: false,
        // The tab it was opened from.
        source: null,
        // How far its main frame's document has come: 'pending' (on its way),
        // 'blank' (a new window's empty first page), 'response' (headers
        // known), 'committed', 'held' (its page held back before it showed),
        // 'failed', or 'download' (the browser saves what came).
        doc: 'pending',
        type: '',
        // Only a pop-up's first document is ever held back.
        first: false,
        // The address whose response gave the type.
        responseUrl: null,
        // What the document itself said it is, and at which address.
        shown: null,
        // A page opened it while the user pressed on one of its links: it
        // may yet turn out to be the user's, and is not told as the page's.
        unsure: false,
      };
      this.byId.set(id, r);
    }
    return r;
  }

  get(id) {
    return this.byId.get(id) || null;
  }

  forget(id) {
    this.byId.delete(id);
    this.removed.add(id);
    if (this.removed.size > MOST_REMOVED) {
      this.removed.delete(this.removed.values().next().value);
    }
  }

  // A tab the browser lists: what it shows, when nothing is known of it
  // yet. A tab just created shows nothing of its own yet, whatever its status.
  listed(tab, created = false) {
    const known = this.byId.has(tab.id);
    const r = this.record(tab.id);
    if (r && !known) {
      r.url = tab.url || tab.pendingUrl || '';
      r.doc = tab.status === 'complete' && !created ? 'committed' : 'pending';
      r.title = tab.title || '';
    }
    return r;
  }

  // The browser says a page opened this tab at `url` from `source`; unless
  // the user asked for it.
  opened(id, source, url, byUser) {
    const r = this.record(id);
    if (!r) {
      return null;
    }
    r.source = source;
    r.opener = !byUser;
    r.first = r.opener;
    r.url = url || '';
    r.responseUrl = null;
    if (BLANK.has(r.url)) {
      // Opened empty: its opener may still send it on (a sign-in window does).
      r.doc = 'blank';
      r.type = '';
    } else if (r.doc !== 'committed' || r.url !== '') {
      r.doc = 'pending';
      r.type = '';
    }
    return r;
  }

  // The user asked for it after all (the report came after the tab).
  usersOwn(r) {
    r.opener = false;
    r.first = false;
    r.unsure = false;
  }

  // A main frame's response headers: its type, or a download.
  headers(r, url, contentType, disposition) {
    r.url = url;
    r.responseUrl = withoutFragment(url);
    if (isAttachment(disposition)) {
      r.doc = 'download';
      r.type = '';
    } else {
      r.doc = 'response';
      r.type = mediaType(contentType);
    }
    return r;
  }

  // The first document's response went through, held or not: nothing more is held.
  responded(r) {
    r.first = false;
  }

  held(r, url) {
    r.url = url;
    r.doc = 'held';
    r.type = r.type || 'text/html';
  }

  // The held page is to load after all, without a hold.
  released(r) {
    r.first = false;
    r.doc = 'pending';
    r.type = '';
  }

  // The main frame committed a document at `url`; null when that is only
  // the empty page a new window shows until its own page comes.
  committed(r, url) {
    if (BLANK.has(url)) {
      if (r.doc === 'blank') {
        return r;
      }
      if (r.opener && r.first && r.doc === 'pending' && r.url !== url) {
        return null;
      }
      // A page all the same.
      r.url = url;
      r.doc = 'committed';
      r.type = 'text/html';
      r.first = false;
      return r;
    }
    const address = withoutFragment(url);
    if (r.shown && r.shown.url === address) {
      r.type = r.shown.type;
    } else if (url.startsWith('data:')) {
      r.type = dataType(url);
    } else if (r.responseUrl !== address || r.doc === 'download') {
      // Nothing told us this document's type yet (a cache, a file, blob:):
      // its own report will.
      r.type = '';
    }
    r.url = url;
    r.doc = 'committed';
    r.first = false;
    r.responseUrl = null;
    return r;
  }

  // The document in the top frame said what the browser made of it.
  shows(r, url, type) {
    const address = withoutFragment(url);
    r.shown = {url: address, type: mediaType(type)};
    if (r.doc === 'committed' && withoutFragment(r.url) === address && r.type !== r.shown.type) {
      r.type = r.shown.type;
      return true;
    }
    return false;
  }

  // A load that ended without a document: the tab shows what it showed.
  // A real failure shows the browser's error page instead.
  failed(r, url, aborted) {
    r.first = false;
    if (aborted) {
      return false;
    }
    r.url = url || r.url;
    r.doc = 'failed';
    r.type = '';
    return true;
  }

  // The tab as Veltrax gets it. A page can make its address and title as
  // long as it likes: they are bounded here, on whole characters. The title
  // is for the log lines of windows a page opened; the user's own tabs go
  // without one.
  static report(r) {
    // While it may yet be the user's, a held page is no news for Veltrax.
    const doc = r.unsure && r.doc === 'held' ? 'pending' : r.doc;
    return {
      t: 'tab',
      id: r.id,
      url: bounded(r.url, MOST_URL),
      title: r.opener && !r.unsure ? bounded(r.title, MOST_TITLE) : '',
      opener: r.opener && !r.unsure,
      doc,
      type: bounded(r.type, MOST_TYPE),
    };
  }

  // What a pass makes of a report's document: a page, another document,
  // one it cannot tell, a failed load, or nothing yet.
  static shows(m) {
    switch (m.doc) {
      case 'held':
        return 'page';
      case 'failed':
        return 'failed';
      case 'download':
        return 'other';
      case 'pending':
      case 'blank':
        return 'undecided';
      default:
        if (m.type === '') {
          return m.doc === 'response' ? 'undecided' : 'unknown';
        }
        return isPage(m.type) ? 'page' : 'other';
    }
  }

  // Whether a report may wait a moment for others to go with it, given the
  // tab's report before it: one that no pass acts on, for a tab of which
  // Veltrax holds nothing a pass would act on wrongly meanwhile.
  static canWait(m, last) {
    // That no page opened it after all, Veltrax learns at once.
    if (last && last.opener && !m.opener) {
      return false;
    }
    // A pass never closes a tab no page opened, and waits for one on its way.
    if (!m.opener || Tabs.shows(m) === 'undecided') {
      return true;
    }
    // A title, or the same page held back: what a pass reads is unchanged.
    return Boolean(last) && last.opener && m.url === last.url &&
        Tabs.shows(m) === Tabs.shows(last);
  }

  // What survives the extension's background being started again.
  saved() {
    return [...this.byId.values()];
  }

  restore(records) {
    for (const r of Array.isArray(records) ? records : []) {
      if (r && Number.isInteger(r.id) && r.id >= 0 && !this.byId.has(r.id)) {
        // A wait cut short by the restart is over.
        this.byId.set(r.id, {...this.record(r.id), ...r, unsure: false});
      }
    }
  }
}
