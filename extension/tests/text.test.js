// What a page can put in an address, a title or a type, as Veltrax gets it.
import assert from 'node:assert/strict';
import {test} from 'node:test';

import {dataType, isAttachment, isPage, mediaType} from '../lib/media_type.js';
import {bounded, wellFormed} from '../lib/text.js';

test('a type is read as browsers read it: the last type of a list, without parameters', () => {
  assert.equal(mediaType('Text/HTML; charset=utf-8'), 'text/html');
  assert.equal(mediaType('text/html ;charset=utf-8'), 'text/html');
  assert.equal(mediaType('text/plain, text/html'), 'text/html');
  assert.equal(mediaType('text/html, nonsense'), 'text/html');
  assert.equal(mediaType('*/*'), '');
  assert.equal(mediaType(''), '');
  assert.equal(mediaType(null), '');
  assert.equal(dataType('data:text/html;base64,PGI+'), 'text/html');
  assert.equal(dataType('data:,hello'), 'text/plain');
});

test('pages are the documents that run script; attachments are saved, not shown', () => {
  for (const type of ['text/html', 'application/xhtml+xml', 'image/svg+xml']) {
    assert.ok(isPage(type), type);
  }
  for (const type of ['application/pdf', 'image/png', 'text/plain', '']) {
    assert.ok(!isPage(type), type);
  }
  assert.ok(isAttachment('attachment; filename="invoice.html"'));
  assert.ok(isAttachment('ATTACHMENT'));
  assert.ok(!isAttachment('inline'));
  assert.ok(!isAttachment(null));
});

test('lone halves of surrogate pairs become replacement characters', () => {
  assert.equal(wellFormed('a\uD83Db'), 'a\uFFFDb');
  assert.equal(wellFormed('\uDE00x'), '\uFFFDx');
  assert.equal(wellFormed('ok \uD83D\uDE00'), 'ok \uD83D\uDE00');
  // Written as JSON, nothing a strict reader refuses is left.
  assert.doesNotMatch(JSON.stringify(wellFormed('\uD83D')), /\\ud8/i);
});

test('text is cut on whole characters to its size written as JSON', () => {
  // A backslash takes two bytes once escaped.
  const slashes = '\\'.repeat(1000);
  assert.equal(bounded(slashes, 100).length, 50);
  assert.ok(JSON.stringify(bounded(slashes, 100)).length - 2 <= 100);
  // An emoji is never split.
  const smiles = '\uD83D\uDE00'.repeat(100);
  const cut = bounded(smiles, 10);
  assert.equal(cut, '\uD83D\uDE00'.repeat(2));
  // Control characters take six.
  assert.equal(bounded('\u0001'.repeat(10), 12).length, 2);
  assert.equal(bounded('plain', 1000), 'plain');
  assert.equal(bounded(undefined, 10), '');
});
