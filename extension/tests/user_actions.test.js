// Which new tabs the user asked for.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {UserActions} from '../lib/user_actions.js';

test('a report stands for one tab, from its own page, for a short while', () => {
  const actions = new UserActions();
  actions.ask(1, 'https://a.test/', 'click', 0);
  assert.ok(!actions.take(1, 'https://b.test/', 10, 1), 'another address');
  assert.ok(actions.take(1, 'https://a.test/', 10, 1));
  assert.ok(!actions.take(1, 'https://a.test/', 11, 2), 'used up');

  actions.ask(1, 'https://late.test/', 'click', 0);
  assert.ok(!actions.take(1, 'https://late.test/', 12, 6000), 'too late for a click');
  actions.ask(1, 'https://menu.test/', 'menu', 0);
  assert.ok(actions.take(1, 'https://menu.test/', 13, 30000), 'a menu item comes later');
  // Firefox may name another tab as the source.
  actions.ask(3, 'https://c.test/', 'click', 0);
  assert.ok(actions.take(4, 'https://c.test/', 14, 1));
});

test('a press is no request: it only says a click may follow', () => {
  const actions = new UserActions();
  actions.ask(1, 'https://a.test/', 'press', 0);
  assert.ok(actions.pressing(1, 100));
  assert.ok(!actions.take(1, 'https://a.test/', 10, 100));
  actions.ask(1, 'https://a.test/', 'click', 150);
  assert.ok(actions.take(1, 'https://a.test/', 10, 200));
  assert.ok(!actions.pressing(1, 200), 'the click that followed was used');
  actions.ask(1, 'https://b.test/', 'press', 0);
  assert.ok(!actions.pressing(1, 2500), 'no click came');
});

test('a click the page cancelled opened nothing: the tab it matched is the page\'s', () => {
  const actions = new UserActions();
  actions.ask(1, 'https://a.test/', 'click', 0);
  assert.ok(actions.take(1, 'https://a.test/', 7, 1));
  assert.equal(actions.revoke(1, 'https://a.test/', 2), 7);
  actions.ask(1, 'https://b.test/', 'click', 0);
  assert.equal(actions.revoke(1, 'https://b.test/', 2), null);
  assert.ok(!actions.take(1, 'https://b.test/', 8, 3));
  actions.forgetTab(1);
  assert.equal(actions.asked.size, 0);
});
