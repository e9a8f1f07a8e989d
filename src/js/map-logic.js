// What the map view shows and decides, without the map library or the DOM: the base maps, the
// cluster icons and click rules, the texts of the counts line, the pop-ups and the grid.

/** The three base maps; `layer` names the local server's tiles (map_tile_url). */
export const BASE_MAPS = [
  {
    name: 'Streets',
    layer: 'streets',
    maxZoom: 19,
    // Fixed markup: the one link of the attribution.
    attribution: '© <a href="https://www.openstreetmap.org/copyright">OpenStreetMap</a>',
  },
  { name: 'Satellite', layer: 'satellite', maxZoom: 19, attribution: 'Tiles © Esri' },
  {
    name: 'Terrain',
    layer: 'terrain',
    maxZoom: 17,
    attribution: 'Map data: © OpenStreetMap contributors, SRTM · Style: © OpenTopoMap (CC-BY-SA)',
  },
];

export const MAP_START = { lat: 54.5, lon: -2.5, zoom: 5 };
export const CLUSTER_RADIUS = 60;
export const GRID_LIMIT = 60;
/** Clusters spread over less than this many metres are one spot. */
export const SAME_SPOT_METRES = 30;

/** The cluster icon for n photos: its size in pixels and its size class. */
export function clusterIcon(n) {
  if (n < 10) return { size: 34, cls: 'bc-cluster-s' };
  if (n < 100) return { size: 42, cls: 'bc-cluster-m' };
  return { size: 54, cls: 'bc-cluster-l' };
}

/**
 * What a click on a cluster does: 'grid' (the same-spot grid), 'spiderfy' (fan the pins out)
 * or 'zoom' (zoom to the cluster's bounds).
 */
export function clusterClick({ spreadMetres, zoom, maxZoom, count }) {
  if (spreadMetres < SAME_SPOT_METRES || zoom >= maxZoom - 1) return count >= 4 ? 'grid' : 'spiderfy';
  return 'zoom';
}

/** The first 60 pins of a cluster for the grid, and the note when there are more. */
export function gridCells(pins) {
  return {
    cells: pins.slice(0, GRID_LIMIT),
    note: pins.length > GRID_LIMIT ? `Showing the first ${GRID_LIMIT} — zoom in for the rest` : null,
  };
}

/** The counts line once pins are loaded. */
export function pinCountText(n, filtered) {
  if (n === 0) {
    return filtered
      ? 'No GPS-tagged photos match the current map filter.'
      : 'No GPS-tagged photos found. Scan sources with EXIF GPS data to populate the map.';
  }
  return `${n.toLocaleString()} GPS-tagged photo${n === 1 ? '' : 's'}${filtered ? ' (filtered)' : ''}`;
}

/**
 * Whether two pin lists put the same photos at the same places in the same order, so that the
 * markers made for the first can stand for the second.
 */
export function samePlaces(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (a[i].id !== b[i].id || a[i].lat !== b[i].lat || a[i].lon !== b[i].lon) return false;
  }
  return true;
}

/** A filter select's value as the filter holds it: a number, or null for "All". */
export function filterValue(text) {
  if (text === '' || text === null || text === undefined) return null;
  const n = Number(text);
  return Number.isInteger(n) ? n : null;
}

// "2024-03-07 09:05:00" or with "T" for the blank; the time is read as local time.
function parsedTime(text) {
  const raw = String(text ?? '');
  if (!/^\d{4}-\d{2}-\d{2}([ T]\d{2}:\d{2}(:\d{2}(\.\d+)?)?)?$/.test(raw)) return null;
  const date = new Date(raw.length === 10 ? `${raw}T00:00` : raw.replace(' ', 'T'));
  return Number.isNaN(date.getTime()) ? null : date;
}

/** The capture time with day, short month, year, hour and minute; "" when unknown. */
export function longDate(text, locale = undefined) {
  const date = parsedTime(text);
  if (!date) return text ? String(text) : '';
  return date.toLocaleString(locale, { day: '2-digit', month: 'short', year: 'numeric', hour: '2-digit', minute: '2-digit' });
}

/** The same without the year; "" when unknown. */
export function shortDate(text, locale = undefined) {
  const date = parsedTime(text);
  if (!date) return text ? String(text) : '';
  return date.toLocaleString(locale, { day: '2-digit', month: 'short', hour: '2-digit', minute: '2-digit' });
}

/** "3.25 MB" from one megabyte up, else whole kilobytes, at least "1 KB". */
export function sizeText(bytes) {
  const n = Number(bytes);
  if (!Number.isFinite(n) || bytes === null || bytes === undefined) return '';
  if (n >= 1048576) return `${(n / 1048576).toFixed(2)} MB`;
  return `${Math.max(1, Math.round(n / 1024))} KB`;
}

/** The pop-up's lines of a pin: the date, dimensions and size, and the position. */
export function pinLines(pin, locale = undefined) {
  const facts = [];
  if (pin.width && pin.height) facts.push(`${pin.width} × ${pin.height}`);
  const size = pin.size_bytes === null || pin.size_bytes === undefined ? '' : sizeText(pin.size_bytes);
  if (size) facts.push(size);
  return {
    date: pin.taken_at ? longDate(pin.taken_at, locale) : '',
    facts: facts.join(' · '),
    position: `${Number(pin.lat).toFixed(5)}, ${Number(pin.lon).toFixed(5)}`,
  };
}

/**
 * One batch of markers the cluster layer takes in chunks, which a reload waits for before it
 * removes them (else the rest of the old markers would arrive after the new ones). The batch
 * ends when its last chunk is reported or when it is ended by hand (adding it failed at once).
 * A chunk that throws stops the layer's batch without a word; so a batch from which no chunk
 * has been heard for `stallMs` counts as ended too, and nothing waits on it for ever.
 * `now` and `schedule` (setTimeout's signature) are the clock, replaceable in tests.
 */
export class ChunkBatch {
  constructor({ stallMs = 2000, now = () => performance.now(), schedule = (fn, ms) => setTimeout(fn, ms) } = {}) {
    this.stallMs = stallMs;
    this.now = now;
    this.schedule = schedule;
    this.ended = false;
    // Whether every marker was taken in; a batch that failed or stalled is not.
    this.complete = false;
    this.heard = now();
    this.waiters = [];
    this.watching = false;
  }

  /** A chunk was taken in: `processed` of `total` markers. */
  progress(processed, total) {
    this.heard = this.now();
    if (processed >= total) {
      this.complete = true;
      this.end();
    }
  }

  end() {
    if (this.ended) return;
    this.ended = true;
    for (const resolve of this.waiters.splice(0)) resolve();
  }

  /** Settles once the batch has ended or stalled. */
  settled() {
    if (this.ended) return Promise.resolve();
    const done = new Promise((resolve) => this.waiters.push(resolve));
    this.watch();
    return done;
  }

  watch() {
    if (this.watching) return;
    this.watching = true;
    const check = () => {
      const quiet = this.now() - this.heard;
      if (this.ended || quiet >= this.stallMs) {
        this.watching = false;
        this.end();
      } else {
        this.schedule(check, this.stallMs - quiet);
      }
    };
    check();
  }
}
