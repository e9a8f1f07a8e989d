// The page-wide state record, its constants and the local-storage keys. One instance lives for
// the page's life; views read and change it directly (the page is single-threaded). It holds
// what several views share; what only one view needs lives in that view's module.

export const PAGE_SIZE = 500;
export const MAX_VISIBLE_SETS = 15;

export const STORAGE = {
  setsSort: 'bc.setsSort',
  photoSort: 'bc.photoSort',
  sidebarW: 'bc.sidebarW',
  tileSize: 'bcx-tile-size',
  scanMode: 'bcx-scan-mode',
};

export const SETS_SORTS = ['count-desc', 'count-asc', 'date-desc', 'date-asc', 'name-asc', 'name-desc'];
export const PHOTO_SORTS = ['date-desc', 'date-asc', 'name-asc', 'name-desc', 'rating-desc', 'size-desc', 'size-asc'];

export const TILE_MIN = 120;
export const TILE_MAX = 420;
export const TILE_DEFAULT = 200;

export function emptyFilters() {
  return { dateFrom: '', dateTo: '', fileType: '', colorLabel: '', has360: '', hidden: '', minRating: 0 };
}

/** Reads a storage key, tolerating a storage that refuses access. */
export function readStored(storage, key) {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStored(storage, key, value) {
  try {
    storage?.setItem(key, String(value));
  } catch {
    // A full or refused storage only loses the preference.
  }
}

/** The stored tile size when it is a whole number from 120 to 420, else the default. */
export function storedTileSize(storage) {
  const n = Number(readStored(storage, STORAGE.tileSize));
  return Number.isInteger(n) && n >= TILE_MIN && n <= TILE_MAX ? n : TILE_DEFAULT;
}

/** The stored sidebar width when it is a number from 180 to 500, else null. */
export function storedSidebarWidth(storage) {
  const raw = readStored(storage, STORAGE.sidebarW);
  if (raw === null || raw.trim() === '') return null;
  const n = Number(raw);
  return Number.isFinite(n) && n >= 180 && n <= 500 ? Math.round(n) : null;
}

export function createState(storage) {
  return {
    sources: [],
    setsBySource: {},
    expandedSources: new Set(),
    selectedSourceId: null,
    selectedSetName: null,
    photos: [],
    photoCount: 0,
    selectedPhotoIds: new Set(),
    query: '',
    filters: emptyFilters(),
    searchScope: null,
    collections: [],
    selectedCollectionId: null,
    appVersion: '?',
    setsSort: readStored(storage, STORAGE.setsSort) || 'count-desc',
    photoSort: readStored(storage, STORAGE.photoSort) || 'date-desc',
    viewMode: 'library',
    // The map view's filter (kept for the page's life), and its map and cluster layer, made on
    // its first show and kept with their container.
    mapFilter: { sourceId: null, collectionId: null },
    mapInstance: null,
    mapClusterLayer: null,
  };
}
