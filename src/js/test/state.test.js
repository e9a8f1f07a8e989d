import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createState, storedSidebarWidth, storedTileSize } from '../state.js';

const storage = (values) => ({ getItem: (k) => (k in values ? values[k] : null), setItem() {} });

test('stored widths and sizes are used only within their limits', () => {
  const widths = [['170', null], ['600', null], ['180', 180], ['500', 500], ['320.4', 320], ['abc', null], ['', null]];
  for (const [value, expected] of widths) assert.equal(storedSidebarWidth(storage({ 'bc.sidebarW': value })), expected, value);
  assert.equal(storedSidebarWidth(storage({})), null);
  const tiles = [['300', 300], ['100', 200], ['440', 200], ['x', 200]];
  for (const [value, expected] of tiles) assert.equal(storedTileSize(storage({ 'bcx-tile-size': value })), expected, value);
  const throwing = { getItem() { throw new Error('denied'); } };
  assert.equal(storedTileSize(throwing), 200);
});

test('the state starts from the stored orders, else the defaults', () => {
  const s = createState(storage({ 'bc.setsSort': 'name-asc', 'bc.photoSort': 'size-desc' }));
  assert.deepEqual([s.setsSort, s.photoSort, s.viewMode, s.appVersion], ['name-asc', 'size-desc', 'library', '?']);
  const d = createState(null);
  assert.deepEqual([d.setsSort, d.photoSort, d.filters.minRating], ['count-desc', 'date-desc', 0]);
});
