import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  BASE_MAPS, clusterIcon, clusterClick, gridCells, pinCountText, filterValue, longDate, shortDate, sizeText, pinLines,
  samePlaces, ChunkBatch,
} from '../map-logic.js';

test('three base maps with their zoom limits, Streets first', () => {
  assert.deepEqual(BASE_MAPS.map((b) => [b.name, b.layer, b.maxZoom]), [['Streets', 'streets', 19], ['Satellite', 'satellite', 19], ['Terrain', 'terrain', 17]]);
});

test('cluster icons grow at 10 and 100 photos', () => {
  const cases = [[2, 34, 'bc-cluster-s'], [9, 34, 'bc-cluster-s'], [10, 42, 'bc-cluster-m'], [99, 42, 'bc-cluster-m'], [100, 54, 'bc-cluster-l'], [20000, 54, 'bc-cluster-l']];
  for (const [n, size, cls] of cases) assert.deepEqual(clusterIcon(n), { size, cls }, String(n));
});

test('a same-spot cluster fans out up to 3 photos, opens the grid from 4, and a spread one zooms in', () => {
  const cases = [
    [{ spreadMetres: 0, zoom: 5, maxZoom: 19, count: 2 }, 'spiderfy'],
    [{ spreadMetres: 29.9, zoom: 5, maxZoom: 19, count: 3 }, 'spiderfy'],
    [{ spreadMetres: 0, zoom: 5, maxZoom: 19, count: 4 }, 'grid'],
    [{ spreadMetres: 0, zoom: 12, maxZoom: 19, count: 61 }, 'grid'],
    [{ spreadMetres: 1000, zoom: 5, maxZoom: 19, count: 3 }, 'zoom'],
    [{ spreadMetres: 30, zoom: 17, maxZoom: 19, count: 40 }, 'zoom'],
    // At the last zoom levels nothing closer can be shown: spread or not, the photos open.
    [{ spreadMetres: 1000, zoom: 18, maxZoom: 19, count: 3 }, 'spiderfy'],
    [{ spreadMetres: 1000, zoom: 16, maxZoom: 17, count: 5 }, 'grid'],
  ];
  for (const [input, expected] of cases) assert.equal(clusterClick(input), expected, JSON.stringify(input));
});

test('the grid holds at most 60 cells in the cluster\'s order, with the note beyond', () => {
  const pins = Array.from({ length: 61 }, (_, i) => ({ id: i }));
  const big = gridCells(pins);
  assert.equal(big.cells.length, 60);
  assert.equal(big.cells[59].id, 59);
  assert.equal(big.note, 'Showing the first 60 — zoom in for the rest');
  assert.deepEqual(gridCells(pins.slice(0, 60)).note, null);
  assert.equal(gridCells(pins.slice(0, 4)).cells.length, 4);
});

test('the counts line says how many pins, and why there are none', () => {
  assert.equal(pinCountText(1, false), '1 GPS-tagged photo');
  assert.equal(pinCountText(68, false), '68 GPS-tagged photos');
  assert.equal(pinCountText(3, true), '3 GPS-tagged photos (filtered)');
  assert.equal(pinCountText(0, true), 'No GPS-tagged photos match the current map filter.');
  assert.equal(pinCountText(0, false), 'No GPS-tagged photos found. Scan sources with EXIF GPS data to populate the map.');
});

test('markers are kept only for the same photos at the same places in the same order', () => {
  const pin = (id, lat, lon, filename = 'a.jpg') => ({ id, lat, lon, filename });
  const shown = [pin(1, 51.5, -0.12), pin(2, 48.85, 2.35)];
  const cases = [
    [[pin(1, 51.5, -0.12, 'renamed.jpg'), pin(2, 48.85, 2.35)], true],
    [[], false],
    [[pin(1, 51.5, -0.12)], false],
    [[pin(2, 48.85, 2.35), pin(1, 51.5, -0.12)], false],
    [[pin(1, 51.5, -0.12), pin(3, 48.85, 2.35)], false],
    [[pin(1, 51.5, -0.12), pin(2, 48.85001, 2.35)], false],
    [[pin(1, 51.5, -0.12), pin(2, 48.85, 2.35), pin(3, 0, 0)], false],
  ];
  for (const [pins, same] of cases) assert.equal(samePlaces(shown, pins), same, JSON.stringify(pins));
  assert.equal(samePlaces([], []), true);
});

test('a filter choice is a number or null for "All"', () => {
  for (const [text, expected] of [['', null], ['7', 7], [null, null], ['x', null]]) assert.equal(filterValue(text), expected, String(text));
});

test('dates in the locale, an unparsable one as stored, sizes in KB and MB', () => {
  assert.equal(longDate('2024-03-07 09:05:00', 'en-GB'), '07 Mar 2024, 09:05');
  assert.equal(longDate('2024-03-07T09:05:00', 'en-GB'), '07 Mar 2024, 09:05');
  assert.equal(shortDate('2024-03-07 09:05:00', 'en-GB'), '07 Mar, 09:05');
  assert.equal(longDate('sometime in 1999', 'en-GB'), 'sometime in 1999');
  assert.equal(longDate(null), '');
  const sizes = [[0, '1 KB'], [100, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'], [1048576, '1.00 MB'], [3407872, '3.25 MB']];
  for (const [bytes, expected] of sizes) assert.equal(sizeText(bytes), expected, String(bytes));
});

test('a pin\'s pop-up lines leave out what is unknown', () => {
  const full = pinLines({ lat: 51.5, lon: -0.123456, width: 4000, height: 3000, size_bytes: 2097152, taken_at: '2024-03-07 09:05:00' }, 'en-GB');
  assert.deepEqual(full, { date: '07 Mar 2024, 09:05', facts: '4000 × 3000 · 2.00 MB', position: '51.50000, -0.12346' });
  const bare = pinLines({ lat: 0, lon: 0, width: null, height: 300, size_bytes: null, taken_at: null });
  assert.deepEqual(bare, { date: '', facts: '', position: '0.00000, 0.00000' });
});

test('a batch of markers ends with its last chunk, by hand, or when no chunk has come for a while', async () => {
  // A clock moved by hand, and the timers it would fire.
  let clock = 0;
  const timers = [];
  const schedule = (fn, ms) => timers.push({ at: clock + ms, fn });
  const advance = (ms) => {
    clock += ms;
    for (let due = timers.findIndex((t) => t.at <= clock); due >= 0; due = timers.findIndex((t) => t.at <= clock)) {
      timers.splice(due, 1)[0].fn();
    }
  };
  const make = () => new ChunkBatch({ stallMs: 1000, now: () => clock, schedule });
  const state = (batch) => {
    let settled = false;
    batch.settled().then(() => { settled = true; });
    return async () => {
      await Promise.resolve();
      return { settled, ended: batch.ended, complete: batch.complete };
    };
  };

  const finished = make();
  const finishedState = state(finished);
  finished.progress(200, 600);
  advance(900);
  finished.progress(400, 600);
  advance(900);
  // Chunks keep coming: still waited for, well past one stall time from the start.
  assert.deepEqual(await finishedState(), { settled: false, ended: false, complete: false });
  finished.progress(600, 600);
  assert.deepEqual(await finishedState(), { settled: true, ended: true, complete: true });

  // A chunk threw: nothing more is heard, and the wait ends a stall time after the last chunk.
  const stalled = make();
  stalled.progress(200, 600);
  const stalledState = state(stalled);
  advance(999);
  assert.deepEqual(await stalledState(), { settled: false, ended: false, complete: false });
  advance(1);
  assert.deepEqual(await stalledState(), { settled: true, ended: true, complete: false });

  // Adding failed at once; and a batch asked after it ended answers at once.
  const failed = make();
  failed.end();
  assert.deepEqual(await state(failed)(), { settled: true, ended: true, complete: false });
  assert.equal(timers.length, 0);
});
