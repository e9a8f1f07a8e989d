// The caption editor's pure parts: its variables and fields, the template it sends, the text
// after a token is inserted at the caret, the fields a saved template fills, the result line,
// and the preview's debounce. No DOM, so the page's node tests load them.

import { countOf } from './format.js';
import { fieldText, listFromText } from './iptc-logic.js';

/** The variables offered as click-to-insert tokens, with their tooltips. */
export const CAPTION_VARS = [
  ['{filename}', 'DSC_1234.CR3'],
  ['{basename}', 'DSC_1234'],
  ['{date}', 'capture date'],
  ['{time}', 'capture time'],
  ['{year}', '2026'],
  ['{month}', '08'],
  ['{day}', '31'],
  ['{today}', "today's date"],
  ['{seq}', '001, 002…'],
  ['{width}', 'px'],
  ['{height}', 'px'],
];

/** The fields in their order: [key, label, multi-line]. */
export const CAPTION_FIELDS = [
  ['caption', 'Description / Caption', true],
  ['headline', 'Headline', false],
  ['title', 'Title / Object Name', false],
  ['keywords', 'Keywords (comma-separated)', false],
  ['byline', 'Creator / Photographer', false],
  ['credit', 'Credit', false],
  ['source', 'Source', false],
  ['copyright', 'Copyright', false],
  ['city', 'City', false],
  ['province', 'County / State', false],
  ['country', 'Country', false],
  ['instructions', 'Special Instructions', true],
  ['trans_ref', 'Trans Ref / Job ID', false],
];

/** The field map sent: filled fields only, trimmed; keywords a list without empty parts. */
export function readCaptionTemplate(values) {
  const template = {};
  for (const [key] of CAPTION_FIELDS) {
    const text = String(values[key] ?? '').trim();
    if (text === '') continue;
    if (key === 'keywords') {
      const list = listFromText(text);
      if (list.length > 0) template.keywords = list;
    } else {
      template[key] = text;
    }
  }
  return template;
}

/** The field's text with `token` in place of its selection, and the caret just after it. */
export function insertAtCaret(value, start, end, token) {
  const text = String(value ?? '');
  const from = Math.max(0, Math.min(start ?? text.length, text.length));
  const to = Math.max(from, Math.min(end ?? from, text.length));
  return { value: text.slice(0, from) + token + text.slice(to), caret: from + token.length };
}

/**
 * The field texts a saved template's JSON gives: every field of this editor, lists joined with
 * ", ", fields the template lacks empty. Null when the JSON is not a field map.
 */
export function fieldsFromTemplate(fieldsJson) {
  let fields;
  try {
    fields = JSON.parse(fieldsJson);
  } catch {
    return null;
  }
  if (!fields || typeof fields !== 'object' || Array.isArray(fields)) return null;
  const out = {};
  for (const [key] of CAPTION_FIELDS) out[key] = fieldText(fields[key]);
  return out;
}

/** "3 written to file, 1 catalogue-only, 1 failed ✓" (the zero counts left out). */
export function applyResultText(result) {
  let text = `${result?.written ?? 0} written to file`;
  if (result?.indexed_only) text += `, ${result.indexed_only} catalogue-only`;
  if (result?.failed) text += `, ${result.failed} failed`;
  return `${text} ✓`;
}

/** "1 photo", "3 photos". */
export const photosText = (n) => countOf(n, 'photo');

/**
 * A function that runs `fn` once `ms` after its last call; `cancel` drops a pending run.
 * The timer functions are parameters so the tests can drive the clock.
 */
const GLOBAL_TIMERS = {
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (id) => clearTimeout(id),
};

export function debounce(fn, ms, timers = GLOBAL_TIMERS) {
  let pending = null;
  const run = (...args) => {
    if (pending !== null) timers.clearTimeout(pending);
    pending = timers.setTimeout(() => {
      pending = null;
      fn(...args);
    }, ms);
  };
  run.cancel = () => {
    if (pending !== null) timers.clearTimeout(pending);
    pending = null;
  };
  return run;
}
