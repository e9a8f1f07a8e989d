// Text formatters shared by every view. Pure functions: no DOM, no state, so the page's node
// tests load them directly.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

/** Escapes text for the rare places that build markup; views build the DOM with textContent. */
export function escapeHtml(text) {
  if (text === null || text === undefined) return '';
  return String(text)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

/** "12.3 KB" below one megabyte, else "4.56 MB"; "?" when the size is unknown. */
export function humanBytes(bytes) {
  if (bytes === null || bytes === undefined || bytes === '') return '?';
  const n = Number(bytes);
  if (!Number.isFinite(n)) return '?';
  const kb = n / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB`;
  return `${(n / 1048576).toFixed(2)} MB`;
}

/** "2024-03-07 09:05:00" → "7 Mar 2024 09:05"; "—" for no date; other shapes unchanged. */
export function shortDate(text) {
  if (text === null || text === undefined || text === '') return '—';
  const raw = String(text);
  const parts = raw.replace('T', ' ').split(/[- :]/);
  if (parts.length < 3) return raw;
  const [year, month, day, hour, minute] = parts;
  const monthIndex = Math.min(11, Math.max(0, (parseInt(month, 10) || 1) - 1));
  const dayNumber = parseInt(day, 10);
  let out = `${Number.isNaN(dayNumber) ? day : dayNumber} ${MONTHS[monthIndex]} ${year}`;
  if (hour !== undefined && hour !== '') out += ` ${hour}:${minute ?? '00'}`;
  return out;
}

/** "1h 23m", "1m 0s", "42s"; "—" for a negative or unknown duration. */
export function fmtDuration(ms) {
  if (typeof ms !== 'number' || !Number.isFinite(ms) || ms < 0) return '—';
  const total = Math.round(ms / 1000);
  const hours = Math.floor(total / 3600);
  const minutes = Math.floor((total % 3600) / 60);
  const seconds = total % 60;
  if (hours > 0) return `${hours}h ${minutes}m`;
  if (minutes > 0) return `${minutes}m ${seconds}s`;
  return `${seconds}s`;
}

/** The number with the locale's digit grouping; absent counts as 0. */
export function grouped(n) {
  return Number(n || 0).toLocaleString();
}

/** "1 photo", "2 photos" (the number grouped). */
export function countOf(n, singular, pluralWord = `${singular}s`) {
  return `${grouped(n)} ${Number(n) === 1 ? singular : pluralWord}`;
}

/** The extension in capitals: the whole name without a dot, "VIDEO" for a trailing dot. */
export function extensionOf(filename) {
  const name = String(filename ?? '');
  const dot = name.lastIndexOf('.');
  if (dot < 0) return name.toUpperCase();
  const ext = name.slice(dot + 1);
  return ext === '' ? 'VIDEO' : ext.toUpperCase();
}

/** The text of any rejection: the bridge rejects with plain strings, the page with Errors. */
export function errorText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error.message === 'string') return error.message;
  return String(error);
}
