// The photo grid: tiles, thumbnails (cached by content hash for the page's life), selection by
// click and shift-click, dragging onto collections, the size slider, the selection counter, the
// photo menu and PDF thumbnails drawn in the page. Tile handlers are delegated to the grid, so
// tiles appended by paging behave exactly like the first page's.

import { state, log, say, localStore } from './app.js';
import { invoke } from './bridge.js';
import { h, append, icon, $, $$, wireActions } from './dom.js';
import { askText, pickFolder } from './dialogs.js';
import { errorText, extensionOf, grouped, shortDate } from './format.js';
import { STORAGE, writeStored, storedTileSize, TILE_MIN, TILE_MAX } from './state.js';
import { toggle, addRange, firstSelected, dragIds, colorSlug, isPdf } from './selection.js';
import { openViewer } from './viewer.js';
import { openInfo } from './iptc-editor.js';
import { refreshCollections, refreshCounts } from './sidebar.js';
import { loadPhotosForSelected } from './library.js';
import { openCaptionEditor } from './caption-editor.js';
import { openTamberSend } from './tamber.js';

// What each part of a tile does, by its data-action (wired on every grid element).
const actions = {
  'view-photo': (el) => withPhoto(el, openViewer),
  'edit-iptc': (el) => withPhoto(el, openInfo),
  'rotate-photo': () => say('Rotate — coming soon.'),
  'select-photo': (el, e) => withPhoto(el, (photo) => selectByClick(el, photo, e.shiftKey)),
};

// What each item of the photo menu does, by its data-action; `menu` is what the menu was opened
// for: {ids, first, collection}.
const menuActions = {
  'open-large': (menu) => menu.first && openViewer(menu.first),
  'edit-iptc': (menu) => menu.first && openInfo(menu.first),
  'reveal-original': (menu) => photoCommand('reveal_original', menu.first, 'Reveal failed: '),
  'open-original': (menu) => photoCommand('open_original', menu.first, 'Open failed: '),
  'add-to-collection': (menu, el) => addToCollection(Number(el.dataset.collectionId), menu.ids),
  'new-collection-with-photos': (menu) => newCollectionWith(menu.ids),
  'remove-from-collection': (menu) => removeFromCollection(state.selectedCollectionId, menu.ids),
  'set-cover': (menu) => setCover(menu.collection, menu.first),
  'hide-photos': (menu) => setHidden(menu.ids, true),
  'unhide-photos': (menu) => setHidden(menu.ids, false),
  'open-caption-editor': () => openCaptionEditor(),
  'rebuild-thumbnails': (menu) => rebuildThumbs(menu.ids),
  'download-photos': (menu) => download(menu.ids),
  'send-photos': () => openTamberSend(),
  'clear-selection': () => {
    state.selectedPhotoIds.clear();
    refreshSelection();
  },
};

// Thumbnail data URLs by content hash, kept for the page's life, and the requests under way.
const thumbCache = new Map();
const pendingThumbs = new Map();
// The tile a shift-click's range starts from.
let lastClickedPhotoId = null;

/** The cached thumbnail data URL of a hash, or undefined. */
export function cachedThumb(sha256) {
  return thumbCache.get(sha256);
}

/** The thumbnail data URL of a hash, from the cache or the backend (one request per hash). */
export function thumbFor(sha256) {
  if (thumbCache.has(sha256)) return Promise.resolve(thumbCache.get(sha256));
  if (pendingThumbs.has(sha256)) return pendingThumbs.get(sha256);
  const p = invoke('thumb_data_url', { sha256 }).then(
    (url) => {
      pendingThumbs.delete(sha256);
      thumbCache.set(sha256, url);
      return url;
    },
    (error) => {
      pendingThumbs.delete(sha256);
      throw error;
    },
  );
  pendingThumbs.set(sha256, p);
  return p;
}

// What every tile has, whatever its photo: built once, and cloned for each tile, which is quicker
// than building each of a page's 500 tiles element by element.
let tileTemplate = null;

function tileSkeleton() {
  if (!tileTemplate) {
    tileTemplate = h('div', { class: 'tile', draggable: true },
      h('span', { class: 'tick' }, '✓'),
      h('div', { class: 'pic' },
        h('button', { class: 'tile-btn rot-l', type: 'button', title: 'Rotate left', dataset: { action: 'rotate-photo' } }, icon('rotl')),
        h('button', { class: 'tile-btn rot-r', type: 'button', title: 'Rotate right', dataset: { action: 'rotate-photo' } }, icon('rotr')),
        h('button', { class: 'tile-btn info', type: 'button', title: 'Info / IPTC editor', dataset: { action: 'edit-iptc' } }, icon('info')),
        h('button', { class: 'tile-btn view', type: 'button', title: 'View large', dataset: { action: 'view-photo' } }, icon('expand'))),
      h('div', { class: 'stars' }),
      h('div', { class: 'meta' }, h('span', { class: 'fname' }), h('span', { class: 'fdate' })));
  }
  return tileTemplate.cloneNode(true);
}

function tile(photo) {
  const slug = colorSlug(photo.color_label);
  const selected = state.selectedPhotoIds.has(photo.id);
  const classes = ['tile'];
  if (selected) classes.push('selected');
  if (slug) classes.push(`has-color-${slug}`);
  if (photo.hidden) classes.push('tile-is-hidden');
  if (photo.corrupt) classes.push('tile-is-corrupt');
  let picture;
  if (photo.thumb_ready) {
    picture = [h('img', { class: 'thumb', alt: '', draggable: false, decoding: 'async' }), photo.is_video ? h('span', { class: 'play-badge' }, icon('play')) : null];
  } else if (photo.is_video) {
    picture = h('div', { class: 'placeholder' }, icon('play', 'ph-icon'), h('span', null, extensionOf(photo.filename)));
  } else if (isPdf(photo)) {
    picture = h('div', { class: 'placeholder' }, icon('doc', 'ph-icon'), h('span', null, 'PDF'));
  } else {
    picture = h('div', { class: 'placeholder' }, h('span', null, 'no thumb'));
  }
  const rating = Math.max(0, Math.min(5, Number(photo.rating) || 0));
  const el = tileSkeleton();
  el.className = classes.join(' ');
  Object.assign(el.dataset, { photoId: String(photo.id), sha256: photo.sha256 ?? '', action: 'select-photo' });
  const [, pic, stars, meta] = el.children;
  // Before the buttons: the colour flag and the hidden and corrupt badges; after them the
  // picture and the panorama badge.
  pic.prepend(...[
    slug ? h('span', { class: 'corner-flag', title: photo.color_label }) : null,
    photo.hidden ? h('span', { class: 'hidden-badge', title: 'Hidden' }, icon('eyeoff')) : null,
    photo.corrupt ? h('span', { class: 'corrupt-badge', title: 'File is corrupt — content reads as all zeros' }, '!') : null,
  ].filter(Boolean));
  append(pic, [picture, photo.is_360 ? h('span', { class: 'badge-360', title: '360° panorama — click View to open interactive viewer' }, '360°') : null]);
  if (slug) stars.before(h('div', { class: 'color-band' }));
  if (rating !== 0) append(stars, [1, 2, 3, 4, 5].map((i) => h('span', { class: i <= rating ? 'star on' : 'star' }, '★')));
  meta.title = photo.filename ?? '';
  const [fname, fdate] = meta.children;
  append(fname, [photo.filename ?? '']);
  append(fdate, [shortDate(photo.taken_at || photo.imported_at)]);
  return el;
}

function photoOfTile(el) {
  const id = Number(el.dataset.photoId);
  return state.photos.find((p) => p.id === id) ?? null;
}

function withPhoto(el, action) {
  const tileEl = el.closest('.tile');
  const photo = tileEl ? photoOfTile(tileEl) : null;
  if (photo) action(photo);
}

// A click toggles the tile; a shift-click adds the range from the last clicked tile.
function selectByClick(el, photo, shift) {
  if (shift && addRange(state.selectedPhotoIds, state.photos, lastClickedPhotoId, photo.id)) {
    markTiles();
    updateSelectionCounter();
    return;
  }
  toggle(state.selectedPhotoIds, photo.id);
  el.classList.toggle('selected', state.selectedPhotoIds.has(photo.id));
  lastClickedPhotoId = photo.id;
  updateSelectionCounter();
}

function onGridContextMenu(e) {
  const el = e.target.closest('.tile');
  if (!el) return;
  e.preventDefault();
  const photo = photoOfTile(el);
  if (!photo) return;
  if (!state.selectedPhotoIds.has(photo.id)) {
    state.selectedPhotoIds.clear();
    state.selectedPhotoIds.add(photo.id);
    markTiles();
    updateSelectionCounter();
  }
  openContextMenu(e.clientX, e.clientY);
}

function onDragStart(e) {
  const el = e.target.closest?.('.tile');
  if (!el) return;
  const ids = dragIds(state.selectedPhotoIds, Number(el.dataset.photoId));
  const text = JSON.stringify(ids);
  e.dataTransfer.setData('application/x-bcc-photos', text);
  e.dataTransfer.setData('text/plain', text);
  e.dataTransfer.effectAllowed = 'copy';
  el.classList.add('dragging');
}

/** An empty grid element with its delegated handlers; tiles for state.photos inside. */
export function gridElement() {
  const grid = h('div', { class: 'grid' });
  wireActions(grid, actions);
  grid.addEventListener('contextmenu', onGridContextMenu);
  grid.addEventListener('dragstart', onDragStart);
  grid.addEventListener('dragend', (e) => e.target.closest?.('.tile')?.classList.remove('dragging'));
  grid.append(...state.photos.map(tile));
  return grid;
}

export function afterGridRender(grid) {
  askThumbsAfterPaint(grid, $$('.tile', grid));
}

/** Appends tiles for photos of a further page and asks for their thumbnails. */
export function appendTiles(grid, photos) {
  const tiles = photos.map(tile);
  grid.append(...tiles);
  askThumbsAfterPaint(grid, tiles);
}

// Tiles whose thumbnails are asked for in one turn of the page. Each request is a message to
// the backend: 500 of them in the turn that builds the grid would keep its first paint waiting.
const THUMB_REQUESTS_PER_TURN = 50;

/**
 * Asks for the thumbnails of `tiles` once the page has painted them, in order (the first tiles
 * are the ones on screen), a few at a time so that scrolling and clicks are served in between.
 * Nothing is asked for a grid that has been replaced meanwhile.
 */
function askThumbsAfterPaint(grid, tiles) {
  let next = 0;
  const askSome = () => {
    if (!grid.isConnected) return;
    requestThumbs(tiles.slice(next, next + THUMB_REQUESTS_PER_TURN));
    next += THUMB_REQUESTS_PER_TURN;
    if (next < tiles.length) setTimeout(askSome, 0);
  };
  requestAnimationFrame(() => setTimeout(askSome, 0));
}

function requestThumbs(tiles) {
  for (const el of tiles) {
    const img = el.querySelector('img.thumb');
    if (!img || img.getAttribute('src')) continue;
    const sha = el.dataset.sha256;
    if (!sha) continue;
    thumbFor(sha).then(
      (url) => {
        img.src = url;
      },
      (error) => log('thumb load failed for', sha, error),
    );
  }
}

export function markTiles() {
  for (const el of $$('#content .tile')) {
    el.classList.toggle('selected', state.selectedPhotoIds.has(Number(el.dataset.photoId)));
  }
}

export function updateSelectionCounter() {
  const n = state.selectedPhotoIds.size;
  const sel = $('#content .tb-sel');
  if (sel) sel.replaceChildren(...(n ? ['· ', h('b', null, grouped(n)), ' selected'] : []));
  $('#content .tb-remove')?.classList.toggle('hidden', n === 0);
}

/** Re-marks the tiles and the counter after the selection changed elsewhere (menu actions). */
export function refreshSelection() {
  markTiles();
  updateSelectionCounter();
}

function addNote(text, cls = 'note-accent') {
  const notes = $('#content .tb-notes');
  if (!notes) return null;
  const note = h('span', { class: cls }, ` ${text}`);
  notes.append(note);
  return note;
}

export function tileSlider() {
  const value = storedTileSize(localStore());
  const input = h('input', { type: 'range', min: TILE_MIN, max: TILE_MAX, step: 20, value: String(value) });
  input.addEventListener('input', () => {
    document.documentElement.style.setProperty('--tile-size', `${input.value}px`);
    writeStored(localStore(), STORAGE.tileSize, input.value);
  });
  return h('label', { class: 'tile-slider', title: 'Thumbnail size' }, h('span', null, 'Thumbs'), input);
}

export async function removeSelectedFromCollection(collection) {
  const ids = [...state.selectedPhotoIds];
  if (!collection || ids.length === 0) return;
  if (!window.confirm(`Remove ${ids.length} photo(s) from "${collection.name}"?`)) return;
  await removeFromCollection(collection.id, ids);
}

// ---- photo menu ----

let menuCleanup = null;

export function closeContextMenu() {
  if (menuCleanup) menuCleanup();
  menuCleanup = null;
}

export function openContextMenu(x, y) {
  closeContextMenu();
  const ids = [...state.selectedPhotoIds];
  const n = ids.length;
  if (n === 0) return;
  const first = firstSelected(state.selectedPhotoIds, state.photos);
  const s = n === 1 ? '' : 's';
  const inCollection = state.selectedCollectionId !== null;
  const collection = state.collections.find((c) => c.id === state.selectedCollectionId);
  const item = (label, action, cls = '', dataset = {}) =>
    h('button', { class: `menu-item ${cls}`.trim(), type: 'button', dataset: { action, ...dataset } }, label);
  const sep = () => h('div', { class: 'menu-sep' });
  const sub = h('div', { class: 'submenu' },
    state.collections.length
      ? state.collections.map((c) => item([h('span', null, c.name ?? ''), h('span', { class: 'menu-count' }, grouped(c.count ?? 0))], 'add-to-collection', '', { collectionId: String(c.id) }))
      : h('div', { class: 'menu-item disabled' }, 'No collections yet'),
    sep(),
    item('+ New collection…', 'new-collection-with-photos'));
  const menu = h('div', { class: 'photo-menu', role: 'menu' },
    h('div', { class: 'menu-head' }, `${n} photo${s} selected`),
    item('Open large', 'open-large'),
    item('Edit IPTC', 'edit-iptc'),
    item('Show in Explorer', 'reveal-original'),
    item('Open in default app', 'open-original'),
    sep(),
    h('div', { class: 'menu-item has-sub' }, 'Add to collection', h('span', { class: 'menu-arrow' }, '▸'), sub),
    inCollection ? item('Remove from this collection', 'remove-from-collection') : null,
    inCollection ? item('Use as website cover for this collection', 'set-cover') : null,
    sep(),
    item(`Hide photo${s}`, 'hide-photos'),
    item(`Unhide photo${s}`, 'unhide-photos'),
    item('Caption editor…', 'open-caption-editor'),
    item(`Rebuild thumbnail${s}`, 'rebuild-thumbnails'),
    sep(),
    item(n === 1 ? 'Download photo to folder…' : `Download ${n} photos to folder…`, 'download-photos'),
    item('Send via BrivellaHub…', 'send-photos'),
    sep(),
    item('Clear selection', 'clear-selection', 'danger'));
  // The menu's own actions table, given what the menu was opened for; the menu closes first.
  const opened = { ids, first, collection };
  menu.addEventListener('click', (e) => {
    const el = e.target.closest('[data-action]');
    const action = el && Object.hasOwn(menuActions, el.dataset.action) ? menuActions[el.dataset.action] : null;
    if (!action) return;
    closeContextMenu();
    action(opened, el);
  });
  document.body.append(menu);
  const rect = menu.getBoundingClientRect();
  const left = x + rect.width > window.innerWidth ? x - rect.width : x;
  const top = y + rect.height > window.innerHeight ? y - rect.height : y;
  menu.style.left = `${Math.max(0, left)}px`;
  menu.style.top = `${Math.max(0, top)}px`;
  placeSubmenu(menu, sub, left < x, top < y);
  const onDown = (e) => {
    if (!menu.contains(e.target)) closeContextMenu();
  };
  const onKey = (e) => {
    if (e.key === 'Escape') closeContextMenu();
  };
  const timer = setTimeout(() => {
    document.addEventListener('mousedown', onDown, true);
    document.addEventListener('keydown', onKey, true);
  }, 80);
  menuCleanup = () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', onDown, true);
    document.removeEventListener('keydown', onKey, true);
    menu.remove();
  };
}

/**
 * Opens the "Add to collection" sub-menu on the side where it fits: to the left when the menu
 * itself was flipped left or no room is left on the right, upwards likewise.
 */
function placeSubmenu(menu, sub, flippedLeft, flippedUp) {
  const item = sub.parentElement.getBoundingClientRect();
  // Measured while shown invisibly: hidden, it has no size.
  sub.style.visibility = 'hidden';
  sub.style.display = 'block';
  const { width, height } = sub.getBoundingClientRect();
  sub.style.removeProperty('display');
  sub.style.removeProperty('visibility');
  menu.classList.toggle('sub-left', flippedLeft || item.right + width > window.innerWidth);
  menu.classList.toggle('sub-up', flippedUp || item.top + height > window.innerHeight);
}

async function photoCommand(command, photo, prefix) {
  if (!photo) return;
  try {
    await invoke(command, { photoId: photo.id });
  } catch (error) {
    say(prefix + errorText(error));
  }
}

async function addToCollection(collectionId, ids) {
  try {
    await invoke('add_photos_to_collection', { collectionId, photoIds: ids });
    await refreshCollections();
  } catch (error) {
    say(`Add failed: ${errorText(error)}`);
  }
}

async function newCollectionWith(ids) {
  const name = await askText('New collection', 'Name your collection:', '', 'Create');
  if (!name || !name.trim()) return;
  try {
    const c = await invoke('create_collection', { name: name.trim() });
    await invoke('add_photos_to_collection', { collectionId: c.id, photoIds: ids });
    await refreshCollections();
  } catch (error) {
    say(`Failed: ${errorText(error)}`);
  }
}

async function removeFromCollection(collectionId, ids) {
  try {
    await invoke('remove_photos_from_collection', { collectionId, photoIds: ids });
  } catch (error) {
    say(`Remove failed: ${errorText(error)}`);
    return;
  }
  state.selectedPhotoIds.clear();
  await refreshCollections();
  await loadPhotosForSelected();
}

async function setCover(collection, photo) {
  if (!collection || !photo) return;
  try {
    await invoke('set_collection_cover', { collectionId: collection.id, photoId: photo.id });
  } catch (error) {
    say(`Failed to set cover: ${errorText(error)}`);
    return;
  }
  updateSelectionCounter();
  addNote('· Cover set ✓');
}

async function setHidden(ids, hidden) {
  try {
    await invoke('set_photos_hidden', { photoIds: ids, hidden });
  } catch (error) {
    say(`Failed: ${errorText(error)}`);
    return;
  }
  state.selectedPhotoIds.clear();
  await Promise.all([loadPhotosForSelected(), refreshCounts()]);
}

async function rebuildThumbs(ids) {
  const n = ids.length;
  const selected = state.photos.filter((p) => state.selectedPhotoIds.has(p.id));
  const pdfs = selected.filter(isPdf);
  const pdfIds = new Set(pdfs.map((p) => p.id));
  let ok = 0;
  try {
    for (const p of pdfs) {
      if (await generatePdfThumb(p)) ok += 1;
    }
    const others = ids.filter((id) => !pdfIds.has(id));
    if (others.length) ok += Number(await invoke('rebuild_thumbs', { photoIds: others })) || 0;
  } catch (error) {
    say(`Rebuild failed: ${errorText(error)}`);
    return;
  }
  for (const p of selected) thumbCache.delete(p.sha256);
  await loadPhotosForSelected();
  addNote(`· ${ok}/${n} thumbnail${n === 1 ? '' : 's'} rebuilt`);
}

async function download(ids) {
  const n = ids.length;
  const dest = await pickFolder('Choose a folder to copy the photos into');
  if (!dest) return;
  const note = addNote(`· Copying ${n}…`);
  try {
    const report = await invoke('export_photos', { photoIds: ids, dest });
    const failed = Number(report?.failed) || 0;
    const text = ` · ${Number(report?.copied) || 0}/${n} downloaded${failed ? ` — ${failed} failed` : ''} ✓`;
    if (note) note.textContent = text;
  } catch (error) {
    note?.remove();
    say(`Download failed: ${errorText(error)}`);
  }
}

// ---- PDF thumbnails drawn in the page ----

let pdfjs = null;
let pdfjsError = null;
let pdfRenderNoted = false;

async function loadPdfJs() {
  if (pdfjs) return pdfjs;
  if (pdfjsError) throw pdfjsError;
  try {
    // The library sits beside the page (index.html) under vendor/, wherever this module is.
    const folder = new URL('vendor/pdfjs/', document.baseURI);
    const lib = await import(new URL('pdf.min.mjs', folder).href);
    lib.GlobalWorkerOptions.workerSrc = new URL('pdf.worker.min.mjs', folder).href;
    pdfjs = lib;
    return lib;
  } catch (error) {
    pdfjsError = error;
    log('pdf.js unavailable — PDF tiles stay as icons:', error);
    throw error;
  }
}

export async function generatePdfThumb(photo) {
  try {
    const lib = await loadPdfJs();
    const url = await invoke('media_url', { photoId: photo.id });
    const response = await fetch(url);
    if (!response.ok) throw new Error(`HTTP ${response.status}`);
    const data = new Uint8Array(await response.arrayBuffer());
    const task = lib.getDocument({ data, isEvalSupported: false });
    const doc = await task.promise;
    const page = await doc.getPage(1);
    const base = page.getViewport({ scale: 1 });
    const scale = 400 / Math.max(base.width, base.height);
    const viewport = page.getViewport({ scale });
    const canvas = document.createElement('canvas');
    canvas.width = Math.ceil(viewport.width);
    canvas.height = Math.ceil(viewport.height);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    await page.render({ canvasContext: ctx, viewport }).promise;
    const dataUrl = canvas.toDataURL('image/jpeg', 0.82);
    task.destroy();
    await invoke('save_rendered_thumb', { photoId: photo.id, dataUrl });
    thumbCache.delete(photo.sha256);
    return true;
  } catch (error) {
    log('PDF thumb failed for', photo.filename, error);
    if (!pdfRenderNoted) {
      pdfRenderNoted = true;
      addNote(`· PDF render failed: ${errorText(error).slice(0, 90)}`, 'note-warn');
    }
    return false;
  }
}

let pdfUnavailableNoted = false;
// Each PDF is tried once per page life: a reload after a success must not start another round
// for documents that failed or whose thumbnail flag did not change.
const pdfAttempted = new Set();

export async function backfillPdfThumbs() {
  const queue = state.photos.filter((p) => isPdf(p) && !p.thumb_ready && !pdfAttempted.has(p.id));
  if (queue.length === 0) return;
  try {
    await loadPdfJs();
  } catch (error) {
    if (!pdfUnavailableNoted) {
      pdfUnavailableNoted = true;
      addNote(`· PDF previews unavailable (${errorText(error).slice(0, 60)})`, 'note-warn');
    }
    return;
  }
  let succeeded = 0;
  const worker = async () => {
    while (queue.length) {
      const p = queue.shift();
      pdfAttempted.add(p.id);
      if (await generatePdfThumb(p)) succeeded += 1;
    }
  };
  await Promise.all([worker(), worker()]);
  if (succeeded > 0) await loadPhotosForSelected();
}
