// Runs beside every page, in a world of its own that the page cannot reach.
// Tells Veltrax's extension two things only the page's document knows: which
// link the user asked the browser to open (a trusted press, click, context
// menu or drag, never one a script made), and, in the top frame, what the
// browser made of the document it shows.
(() => {
  'use strict';
  const api = globalThis.browser ?? globalThis.chrome;
  // An address this long is no link a person clicks.
  const MOST_HREF = 64 * 1024;

  // A port opened now is there at once when the user clicks: the report of
  // a click must reach the extension before the tab the click opens.
  let port = null;
  function tell(message) {
    try {
      if (port === null) {
        port = api.runtime.connect({name: 'page'});
        port.onDisconnect.addListener(() => {
          port = null;
        });
      }
      port.postMessage(message);
    } catch (e) {
      // The extension was reloaded; this page's script is an orphan.
      port = null;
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

  function hrefOf(event) {
    if (!event.isTrusted) {
      return null;
    }
    const link = linkOf(event);
    const href = link ? String(link.href) : '';
    return href !== '' && href.length <= MOST_HREF ? {link, href} : null;
  }

  // A press on a link comes before the click that opens anything.
  function pressed(event) {
    const found = hrefOf(event);
    if (found) {
      tell({t: 'pressing', href: found.href});
    }
  }

  function clicked(event) {
    const found = hrefOf(event);
    if (!found || !opensElsewhere(found.link, event)) {
      return;
    }
    tell({t: 'asked', href: found.href, how: 'click'});
    // After every handler of the page has run: a handler that cancelled
    // the click kept the browser from opening anything.
    setTimeout(() => {
      if (event.defaultPrevented) {
        tell({t: 'revoked', href: found.href});
      }
    }, 0);
  }

  function later(event, how) {
    const found = hrefOf(event);
    if (found) {
      tell({t: 'asked', href: found.href, how});
    }
  }

  // Capture at the window, added before any script of the page runs: seen
  // first. Enter on a focused link reaches us as the click it makes.
  const options = {capture: true};
  addEventListener('pointerdown', pressed, options);
  addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      pressed(e);
    }
  }, options);
  addEventListener('click', clicked, options);
  addEventListener('auxclick', (e) => {
    if (e.button === 1) {
      clicked(e);
    }
  }, options);
  addEventListener('contextmenu', (e) => later(e, 'menu'), options);
  addEventListener('dragstart', (e) => later(e, 'drag'), options);
})();
