import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  CAPTION_FIELDS, readCaptionTemplate, insertAtCaret, fieldsFromTemplate, applyResultText, photosText, debounce,
} from '../caption-logic.js';

test('the template holds the filled fields only, trimmed, with keywords a list without blanks', () => {
  assert.deepEqual(readCaptionTemplate({ caption: '  Flood {seq} ', headline: '   ', keywords: 'news, ,sport,', province: 'Kent' }), {
    caption: 'Flood {seq}', keywords: ['news', 'sport'], province: 'Kent',
  });
  assert.deepEqual(readCaptionTemplate({ keywords: ' , ,' }), {});
  assert.deepEqual(readCaptionTemplate({ unknown: 'x' }), {});
  assert.equal(CAPTION_FIELDS.length, 13);
});

test('a token replaces the selection and the caret lands after it', () => {
  const cases = [
    // value, start, end, expected value, expected caret
    ['Match day', 6, 9, 'Match {seq}', 11],
    ['Match day', 0, 0, '{seq}Match day', 5],
    ['', 0, 0, '{seq}', 5],
    ['abc', undefined, undefined, 'abc{seq}', 8],
    ['abc', 10, 12, 'abc{seq}', 8],
  ];
  for (const [value, start, end, expected, caret] of cases) {
    assert.deepEqual(insertAtCaret(value, start, end, '{seq}'), { value: expected, caret }, `${value} ${start}-${end}`);
  }
});

test('a saved template fills every field, joining lists and emptying what it lacks', () => {
  const fields = fieldsFromTemplate(JSON.stringify({ caption: 'A', keywords: ['x', 'y'], province: 'Kent', object_name: 'ignored' }));
  assert.equal(fields.caption, 'A');
  assert.equal(fields.keywords, 'x, y');
  assert.equal(fields.province, 'Kent');
  assert.equal(fields.headline, '');
  assert.equal('object_name' in fields, false);
  for (const bad of ['not json', '[1]', 'null', '"text"']) assert.equal(fieldsFromTemplate(bad), null, bad);
});

test('the result line leaves out zero counts and names photos in the singular for one', () => {
  assert.equal(applyResultText({ written: 3, indexed_only: 1, failed: 0 }), '3 written to file, 1 catalogue-only ✓');
  assert.equal(applyResultText({ written: 0, indexed_only: 0, failed: 2 }), '0 written to file, 2 failed ✓');
  assert.deepEqual([photosText(1), photosText(3)], ['1 photo', '3 photos']);
});

test('quick calls give one run, after the last call', () => {
  let now = 0;
  const timers = new Map();
  let next = 1;
  const fake = {
    setTimeout: (fn, ms) => { timers.set(next, [now + ms, fn]); return next++; },
    clearTimeout: (id) => timers.delete(id),
  };
  const advance = (ms) => {
    now += ms;
    for (const [id, [at, fn]] of [...timers]) if (at <= now) { timers.delete(id); fn(); }
  };
  const runs = [];
  const run = debounce((v) => runs.push(v), 200, fake);
  for (const v of ['a', 'ab', 'abc', 'abcd', 'abcde']) { run(v); advance(50); }
  assert.deepEqual(runs, []);
  advance(200);
  assert.deepEqual(runs, ['abcde']);
  run('x');
  run.cancel();
  advance(500);
  assert.deepEqual(runs, ['abcde']);
});
