// Veltrax's rule for holding a pop-up back, as Veltrax pushes it: a copy of
// the pass's own rule, used only to keep a pop-up's page from showing where
// Veltrax would close the window anyway. Veltrax decides every close.

// Lower case as Veltrax makes it: ASCII and the Latin-1 letters.
export function lowerCase(text) {
  return text.replace(/[A-Z\u00C0-\u00D6\u00D8-\u00DE]/g,
      (c) => String.fromCharCode(c.charCodeAt(0) + 32));
}

// The names of the exclusion list, as Veltrax reads them: CR LF pairs
// removed, split at ";", names of more than two characters, lower-cased.
export function exclusionNames(text) {
  return (';' + text.replace(/\r\n/g, '') + ';')
      .split(';')
      .filter((piece) => [...piece].length > 2)
      .map(lowerCase);
}

function texts(value) {
  return Array.isArray(value) ? value.filter((v) => typeof v === 'string') : null;
}

export class Policy {
  // m: Veltrax's policy message; earlier: the policy it replaces (the lists
  // come only when they changed).
  constructor(m, now, earlier = null) {
    const whitelist = texts(m.whitelist);
    this.hold = m.hold === true;
    this.enabled = m.enabled === true;
    this.quietUntil = now + (Number.isFinite(m.quietMs) ? Math.max(0, m.quietMs) : 0);
    this.whitelist = whitelist ? new Set(whitelist) : (earlier ? earlier.whitelist : new Set());
    this.names = typeof m.exclusions === 'string' ? exclusionNames(m.exclusions) :
                                                     (earlier ? earlier.names : []);
    this.good = new Set(Array.isArray(m.good) ? m.good.filter(Number.isInteger) : []);
  }

  // Whether Veltrax would close this tab, a page's pop-up, if it showed a
  // page at this address now: blocking on, the hot key not in use, the
  // address neither on the whitelist nor containing an excluded name, and
  // the window not in Veltrax's snapshot.
  wouldClose(tabId, url, now) {
    if (!this.hold || !this.enabled || now < this.quietUntil || this.good.has(tabId)) {
      return false;
    }
    if (url === '' || this.whitelist.has(url)) {
      return false;
    }
    const address = lowerCase(url);
    return !this.names.some((name) => address.includes(name));
  }
}
