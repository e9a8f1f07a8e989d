// Library browsing: the top bar (search, filters, sort), the first-page load and paging, the
// "Matched sets" menu and the library's main area. Which photos go in the grid comes from
// library-logic.js; the tiles themselves from grid.js.

import { state, log, localStore } from './app.js';
import { invoke } from './bridge.js';
import { h, clear, icon, $, wireActions } from './dom.js';
import { grouped } from './format.js';
import { STORAGE, writeStored, emptyFilters, PHOTO_SORTS } from './state.js';
import { setLabel } from './sets-logic.js';
import { scanResultText } from './scan-logic.js';
import {
  PhotoLoader, buildLoadArgs, describeLibrary, activeFilterCount, trimmedQuery,
} from './library-logic.js';
import { scanPanelSource, renderScanPanel, runScan, cancelScanFor, lastScanResult } from './scan.js';
import { jobKeyOf } from './progress.js';
import {
  gridElement, appendTiles, afterGridRender, updateSelectionCounter, tileSlider, removeSelectedFromCollection, backfillPdfThumbs,
} from './grid.js';
import { addSourceFlow } from './sidebar.js';
import { renderMain } from './main-area.js';

// What each button of the top bar and the library's main area does, by its data-action.
const actions = {
  'clear-search': () => clearSearch(),
  'clear-search-field': () => {
    clearSearch();
    $('#topbar-search-input').focus();
  },
  'toggle-filters': () => toggleFilters(),
  'pick-filter': (el) => pickFilter(el),
  'apply-filters': () => applyFilters(),
  'clear-filters': () => clearFilters(),
  'toggle-matched-sets': (el) => toggleMatchedSets(el.closest('.facets')),
  'search-in-set': (el) => searchInSet(el),
  'add-source': () => addSourceFlow(),
  'scan-source': (el) => runScan(Number(el.dataset.sourceId)),
  'cancel-scan': (el) => cancelScanFor(Number(jobKeyOf(el))),
  'remove-from-collection': () => removeSelectedFromCollection(state.collections.find((c) => c.id === state.selectedCollectionId)),
};

const loader = new PhotoLoader(invoke, log);
let observer = null;
// First-page loads whose answers are still out, superseded ones included, and a typed search not
// sent yet: the main area is marked busy (aria-busy) until every one is in.
let firstLoadsOut = 0;
// The search box's pending search, and the sets the current search matched.
let searchTimer = null;
let searchFacets = [];
// The argument record of the list on screen, as text: a load of another list starts at its top.
let shownListKey = null;

const SORT_LABELS = ['Newest first', 'Oldest first', 'Name A to Z', 'Name Z to A', 'Rating high to low', 'Largest first', 'Smallest first'];
const COLOURS = ['Red', 'Yellow', 'Green', 'Blue', 'Purple'];

export async function loadPhotosForSelected() {
  const args = buildLoadArgs(state);
  if (!args) {
    loader.reset();
    shownListKey = null;
    state.photos = [];
    state.photoCount = 0;
    searchFacets = [];
    renderMainPreservingSearchFocus();
    return;
  }
  markLoading(+1);
  try {
    const result = await loader.loadFirst(args);
    if (!result) return; // a newer load owns the grid now
    state.photos = result.photos;
    state.photoCount = result.count;
    searchFacets = args.query ? result.facets : [];
    const key = JSON.stringify(args);
    const newList = key !== shownListKey;
    shownListKey = key;
    renderMainPreservingSearchFocus();
    keepScrollInList(newList);
  } finally {
    markLoading(-1);
  }
}

/**
 * A new list starts at its top. A reload of the same list keeps the reader's place, but never
 * past the end of what is now there (the web view would show an empty area until scrolled).
 */
function keepScrollInList(newList) {
  const content = $('#content');
  if (!content) return;
  if (newList) content.scrollTop = 0;
  else content.scrollTop = Math.min(content.scrollTop, Math.max(0, content.scrollHeight - content.clientHeight));
}

function markLoading(change) {
  firstLoadsOut += change;
  $('#content')?.setAttribute('aria-busy', String(firstLoadsOut > 0));
}

export async function loadMorePhotos() {
  const page = await loader.loadMore(state.photos.length, state.photoCount);
  if (page && page.length) {
    const list = state.photos;
    list.push(...page);
    const grid = $('#content .grid');
    if (grid) appendTiles(grid, page);
  }
  // While a new first page is under way its render arms the observer; arming it on the old
  // grid would only fire again at once.
  if (!loader.firstRunning) setupInfiniteScroll();
}

export function setupInfiniteScroll() {
  if (observer) observer.disconnect();
  observer = null;
  const grid = $('#content .grid');
  if (!grid) return;
  const tiles = grid.querySelectorAll('.tile');
  if (tiles.length === 0 || state.photos.length >= state.photoCount) return;
  observer = new IntersectionObserver((entries) => {
    if (entries.some((e) => e.isIntersecting)) {
      observer?.disconnect();
      observer = null;
      loadMorePhotos();
    }
  }, { root: $('#content'), rootMargin: '400px 0px 400px 0px' });
  const n = Math.min(6, tiles.length);
  for (let i = tiles.length - n; i < tiles.length; i += 1) observer.observe(tiles[i]);
}

export function updateTopbarSearchUI() {
  const has = state.sources.length > 0;
  for (const id of ['topbar-search', 'topbar-filter', 'topbar-sort']) $(`#${id}`)?.classList.toggle('hidden', !has);
  const select = $('#topbar-sort-select');
  if (select) select.value = state.photoSort;
  $('#topbar-search-clear')?.classList.toggle('hidden', String(state.query).trim() === '');
  const badge = $('#filter-badge');
  if (badge) {
    const n = activeFilterCount(state.filters);
    badge.textContent = String(n);
    badge.classList.toggle('hidden', n === 0);
  }
}

export function renderMainPreservingSearchFocus() {
  const input = $('#topbar-search-input');
  const focused = input && document.activeElement === input;
  const caret = focused ? [input.selectionStart, input.selectionEnd] : null;
  renderMain();
  if (focused) {
    input.focus();
    input.setSelectionRange(caret[0], caret[1]);
  }
}

// A search typed in the box is sent once typing pauses. Until then the box and the grid differ:
// the main area counts as busy, and the answers of a load still under way (for an older text)
// are dropped, so the grid never shows them under the new text.
function loadSoon() {
  if (searchTimer === null) markLoading(+1);
  else clearTimeout(searchTimer);
  loader.reset();
  searchTimer = setTimeout(() => {
    searchTimer = null;
    loadPhotosForSelected();
    markLoading(-1);
  }, 220);
}

function cancelPendingSearch() {
  if (searchTimer === null) return;
  clearTimeout(searchTimer);
  searchTimer = null;
  markLoading(-1);
}

function clearSearch() {
  cancelPendingSearch();
  state.query = '';
  state.searchScope = null;
  $('#topbar-search-input').value = '';
  updateTopbarSearchUI();
  return loadPhotosForSelected();
}

function pill(group, value, label, extra = {}) {
  return h('button', { class: 'pill', type: 'button', dataset: { group, value: String(value), action: 'pick-filter' }, ...extra }, label);
}

function buildFilterPopover() {
  const row = (label, ...content) => h('div', { class: 'filter-row' }, h('div', { class: 'filter-label' }, label), h('div', { class: 'filter-controls' }, content));
  return h('div', { id: 'filter-popover', class: 'filter-popover hidden' },
    row('Captured from', h('input', { type: 'date', id: 'filter-date-from' })),
    row('Captured to', h('input', { type: 'date', id: 'filter-date-to' })),
    row('File type', h('select', { id: 'filter-file-type' },
      h('option', { value: '' }, 'All'), h('option', { value: 'image' }, 'Images only'), h('option', { value: 'video' }, 'Videos only'))),
    row('Minimum rating', [0, 1, 2, 3, 4, 5].map((n) => pill('minRating', n, n === 0 ? 'Any' : n === 5 ? '★★★★★' : `${'★'.repeat(n)}+`))),
    row('Colour label',
      pill('colorLabel', '', 'Any'),
      pill('colorLabel', 'none', '', { class: 'pill swatch swatch-none', title: 'No label' }),
      COLOURS.map((c) => pill('colorLabel', c, '', { class: `pill swatch swatch-${c.toLowerCase()}`, title: c }))),
    row('360° panoramas', pill('has360', '', 'Any'), pill('has360', 'yes', '360° only'), pill('has360', 'no', 'Exclude 360°')),
    row('Hidden photos', pill('hidden', '', 'Hide hidden'), pill('hidden', 'include', 'Show all'), pill('hidden', 'only', 'Hidden only')),
    h('div', { class: 'filter-buttons' },
      h('button', { class: 'btn', type: 'button', id: 'filter-clear', dataset: { action: 'clear-filters' } }, 'Clear all'),
      h('button', { class: 'btn primary', type: 'button', id: 'filter-apply', dataset: { action: 'apply-filters' } }, 'Apply')));
}

function markPills(pop) {
  for (const p of pop.querySelectorAll('.pill')) {
    const current = String(state.filters[p.dataset.group] ?? '');
    p.classList.toggle('active', current === p.dataset.value);
  }
}

export function toggleFilters() {
  const pop = $('#filter-popover');
  if (!pop) return;
  if (!pop.classList.contains('hidden')) {
    pop.classList.add('hidden');
    return;
  }
  $('#filter-date-from').value = state.filters.dateFrom;
  $('#filter-date-to').value = state.filters.dateTo;
  $('#filter-file-type').value = state.filters.fileType;
  markPills(pop);
  pop.classList.remove('hidden');
}

function pickFilter(pillButton) {
  const { group } = pillButton.dataset;
  state.filters[group] = group === 'minRating' ? Number(pillButton.dataset.value) : pillButton.dataset.value;
  markPills($('#filter-popover'));
}

function applyFilters() {
  state.filters.dateFrom = $('#filter-date-from').value;
  state.filters.dateTo = $('#filter-date-to').value;
  state.filters.fileType = $('#filter-file-type').value;
  $('#filter-popover').classList.add('hidden');
  updateTopbarSearchUI();
  loadPhotosForSelected();
}

function clearFilters() {
  $('#filter-date-from').value = '';
  $('#filter-date-to').value = '';
  $('#filter-file-type').value = '';
  state.filters = emptyFilters();
  $('#filter-popover').classList.add('hidden');
  updateTopbarSearchUI();
  loadPhotosForSelected();
}

export function focusSearch() {
  const input = $('#topbar-search-input');
  input?.focus();
  input?.select();
}

/** Builds the top bar's search, filter and sort controls and wires the library's actions. */
export function wireTopbar() {
  wireActions($('#main'), actions);
  const search = $('#topbar-search');
  const input = h('input', { id: 'topbar-search-input', type: 'search', placeholder: 'Search filename, caption, headline, keywords…', autocomplete: 'off', spellcheck: false });
  const clearBtn = h('button', { id: 'topbar-search-clear', class: 'search-clear hidden', type: 'button', title: 'Clear search', dataset: { action: 'clear-search-field' } }, '×');
  search.append(icon('search', 'search-icon'), input, clearBtn);
  input.addEventListener('input', () => {
    state.query = input.value;
    state.searchScope = null;
    updateTopbarSearchUI();
    loadSoon();
  });
  input.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      clearSearch();
    }
  });

  const filter = $('#topbar-filter');
  const button = h('button', { id: 'filter-btn', class: 'btn', type: 'button', dataset: { action: 'toggle-filters' } }, 'Filters', h('span', { id: 'filter-badge', class: 'filter-badge hidden' }, '0'));
  const pop = buildFilterPopover();
  filter.append(button, pop);
  document.addEventListener('mousedown', (e) => {
    if (pop.classList.contains('hidden')) return;
    if (!pop.contains(e.target) && !button.contains(e.target)) pop.classList.add('hidden');
  });

  const sort = $('#topbar-sort');
  const select = h('select', { id: 'topbar-sort-select' }, PHOTO_SORTS.map((v, i) => h('option', { value: v }, SORT_LABELS[i])));
  sort.append(h('label', { for: 'topbar-sort-select' }, 'Sort'), select);
  select.value = state.photoSort;
  select.addEventListener('change', () => {
    state.photoSort = select.value;
    writeStored(localStore(), STORAGE.photoSort, state.photoSort);
    loadPhotosForSelected();
  });
  updateTopbarSearchUI();
}

function matchedSetsDropdown() {
  const q = trimmedQuery(state);
  if (!q || searchFacets.length === 0) return null;
  const facets = searchFacets;
  const menu = h('div', { class: 'facets-menu hidden' },
    h('div', { class: 'facets-head' }, `Jump to a set where "${q}" appears`),
    facets.slice(0, 40).map((f, i) => h('button', { class: 'facet-row', type: 'button', dataset: { action: 'search-in-set', facetIndex: String(i) } },
    h('span', { class: 'facet-source' }, f.source_label ?? ''),
    h('span', { class: 'facet-sep' }, '›'),
    h('span', { class: 'facet-set' }, setLabel(f.set_name)),
    h('span', { class: 'facet-count' }, grouped(f.count)))),
    facets.length > 40 ? h('div', { class: 'facets-more' }, `${facets.length - 40} more sets...`) : null);
  const button = h('button', { class: 'btn small', type: 'button', dataset: { action: 'toggle-matched-sets' } }, `Matched sets (${facets.length}) ▾`);
  return h('span', { class: 'facets' }, button, menu);
}

// The open "Matched sets" menu closes on a press anywhere outside it.
let closeMatchedSetsOutside = null;

function toggleMatchedSets(wrap) {
  const menu = wrap.querySelector('.facets-menu');
  menu.classList.toggle('hidden');
  if (menu.classList.contains('hidden')) return;
  if (closeMatchedSetsOutside) document.removeEventListener('mousedown', closeMatchedSetsOutside);
  closeMatchedSetsOutside = (e) => {
    if (wrap.isConnected && wrap.contains(e.target)) return;
    menu.classList.add('hidden');
    document.removeEventListener('mousedown', closeMatchedSetsOutside);
    closeMatchedSetsOutside = null;
  };
  document.addEventListener('mousedown', closeMatchedSetsOutside);
}

function searchInSet(facetRow) {
  const f = searchFacets[Number(facetRow.dataset.facetIndex)];
  facetRow.closest('.facets-menu')?.classList.add('hidden');
  if (!f) return;
  state.searchScope = { sourceId: f.source_id, setName: f.set_name ?? '' };
  loadPhotosForSelected();
}

function emptyState(iconName, heading, lines, button) {
  return h('div', { class: 'empty-state' },
    iconName ? icon(iconName, 'empty-icon') : null,
    h('h2', null, heading),
    lines.map((l) => h('p', null, l)),
    button);
}

function toolbar(left, right) {
  return h('div', { class: 'toolbar' },
    h('div', { class: 'toolbar-left' }, left, h('span', { class: 'tb-sel' }), h('span', { class: 'tb-notes' })),
    h('div', { class: 'toolbar-right' }, right));
}

/** The library branch of the main area. */
export function renderLibrary() {
  const content = $('#content');
  const view = describeLibrary(state, scanPanelSource());
  $('#title').textContent = view.title;
  const counts = $('#counts');
  clear(counts).append(view.counts);
  if (view.offline) counts.append(' ', h('span', { class: 'offline-note' }, '· source offline'));
  clear(content);
  const q = trimmedQuery(state);
  const source = state.sources.find((s) => s.id === state.selectedSourceId);
  const clearButton = () => h('button', { class: 'btn', type: 'button', dataset: { action: 'clear-search' } }, 'Clear search');
  let grid = null;
  switch (view.mode) {
    case 'no-sources':
      content.append(emptyState('folder', 'No sources yet', ['Add a folder to start cataloguing photos.', 'Any drive works — local, NAS, USB, external SSD.'],
        h('button', { class: 'btn primary', type: 'button', dataset: { action: 'add-source' } }, 'Add a source folder')));
      return;
    case 'pick-source':
      content.append(emptyState(null, 'Pick a source', ['Select one of your source folders in the sidebar to view its photos,', 'or type in the search box to search across everything.']));
      return;
    case 'collection-empty': {
      const c = state.collections.find((x) => x.id === state.selectedCollectionId);
      content.append(emptyState(null, `Collection "${c?.name ?? ''}" is empty`, ['Pick a source, select photos, and drag them here — or right-click and choose "Add to collection".']));
      return;
    }
    case 'collection-grid': {
      const c = state.collections.find((x) => x.id === state.selectedCollectionId);
      const remove = h('button', { class: 'btn danger-outline hidden tb-remove', type: 'button', dataset: { action: 'remove-from-collection' } }, 'Remove from collection');
      content.append(toolbar([h('b', null, grouped(state.photoCount)), ` ${state.photoCount === 1 ? 'photo' : 'photos'} in collection`], [tileSlider(), remove]));
      grid = gridElement();
      break;
    }
    case 'search-empty':
    case 'source-no-match':
      if (view.mode === 'source-no-match') {
        content.append(emptyState(null, `No matches for "${state.query}"`, [h('span', null, 'Try a different search term, or clear it to see everything in ', h('b', null, source?.label ?? ''), '.')], clearButton()));
      } else {
        content.append(emptyState(null, `No matches for "${state.query}"`, [], clearButton()));
      }
      return;
    case 'search-grid':
      content.append(toolbar([h('b', null, grouped(state.photoCount)), ' matches across all sources', matchedSetsDropdown()], [tileSlider()]));
      grid = gridElement();
      break;
    case 'scan-panel':
      content.append(renderScanPanel(source));
      return;
    case 'source-nothing':
      if (lastScanResult(source.id)) {
        // A scan ended and added nothing (every file a duplicate, say): say what it found.
        const r = lastScanResult(source.id);
        content.append(emptyState('folder', 'No photos added', [
          h('span', { class: 'scan-result' }, scanResultText(r)),
          Number(r.duplicates) > 0 && !Number(r.added) ? 'Every picture found here is already in the catalogue, from another folder or source.' : null,
          h('span', null, 'Source path: ', h('code', null, source.root_path ?? '')),
        ].filter(Boolean), h('button', { class: 'btn primary', type: 'button', dataset: { action: 'scan-source', sourceId: String(source.id) } }, 'Scan now')));
        return;
      }
      content.append(emptyState('folder', 'Nothing scanned yet', [
        h('span', null, 'Source path: ', h('code', null, source.root_path ?? '')),
        h('span', null, 'Click ', h('b', null, 'Scan now'), ' to walk the folder and catalogue images.'),
      ], h('button', { class: 'btn primary', type: 'button', dataset: { action: 'scan-source', sourceId: String(source.id) } }, 'Scan now')));
      return;
    case 'source-offline':
      content.append(emptyState('folder', 'Source is offline', [
        h('span', null, 'Source path: ', h('code', null, source.root_path ?? '')),
        'Reconnect the drive / NAS to bring this source back online.',
      ]));
      return;
    case 'source-grid':
      content.append(toolbar(
        [h('b', null, grouped(state.photoCount)), ' photos', q && !state.searchScope ? ' across all sources' : '', matchedSetsDropdown(),
          lastScanResult(source.id) && !q ? h('span', { class: 'scan-result' }, `· ${scanResultText(lastScanResult(source.id))}`) : null],
        [tileSlider(), h('button', { class: 'btn', type: 'button', dataset: { action: 'scan-source', sourceId: String(source.id) } }, '↻ Rescan')]));
      grid = gridElement();
      break;
    default:
      return;
  }
  content.append(grid);
  updateSelectionCounter();
  afterGridRender(grid);
  setupInfiniteScroll();
  if (view.mode === 'source-grid') backfillPdfThumbs();
}
