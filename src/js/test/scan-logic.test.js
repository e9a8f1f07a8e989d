import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stripView, statsParts, ioThreadsFor, SCAN_JOB, scanResultText } from '../scan-logic.js';
import { appendLog } from '../jobs.js';

test('strip label and bar by phase', () => {
  const cases = [
    [{ phase: 'walking', scanned: 0 }, false, { walking: true, percent: 0, label: 'Enumerating... ' }],
    [{ phase: 'walking', scanned: 1234, total_candidates: 10 }, false, { walking: true, percent: 0, label: `Enumerating... ${(1234).toLocaleString()} files` }],
    [{ phase: 'processing', scanned: 1, total_candidates: 3 }, false, { walking: false, percent: 33, label: '1 / 3' }],
    [{ phase: 'processing', scanned: 0, total_candidates: 0 }, false, { walking: false, percent: 0, label: 'Starting...' }],
    [undefined, false, { walking: false, percent: 0, label: 'Starting...' }],
    [{ phase: 'processing', scanned: 2, total_candidates: 4 }, true, { walking: false, percent: 50, label: 'Cancelling...' }],
  ];
  for (const [p, cancelling, expected] of cases) assert.deepEqual(stripView(p, cancelling), expected);
});

test('statistics: estimate, slow rates per minute, finalising, errors only when present', () => {
  assert.deepEqual(statsParts({ scanned: 0, total_candidates: 10 }, false, 5000), [
    '0 of 10', 'Added 0', 'Dupes 0', 'Already in 0', 'elapsed 5s',
  ]);
  assert.deepEqual(statsParts({ scanned: 5, total_candidates: 10, errors: 1 }, false, 10000), [
    '5 of 10', 'Added 0', 'Dupes 0', 'Already in 0', 'Errors 1', 'elapsed 10s', '~10s left', '30.0/min',
  ]);
  assert.deepEqual(statsParts({ scanned: 100, total_candidates: 300 }, false, 10000).slice(-2), ['~20s left', '10/s']);
  assert.equal(statsParts({ scanned: 10, total_candidates: 10 }, false, 1000).at(-1), 'finalising…');
  assert.deepEqual(statsParts({ scanned: 7, total_candidates: 2 }, true, 1000), [
    'Enumerating folders…', '7 files seen', '2 media files found', 'elapsed 1s',
  ]);
});

test('the result of an ended scan names what was added, the duplicates and the errors', () => {
  const cases = [
    [{ added: 0, duplicates: 1234, errors: 0, already_in: 0 }, `Last scan: 0 added · ${(1234).toLocaleString()} duplicates · 0 errors`],
    [{ added: 3, duplicates: 1, errors: 1 }, 'Last scan: 3 added · 1 duplicate · 1 error'],
    [null, 'Last scan: 0 added · 0 duplicates · 0 errors'],
  ];
  for (const [report, expected] of cases) assert.equal(scanResultText(report), expected);
});

test('the log skips repeats and keeps the newest 30', () => {
  const log = [];
  appendLog(log, 'a');
  appendLog(log, 'a');
  appendLog(log, null);
  assert.deepEqual(log, ['a']);
  for (let i = 0; i < 30; i += 1) appendLog(log, `f${i}`);
  assert.equal(log.length, 30);
  assert.equal(log[0], 'f0');
  assert.equal(log.at(-1), 'f29');
  assert.equal(ioThreadsFor('hdd'), 2);
  assert.equal(ioThreadsFor('auto'), null);
});

test('the scan panel: heading and bar by phase, the empty log line', () => {
  const subject = { label: 'Card A' };
  const processing = SCAN_JOB.panel({ subject, report: { scanned: 1, total_candidates: 4 }, phase: 'processing', elapsedMs: 1000 });
  assert.deepEqual([processing.heading, processing.indeterminate, processing.percent, processing.emptyLog], ['Scanning Card A…', false, 25, 'Working…']);
  assert.equal(processing.stats[0], '1 of 4');
  const noTotal = SCAN_JOB.panel({ subject, report: { scanned: 0, total_candidates: 0 }, phase: 'processing', elapsedMs: 0 });
  assert.equal(noTotal.percent, null, 'without a total the bar is left as it is');
  const walking = SCAN_JOB.panel({ subject: null, report: { scanned: 9 }, phase: 'walking', elapsedMs: 0 });
  assert.deepEqual([walking.heading, walking.indeterminate, walking.percent, walking.emptyLog], [
    'Enumerating …', true, null, 'Walking the tree… this can take a while on large libraries.',
  ]);
});
