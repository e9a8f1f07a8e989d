import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFields, parseIptc, fieldText, fullPath, IPTC_FIELDS } from '../iptc-logic.js';
import { zoomToward, toggleZoom, panBy } from '../zoom-logic.js';

test('the form reads only filled fields; keywords split and trimmed', () => {
  assert.equal(IPTC_FIELDS.length, 24);
  const fields = readFields({ caption: '  A dog \n', keywords: 'a, ,b ,', city: '   ', headline: '' });
  assert.deepEqual(fields, { caption: 'A dog', keywords: ['a', 'b'] });
  assert.deepEqual(readFields({ keywords: ' , ,' }), {});
});

test('stored IPTC text: invalid or non-object JSON gives an empty form', () => {
  const cases = [[null, {}], ['', {}], ['{bad', {}], ['[1]', {}], ['"x"', {}], ['{"city":"Oslo"}', { city: 'Oslo' }]];
  for (const [input, expected] of cases) assert.deepEqual(parseIptc(input), expected, String(input));
  assert.equal(fieldText(['a', 'b']), 'a, b');
  assert.equal(fieldText(undefined), '');
});

test('copy full path joins with the root separator', () => {
  assert.equal(fullPath({ root_path: '/home/me/Shoots' }, 'a/b.jpg'), '/home/me/Shoots/a/b.jpg');
  assert.equal(fullPath({ root_path: 'D:\\Shoots' }, 'a.jpg'), 'D:\\Shoots\\a.jpg');
  assert.equal(fullPath(null, 'a.jpg'), 'a.jpg');
});

test('wheel zoom keeps the pointed spot in place, stays within 1..8 and pans within bounds', () => {
  const one = { scale: 1, tx: 0, ty: 0 };
  assert.equal(zoomToward(one, 1 / 1.2, 10, 10, 800, 600), null, 'zooming out at 1 does nothing');
  const z = zoomToward(one, 1.2, 100, 50, 800, 600);
  assert.ok(Math.abs(z.scale - 1.2) < 1e-9);
  // the point 100 px right of centre stays under the pointer: t' = o − (o − t) × new ÷ old
  assert.ok(Math.abs(z.tx - (100 - 100 * 1.2)) < 1e-9);
  let big = one;
  for (let i = 0; i < 30; i += 1) big = zoomToward(big, 1.2, 0, 0, 800, 600) ?? big;
  assert.equal(big.scale, 8);
  const back = zoomToward({ scale: 1.1, tx: 5, ty: 5 }, 1 / 1.2, 0, 0, 800, 600);
  assert.deepEqual(back, { scale: 1, tx: 0, ty: 0 });
  const panned = panBy({ scale: 2, tx: 0, ty: 0 }, 10000, -10000, 800, 600);
  assert.deepEqual(panned, { scale: 2, tx: 400, ty: -300 });
  assert.deepEqual(toggleZoom({ scale: 3, tx: 1, ty: 1 }, 0, 0, 800, 600), { scale: 1, tx: 0, ty: 0 });
  assert.equal(toggleZoom(one, 0, 0, 800, 600).scale, 2.5);
});
