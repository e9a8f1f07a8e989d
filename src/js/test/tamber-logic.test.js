import { test } from 'node:test';
import assert from 'node:assert/strict';
import { defaultSubject, photoCount, sendArguments, pairedText, sentText } from '../tamber-logic.js';

test('send arguments: a list or addresses, a subject, an optional message', () => {
  const base = { photoIds: [3, 4], subject: ' Harbour ', listValue: '', recipients: ' a@x, b@y ', message: '  ', zipped: false };
  assert.deepEqual(sendArguments(base).args, {
    photoIds: [3, 4], listId: null, recipients: 'a@x, b@y', subject: 'Harbour', message: null, deliveryMode: 'attach',
  });
  assert.deepEqual(sendArguments({ ...base, listValue: '12', message: ' Hi ', zipped: true }).args, {
    photoIds: [3, 4], listId: 12, recipients: null, subject: 'Harbour', message: 'Hi', deliveryMode: 'zipped_link',
  });
  assert.equal(sendArguments({ ...base, subject: '  ' }).error, 'Subject is required.');
  assert.equal(sendArguments({ ...base, recipients: ' ' }).error, 'Pick a list or type at least one address.');
});

test('texts', () => {
  assert.equal(defaultSubject(new Date(Date.UTC(2024, 0, 31, 23, 59))), 'Photos · 2024-01-31');
  assert.equal(photoCount(1), '1 photo');
  assert.equal(photoCount(2), '2 photos');
  assert.equal(pairedText({ user: { email: 'ann@x' } }), 'Paired as ann@x ✓');
  assert.equal(pairedText({}), 'Paired as account ✓');
  assert.equal(sentText({ message: 'Queued' }), 'Queued');
  assert.equal(sentText({ error: 'unreadable response' }), 'Send queued ✓');
});
