// What the extension tells Veltrax and holds back, against a stand-in for
// each browser's API.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {LATER_MS} from '../lib/bridge_link.js';
import {HELD_MOST_MS} from '../lib/holds.js';
import {MOST_TYPE, MOST_URL} from '../lib/tabs.js';
import {Watcher} from '../lib/watcher.js';
import {Clock, MockBrowser, settle} from './mock_browser.js';

const OPENER = 'http://site.test/page.html';
const AD = 'http://ads.test/pop.html';
const HTML = {'Content-Type': 'text/html; charset=utf-8'};
// Veltrax's policy: blocking on, nothing listed.
const POLICY = {t: 'policy', hold: true, enabled: true, quietMs: 0, whitelist: [],
  exclusions: '', good: []};

async function started({firefox = false, policy = POLICY} = {}) {
  const browser = new MockBrowser({firefox});
  const clock = new Clock();
  const watcher = new Watcher(browser.api, {clock, timers: clock});
  await watcher.start();
  browser.newTab(1, OPENER);
  browser.commit(1, OPENER);
  browser.veltraxUp();
  await settle();
  if (policy) {
    browser.fromVeltrax(policy);
  }
  return {browser, clock, watcher};
}

for (const firefox of [false, true]) {
  const name = firefox ? 'Firefox' : 'Chromium';

  test(`${name}: the tabs the user asks for are the user's, the page's own are pop-ups`, async () => {
    const {browser} = await started({firefox});
    // A middle-click, reported by the page's content script first.
    browser.page(1, {t: 'asked', href: 'http://site.test/next.html', how: 'click'});
    browser.opens(1, 2, 'http://site.test/next.html');
    // The page's own window.open, from the same click.
    browser.opens(1, 3, AD);
    await settle();
    assert.equal(browser.lastReport(2).opener, false);
    assert.equal(browser.lastReport(3).opener, true);
    assert.equal(browser.tabRules(2).length, 0, 'the user\'s tab is never held');
    assert.equal(browser.tabRules(3).length, firefox ? 0 : 1);
    // A report that comes after its tab: the tab is the user's all the same.
    browser.opens(1, 4, 'http://site.test/late.html');
    browser.page(1, {t: 'asked', href: 'http://site.test/late.html', how: 'click'});
    await settle();
    assert.equal(browser.lastReport(4).opener, false);
    assert.equal(browser.tabRules(4).length, 0);
    // A click the page's handler cancelled opened nothing of the user's.
    browser.page(1, {t: 'asked', href: AD + '?x', how: 'click'});
    browser.opens(1, 5, AD + '?x');
    browser.page(1, {t: 'revoked', href: AD + '?x'});
    await settle();
    assert.equal(browser.lastReport(5).opener, true);
    // Only our own content scripts are heard.
    browser.api.runtime.onMessage.fire({t: 'asked', href: AD + '?y', how: 'click'},
        {id: 'another-extension', tab: {id: 1}});
    browser.opens(1, 6, AD + '?y');
    await settle();
    assert.equal(browser.lastReport(6).opener, true);
  });

  test(`${name}: while the user presses on a link, a new tab waits for the click's report`,
      async () => {
        const {browser, clock} = await started({firefox});
        // Through the port the content script keeps.
        const port = {name: 'page', sender: {id: 'veltrax-test', tab: {id: 1}, frameId: 0},
          onMessage: {listeners: [], addListener(l) {
            this.listeners.push(l);
          }}};
        browser.api.runtime.onConnect.fire(port);
        const say = (m) => port.onMessage.listeners.forEach((l) => l(m));
        say({t: 'pressing', href: 'http://site.test/mine.html'});
        // The page's own, opened by its handler of that click: not told as
        // the page's yet, for it might be the user's.
        browser.opens(1, 3, AD);
        // The tab comes before the click's report: the user's all the same.
        browser.opens(1, 2, 'http://site.test/mine.html');
        await settle();
        assert.equal(browser.lastReport(2).opener, false);
        assert.equal(browser.lastReport(3).opener, false);
        if (firefox) {
          // Its page held meanwhile is no news.
          assert.ok(browser.headers(3, AD, HTML) instanceof Promise);
          await settle();
          assert.equal(browser.lastReport(3).doc, 'pending');
        }
        say({t: 'asked', href: 'http://site.test/mine.html', how: 'click'});
        await clock.advance(400);
        assert.equal(browser.lastReport(2).opener, false);
        assert.equal(browser.lastReport(3).opener, true);
        if (!firefox) {
          assert.equal(browser.tabRules(3).length, 1, 'held meanwhile');
        } else {
          assert.equal(browser.lastReport(3).doc, 'held');
        }
      });

  test(`${name}: a download is never held, and is no page`, async () => {
    const {browser} = await started({firefox});
    browser.opens(1, 2, 'http://site.test/invoice');
    const answer = browser.headers(2, 'http://site.test/invoice',
        {...HTML, 'Content-Disposition': 'attachment; filename="invoice.html"'});
    await settle();
    assert.equal(answer, undefined);
    assert.equal(browser.lastReport(2).doc, 'download');
    if (!firefox) {
      assert.ok(browser.tabRules(2)[0].condition.excludedResponseHeaders.some(
          (h) => h.header === 'content-disposition'));
    }
    browser.navigationError(2, 'http://site.test/invoice', 'net::ERR_ABORTED');
    await settle();
    assert.equal(browser.lastReport(2).doc, 'download');
    assert.equal(browser.tabRules(2).length, 0);
  });

  test(`${name}: a first load that ends without a document holds nothing after it`, async () => {
    const {browser} = await started({firefox});
    browser.opens(1, 2, 'http://site.test/nothing');
    browser.responseStarted(2, 'http://site.test/nothing');  // a 204
    browser.navigationError(2, 'http://site.test/nothing', 'net::ERR_ABORTED');
    await settle();
    assert.equal(browser.tabRules(2).length, 0);
    // The next page in that tab, even one the user typed, goes through.
    assert.equal(browser.headers(2, 'http://typed.test/', HTML), undefined);
    browser.commit(2, 'http://typed.test/');
    await settle();
    assert.equal(browser.lastReport(2).doc, 'committed');
  });

  test(`${name}: an empty window is reported as such, and one sent on to a spared page is not held`,
      async () => {
        const {browser} = await started(
            {firefox, policy: {...POLICY, whitelist: ['http://signin.test/']}});
        browser.opens(1, 2, 'about:blank');
        browser.commit(2, 'about:blank');
        await settle();
        assert.equal(browser.lastReport(2).doc, 'blank');
        assert.equal(browser.lastReport(2).opener, true);
        // Never a document of its own before: Veltrax judges it by its empty page.
        assert.ok(!browser.messages('tab').some((m) => m.id === 2 && m.doc === 'committed'));
        browser.request(2, 'http://signin.test/');
        await settle();
        assert.equal(browser.tabRules(2).length, 0);
        assert.equal(browser.headers(2, 'http://signin.test/', HTML), undefined);
        browser.commit(2, 'http://signin.test/');
        await settle();
        assert.deepEqual(
            {doc: browser.lastReport(2).doc, type: browser.lastReport(2).type},
            {doc: 'committed', type: 'text/html'});
      });

  test(`${name}: what a page makes of its address, title and type never spoils a report`,
      async () => {
        const {browser} = await started({firefox});
        browser.opens(1, 2, AD);
        browser.headers(2, AD, {'Content-Type': 'x/' + 'y'.repeat(300)});
        const long = AD + '#' + '\\'.repeat(2 * 1024 * 1024);
        browser.api.webNavigation.onReferenceFragmentUpdated.fire({tabId: 2, frameId: 0, url: long});
        browser.api.tabs.onUpdated.fire(2, {title: 'x'.repeat(4095) + '\uD83D\uDE00'});
        await settle();
        const report = browser.lastReport(2);
        assert.ok(report.type.length <= MOST_TYPE);
        assert.ok(JSON.stringify(report.url).length <= MOST_URL + 2);
        assert.doesNotMatch(JSON.stringify(report), /\\ud83d(?!\\ude00)/i);
      });

  test(`${name}: a close the browser refuses is tried again, then reported back`, async () => {
    const {browser, clock} = await started({firefox});
    browser.opens(1, 2, AD);
    browser.removeFailures = 2;
    browser.fromVeltrax({t: 'close', id: 2});
    await clock.advance(2000);
    assert.deepEqual(browser.removed, [2]);
    assert.equal(browser.messages('closeFailed').length, 0);
    browser.opens(1, 3, AD);
    browser.removeFailures = 10;
    browser.fromVeltrax({t: 'close', id: 3});
    await clock.advance(5000);
    assert.deepEqual(browser.messages('closeFailed'), [{t: 'closeFailed', id: 3}]);
  });

  test(`${name}: only Veltrax's benchmark gets messages stamped with the time`, async () => {
    const {browser} = await started({firefox});
    browser.opens(1, 2, AD);
    await settle();
    assert.equal(browser.lastReport(2).stamps, undefined);
    browser.fromVeltrax({...POLICY, stamps: true});
    browser.opens(1, 3, AD + '?3');
    browser.fromVeltrax({t: 'close', id: 3, vx: 5, br: [6, 7]});
    await settle();
    browser.closeTab(3);
    const report = browser.lastReport(3);
    assert.equal(typeof report.stamps.in, 'number');
    assert.ok(report.stamps.out >= report.stamps.in);
    const [gone] = browser.messages('gone').filter((m) => m.id === 3);
    assert.equal(gone.close.vx, 5);
    assert.deepEqual(gone.close.br, [6, 7]);
    assert.ok(gone.close.got <= gone.stamps.in);
    browser.fromVeltrax(POLICY);
    browser.closeTab(2);
    assert.equal(browser.messages('gone').filter((m) => m.id === 2)[0].stamps, undefined);
  });

  test(`${name}: what a pass acts on goes at once, the steps before it together later`,
      async () => {
        const {browser, clock} = await started({firefox, policy: {...POLICY, batches: true}});
        await clock.advance(LATER_MS);
        browser.sent = [];
        for (const id of [2, 3, 4, 5]) {
          browser.opens(1, id, `${AD}?${id}`);
        }
        await settle();
        assert.deepEqual(browser.sent, []);
        if (firefox) {
          browser.headers(4, `${AD}?4`, HTML);
        } else {
          browser.blockedByRule(4, `${AD}?4`);
        }
        // A tab that turns out the user's is told at once too.
        browser.page(1, {t: 'asked', href: `${AD}?3`, how: 'click'});
        await settle();
        assert.deepEqual(browser.sent.map((m) => [m.id, m.opener, m.doc]),
            [[4, true, 'held'], [3, false, 'pending']]);
        await clock.advance(LATER_MS);
        assert.equal(browser.sent.length, 3);
        assert.equal(browser.sent[2].t, 'batch');
        assert.deepEqual(browser.sent[2].of.map((m) => [m.id, m.opener, m.doc]),
            [[2, true, 'pending'], [5, true, 'pending']]);

        // A title alone waits; a tab Veltrax closed is gone for it already,
        // one the user closed is news.
        browser.sent = [];
        browser.api.tabs.onUpdated.fire(4, {title: 'Ad'});
        browser.fromVeltrax({t: 'close', id: 4});
        await settle();
        browser.closeTab(4);
        browser.closeTab(2);
        assert.deepEqual(browser.sent, [{t: 'gone', id: 2}]);
        await clock.advance(LATER_MS);
        assert.deepEqual(browser.sent.slice(1), [{t: 'gone', id: 4}]);

        // Where Veltrax does not take batches, everything goes at once.
        browser.fromVeltrax(POLICY);
        browser.sent = [];
        browser.opens(1, 6, `${AD}?6`);
        assert.equal(browser.sent.length, 2);
      });

  test(`${name}: Veltrax hears whether private windows are watched`, async () => {
    const browser = new MockBrowser({firefox});
    browser.incognito = true;
    const clock = new Clock();
    await new Watcher(browser.api, {clock, timers: clock}).start();
    browser.veltraxUp();
    await settle();
    assert.equal(browser.messages('hello')[0].private, true);
  });
}

test('the button counts what Veltrax closed from each tab, and its panel acts through Veltrax',
    async () => {
      const {browser} = await started();
      browser.newTab(7, 'http://other.test/');
      browser.opens(1, 2, AD);
      browser.opens(1, 3, AD + '?2');
      browser.opens(7, 4, AD + '?3');
      browser.fromVeltrax({t: 'close', id: 2});
      browser.fromVeltrax({t: 'close', id: 3});
      browser.fromVeltrax({t: 'close', id: 4});
      await settle();
      assert.equal(browser.badges.get(1), '2');
      assert.equal(browser.badges.get(7), '1');
      const state = await browser.panel({t: 'panel-state', tabId: 1});
      assert.equal(state.veltrax, 'up');
      assert.equal(state.enabled, true);
      assert.equal(state.count, 2);
      assert.deepEqual(state.closed.map((c) => c.url), [AD, AD + '?2']);

      assert.equal(await browser.panel({t: 'panel-ask', what: 'allowSite', text: 'ads.test'}), true);
      assert.deepEqual(browser.messages('ask'), [{t: 'ask', what: 'allowSite', text: 'ads.test'}]);
      // Opened once, as the user's own.
      assert.equal(await browser.panel({t: 'panel-open', url: AD, tabId: 1}), true);
      assert.deepEqual(browser.created, [{url: AD}]);
      browser.opens(1, 1001, AD);
      await settle();
      assert.equal(browser.lastReport(1001).opener, false);
      // Only the extension's own panel is heard: a page cannot ask.
      assert.equal(await browser.panel({t: 'panel-ask', what: 'disable', text: ''},
          'http://ads.test/panel/panel.html'), undefined);
      browser.page(1, {t: 'panel-ask', what: 'disable', text: ''});
      await settle();
      assert.equal(browser.messages('ask').length, 1);
    });

test('Firefox: a held page goes on as it came when Veltrax spares it, asked once', async () => {
  const {browser} = await started({firefox: true});
  browser.opens(1, 2, AD);
  const held = browser.headers(2, AD, HTML);
  assert.ok(held instanceof Promise);
  await settle();
  assert.equal(browser.lastReport(2).doc, 'held');
  browser.fromVeltrax({t: 'release', id: 2});
  assert.deepEqual(await held, {});
  assert.deepEqual(browser.updated, [], 'nothing is asked for again');

  browser.opens(1, 3, AD + '?2');
  const closed = browser.headers(3, AD + '?2', HTML);
  browser.fromVeltrax({t: 'close', id: 3});
  assert.deepEqual(await closed, {cancel: true});
  await settle();
  assert.deepEqual(browser.removed, [3]);
});

test('Firefox: a posted form is never held; a held page Veltrax forgets goes on', async () => {
  const {browser, clock} = await started({firefox: true});
  browser.opens(1, 2, AD);
  assert.equal(browser.headers(2, AD, HTML, {method: 'POST'}), undefined);
  browser.opens(1, 3, AD + '?3');
  const held = browser.headers(3, AD + '?3', HTML);
  await clock.advance(HELD_MOST_MS + 1);
  assert.deepEqual(await held, {});
});

test('Firefox: SVG and listed types are held as pages; a PDF is not', async () => {
  const {browser} = await started({firefox: true});
  browser.opens(1, 2, AD);
  assert.ok(browser.headers(2, AD, {'Content-Type': 'image/svg+xml'}) instanceof Promise);
  browser.opens(1, 3, AD + '?3');
  assert.ok(browser.headers(3, AD + '?3', {'Content-Type': 'text/plain, text/html'}) instanceof
      Promise);
  browser.opens(1, 4, AD + '?4');
  assert.equal(browser.headers(4, AD + '?4', {'Content-Type': 'application/pdf'}), undefined);
});

test('Chromium: the rule holds GET page responses only, and a held page Veltrax spares is asked again',
    async () => {
      const {browser} = await started();
      browser.opens(1, 2, AD);
      await settle();
      const [rule] = browser.tabRules(2);
      assert.deepEqual(rule.condition.requestMethods, ['get']);
      // Held, the window shows our empty page, not the browser's notice.
      assert.deepEqual(rule.action, {type: 'redirect', redirect: {extensionPath: '/held.html'}});
      const types = rule.condition.responseHeaders[0].values;
      for (const type of ['text/html*', 'image/svg+xml*', '*, text/html*']) {
        assert.ok(types.includes(type), type);
      }
      browser.blockedByRule(2, AD);
      await settle();
      assert.equal(browser.lastReport(2).doc, 'held');
      browser.fromVeltrax({t: 'release', id: 2});
      await settle();
      assert.deepEqual(browser.updated, [{id: 2, url: AD}]);
      assert.equal(browser.tabRules(2).length, 0);
    });

test('Chromium: a page held by a rule that went too late for it loads at once when spared',
    async () => {
      const {browser} = await started({policy: {...POLICY, whitelist: ['http://signin.test/']}});
      browser.opens(1, 2, 'about:blank');
      await settle();
      assert.equal(browser.tabRules(2).length, 1);
      // The opener sends it on; the rule is let go, but applies once more.
      browser.request(2, 'http://signin.test/');
      browser.blockedByRule(2, 'http://signin.test/');
      await settle();
      assert.deepEqual(browser.updated, [{id: 2, url: 'http://signin.test/'}]);
      // Our empty page is never reported as the window's document.
      assert.ok(!browser.messages('tab').some((m) => m.url.endsWith('held.html')));
    });

test('Chromium: the document says what it is, whatever its response claimed', async () => {
  const {browser} = await started();
  browser.opens(1, 2, AD);
  browser.headers(2, AD, {'Content-Type': 'unknown/unknown'});
  browser.commit(2, AD);
  browser.page(2, {t: 'doc', type: 'text/html', url: AD});
  await settle();
  assert.equal(browser.lastReport(2).type, 'text/html');
  // A blob: PDF says so too; no response told anything.
  browser.opens(1, 3, 'blob:http://site.test/1234');
  browser.page(3, {t: 'doc', type: 'application/pdf', url: 'blob:http://site.test/1234'});
  browser.commit(3, 'blob:http://site.test/1234');
  await settle();
  assert.equal(browser.lastReport(3).type, 'application/pdf');
  // Only the top frame speaks for the tab.
  browser.page(2, {t: 'doc', type: 'image/png', url: AD}, 5);
  await settle();
  assert.equal(browser.lastReport(2).type, 'text/html');
});

test('Chromium: a restarted background keeps what it knew of its tabs and holds', async () => {
  const {browser, clock} = await started();
  browser.opens(1, 2, AD);
  browser.blockedByRule(2, AD);
  browser.opens(1, 3, 'blob:http://site.test/pdf');
  browser.page(3, {t: 'doc', type: 'application/pdf', url: 'blob:http://site.test/pdf'});
  browser.commit(3, 'blob:http://site.test/pdf');
  await clock.advance(500);
  const rulesBefore = [...browser.rules.keys()];

  // The service worker is ended and started again, with the same browser.
  browser.endBackground(clock);
  const again = new Watcher(browser.api, {clock, timers: clock});
  browser.sent = [];
  await again.start();
  browser.veltraxUp();
  await settle();
  assert.equal(browser.lastReport(3).type, 'application/pdf');
  assert.equal(browser.lastReport(3).opener, true);
  assert.equal(browser.lastReport(2).doc, 'held');
  assert.deepEqual([...browser.rules.keys()], rulesBefore);
  // The held tab's timer came back with it.
  await clock.advance(HELD_MOST_MS + 1);
  assert.deepEqual(browser.updated, [{id: 2, url: AD}]);
});
