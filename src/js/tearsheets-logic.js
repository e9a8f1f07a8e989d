// The tearsheets dialog's arithmetic and form reading: money texts, the owed and paid totals per
// currency, and the values a save sends. Pure functions, so the page's node tests load them.

const SYMBOLS = { GBP: '£', USD: '$', EUR: '€' };

/** The currency code a row counts under: empty or absent means pounds. */
export function currencyOf(row) {
  const code = String(row?.currency ?? '').trim().toUpperCase();
  return code === '' ? 'GBP' : code;
}

/** "£12.50", "$3.00", "€0.50", "CHF 9.99"; "—" when there is no fee. */
export function tsMoney(fee, currency) {
  if (fee === null || fee === undefined || fee === '' || !Number.isFinite(Number(fee))) return '—';
  const code = currencyOf({ currency });
  const symbol = SYMBOLS[code] ?? `${code} `;
  return `${symbol}${Number(fee).toFixed(2)}`;
}

/**
 * The owed (not paid) and paid sums, each a list of {currency, amount} of the currencies that
 * have some, pounds first (a lone £0.00 when there are none); fees of 0 or none count nowhere.
 * Pounds, dollars and euros are never added together.
 */
export function tsTotals(rows) {
  const owed = new Map([['GBP', 0]]);
  const paid = new Map([['GBP', 0]]);
  for (const row of rows ?? []) {
    const fee = Number(row.fee);
    if (row.fee === null || row.fee === undefined || !Number.isFinite(fee) || fee === 0) continue;
    const bucket = row.status === 'paid' ? paid : owed;
    const code = currencyOf(row);
    bucket.set(code, (bucket.get(code) ?? 0) + fee);
  }
  const list = (bucket) => {
    const shown = [...bucket].filter(([, amount]) => amount !== 0).map(([currency, amount]) => ({ currency, amount }));
    return shown.length > 0 ? shown : [{ currency: 'GBP', amount: 0 }];
  };
  return { owed: list(owed), paid: list(paid) };
}

/** "£12.00 + $5.00": one money text per currency of a totals list. */
export function totalsText(list) {
  return list.map((t) => tsMoney(t.amount, t.currency)).join(' + ');
}

/**
 * A typed fee as a number, with a point or a comma as the decimal separator: "120", " 12.5 ",
 * "12,50" → numbers; "" → null (no fee); text that is no such number → NaN. A comma takes one or
 * two decimals only, and no thousands separators are read: "1,234" and "1.234,50" could each mean
 * two amounts a thousand times apart, so they are refused rather than guessed.
 */
export function parseFee(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  if (/^[+-]?(\d+\.?\d*|\.\d+)$/.test(trimmed)) return Number(trimmed);
  if (/^[+-]?\d*,\d{1,2}$/.test(trimmed)) return Number(trimmed.replace(',', '.'));
  return Number.NaN;
}

export const FEE_ERROR = 'Fee must be a number, such as 120.00 or 12,50.';

/**
 * Reads the form into the command's values, or {error} when it may not be saved. `fields` holds
 * the raw texts (title, publication, publishedAt, url, fee, currency, notes). A new record sends
 * empty texts as null; an edit sends them as "" so that emptying a field really clears it, and
 * an emptied fee as clearFee (a null fee means "not given" to the backend).
 */
export function tsFormValues({ kind, editing, attachPath, fields }) {
  const title = String(fields.title ?? '').trim();
  if (title === '') return { error: 'Title required.' };
  if (!editing && kind === 'print' && !attachPath) return { error: 'Attach the PDF.' };
  const text = (value) => {
    const trimmed = String(value ?? '').trim();
    return trimmed === '' && !editing ? null : trimmed;
  };
  const fee = parseFee(fields.fee);
  if (Number.isNaN(fee)) return { error: FEE_ERROR };
  const feeEmptied = editing && String(fields.fee ?? '').trim() === '';
  return {
    values: {
      title,
      publication: text(fields.publication),
      publishedAt: text(fields.publishedAt),
      url: kind === 'print' ? null : text(fields.url),
      fee,
      currency: fields.currency || 'GBP',
      notes: text(fields.notes),
      ...(feeEmptied ? { clearFee: true } : {}),
    },
  };
}

/** Drops null values, which the backend reads as "not given". */
export function withoutNulls(values) {
  return Object.fromEntries(Object.entries(values).filter(([, v]) => v !== null && v !== undefined));
}
