// The map view: every photo with a GPS position as a pin on a world map, clustered, over one
// of three base maps served through the local server, filtered by source or collection. A pin's
// pop-up and a same-spot cluster's grid are built only when opened, and their thumbnails asked
// for then. The map is made once and kept with its container while the page lives: leaving the
// view only takes the container out of the content area, coming back puts it in again.
// File names reach Leaflet's tooltips and pop-ups as nodes, never as markup.

import { state, log } from './app.js';
import { invoke } from './bridge.js';
import { h, clear, icon, $, releaseFocus, loadScript } from './dom.js';
import { renderMain } from './main-area.js';
import { renderSources, renderCollections } from './sidebar.js';
import { openInfo } from './iptc-editor.js';
import {
  BASE_MAPS, MAP_START, CLUSTER_RADIUS, clusterIcon, clusterClick, gridCells, pinCountText,
  filterValue, longDate, shortDate, pinLines, samePlaces, ChunkBatch,
} from './map-logic.js';

// The view's root (filter bar, map container, large view), kept while the page lives.
let viewRoot = null;
let filterBar = null;
let mapBox = null;
// The large view on screen: {close}, or null.
let largeView = null;
let pinIcon = null;
// The marker class of a pin, and the pane pins and clusters are drawn in (made with the map).
let PinMarker = null;
let pinsPane = null;

const L = () => window.L;

// Leaflet and its cluster plugin (which extends Leaflet, so it comes second), loaded once the
// start has drawn the sidebar, or when the map is shown before that. A failure shows as the
// library missing.
export async function loadMapLibrary() {
  try {
    await loadScript('vendor/leaflet/leaflet.js');
    await loadScript('vendor/leaflet.markercluster/leaflet.markercluster.js');
  } catch (error) {
    log('the map library failed to load:', error);
  }
}

/** Opens the map from the sidebar's "Map". */
export async function openMapView() {
  state.viewMode = 'map';
  state.selectedSourceId = null;
  state.selectedSetName = null;
  state.selectedCollectionId = null;
  state.selectedPhotoIds.clear();
  renderSources();
  renderCollections();
  await renderMain();
  await refreshMapPins();
}

function filterSelect(name, allText, items, labelOf, current) {
  return h('label', { class: 'map-filter' }, h('span', null, name),
    h('select', { name: name.toLowerCase(), dataset: { filter: name === 'Source' ? 'sourceId' : 'collectionId' } },
      h('option', { value: '' }, allText),
      items.map((item) => h('option', { value: String(item.id), selected: item.id === current }, labelOf(item)))));
}

function renderFilterBar() {
  clear(filterBar).append(
    filterSelect('Source', 'All sources', state.sources, (s) => s.label ?? '', state.mapFilter.sourceId),
    filterSelect('Collection', 'All collections', state.collections, (c) => c.name ?? '', state.mapFilter.collectionId));
}

function makeViewRoot() {
  filterBar = h('div', { class: 'map-filters' });
  filterBar.addEventListener('change', (e) => {
    const select = e.target.closest('select[data-filter]');
    if (!select) return;
    state.mapFilter[select.dataset.filter] = filterValue(select.value);
    refreshMapPins();
  });
  mapBox = h('div', { class: 'map-box' });
  viewRoot = h('div', { class: 'map-view' }, filterBar, mapBox);
}

/** Draws the map view into the content area; the map itself is made on the first call only. */
export async function renderMapView() {
  $('#title').textContent = 'Map';
  for (const id of ['topbar-search', 'topbar-filter', 'topbar-sort']) $(`#${id}`)?.classList.add('hidden');
  const content = $('#content');
  if (!viewRoot) makeViewRoot();
  // A redraw of the view on screen keeps its counts line; an entry waits for the pins.
  if (viewRoot.parentNode !== content) {
    $('#counts').textContent = 'Loading GPS-tagged photos…';
    clear(content).append(viewRoot);
  }
  renderFilterBar();
  await loadMapLibrary();
  // Left again while the library loaded: the next entry makes the map.
  if (viewRoot.parentNode !== content) return;
  if (!L()?.map || !L()?.markerClusterGroup) {
    clear(mapBox).append(h('div', { class: 'empty-state' }, icon('pin', 'big'), h('h2', null, 'Map library not loaded'),
      h('p', null, `Leaflet failed to load. Check your internet connection or firewall — the map view uses ${location.host}.`)));
    return;
  }
  if (state.mapInstance) {
    // Not once the view has been left again: measured out of the page the map would keep a size
    // of nothing, and the next entry would fit the pins to it.
    setTimeout(() => {
      if (viewRoot.isConnected) state.mapInstance?.invalidateSize();
    }, 50);
    return;
  }
  await createMap();
}

async function tileUrl(layer) {
  try {
    return String(await invoke('map_tile_url', { layer }));
  } catch (error) {
    log('map_tile_url failed:', error);
    return '';
  }
}

async function createMap() {
  const Leaflet = L();
  const container = h('div', { class: 'map-canvas' });
  clear(mapBox).append(container);
  const map = Leaflet.map(container, { zoomControl: true, preferCanvas: true })
    .setView([MAP_START.lat, MAP_START.lon], MAP_START.zoom);
  const layers = {};
  for (const base of BASE_MAPS) {
    layers[base.name] = Leaflet.tileLayer(await tileUrl(base.layer), { maxZoom: base.maxZoom, attribution: base.attribution });
  }
  layers.Streets.addTo(map);
  Leaflet.control.layers(layers, null, { position: 'topright', collapsed: false }).addTo(map);
  pinIcon = Leaflet.divIcon({ className: 'bc-pin-wrap', html: '<div class="bc-pin"></div>', iconSize: [16, 16], iconAnchor: [8, 8] });
  PinMarker = Leaflet.Marker.extend(flatMarker(Leaflet));
  pinsPane = pinPane(Leaflet, map);
  const clusters = new (pinClusterLayer(Leaflet))({
    clusterPane: pinsPane,
    // Markers are clustered in short chunks, so the page still answers while tens of thousands
    // are taken in.
    chunkedLoading: true,
    chunkInterval: 25,
    chunkDelay: 0,
    chunkProgress: clusterChunk,
    // Clusters are replaced at the end of a zoom without their split-and-merge animation, which
    // kept the page busy for hundreds of milliseconds after each zoom of a large archive.
    animate: false,
    spiderfyOnMaxZoom: false,
    zoomToBoundsOnClick: false,
    showCoverageOnHover: false,
    maxClusterRadius: CLUSTER_RADIUS,
    iconCreateFunction: (cluster) => {
      const n = cluster.getChildCount();
      const { size, cls } = clusterIcon(n);
      return Leaflet.divIcon({
        html: `<div class="bc-cluster-inner">${Number(n)}</div>`,
        className: `bc-cluster ${cls}`,
        iconSize: [size, size],
      });
    },
  });
  clusters.on('clusterclick', (e) => onClusterClick(map, e.layer));
  // A pin's tooltip and pop-up are bound the first time they are wanted, so tens of thousands of
  // pins cost no overlay objects until then; their contents are built each time they open.
  clusters.on('mouseover', (e) => {
    const marker = e.layer;
    if (!marker?.bcPin || marker.getTooltip()) return;
    marker.bindTooltip(() => h('span', null, marker.bcPin.filename ?? '')).openTooltip();
  });
  clusters.on('click', (e) => {
    const marker = e.layer;
    if (!marker?.bcPin || marker.getPopup()) return;
    marker.bindPopup(() => pinPopup(marker.bcPin), { maxWidth: 260, closeButton: true }).openPopup();
  });
  clusters.addTo(map);
  state.mapInstance = map;
  state.mapClusterLayer = clusters;
}

// Markers live in the page only for the area on screen and half a screen around it. The cluster
// library's own margin is a whole screen on each side, nine screens of markers in all, which
// made every zoom of a large archive create and lay out hundreds of markers nobody could see.
const MARKER_MARGIN = 0.5;
// The longest one slice of the margin's markers may take before the page draws a frame.
const MARGIN_SLICE_MS = 4;

/**
 * The cluster layer as the map view uses it. Beside the library's own:
 * - after a zoom or a pan the markers on screen are put in at once and those of the margin in
 *   slices over the next frames, so a zoom does not hold the page for what nobody sees yet;
 *   any change to the markers or the view drops the slices still to come;
 * - markers sit in their own pane, which a zoom animation scales as a whole (as the tiles are)
 *   instead of moving each marker, and each marker is placed with a plain 2D translation, which
 *   the web view draws into the pane rather than into a layer of its own per marker.
 */
function pinClusterLayer(Leaflet) {
  const Base = Leaflet.MarkerClusterGroup;
  const base = Base.prototype;
  Leaflet.MarkerCluster.include(flatMarker(Leaflet));
  // What the pending margin was made from changes with these: its slices are dropped.
  const dropsMargin = {};
  for (const name of ['_addLayer', '_removeLayer', 'clearLayers', '_mergeSplitClusters', 'onRemove']) {
    dropsMargin[name] = function (...args) {
      this._marginRun++;
      return base[name].apply(this, args);
    };
  }
  return Base.extend({
    _marginRun: 0,

    _getExpandedVisibleBounds() {
      return this._checkBoundsMaxLat(this._map.getBounds().pad(MARKER_MARGIN));
    },

    // The library copies these over its own methods when made with `animate: false`.
    _noAnimation: {
      ...base._noAnimation,
      _animationZoomIn(previousZoom, newZoom) {
        this._replaceLevel(previousZoom, newZoom);
      },
      _animationZoomOut(previousZoom, newZoom) {
        this._replaceLevel(previousZoom, newZoom);
      },
    },

    _replaceLevel(previousZoom, newZoom) {
      this._topClusterLevel._recursivelyRemoveChildrenFromMap(this._currentShownBounds, Math.floor(this._map.getMinZoom()), previousZoom);
      this._showAround(newZoom);
      // The library's word for "the clusters of the new zoom are shown".
      this.fire('animationend');
    },

    _moveEnd() {
      if (this._inZoomAnimation) return;
      const shown = this._getExpandedVisibleBounds();
      this._topClusterLevel._recursivelyRemoveChildrenFromMap(this._currentShownBounds, Math.floor(this._map.getMinZoom()), this._zoom, shown);
      this._showAround(Math.round(this._map._zoom));
      this._currentShownBounds = shown;
    },

    /** Puts in the markers and clusters of `zoom`: those on screen now, the margin in slices. */
    _showAround(zoom) {
      const run = ++this._marginRun;
      const top = this._topClusterLevel;
      top._recursivelyAddChildrenToMap(null, zoom, this._checkBoundsMaxLat(this._map.getBounds()));
      const bounds = this._getExpandedVisibleBounds();
      const margin = [];
      top._recursively(bounds, this._map.getMinZoom() - 1, zoom,
        (cluster) => {
          if (cluster._zoom === zoom) return;
          for (const marker of cluster._markers) if (bounds.contains(marker._latlng)) margin.push(marker);
        },
        (cluster) => margin.push(cluster));
      const group = this._featureGroup;
      let next = 0;
      const slice = () => {
        if (run !== this._marginRun || !this._map) return;
        const end = performance.now() + MARGIN_SLICE_MS;
        while (next < margin.length && performance.now() < end) {
          const layer = margin[next++];
          if (!group.hasLayer(layer)) group.addLayer(layer);
        }
        if (next < margin.length) Leaflet.Util.requestAnimFrame(slice);
      };
      Leaflet.Util.requestAnimFrame(slice);
    },

    ...dropsMargin,
  });
}

/**
 * What a pin and a cluster do differently from a plain marker: placed with a 2D translation, and
 * left where they are by a zoom animation (their pane is scaled instead).
 */
function flatMarker(Leaflet) {
  const place = (el, pos) => {
    // Read back by the map library (DomUtil.getPosition).
    el._leaflet_pos = pos;
    el.style.transform = `translate(${pos.x}px,${pos.y}px)`;
  };
  return {
    _setPos(pos) {
      if (this._icon) place(this._icon, pos);
      if (this._shadow) place(this._shadow, pos);
      this._zIndex = pos.y + this.options.zIndexOffset;
      this._resetZIndex();
    },
    _animateZoom: Leaflet.Util.falseFn,
  };
}

/**
 * The pane the pins and clusters live in, above the tiles and overlays as the marker pane is. A
 * zoom animation scales it around the zoom's origin the way the tiles are scaled; once the zoom
 * ends the markers are placed for the new zoom and the pane is set straight again.
 */
function pinPane(Leaflet, map) {
  const pane = map.createPane('pinPane');
  pane.style.zIndex = 600;
  pane.classList.add('leaflet-zoom-animated');
  const origin = Leaflet.point(0, 0);
  map.on('zoomanim', (e) => {
    const scale = map.getZoomScale(e.zoom);
    const offset = map.getPixelOrigin().multiplyBy(scale).subtract(map._getNewPixelOrigin(e.center, e.zoom)).round();
    Leaflet.DomUtil.setTransform(pane, offset, scale);
  });
  map.on('zoomend viewreset', () => Leaflet.DomUtil.setTransform(pane, origin));
  return 'pinPane';
}

function onClusterClick(map, cluster) {
  const bounds = cluster.getBounds();
  const action = clusterClick({
    spreadMetres: bounds.getSouthWest().distanceTo(bounds.getNorthEast()),
    zoom: map.getZoom(),
    maxZoom: map.getMaxZoom(),
    count: cluster.getChildCount(),
  });
  if (action === 'grid') openClusterGrid(map, cluster);
  else if (action === 'spiderfy') cluster.spiderfy();
  else map.fitBounds(bounds.pad(0.2), { maxZoom: map.getMaxZoom() });
}

// The pins on the map and their markers, in the order they were added.
let shownPins = [];
let shownMarkers = [];
// Each reload of the pins is numbered; only the latest one changes the map.
let pinsReload = 0;
// The batch of markers the cluster layer is taking in. It cannot be stopped while it takes them
// in chunks, so a reload waits for it before removing them: else the rest of the old markers
// would still arrive after the new ones.
let batch = null;

function clusterChunk(processed, total) {
  batch?.progress(processed, total);
}

/** Reloads the pins for the filter; only while the map view is shown. */
export async function refreshMapPins() {
  const clusters = state.mapClusterLayer;
  if (state.viewMode !== 'map' || !clusters) return;
  const reload = ++pinsReload;
  let pins = [];
  try {
    const list = await invoke('list_gps_photos', { sourceId: state.mapFilter.sourceId, collectionId: state.mapFilter.collectionId });
    pins = Array.isArray(list) ? list : [];
  } catch (error) {
    log('list_gps_photos failed', error);
  }
  await batch?.settled();
  if (state.viewMode !== 'map' || reload !== pinsReload) return;
  const filtered = state.mapFilter.sourceId !== null || state.mapFilter.collectionId !== null;
  const Leaflet = L();
  if (pins.length > 0 && batch?.complete && samePlaces(shownPins, pins)) {
    // The same photos at the same places, all taken in: the markers and their clusters stand,
    // with the new records, closed as removed ones would be.
    clusters.unspiderfy();
    shownMarkers.forEach((marker, i) => {
      marker.bcPin = pins[i];
      marker.closePopup();
      marker.closeTooltip();
    });
    shownPins = pins;
    $('#counts').textContent = pinCountText(pins.length, filtered);
    state.mapInstance.fitBounds(Leaflet.latLngBounds(pins.map((p) => [p.lat, p.lon])).pad(0.1), { maxZoom: 12, animate: false });
    return;
  }
  clusters.clearLayers();
  shownPins = [];
  shownMarkers = [];
  $('#counts').textContent = pinCountText(pins.length, filtered);
  if (pins.length === 0) return;
  const markers = pins.map((pin) => {
    const marker = new PinMarker([pin.lat, pin.lon], { icon: pinIcon, pane: pinsPane });
    marker.bcPin = pin;
    return marker;
  });
  // The view is fitted first and at once, so the clusters are made for the zoom they are shown
  // at instead of being remade by a zoom animation while their chunks are still coming in.
  const bounds = Leaflet.latLngBounds(pins.map((p) => [p.lat, p.lon]));
  state.mapInstance.fitBounds(bounds.pad(0.1), { maxZoom: 12, animate: false });
  batch = new ChunkBatch();
  try {
    clusters.addLayers(markers);
  } catch (error) {
    log('the cluster layer failed to take in the pins', error);
    batch.end();
  }
  // Off the map the layer takes them in at once and reports no chunks.
  if (!batch.ended && !state.mapInstance.hasLayer(clusters)) batch.progress(markers.length, markers.length);
  shownPins = pins;
  shownMarkers = markers;
}

/** Shows a thumbnail as an element's background, or the fallback text when there is none. */
function showThumb(el, pin, fallback = 'no preview') {
  const none = () => { el.textContent = pin.is_video && !pin.thumb_ready ? '▶' : fallback; };
  if (!pin.thumb_ready || !pin.sha256) {
    none();
    return;
  }
  invoke('thumb_data_url', { sha256: pin.sha256 }).then(
    (url) => {
      if (typeof url === 'string' && url.startsWith('data:image/')) el.style.backgroundImage = `url("${url}")`;
      else none();
    },
    () => none());
}

async function openEditor(pin) {
  try {
    const photo = await invoke('photo_by_id', { photoId: pin.id });
    openInfo(photo, { standalone: true });
  } catch (error) {
    log('photo_by_id failed', error);
  }
}

function pinPopup(pin) {
  const lines = pinLines(pin);
  const thumb = h('button', { class: 'map-pop-thumb', type: 'button', title: 'Click to open in editor', onclick: () => openEditor(pin) });
  showThumb(thumb, pin);
  return h('div', { class: 'map-pop' },
    thumb,
    h('div', { class: 'map-pop-name', title: pin.filename ?? '' }, pin.filename ?? ''),
    lines.date ? h('div', { class: 'map-pop-line' }, lines.date) : null,
    lines.facts ? h('div', { class: 'map-pop-line' }, lines.facts) : null,
    h('div', { class: 'map-pop-line mono' }, lines.position),
    h('div', { class: 'map-pop-hint' }, 'Click thumb to open editor'));
}

function openClusterGrid(map, cluster) {
  const pins = cluster.getAllChildMarkers().map((m) => m.bcPin);
  const { cells, note } = gridCells(pins);
  const grid = h('div', { class: 'mcg-grid' }, cells.map((pin) => {
    const cell = h('button', { class: 'mcg-cell', type: 'button', title: pin.filename ?? '', onclick: () => openLargeView(pin) },
      pin.is_video ? h('span', { class: 'mcg-play' }, '▶') : null,
      h('span', { class: 'mcg-date' }, pin.taken_at ? shortDate(pin.taken_at) : ''));
    if (pin.thumb_ready && pin.sha256) {
      invoke('thumb_data_url', { sha256: pin.sha256 }).then((url) => {
        if (typeof url === 'string' && url.startsWith('data:image/')) cell.style.backgroundImage = `url("${url}")`;
      }, () => {});
    }
    return cell;
  }));
  const body = h('div', { class: 'mcg-body' },
    h('div', { class: 'mcg-head' }, `${pins.length} photos at this spot`),
    grid,
    note ? h('div', { class: 'mcg-note' }, note) : null);
  L().popup({ maxWidth: 400, className: 'mcg-popup' }).setLatLng(cluster.getLatLng()).setContent(body).openOn(map);
}

/** The large view of one photo over the map; Escape, "×" or a click beside it close only it. */
function openLargeView(pin) {
  largeView?.close();
  const picture = h('div', { class: 'map-large-pic' }, 'Loading…');
  const box = h('div', { class: 'map-large-box' },
    h('button', { class: 'icon-btn map-large-close', type: 'button', title: 'Back to grid', onclick: () => close() }, '×'),
    picture,
    h('div', { class: 'map-large-name' }, pin.filename ?? ''),
    pin.taken_at ? h('div', { class: 'map-large-date' }, longDate(pin.taken_at)) : null,
    h('button', { class: 'btn primary', type: 'button', onclick: () => { close(); openEditor(pin); } }, 'Open in editor'));
  const backdrop = h('div', { class: 'map-large' }, box);
  backdrop.addEventListener('click', (e) => { if (e.target === backdrop) close(); });
  // Taken before every other handler, so the pop-up behind stays open.
  const onKey = (e) => {
    if (!backdrop.isConnected) {
      close();
      return;
    }
    if (e.key !== 'Escape') return;
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
  };
  let open = true;
  function close() {
    if (!open) return;
    open = false;
    document.removeEventListener('keydown', onKey, true);
    backdrop.remove();
    if (largeView?.close === close) largeView = null;
  }
  largeView = { close };
  document.addEventListener('keydown', onKey, true);
  viewRoot.append(backdrop);
  releaseFocus();

  const noPreview = () => { if (open) clear(picture).append('no preview'); };
  const show = (url) => {
    if (!open) return;
    const img = h('img', { alt: '' });
    img.addEventListener('error', noPreview);
    img.src = url;
    clear(picture).append(img);
  };
  invoke('original_data_url', { photoId: pin.id })
    .catch(() => (pin.sha256 ? invoke('thumb_data_url', { sha256: pin.sha256 }) : Promise.reject()))
    .then((url) => (typeof url === 'string' && url.startsWith('data:') ? show(url) : noPreview()), noPreview);
}
