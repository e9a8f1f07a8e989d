import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  toggle, addRange, selectAll, invert, firstSelected, dragIds, parseDropPayload, colorSlug, isPdf,
} from '../selection.js';

const photos = [1, 2, 3, 4, 5, 6].map((id) => ({ id }));

test('click toggles and shift-click adds the range between anchor and photo in list order', () => {
  const sel = new Set();
  toggle(sel, 5);
  assert.deepEqual([...sel], [5]);
  assert.equal(addRange(sel, photos, 5, 2), true);
  assert.deepEqual([...sel].sort(), [2, 3, 4, 5]);
  // a range never removes anything
  toggle(sel, 3);
  addRange(sel, photos, 2, 2);
  assert.deepEqual([...sel].sort(), [2, 4, 5]);
  toggle(sel, 5);
  assert.deepEqual([...sel].sort(), [2, 4]);
});

test('shift-click without a usable anchor changes nothing and reports it', () => {
  const sel = new Set([1]);
  for (const anchor of [null, undefined, 99]) {
    assert.equal(addRange(sel, photos, anchor, 4), false);
  }
  assert.equal(addRange(sel, photos, 1, 99), false);
  assert.deepEqual([...sel], [1]);
});

test('select all, invert twice and the first selected photo follow insertion order', () => {
  const sel = new Set([4, 2]);
  assert.equal(firstSelected(sel, photos).id, 4);
  invert(sel, photos);
  assert.deepEqual([...sel].sort(), [1, 3, 5, 6]);
  invert(sel, photos);
  assert.deepEqual([...sel].sort(), [2, 4]);
  selectAll(sel, photos);
  assert.equal(sel.size, 6);
  assert.equal(firstSelected(new Set(), photos), null);
  assert.equal(firstSelected(new Set([42]), photos), null);
});

test('a drag carries the selection only when the dragged tile is selected', () => {
  const sel = new Set([3, 1, 2]);
  assert.deepEqual(dragIds(sel, 1), [3, 1, 2]);
  assert.deepEqual(dragIds(sel, 6), [6]);
});

test('dropped payloads must be a non-empty JSON array of ids', () => {
  const cases = [
    ['[1,2]', [1, 2]],
    ['', null],
    ['not json', null],
    ['{"a":1}', null],
    ['[]', null],
    ['["1"]', null],
    ['[1.5]', null],
  ];
  for (const [input, expected] of cases) assert.deepEqual(parseDropPayload(input), expected, input);
});

test('colour slugs and the PDF test', () => {
  const cases = [['Red', 'red'], ['Winered', 'red'], ['Orange', null], ['PURPLE', 'purple'], [null, null], ['', null]];
  for (const [input, expected] of cases) assert.equal(colorSlug(input), expected, String(input));
  assert.equal(isPdf({ mime: 'application/pdf', filename: 'a' }), true);
  assert.equal(isPdf({ mime: null, filename: 'Report.PDF' }), true);
  assert.equal(isPdf({ mime: 'image/jpeg', filename: 'a.jpg' }), false);
});
