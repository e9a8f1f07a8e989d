import { test } from 'node:test';
import assert from 'node:assert/strict';
import { tsMoney, tsTotals, totalsText, parseFee, tsFormValues, FEE_ERROR } from '../tearsheets-logic.js';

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

test('a fee takes a decimal point or comma; empty is no fee, anything else is not a number', () => {
  const cases = [
    ['120', 120], [' 12.5 ', 12.5], ['.5', 0.5], ['12.', 12], ['-3', -3],
    ['12,50', 12.5], [' 12,5 ', 12.5], [',5', 0.5], ['+0,99', 0.99],
    ['', null], ['   ', null], [null, null],
    // Thousands separators, a comma with three decimals, two separators: amounts a thousand
    // times apart depending on the reader, so none is guessed.
    ['1,234', NaN], ['1.234,50', NaN], ['1,234.50', NaN], ['1 234', NaN], ['12,50,1', NaN], ['12.5.1', NaN],
    ['12,', NaN], [',', NaN], ['.', NaN], ['abc', NaN], ['1e3', NaN], ['Infinity', NaN], ['£12', NaN], ['12 EUR', NaN],
  ];
  for (const [input, expected] of cases) assert.equal(parseFee(input), expected, JSON.stringify(input));
});

test('the form refuses what may not be saved and sends emptied texts of an edit as ""', () => {
  const fields = { title: '  Flood  ', publication: ' ', publishedAt: '2024-03-07', url: ' https://x.test/p ', fee: '12,50', currency: 'USD', notes: '' };
  assert.deepEqual(tsFormValues({ kind: 'print', editing: false, attachPath: null, fields }), { error: 'Attach the PDF.' });
  assert.deepEqual(tsFormValues({ kind: 'online', editing: false, fields: { ...fields, title: '   ' } }), { error: 'Title required.' });
  assert.deepEqual(tsFormValues({ kind: 'online', editing: false, attachPath: null, fields }).values, {
    title: 'Flood', publication: null, publishedAt: '2024-03-07', url: 'https://x.test/p', fee: 12.5, currency: 'USD', notes: null,
  });
  assert.deepEqual(tsFormValues({ kind: 'print', editing: true, fields }).values, {
    title: 'Flood', publication: '', publishedAt: '2024-03-07', url: null, fee: 12.5, currency: 'USD', notes: '',
  });
  // Only an emptied fee of an edit is cleared; a typed one is sent as it reads.
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: '  ' } }).values.clearFee, true);
  assert.equal(tsFormValues({ kind: 'online', editing: false, fields: { ...fields, fee: '' } }).values.clearFee, undefined);
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: ' 40 ' } }).values.clearFee, undefined);
  assert.equal(tsFormValues({ kind: 'online', editing: true, fields: { ...fields, fee: ' 40 ' } }).values.fee, 40);
  assert.equal(tsFormValues({ kind: 'print', editing: false, attachPath: '/a/b.pdf', fields }).values.url, null);
  // A fee that is not a number is refused, for a new record and for an edit, rather than sent as
  // no fee while the form says it was saved.
  for (const editing of [false, true]) {
    assert.deepEqual(tsFormValues({ kind: 'online', editing, fields: { ...fields, fee: '12 EUR' } }), { error: FEE_ERROR });
  }
});
