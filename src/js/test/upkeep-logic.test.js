import { test } from 'node:test';
import assert from 'node:assert/strict';
import { UPKEEP_JOB, upkeepStrip, upkeepEnded } from '../upkeep-logic.js';

test('the strip names the index under way, or the older photos taken into the search index', () => {
  const cases = [
    [{ step: 'indexes', name: 'idx_photos_day_sort', done: 0, total: 5 }, { indeterminate: false, percent: 0, label: 'Index 1 of 5' }],
    [{ step: 'indexes', name: 'idx_photos_pins', done: 1, total: 5 }, { indeterminate: false, percent: 20, label: 'Index 2 of 5' }],
    [{ step: 'indexes', name: 'idx_photos_pins', done: 5, total: 5 }, { indeterminate: false, percent: 100, label: 'Index 5 of 5' }],
    [{ step: 'search', name: 'search index', done: 120000, total: 300000 },
      { indeterminate: false, percent: 40, label: `Search index: ${(120000).toLocaleString()} of ${(300000).toLocaleString()} photos` }],
    [{ step: 'later', done: 0, total: 0 }, { indeterminate: true, percent: 0, label: '' }],
  ];
  for (const [progress, expected] of cases) assert.deepEqual(upkeepStrip(progress), expected, JSON.stringify(progress));
  assert.equal(UPKEEP_JOB.texts.heading, 'Preparing the catalogue…');
});

test('only the "done" event ends the work', () => {
  const cases = [
    [{ step: 'done', name: '', done: 0, total: 0 }, true],
    [{ step: 'search', name: 'search index', done: 4, total: 4 }, false],
    [{ step: 'indexes', name: 'idx_a', done: 2, total: 2 }, false],
    [null, false],
  ];
  for (const [progress, expected] of cases) assert.equal(upkeepEnded(progress), expected, JSON.stringify(progress));
});
