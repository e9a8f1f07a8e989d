// Library browsing logic: the scope rule, the argument record of a load, the filter badge, the
// paged loader that drops answers of superseded loads, and what the main area shows. Pure apart
// from the `invoke` function the loader is given.

import { PAGE_SIZE } from './state.js';

export function trimmedQuery(state) {
  const q = String(state.query ?? '').trim();
  return q === '' ? null : q;
}

/** True when a search text or any filter value narrows the library. */
export function isFilterActive(state) {
  const f = state.filters;
  return Boolean(
    trimmedQuery(state) ||
      f.dateFrom || f.dateTo || f.fileType || Number(f.minRating) > 0 ||
      f.colorLabel || f.has360 || f.hidden,
  );
}

/** The number on the filter badge: each set value, the two dates apart, rating above 0. */
export function activeFilterCount(filters) {
  let n = 0;
  for (const key of ['dateFrom', 'dateTo', 'fileType', 'colorLabel', 'has360', 'hidden']) {
    if (filters[key]) n += 1;
  }
  if (Number(filters.minRating) > 0) n += 1;
  return n;
}

const orNull = (v) => (v === '' || v === undefined ? null : v);

/**
 * The argument record of a first-page load, or null when nothing is to be loaded (no source,
 * no collection and no active filter).
 */
export function buildLoadArgs(state) {
  const q = trimmedQuery(state);
  const f = state.filters;
  let sourceId = null;
  let setName = null;
  let collectionId = null;
  if (state.selectedCollectionId !== null && state.selectedCollectionId !== undefined) {
    collectionId = state.selectedCollectionId;
  } else if (state.searchScope) {
    sourceId = state.searchScope.sourceId;
    setName = state.searchScope.setName ?? null;
  } else if (isFilterActive(state)) {
    // a search or filter spans every source
  } else if (state.selectedSourceId !== null && state.selectedSourceId !== undefined) {
    sourceId = state.selectedSourceId;
    setName = state.selectedSetName;
  } else {
    return null;
  }
  return {
    sourceId,
    setName,
    query: q,
    dateFrom: orNull(f.dateFrom),
    dateTo: orNull(f.dateTo),
    fileType: orNull(f.fileType),
    collectionId,
    minRating: Number(f.minRating) > 0 ? Number(f.minRating) : null,
    colorLabel: orNull(f.colorLabel),
    has360: orNull(f.has360),
    hidden: orNull(f.hidden),
    sort: state.photoSort,
  };
}

/**
 * Loads the grid list page by page. Every first-page load starts a new generation; the answers
 * of an older generation (first pages and further pages alike) are dropped, so the grid always
 * shows the latest query whatever order the backend answers in.
 */
export class PhotoLoader {
  constructor(invoke, log = () => {}) {
    this.invoke = invoke;
    this.log = log;
    this.generation = 0;
    this.args = null;
    this.moreRunning = false;
    this.firstRunning = false;
  }

  /** Forgets the remembered record; any answer still under way is dropped. */
  reset() {
    this.generation += 1;
    this.args = null;
    this.moreRunning = false;
    this.firstRunning = false;
  }

  /**
   * Sends the list, count and (with a search text) facet queries at once. Answers
   * {photos, count, facets} for the current load, or null when a newer load superseded it.
   */
  async loadFirst(args) {
    this.generation += 1;
    const generation = this.generation;
    this.args = args;
    this.moreRunning = false;
    this.firstRunning = true;
    const facetsPromise = args.query
      ? this.invoke('search_facets', { query: args.query }).catch(() => [])
      : Promise.resolve([]);
    let photos = [];
    let count = 0;
    try {
      const [list, total] = await Promise.all([
        this.invoke('list_photos', { ...args, limit: PAGE_SIZE, offset: 0 }),
        this.invoke('count_photos', countArgs(args)),
      ]);
      photos = Array.isArray(list) ? list : [];
      count = Number(total) || 0;
    } catch (error) {
      if (generation === this.generation) this.log('load photos failed:', error);
      photos = [];
      count = 0;
    }
    const facets = await facetsPromise;
    if (generation !== this.generation) return null;
    this.firstRunning = false;
    return { photos, count, facets: Array.isArray(facets) ? facets : [] };
  }

  /**
   * The next page after `loaded` photos, or null when there is nothing to do (a page already
   * loading, nothing remembered, everything loaded), the load failed, or the answer is stale.
   * While a first page is under way nothing is asked: `loaded` still counts the old list, and
   * its offset would skip photos of the new one.
   */
  async loadMore(loaded, total) {
    if (this.firstRunning || this.moreRunning || !this.args || loaded >= total) return null;
    const generation = this.generation;
    this.moreRunning = true;
    try {
      const page = await this.invoke('list_photos', { ...this.args, limit: PAGE_SIZE, offset: loaded });
      if (generation !== this.generation) return null;
      return Array.isArray(page) ? page : [];
    } catch (error) {
      if (generation === this.generation) this.log('load more failed:', error);
      return null;
    } finally {
      if (generation === this.generation) this.moreRunning = false;
    }
  }
}

/** The count query takes the eleven filter keys only. */
export function countArgs(args) {
  const { sort, limit, offset, ...rest } = args;
  return rest;
}

function plural(n, one, many) {
  return `${Number(n || 0).toLocaleString()} ${Number(n) === 1 ? one : many}`;
}

/**
 * What the library's main area shows: {title, counts, offline, mode}. The mode names the
 * body: no-sources, collection-empty, collection-grid, pick-source, search-empty, search-grid,
 * scan-panel, source-no-match, source-nothing, source-offline, source-grid. `scanPanelSource` is
 * the source whose running scan the scan panel follows (null for none): selected, it shows the panel.
 */
export function describeLibrary(state, scanPanelSource = null) {
  const q = trimmedQuery(state);
  const total = state.photoCount;
  if (state.sources.length === 0) {
    return { title: 'Library', counts: '0 photos', offline: false, mode: 'no-sources' };
  }
  if (state.selectedCollectionId !== null && state.selectedCollectionId !== undefined) {
    const c = state.collections.find((x) => x.id === state.selectedCollectionId);
    return {
      title: `Collection · ${c?.name ?? ''}`,
      counts: plural(total, 'photo', 'photos'),
      offline: false,
      mode: state.photos.length ? 'collection-grid' : 'collection-empty',
    };
  }
  const searchTitle = () => {
    if (state.searchScope) {
      const src = state.sources.find((s) => s.id === state.searchScope.sourceId);
      const set = state.searchScope.setName;
      return `"${q}" in ${src?.label ?? 'source'}${set ? ` / ${set}` : ''}`;
    }
    return `Search results for "${q}"`;
  };
  const across = q && !state.searchScope ? ' across all sources' : '';
  const source = state.sources.find((s) => s.id === state.selectedSourceId);
  if (!source) {
    if (!q) {
      return { title: 'Library', counts: plural(state.sources.length, 'source', 'sources'), offline: false, mode: 'pick-source' };
    }
    return {
      title: searchTitle(),
      counts: plural(total, 'photo', 'photos') + across,
      offline: false,
      mode: state.photos.length ? 'search-grid' : 'search-empty',
    };
  }
  let mode;
  if (scanPanelSource === source.id) mode = 'scan-panel';
  else if (state.photos.length) mode = 'source-grid';
  else if (q) mode = 'source-no-match';
  else mode = source.online_now ? 'source-nothing' : 'source-offline';
  return {
    title: q ? searchTitle() : source.label,
    counts: plural(total, 'photo', 'photos') + across,
    offline: !q && !source.online_now,
    mode,
  };
}
