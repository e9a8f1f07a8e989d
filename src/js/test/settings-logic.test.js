import { test } from 'node:test';
import assert from 'node:assert/strict';
import { compareSemver, parseReleaseNotes, updateCardModel, friendlyUpdateError, splitNotes } from '../settings-logic.js';

test('compareSemver compares three numeric parts', () => {
  for (const [a, b, expected] of [
    ['1.2.10', '1.2.9', 1],
    ['1.2.9', '1.2.10', -1],
    ['1.10.0', '1.9.22', 1],
    ['2.0', '2.0.0', 0],
    ['0.7.3', '0.7.3', 0],
    ['1', '0.9.9', 1],
  ]) {
    assert.equal(Math.sign(compareSemver(a, b)), expected, `${a} vs ${b}`);
  }
});

test('parseReleaseNotes: entries newest first, dashes of three kinds, bodies up to the next version heading', () => {
  const markdown = [
    '# Releases',
    '## 1.2.9 - 2026-01-02',
    'Fixed captions; faster scans',
    '## 1.2.10 – 2026-02-03',
    'Map view',
    '',
    '## 1.3.0 —',
    'Tearsheets',
    '## 1.4.0',
    'Not an entry and not part of 1.3.0',
    '## 1.1.0-2026-01-01',
    '##1.0.0 - 2025-12-01',
    'the heading above has no blank: it only ends the notes above it',
    '## 0.9.0 - 2025-11-01',
    'Last entry; included',
  ].join('\n');
  assert.deepEqual(parseReleaseNotes(markdown, '1.2.9'), [
    { version: '1.3.0', date: '', body: 'Tearsheets', installed: false },
    { version: '1.2.10', date: '2026-02-03', body: 'Map view', installed: false },
    { version: '1.2.9', date: '2026-01-02', body: 'Fixed captions; faster scans', installed: true },
    { version: '1.1.0', date: '2026-01-01', body: '', installed: true },
    { version: '0.9.0', date: '2025-11-01', body: 'Last entry; included', installed: true },
  ]);
});

test('parseReleaseNotes keeps the 8 newest of more', () => {
  const markdown = Array.from({ length: 11 }, (_, i) => `## 0.${i}.0 - 2026-01-01\nnote ${i}`).join('\n');
  const entries = parseReleaseNotes(markdown, '0.0.0');
  assert.deepEqual(entries.map((e) => e.version), ['0.10.0', '0.9.0', '0.8.0', '0.7.0', '0.6.0', '0.5.0', '0.4.0', '0.3.0']);
  assert.deepEqual(parseReleaseNotes('', '1.0.0'), []);
});

test('update card: summary, blocks, and the update’s own notes without entries', () => {
  const entries = parseReleaseNotes('## 0.7.4 - 2026-07-19\nA; B\n## 0.7.3 -\n## 0.7.2 - 2026-07-01\nC', '0.7.3');
  const model = updateCardModel({ current_version: '0.7.3', version: '0.7.4', body: 'ignored' }, entries);
  assert.equal(model.summary, '1 new version to install — and 2 recent versions you already have below for context.');
  assert.deepEqual(model.blocks.map((b) => [b.title, b.tag, b.notes]), [
    ['v0.7.4', 'new', ['A', 'B']], ['v0.7.3', 'installed', []], ['v0.7.2', 'installed', ['C']],
  ]);
  assert.deepEqual(model.ownNotes, []);
  assert.equal(updateCardModel({ version: '2.0.0' }, parseReleaseNotes('## 2.0.0 - 2026-01-01\n## 1.9.0 - 2026-01-01', '1.0.0')).summary, '2 new versions to install.');

  const own = updateCardModel({ current_version: '', version: '1.0.1', body: '<img src=x onerror=alert(1)>;  second\n\n' }, []);
  assert.deepEqual([own.from, own.to, own.ownNotes, own.unavailable], ['v?', 'v1.0.1', ['<img src=x onerror=alert(1)>', 'second'], false]);
  assert.equal(updateCardModel({ version: '1.0.1', body: ' ; ' }, []).unavailable, true);
  assert.deepEqual(splitNotes('a;b;  c\r\nd'), ['a', 'b', 'c', 'd']);
});

test('friendlyUpdateError: platform, then signature, then reachability, else the text', () => {
  const cases = [
    ['no target found: the update manifest has no package for linux-x86_64', 'Cooking up the Linux build 👨🍳'],
    ['None of the fallback platforms matched', 'Cooking up the Linux build 👨🍳'],
    // The platform rule comes before the signature rule, and the signature rule before the network one.
    ['no target found after signature verification', 'Cooking up the Linux build 👨🍳'],
    ['signature verification failed: could not connect', 'Signature check failed.'],
    ['Signature could not be VERIFIED', 'Signature check failed.'],
    ['a signature is missing', 'Check failed.'],
    ['the request for https://x/latest.json failed: Failed to connect', "Can't reach updates.brivellacresk.app."],
    ["Couldn't resolve host name", "Can't reach updates.brivellacresk.app."],
    ['Timeout was reached', "Can't reach updates.brivellacresk.app."],
    ['Network is down', "Can't reach updates.brivellacresk.app."],
    ['the update server answered HTTP 500', 'Check failed.'],
  ];
  for (const [error, title] of cases) assert.equal(friendlyUpdateError(error).title, title, error);
  assert.deepEqual(friendlyUpdateError('HTTP 500 <b>x</b>'), { tone: 'danger', title: 'Check failed.', detail: 'HTTP 500 <b>x</b>' });
  assert.equal(friendlyUpdateError('no target found').tone, 'accent');
  assert.equal(friendlyUpdateError('no target found').detail,
    'The Windows release is out but the Linux version is still baking on the build server. Check back in a few minutes.');
});
