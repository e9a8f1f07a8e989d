import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  expandIngestTokens, subfolderFor, landingLine, countsLine, defaultPicks, newOnly, pickedFiles,
  readProfiles, saveProfile, removeProfile, copyStatus, copyResult, storedTileSizeOf,
  mediaHereNote, DEFAULT_PATTERN,
} from '../ingest-logic.js';

const when = new Date(2024, 4, 1, 9, 5, 7);

test('tokens expand to the local date and time, every occurrence', () => {
  for (const [pattern, expected] of [
    [DEFAULT_PATTERN, '2024-05-01_0905'],
    ['{YYYY}/{MM}/{DD} {HH}.{mm}.{ss} {YYYY}', '2024/05/01 09.05.07 2024'],
    ['no tokens {yyyy}', 'no tokens {yyyy}'],
  ]) assert.equal(expandIngestTokens(pattern, when), expected);
  assert.equal(subfolderFor('   ', when), '2024-05-01_0905');
  assert.equal(subfolderFor(' Day {DD} ', when), 'Day 01');
});

test('the landing line names the destination, its separator and the folder', () => {
  assert.equal(landingLine(' /media/ann/Photos ', '{YYYY}', when), 'Will land in: /media/ann/Photos/2024');
  assert.equal(landingLine('D:\\Photos', '', when), 'Will land in: D:\\Photos\\2024-05-01_0905');
  assert.equal(landingLine('', 'x', when), 'Will land in: …x');
});

const cards = [
  { path: '/c/A.JPG', size_bytes: 1024, duplicate: false },
  { path: '/c/B.JPG', size_bytes: 2048, duplicate: true },
  { path: '/c/C.JPG', size_bytes: 1024, duplicate: false },
];

test('picks and counts', () => {
  assert.deepEqual([...defaultPicks(cards, true)], ['/c/A.JPG', '/c/C.JPG']);
  assert.deepEqual([...defaultPicks(cards, false)], ['/c/A.JPG', '/c/B.JPG', '/c/C.JPG']);
  const picked = new Set(['/c/C.JPG', '/c/B.JPG']);
  assert.deepEqual([...newOnly(cards)], ['/c/A.JPG', '/c/C.JPG']);
  assert.deepEqual(pickedFiles(cards, picked), ['/c/B.JPG', '/c/C.JPG']);
  assert.equal(countsLine(cards, picked), '3 files · 4.0 KB · 2 new · 1 suspected duplicate · 2 selected');
  assert.equal(countsLine([], new Set()), '0 files · 0.0 KB · 0 new · 0 suspected duplicates · 0 selected');
});

test('profiles: same name replaced and moved last, removal, bad storage', () => {
  let list = saveProfile([], { name: 'Desk', dest: '/a', sub: 'x', tpl: '' });
  list = saveProfile(list, { name: 'Field', dest: '/b', sub: 'y', tpl: '2' });
  list = saveProfile(list, { name: ' Desk ', dest: '/c', sub: 'z', tpl: '1' });
  assert.deepEqual(list.map((p) => [p.name, p.dest]), [['Field', '/b'], ['Desk', '/c']]);
  assert.deepEqual(removeProfile(list, 'Field').map((p) => p.name), ['Desk']);
  assert.deepEqual(readProfiles(JSON.stringify(list)), list);
  for (const bad of ['{', '{"a":1}', null, '[1,{"x":2}]']) assert.deepEqual(readProfiles(bad), []);
});

test('status lines of the copy', () => {
  assert.equal(copyStatus({ current: 'IMG_2.JPG', done: 1, total: 10 }), 'Copying 2/10 — IMG_2.JPG');
  assert.equal(copyStatus({ current: '', done: 10, total: 10 }), 'Finishing…');
  assert.equal(copyResult({ copied: 3, failed: 0, cancelled: true }), 'Cancelled — 3 copied before stopping');
  assert.equal(copyResult({ copied: 8, failed: 2, cancelled: false }), '8 ingested, 2 failed ✓');
  assert.equal(copyResult({ copied: 8, failed: 0, cancelled: false }), '8 ingested ✓');
});

test('stored tile size and the folder note', () => {
  for (const [text, size] of [['200', 200], ['90', 150], ['290', 150], ['130', 150], [null, 150]]) {
    assert.equal(storedTileSizeOf(text), size);
  }
  assert.equal(mediaHereNote(1), '1 photo directly in this folder');
  assert.equal(mediaHereNote(4), '4 photos directly in this folder');
  assert.equal(mediaHereNote(0), '');
});
