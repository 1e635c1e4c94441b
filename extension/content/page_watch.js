// Runs beside every page, in a world of its own that the page cannot reach.
// Tells Veltrax's extension two things only the page's document knows: which
// link the user asked the browser to open (a trusted click, key, context
// menu or drag, never one a script made), and, in the top frame, what the
// browser made of the document it shows.
(() => {
  'use strict';
  const api = globalThis.browser ?? globalThis.chrome;
  // An address this long is no link a person clicks.
  const MOST_HREF = 64 * 1024;

  function tell(message) {
    try {
      api.runtime.sendMessage(message).catch(() => {});
    } catch (e) {
      // The extension was reloaded; this page's script is an orphan.
    }
  }

  if (window === window.top) {
    tell({t: 'doc', type: String(document.contentType || ''), url: location.href});
  }

  function linkOf(event) {
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [];
    for (const node of path.length > 0 ? path : [event.target]) {
      if (node instanceof Element && (node.localName === 'a' || node.localName === 'area') &&
          node.hasAttribute('href')) {
        return node;
      }
    }
    return null;
  }

  // Whether the browser would open the link in a new tab or window for
  // this click: a modifier or the middle button, or a target that is no
  // frame of this page. A link that asks to keep its opener is the page's.
  function opensElsewhere(link, event) {
    if (event.ctrlKey || event.metaKey || event.shiftKey || event.button === 1) {
      return true;
    }
    const target = (link.getAttribute('target') || '').trim().toLowerCase();
    if (target === '' || target === '_self' || target === '_parent' || target === '_top') {
      return false;
    }
    return !(link.relList && link.relList.contains('opener'));
  }

  function asked(event, how) {
    if (!event.isTrusted) {
      return;
    }
    const link = linkOf(event);
    if (!link) {
      return;
    }
    const href = String(link.href);
    if (href.length > MOST_HREF || (how === 'click' && !opensElsewhere(link, event))) {
      return;
    }
    tell({t: 'asked', href, how});
    if (how === 'click') {
      // After every handler of the page has run: a handler that cancelled
      // the click kept the browser from opening anything.
      setTimeout(() => {
        if (event.defaultPrevented) {
          tell({t: 'revoked', href});
        }
      }, 0);
    }
  }

  // Capture at the window, added before any script of the page runs: seen
  // first. Enter on a focused link reaches us as the click it makes.
  const options = {capture: true};
  addEventListener('click', (e) => asked(e, 'click'), options);
  addEventListener('auxclick', (e) => {
    if (e.button === 1) {
      asked(e, 'click');
    }
  }, options);
  addEventListener('contextmenu', (e) => asked(e, 'menu'), options);
  addEventListener('dragstart', (e) => asked(e, 'drag'), options);
})();
