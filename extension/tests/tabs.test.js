// Which reports of a tab can wait a moment to go with others.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {Tabs} from '../lib/tabs.js';

const AD = 'http://ads.test/pop.html';

function report(doc, {opener = true, url = AD, type = '', title = ''} = {}) {
  return {t: 'tab', id: 2, url, title, opener, doc, type};
}

test('what a pass acts on goes at once; the steps before it can wait', () => {
  const pending = report('pending');
  const held = report('held', {type: 'text/html'});
  const page = report('response', {type: 'text/html'});
  // A pop-up on its way, first told or told again.
  assert.equal(Tabs.canWait(pending, undefined), true);
  assert.equal(Tabs.canWait(report('blank', {url: 'about:blank'}), pending), true);
  assert.equal(Tabs.canWait(report('response'), pending), true, 'a type the body will tell');
  // Its document: a page, another document, a failed load, a download.
  assert.equal(Tabs.canWait(page, pending), false);
  assert.equal(Tabs.canWait(held, pending), false);
  assert.equal(Tabs.canWait(report('committed', {type: 'application/pdf'}), pending), false);
  assert.equal(Tabs.canWait(report('committed'), pending), false, 'one the browser cannot tell');
  assert.equal(Tabs.canWait(report('failed'), pending), false);
  assert.equal(Tabs.canWait(report('download'), pending), false);
  // A page a pass has seen, held back now, or its title: nothing new for a pass.
  assert.equal(Tabs.canWait(held, page), true);
  assert.equal(Tabs.canWait({...held, title: 'Ad'}, held), true);
  assert.equal(Tabs.canWait(report('held', {type: 'text/html', url: AD + '?2'}), page), false);
  assert.equal(Tabs.canWait(report('committed', {type: 'text/plain'}), page), false);
  // Once a page's pop-up, told at once that it is the user's; the user's own can wait.
  assert.equal(Tabs.canWait(report('pending', {opener: false}), pending), false);
  assert.equal(Tabs.canWait(report('committed', {opener: false, type: 'text/html'}), undefined),
      true);
  assert.equal(Tabs.canWait(page, report('committed', {opener: false, type: 'text/html'})), false);
});
