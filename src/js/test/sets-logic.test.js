import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sortSets, visibleSets, previewEntries, setLabel, defaultLabel } from '../sets-logic.js';

const names = (list) => list.map((s) => s.name);

test('set orders, stable for equal keys, undated sets last', () => {
  const sets = [
    { name: 'b', count: 2, latest_date: '2024-01-02' },
    { name: '', count: 9 },
    { name: 'A', count: 2, latest_date: '2023-05-01' },
    { name: 'c', count: 5 },
  ];
  const cases = [
    ['count-desc', ['', 'c', 'b', 'A']],
    ['bogus', ['', 'c', 'b', 'A']],
    ['count-asc', ['b', 'A', 'c', '']],
    ['name-asc', ['', 'A', 'b', 'c']],
    ['name-desc', ['c', 'b', 'A', '']],
    ['date-desc', ['b', 'A', '', 'c']],
    ['date-asc', ['A', 'b', '', 'c']],
  ];
  for (const [order, expected] of cases) assert.deepEqual(names(sortSets(sets, order)), expected, order);
  assert.deepEqual(names(sets), ['b', '', 'A', 'c'], 'the stored list is not reordered');
});

test('the cap shows 15 sets and offers the rest; show-all and the filter', () => {
  const make = (n) => Array.from({ length: n }, (_, i) => ({ name: `set${String(i).padStart(2, '0')}`, count: 100 - i }));
  let v = visibleSets(make(15), { order: 'count-desc' });
  assert.deepEqual([v.shown.length, v.leftOut, v.showFewer], [15, 0, false]);
  v = visibleSets(make(16), { order: 'count-desc' });
  assert.deepEqual([v.shown.length, v.leftOut, v.showFewer], [15, 1, false]);
  v = visibleSets(make(16), { order: 'count-desc', showAll: true });
  assert.deepEqual([v.shown.length, v.leftOut, v.showFewer], [16, 0, true]);
  v = visibleSets(make(20), { order: 'count-desc', showAll: true, filterText: '  SET1 ' });
  assert.deepEqual(names(v.shown), ['set10', 'set11', 'set12', 'set13', 'set14', 'set15', 'set16', 'set17', 'set18', 'set19']);
  assert.equal(v.showFewer, true);
});

test('the root set keeps the name "" in preview entries and reads "(root)"', () => {
  const entries = previewEntries({ source_id: 3, sets: [{ name: 'Match', count: 4 }, { name: '', count: 2 }] });
  assert.deepEqual(entries, [
    { name: 'Match', count: 4, is_preview: true },
    { name: '', count: 2, is_preview: true },
  ]);
  assert.equal(setLabel(entries[1].name), '(root)');
  assert.equal(previewEntries({ sets: [] }), null);
  assert.equal(previewEntries({ source_id: 1, sets: 'x' }), null);
});

test('default label of a picked folder', () => {
  const cases = [['/home/me/Pictures/', 'Pictures'], ['C:\\Shoots\\2024', '2024'], ['/', 'New source'], ['', 'New source']];
  for (const [input, expected] of cases) assert.equal(defaultLabel(input), expected, input);
});
