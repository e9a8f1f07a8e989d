import { test } from 'node:test';
import assert from 'node:assert/strict';
import { JobStore } from '../jobs.js';
import { SCAN_JOB } from '../scan-logic.js';

const event = (sourceId, fields = {}) => ({ source_id: sourceId, total_candidates: 10, scanned: 1, phase: 'processing', ...fields });

function storeAt(startMs) {
  let now = startMs;
  const store = new JobStore(() => now);
  return { store, setNow: (ms) => { now = ms; } };
}

test('a job starts once per key, and the panel follows the newest with a fresh report and log', () => {
  const { store, setNow } = storeAt(1000);
  assert.equal(store.start(SCAN_JOB, 1), true);
  store.progress(SCAN_JOB, event(1, { current_file: 'a.jpg', phase: 'walking' }));
  assert.equal(store.start(SCAN_JOB, 1), false, 'a second start of a running job');
  assert.deepEqual(store.panel(SCAN_JOB).log, ['a.jpg']);
  setNow(5000);
  assert.equal(store.start(SCAN_JOB, 2), true);
  assert.deepEqual(store.running(SCAN_JOB), [1, 2]);
  assert.deepEqual(store.panel(SCAN_JOB), {
    key: 2,
    report: { scanned: 0, total_candidates: 0, added: 0, duplicates: 0, already_in: 0, errors: 0 },
    phase: 'processing',
    log: [],
    startMs: 5000,
  });
});

test('events feed their own job; only the followed one feeds the report, phase and log', () => {
  const { store } = storeAt(0);
  store.start(SCAN_JOB, 1);
  store.start(SCAN_JOB, 2);
  const first = event(1, { current_file: 'one.jpg', phase: 'walking' });
  assert.equal(store.progress(SCAN_JOB, first), 1);
  assert.equal(store.lastProgress(SCAN_JOB, 1), first);
  assert.deepEqual([store.panel(SCAN_JOB).phase, store.panel(SCAN_JOB).log], ['processing', []]);
  const second = event(2, { current_file: 'two.jpg', phase: undefined });
  store.progress(SCAN_JOB, second);
  assert.equal(store.panel(SCAN_JOB).report, second);
  assert.equal(store.panel(SCAN_JOB).phase, 'processing', 'no phase counts as processing');
  // Following another job: the report changes with its next event, the log continues.
  store.track(SCAN_JOB, 1);
  assert.equal(store.panel(SCAN_JOB).report, second);
  store.progress(SCAN_JOB, event(1, { current_file: 'three.jpg', phase: 'walking' }));
  assert.deepEqual([store.panel(SCAN_JOB).phase, store.panel(SCAN_JOB).log], ['walking', ['two.jpg', 'three.jpg']]);
});

test('events of no running job are ignored', () => {
  const { store } = storeAt(0);
  store.start(SCAN_JOB, 1);
  for (const payload of [null, undefined, {}, { source_id: null }, event(7)]) {
    assert.equal(store.progress(SCAN_JOB, payload), null, JSON.stringify(payload));
  }
  store.end(SCAN_JOB, 1);
  assert.equal(store.progress(SCAN_JOB, event(1)), null, 'a late event after the end');
  assert.equal(store.lastProgress(SCAN_JOB, 1), undefined);
});

test('cancelling lasts until the end; the end stops the following and keeps a final report', () => {
  const { store } = storeAt(0);
  assert.equal(store.markCancelling(SCAN_JOB, 3), false, 'nothing runs');
  store.start(SCAN_JOB, 3);
  assert.equal(store.isTracked(SCAN_JOB, 3), true);
  assert.equal(store.markCancelling(SCAN_JOB, 3), true);
  assert.equal(store.isCancelling(SCAN_JOB, 3), true);
  store.progress(SCAN_JOB, event(3, { current_file: 'x.jpg' }));
  const final = { source_id: 3, scanned: 10, total_candidates: 10 };
  store.end(SCAN_JOB, 3, final);
  assert.deepEqual([store.isRunning(SCAN_JOB, 3), store.isCancelling(SCAN_JOB, 3), store.isTracked(SCAN_JOB, 3)], [false, false, false]);
  assert.equal(store.panel(SCAN_JOB).key, null);
  assert.equal(store.panel(SCAN_JOB).report, final);
  assert.equal(store.lastResult(SCAN_JOB, 3), final);
  assert.deepEqual(store.panel(SCAN_JOB).log, ['x.jpg'], 'the log stays until a new job starts');
  // A failed job has no report: the last one stays, and so does the key's last result.
  store.start(SCAN_JOB, 3);
  store.progress(SCAN_JOB, event(3));
  store.end(SCAN_JOB, 3, null);
  assert.equal(store.panel(SCAN_JOB).report.source_id, 3);
  assert.equal(store.lastResult(SCAN_JOB, 3), final);
  assert.equal(store.lastResult(SCAN_JOB, 4), null);
  // Ending a job the panel does not follow leaves the panel alone.
  store.start(SCAN_JOB, 5);
  store.start(SCAN_JOB, 6);
  store.end(SCAN_JOB, 5, { source_id: 5 });
  assert.equal(store.panel(SCAN_JOB).key, 6);
});

test('kinds are kept apart', () => {
  const other = { ...SCAN_JOB, name: 'ingest', keyOf: () => 'card' };
  const { store } = storeAt(0);
  store.start(SCAN_JOB, 1);
  assert.equal(store.isRunning(other, 1), false);
  assert.equal(store.progress(other, event(1)), null);
  store.start(other, 'card');
  assert.equal(store.progress(other, { scanned: 1 }), 'card');
  assert.deepEqual([store.running(SCAN_JOB), store.running(other), store.panel(SCAN_JOB).key], [[1], ['card'], 1]);
});
