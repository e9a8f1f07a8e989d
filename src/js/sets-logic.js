// Sidebar set lists: display names, the shared set order, the filter and the cap. Pure.

import { MAX_VISIBLE_SETS } from './state.js';

/** The root set keeps its name "" everywhere; only its label reads "(root)". */
export function setLabel(name) {
  return name === '' || name === null || name === undefined ? '(root)' : String(name);
}

/** A stable sort of a copy of the set list by the sidebar's order (count-desc by default). */
export function sortSets(sets, order) {
  const list = [...sets];
  const byName = (a, b) => setLabel(a.name).toLowerCase().localeCompare(setLabel(b.name).toLowerCase());
  const byDate = (dir) => (a, b) => {
    const da = a.latest_date || '';
    const db = b.latest_date || '';
    if (!da && !db) return 0;
    if (!da) return 1;
    if (!db) return -1;
    return da < db ? -dir : da > db ? dir : 0;
  };
  const compare = {
    'count-asc': (a, b) => (a.count ?? 0) - (b.count ?? 0),
    'name-asc': byName,
    'name-desc': (a, b) => byName(b, a),
    'date-desc': byDate(-1),
    'date-asc': byDate(1),
  }[order] ?? ((a, b) => (b.count ?? 0) - (a.count ?? 0));
  return list.sort(compare);
}

/**
 * Which sets a source shows: sorted, filtered by the source's filter text, capped at 15 unless
 * in show-all mode. Answers {shown, leftOut, showFewer}.
 */
export function visibleSets(sets, { order, filterText = '', showAll = false }) {
  let list = sortSets(sets, order);
  const needle = String(filterText ?? '').trim().toLowerCase();
  if (needle) list = list.filter((s) => setLabel(s.name).toLowerCase().includes(needle));
  let leftOut = 0;
  if (!showAll && list.length > MAX_VISIBLE_SETS) {
    leftOut = list.length - MAX_VISIBLE_SETS;
    list = list.slice(0, MAX_VISIBLE_SETS);
  }
  const showFewer = leftOut === 0 && showAll && sets.length > MAX_VISIBLE_SETS;
  return { shown: list, leftOut, showFewer };
}

/** Preview entries from a "scan-sets-preview" payload, in payload order; null when unusable. */
export function previewEntries(payload) {
  if (!payload || payload.source_id === undefined || payload.source_id === null) return null;
  if (!Array.isArray(payload.sets)) return null;
  return payload.sets.map((s) => ({ name: s?.name ?? '', count: s?.count ?? 0, is_preview: true }));
}

/** The default label of a picked folder: its last non-empty path component. */
export function defaultLabel(path) {
  const parts = String(path ?? '').split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : 'New source';
}
