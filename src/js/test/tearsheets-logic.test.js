import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tsMoney, tsTotals, totalsText, parseFee, tsFormValues } from '../tearsheets-logic.js';

test('tsMoney shows a symbol for pounds, dollars and euros and the code for others', () => {
  const cases = [
    [null, 'GBP', '—'],
    [undefined, 'USD', '—'],
    [12.5, 'GBP', '£12.50'],
    [12.5, '', '£12.50'],
    [12.5, null, '£12.50'],
    [3, 'USD', '$3.00'],
    [0.5, 'EUR', '€0.50'],
    [9.999, 'CHF', 'CHF 10.00'],
    [0, 'GBP', '£0.00'],
  ];
  for (const [fee, currency, expected] of cases) assert.equal(tsMoney(fee, currency), expected, `${fee} ${currency}`);
});

test('totals are kept per currency, owed apart from paid, and fees of 0 or none count nowhere', () => {
  const rows = [
    { status: 'unpaid', fee: 100, currency: 'GBP' },
    { status: 'invoiced', fee: 20.5, currency: '' },
    { status: 'unpaid', fee: 50, currency: 'USD' },
    { status: 'unpaid', fee: 0, currency: 'EUR' },
    { status: 'unpaid', fee: null, currency: 'EUR' },
    { status: 'paid', fee: 30, currency: 'EUR', paid_at: null },
    { status: 'paid', fee: 0, currency: 'GBP' },
  ];
  const totals = tsTotals(rows);
  assert.deepEqual(totals.owed, [{ currency: 'GBP', amount: 120.5 }, { currency: 'USD', amount: 50 }]);
  assert.deepEqual(totals.paid, [{ currency: 'EUR', amount: 30 }]);
  assert.equal(totalsText(totals.owed), '£120.50 + $50.00');
  assert.equal(totalsText(totals.paid), '€30.00');
  assert.deepEqual(tsTotals([]), { owed: [{ currency: 'GBP', amount: 0 }], paid: [{ currency: 'GBP', amount: 0 }] });
});

test('a fee is a plain decimal number; anything else is no fee', () => {
  const cases = [['120', 120], [' 12.5 ', 12.5], ['.5', 0.5], ['', null], ['12,50', null], ['abc', null], ['1e3', null], ['12.5.1', null]];
  for (const [input, expected] of cases) assert.equal(parseFee(input), expected, input);
});

test('the form refuses what may not be saved and sends emptied texts of an edit as ""', () => {
  const fields = { title: '  Flood  ', publication: ' ', publishedAt: '2024-03-07', url: ' https://x.test/p ', fee: '12,50', currency: 'USD', notes: '' };
  assert.deepEqual(tsFormValues({ kind: 'print', editing: false, attachPath: null, fields }), { error: 'Attach the PDF.' });
  assert.deepEqual(tsFormValues({ kind: 'online', editing: false, fields: { ...fields, title: '   ' } }), { error: 'Title required.' });
  assert.deepEqual(tsFormValues({ kind: 'online', editing: false, attachPath: null, fields }).values, {
    title: 'Flood', publication: null, publishedAt: '2024-03-07', url: 'https://x.test/p', fee: null, currency: 'USD', notes: null,
  });
  assert.deepEqual(tsFormValues({ kind: 'print', editing: true, fields }).values, {
    title: 'Flood', publication: '', publishedAt: '2024-03-07', url: null, fee: null, currency: 'USD', notes: '',
  });
  // Only an emptied fee of an edit is cleared; a typed one is sent as it reads.
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: '  ' } }).values.clearFee, true);
  assert.equal(tsFormValues({ kind: 'online', editing: false, fields: { ...fields, fee: '' } }).values.clearFee, undefined);
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: ' 40 ' } }).values.clearFee, undefined);
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: ' 40 ' } }).values.fee, 40);
  assert.equal(tsFormValues({ kind: 'print', editing: false, attachPath: '/a/b.pdf', fields }).values.url, null);
});
