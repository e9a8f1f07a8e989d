// Selection logic over the grid list. The selection is a Set of photo ids, kept in insertion
// order (the first selected photo is the one single-photo actions act on). Pure: no DOM.

/** Adds or removes one id. */
export function toggle(selection, id) {
  if (selection.has(id)) selection.delete(id);
  else selection.add(id);
}

/**
 * Adds every photo between the anchor and the clicked photo (inclusive, list order) and
 * returns true; returns false, changing nothing, when either is not in the loaded list.
 */
export function addRange(selection, photos, anchorId, id) {
  if (anchorId === null || anchorId === undefined) return false;
  const a = photos.findIndex((p) => p.id === anchorId);
  const b = photos.findIndex((p) => p.id === id);
  if (a < 0 || b < 0) return false;
  const [from, to] = a <= b ? [a, b] : [b, a];
  for (let i = from; i <= to; i += 1) selection.add(photos[i].id);
  return true;
}

export function selectAll(selection, photos) {
  for (const p of photos) selection.add(p.id);
}

export function invert(selection, photos) {
  for (const p of photos) {
    if (selection.has(p.id)) selection.delete(p.id);
    else selection.add(p.id);
  }
}

/** The photo of the list whose id was selected first, or null. */
export function firstSelected(selection, photos) {
  for (const id of selection) {
    return photos.find((p) => p.id === id) ?? null;
  }
  return null;
}

/** The ids a drag carries: the whole selection when the dragged photo is in it, else that one. */
export function dragIds(selection, draggedId) {
  return selection.has(draggedId) ? [...selection] : [draggedId];
}

/** Reads a dropped payload: a non-empty JSON array of ids, else null. */
export function parseDropPayload(text) {
  if (!text) return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!Array.isArray(value) || value.length === 0) return null;
  if (!value.every((v) => Number.isSafeInteger(v))) return null;
  return value;
}

const SLUGS = ['red', 'yellow', 'green', 'blue', 'purple'];

/** The colour class of a label: the first known colour it contains, or null. */
export function colorSlug(label) {
  if (!label) return null;
  const lower = String(label).toLowerCase();
  return SLUGS.find((s) => lower.includes(s)) ?? null;
}

export function isPdf(photo) {
  return (
    String(photo?.mime ?? '').includes('pdf') ||
    String(photo?.filename ?? '').toLowerCase().endsWith('.pdf')
  );
}
