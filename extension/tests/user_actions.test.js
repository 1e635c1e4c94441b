// Which new tabs the user asked for.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {UserActions} from '../lib/user_actions.js';

test('a report stands for one tab, from its own page, for a short while', () => {
  const actions = new UserActions();
  actions.ask(1, 'https://a.test/', 'click', 0);
  assert.ok(!actions.take(2, 'https://a.test/', 10, 1), 'another page');
  assert.ok(!actions.take(1, 'https://b.test/', 10, 1), 'another address');
  assert.ok(actions.take(1, 'https://a.test/', 10, 1));
  assert.ok(!actions.take(1, 'https://a.test/', 11, 2), 'used up');

  actions.ask(1, 'https://late.test/', 'click', 0);
  assert.ok(!actions.take(1, 'https://late.test/', 12, 6000), 'too late for a click');
  actions.ask(1, 'https://menu.test/', 'menu', 0);
  assert.ok(actions.take(1, 'https://menu.test/', 13, 30000), 'a menu item comes later');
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
