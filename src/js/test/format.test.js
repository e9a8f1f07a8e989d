import { test } from 'node:test';
import assert from 'node:assert/strict';
import { escapeHtml, humanBytes, shortDate, fmtDuration, extensionOf, countOf } from '../format.js';

// Each function with its cases: [input, expected text].
const CASES = [
  ['escapeHtml turns markup in names into text', escapeHtml, [
    [null, ''],
    [undefined, ''],
    ['plain', 'plain'],
    ['"><img src=x onerror=alert(1)>', '&quot;&gt;&lt;img src=x onerror=alert(1)&gt;'],
    ["Tom & Jerry's <b>", 'Tom &amp; Jerry&#039;s &lt;b&gt;'],
    ['&amp;', '&amp;amp;'],
  ]],
  ['humanBytes uses KB below a megabyte and MB above', humanBytes, [
    [undefined, '?'],
    [null, '?'],
    [0, '0.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [5 * 1024 ** 3, '5120.00 MB'],
  ]],
  ['shortDate shortens catalogue dates and leaves other text alone', shortDate, [
    ['', '—'],
    [null, '—'],
    ['2024-03-07 09:05:00', '7 Mar 2024 09:05'],
    ['2024-03-07T09:05:00', '7 Mar 2024 09:05'],
    ['2024-03-07', '7 Mar 2024'],
    ['2024-13-01', '1 Dec 2024'],
    ['2024-00-01', '1 Jan 2024'],
    ['yesterday', 'yesterday'],
  ]],
  ['fmtDuration rounds to seconds and picks the largest unit', fmtDuration, [
    [4980000, '1h 23m'],
    [59600, '1m 0s'],
    [42400, '42s'],
    [0, '0s'],
    [-1, '—'],
    [NaN, '—'],
    [Infinity, '—'],
  ]],
];

for (const [title, fn, cases] of CASES) {
  test(title, () => {
    for (const [input, expected] of cases) assert.equal(fn(input), expected, String(input));
  });
}

test('extensionOf and countOf', () => {
  assert.equal(extensionOf('clip.mov'), 'MOV');
  assert.equal(extensionOf('README'), 'README');
  assert.equal(extensionOf('odd.'), 'VIDEO');
  assert.equal(countOf(1, 'photo'), '1 photo');
  assert.equal(countOf(0, 'photo'), '0 photos');
});
