// The sidebar: sources with their sets and scan strips, collections, the add/remove flows and
// the collections' drop target. Renders from `state`; every name is placed as text.

import { state, log, say, localStore } from './app.js';
import { invoke } from './bridge.js';
import { h, clear, icon, $, $$, nextFrame, wireActions } from './dom.js';
import { askText, askDanger, askConfirmCode, pickFolder } from './dialogs.js';
import { errorText, grouped } from './format.js';
import { emptyFilters, STORAGE, writeStored, SETS_SORTS } from './state.js';
import { setLabel, visibleSets, defaultLabel } from './sets-logic.js';
import { parseDropPayload } from './selection.js';
import { isScanning, trackScan, runScan, cancelScanFor, scanStrip } from './scan.js';
import { updateTopbarSearchUI, loadPhotosForSelected } from './library.js';
import { renderMain } from './main-area.js';
import { openWebsiteView } from './site-builder.js';
import { openMapView } from './map.js';

// Sources showing all their sets, and the filter text typed over each one's sets.
const showAllSetsFor = new Set();
const setFilterQuery = {};

// What each button and row of the sidebar does, by its data-action.
const actions = {
  'open-map': () => openMapView(),
  'open-website': () => openWebsiteView(),
  'add-source': () => addSourceFlow(),
  'new-collection': () => createCollectionFlow(),
  'select-source': (el) => withSource(el, (source) => selectSourceOrSet(source.id, null)),
  'toggle-sets': (el) => withSource(el, (source) => toggleSets(source.id)),
  'remove-source': (el) => withSource(el, removeSourceFlow),
  'show-scan': (el) => withSource(el, (source) => {
    trackScan(source.id);
    selectSourceOrSet(source.id, null);
  }),
  'cancel-scan': (el) => withSource(el, (source) => cancelScanFor(source.id)),
  'select-set': (el) => selectSourceOrSet(Number(el.dataset.sourceId), el.dataset.setName ?? ''),
  'show-all-sets': (el) => showAllSets(Number(el.dataset.sourceId)),
  'show-fewer-sets': (el) => showFewerSets(Number(el.dataset.sourceId)),
  'select-collection': (el) => withCollection(el, (c) => selectCollection(c.id)),
  'delete-collection': (el) => withCollection(el, deleteCollectionFlow),
};

function withSource(el, action) {
  const id = Number(el.closest('.source-row')?.dataset.sourceId);
  const source = state.sources.find((s) => s.id === id);
  if (source) action(source);
}

function withCollection(el, action) {
  const id = Number(el.closest('.coll-row')?.dataset.collectionId);
  const c = state.collections.find((x) => x.id === id);
  if (c) action(c);
}

const SETS_SORT_LABELS = ['Count (high to low)', 'Count (low to high)', 'Date (newest first)', 'Date (oldest first)', 'Name (A to Z)', 'Name (Z to A)'];

/** The list a listing command answers; an empty one when the command fails (logged). */
async function listOrEmpty(command) {
  try {
    const list = await invoke(command);
    return Array.isArray(list) ? list : [];
  } catch (error) {
    log(`${command} failed:`, error);
    return [];
  }
}

export async function refreshSources() {
  state.sources = await listOrEmpty('list_sources');
  renderSources();
  // The top bar's controls exist only while there are sources.
  updateTopbarSearchUI();
  await loadPhotosForSelected();
}

export async function refreshCollections() {
  state.collections = await listOrEmpty('list_collections');
  renderCollections();
}

/**
 * The number beside the map entry: photos with a position that are not hidden. Only their
 * count is asked (the map reads the pins when it opens); it is filled in when it comes.
 */
export async function refreshMapCount() {
  try {
    const n = Number(await invoke('count_gps_photos')) || 0;
    $('#nav-map-count').textContent = n ? n.toLocaleString() : '';
  } catch (error) {
    log('count_gps_photos failed:', error);
  }
}

/**
 * Re-reads the sources' counts and online states without reloading the library: the sidebar is
 * rendered again only when something it shows changed, and the main area only when the
 * selected source went offline or came back, or sources came or went.
 */
async function refreshSourceStatus() {
  let list;
  try {
    list = await invoke('list_sources');
  } catch (error) {
    log('list_sources failed:', error);
    return;
  }
  if (!Array.isArray(list)) return;
  const shown = (s) => JSON.stringify([s.id, s.label, s.root_path, s.photo_count, Boolean(s.online_now)]);
  if (list.length === state.sources.length && list.every((s, i) => shown(s) === shown(state.sources[i]))) return;
  const ids = (sources) => sources.map((s) => s.id).sort().join();
  const onlineOf = (sources) => Boolean(sources.find((s) => s.id === state.selectedSourceId)?.online_now);
  const sourcesChanged = ids(list) !== ids(state.sources);
  const selectedWasOnline = onlineOf(state.sources);
  state.sources = list;
  renderSources();
  if (sourcesChanged) updateTopbarSearchUI();
  if ((sourcesChanged || onlineOf(list) !== selectedWasOnline) && state.viewMode === 'library') renderMain();
}

/**
 * After a change that moves counts elsewhere than the list on screen (hiding photos, removing a
 * source): the sources' counts, the collections' counts and the map's count follow it.
 */
export async function refreshCounts() {
  await Promise.all([refreshSourceStatus(), refreshCollections(), refreshMapCount()]);
}

const STATUS_EVERY_MS = 5000;

/**
 * Keeps the ON/OFF badges true to the disk: a folder that goes away or comes back (a drive
 * unplugged, a share mounted) shows within a few seconds, and at once when the window is
 * brought back to the front. Nothing is asked while the page is not visible.
 */
export function watchSourceStatus() {
  const check = () => {
    if (document.visibilityState === 'visible' && state.sources.length > 0) refreshSourceStatus();
  };
  setInterval(check, STATUS_EVERY_MS);
  window.addEventListener('focus', check);
  document.addEventListener('visibilitychange', check);
}

async function loadSets(sourceId) {
  try {
    const sets = await invoke('list_sets', { sourceId });
    state.setsBySource[sourceId] = Array.isArray(sets) ? sets : [];
  } catch (error) {
    log('list_sets failed:', error);
    state.setsBySource[sourceId] = [];
  }
}

function sourceRow(source) {
  const id = source.id;
  const expanded = state.expandedSources.has(id);
  const scanning = isScanning(id);
  const selected = state.selectedSourceId === id && state.selectedSetName === null && state.selectedCollectionId === null;
  const row = h('div', {
    class: `source-row${selected ? ' selected' : ''}${scanning ? ' scanning' : ''}`,
    dataset: { sourceId: String(id), action: 'select-source' },
    title: source.root_path ?? '',
  },
  h('button', { class: 'caret', type: 'button', title: expanded ? 'Collapse sets' : 'Expand sets', dataset: { action: 'toggle-sets' } }, expanded ? '▾' : '▸'),
  h('div', { class: 'source-main' },
    h('div', { class: 'source-line' },
      h('span', { class: 'source-label' }, source.label ?? ''),
      h('span', { class: 'source-count' }, grouped(source.photo_count ?? 0))),
    h('div', { class: 'source-path' }, h('bdi', { dir: 'ltr' }, source.root_path ?? ''))),
  h('span', { class: `badge ${source.online_now ? 'on' : 'off'}` }, source.online_now ? 'ON' : 'OFF'),
  h('button', { class: 'row-del', type: 'button', title: 'Remove source', dataset: { action: 'remove-source' } }, '×'));
  if (scanning) row.append(scanStrip(id));
  return row;
}

function setRows(source, container) {
  const id = source.id;
  const sets = state.setsBySource[id];
  if (!state.expandedSources.has(id) || !Array.isArray(sets) || sets.length === 0) return;
  const showAll = showAllSetsFor.has(id);
  const { shown, leftOut, showFewer } = visibleSets(sets, {
    order: state.setsSort,
    filterText: setFilterQuery[id] ?? '',
    showAll,
  });
  const select = h('select', { class: 'sets-sort', dataset: { sourceId: String(id) } },
    SETS_SORTS.map((value, i) => h('option', { value, selected: value === state.setsSort }, SETS_SORT_LABELS[i])));
  const block = h('div', { class: 'sets', dataset: { sourceId: String(id) } },
    h('label', { class: 'sets-sort-row' }, h('span', null, 'Sort'), select));
  if (showAll) {
    block.append(h('input', {
      class: 'sets-filter', type: 'text', dataset: { sourceId: String(id) },
      placeholder: `Filter ${sets.length} sets…`, value: setFilterQuery[id] ?? '', autocomplete: 'off', spellcheck: false,
    }));
  }
  for (const set of shown) {
    const name = set.name ?? '';
    const selected = state.selectedSourceId === id && state.selectedSetName === name && state.selectedCollectionId === null;
    block.append(h('div', {
      class: `set-row${selected ? ' selected' : ''}${set.is_preview ? ' is-preview' : ''}`,
      dataset: { sourceId: String(id), setName: name, action: 'select-set' },
      title: setLabel(name),
    },
    h('span', { class: 'set-dot' }, '•'),
    h('span', { class: 'set-name' }, setLabel(name)),
    h('span', { class: 'set-count' }, grouped(set.count ?? 0))));
  }
  if (leftOut > 0) {
    block.append(h('div', { class: 'set-more', dataset: { sourceId: String(id), action: 'show-all-sets' } }, h('span', { class: 'set-dot' }, '+'), `Show ${leftOut} more…`));
  } else if (showFewer) {
    block.append(h('div', { class: 'set-more', dataset: { sourceId: String(id), action: 'show-fewer-sets' } }, h('span', { class: 'set-dot' }, '−'), 'Show fewer'));
  }
  container.append(block);
}

export function renderSources() {
  const list = $('#sources-list');
  if (!list) return;
  const focused = document.activeElement?.classList?.contains('sets-filter') ? document.activeElement : null;
  const focus = focused ? { sourceId: focused.dataset.sourceId, caret: focused.selectionStart } : null;
  $('#nav-map')?.classList.toggle('active', state.viewMode === 'map');
  $('#nav-website')?.classList.toggle('active', state.viewMode === 'website');
  clear(list);
  if (state.sources.length === 0) {
    list.append(h('div', { class: 'muted-line' }, 'No sources yet — click ', h('b', null, '+'), ' to add one'));
    return;
  }
  for (const source of state.sources) {
    list.append(sourceRow(source));
    setRows(source, list);
  }
  if (focus) {
    const input = list.querySelector(`.sets-filter[data-source-id="${CSS.escape(focus.sourceId)}"]`);
    if (input) {
      input.focus();
      const at = focus.caret ?? input.value.length;
      input.setSelectionRange(at, at);
    }
  }
}

/**
 * Renders the collection rows. A collection keeps its row element across renders (only its
 * texts and marks change), so a double-click whose first click re-rendered the list still
 * reaches the row it was aimed at.
 */
export function renderCollections() {
  const list = $('#collections-list');
  if (!list) return;
  if (state.collections.length === 0) {
    clear(list).append(h('div', { class: 'muted-line' }, 'No collections yet — click ', h('b', null, '+'), ' to add one'));
    return;
  }
  const existing = new Map($$('.coll-row', list).map((row) => [row.dataset.collectionId, row]));
  const rows = state.collections.map((c) => {
    const row = existing.get(String(c.id)) ?? h('div', { class: 'coll-row', dataset: { collectionId: String(c.id), action: 'select-collection' } },
      icon('folder', 'coll-icon'),
      h('span', { class: 'coll-name' }),
      h('span', { class: 'coll-count' }),
      h('button', { class: 'row-del', type: 'button', title: 'Delete collection', dataset: { action: 'delete-collection' } }, '×'));
    row.classList.toggle('selected', state.selectedCollectionId === c.id);
    row.title = `Drag photos here to add to '${c.name}'`;
    $('.coll-name', row).textContent = c.name ?? '';
    $('.coll-count', row).textContent = grouped(c.count ?? 0);
    return row;
  });
  // Rows of deleted collections and the empty-list line go; the others keep their elements,
  // which are not even moved while the order stays.
  const same = rows.length === list.children.length && rows.every((row, i) => list.children[i] === row);
  if (!same) list.replaceChildren(...rows);
}

function resetBrowsing() {
  state.viewMode = 'library';
  state.selectedPhotoIds.clear();
  state.searchScope = null;
  state.query = '';
  const input = $('#topbar-search-input');
  if (input) input.value = '';
  state.filters = emptyFilters();
}

export async function selectSourceOrSet(sourceId, setName) {
  resetBrowsing();
  state.selectedSourceId = sourceId;
  state.selectedSetName = setName;
  state.selectedCollectionId = null;
  updateTopbarSearchUI();
  if (setName !== null && setName !== undefined) state.expandedSources.add(sourceId);
  renderSources();
  renderCollections();
  // The grid's first page is asked for before the source's sets, which take longer on a large
  // source: it does not wait behind them, and the sidebar shows the sets when they come.
  const photos = loadPhotosForSelected();
  const sets = sourceId in state.setsBySource ? null : loadSets(sourceId).then(renderSources);
  await Promise.all([photos, sets]);
}

export async function selectCollection(collectionId) {
  resetBrowsing();
  state.selectedCollectionId = collectionId;
  state.selectedSourceId = null;
  state.selectedSetName = null;
  updateTopbarSearchUI();
  renderSources();
  renderCollections();
  await loadPhotosForSelected();
}

export async function addSourceFlow() {
  const path = await pickFolder('Pick a folder to catalogue');
  if (!path) return;
  const label = await askText('Add source', 'Label for this source:', defaultLabel(path), 'Add');
  // A label of blanks counts as no answer; a real one is sent as typed.
  if (!label || !label.trim()) return;
  try {
    const source = await invoke('add_source', { label, rootPath: path, kind: 'local' });
    await refreshSources();
    if (source && source.id !== undefined && source.id !== null) {
      selectSourceOrSet(source.id, null);
      runScan(source.id);
    }
  } catch (error) {
    say(`Failed to add source: ${errorText(error)}`);
  }
}

async function removeSourceFlow(source) {
  let count = 0;
  try {
    // Hidden photos are counted too: removing the source deletes them as well.
    count = Number(await invoke('count_photos', {
      sourceId: source.id, setName: null, query: null, dateFrom: null, dateTo: null, fileType: null,
      collectionId: null, minRating: null, colorLabel: null, has360: null, hidden: 'include',
    })) || 0;
  } catch {
    count = 0;
  }
  const n = grouped(count);
  const item = `${source.label || 'this source'}${source.root_path ? `  ·  ${source.root_path}` : ''}`;
  const ok = await askConfirmCode(
    'Remove source from Cresk?',
    `This removes the source and its ${n} photo${count === 1 ? '' : 's'} of index from the catalogue. The files on disk are NOT touched — but you'll have to re-scan the folder to get them back in Cresk.`,
    item,
    `Remove source & ${n} entries`,
  );
  if (!ok) return;
  try {
    await invoke('remove_source', { id: source.id });
    if (state.selectedSourceId === source.id) {
      state.selectedSourceId = null;
      state.selectedSetName = null;
    }
    delete state.setsBySource[source.id];
    state.expandedSources.delete(source.id);
    await refreshSources();
    // Its photos leave the collections and the map too.
    await Promise.all([refreshCollections(), refreshMapCount()]);
  } catch (error) {
    say(`Failed to remove: ${errorText(error)}`);
  }
}

export async function createCollectionFlow() {
  const name = await askText('New collection', 'Name your collection:', '', 'Create', 'e.g. Weddings 2025');
  if (!name || !name.trim()) return;
  try {
    await invoke('create_collection', { name: name.trim() });
  } catch (error) {
    say(`Create failed: ${errorText(error)}`);
    return;
  }
  await refreshCollections();
}

async function renameCollectionFlow(c) {
  const answer = await askText('Rename collection', '', c.name ?? '', 'Rename');
  if (!answer || !answer.trim() || answer.trim() === String(c.name ?? '').trim()) return;
  try {
    await invoke('rename_collection', { id: c.id, name: answer.trim() });
  } catch (error) {
    say(`Rename failed: ${errorText(error)}`);
    return;
  }
  await refreshCollections();
  if (state.selectedCollectionId === c.id) renderMain();
}

async function deleteCollectionFlow(c) {
  const ok = await askDanger(
    `Delete collection "${c.name}"?`,
    `${c.count ?? 'Its'} photo(s) stay safely in their sources — only the collection, its ordering and cover choice are removed. This cannot be undone.`,
    'Delete collection',
  );
  if (!ok) return;
  try {
    await invoke('delete_collection', { id: c.id });
  } catch (error) {
    say(`Delete failed: ${errorText(error)}`);
    return;
  }
  if (state.selectedCollectionId === c.id) state.selectedCollectionId = null;
  await refreshCollections();
  await loadPhotosForSelected();
}

function toggleSets(id) {
  if (state.expandedSources.has(id)) {
    state.expandedSources.delete(id);
    renderSources();
  } else {
    state.expandedSources.add(id);
    const load = id in state.setsBySource ? Promise.resolve() : loadSets(id);
    load.then(renderSources);
  }
}

function showAllSets(id) {
  showAllSetsFor.add(id);
  renderSources();
  nextFrame().then(() => $(`#sources-list .sets-filter[data-source-id="${id}"]`)?.focus());
}

function showFewerSets(id) {
  showAllSetsFor.delete(id);
  delete setFilterQuery[id];
  renderSources();
}

// A double click on a collection's row (not on its delete button) renames it.
function onCollectionsDblClick(e) {
  const row = e.target.closest('.coll-row');
  if (!row || e.target.closest('[data-action]')?.dataset.action !== 'select-collection') return;
  const c = state.collections.find((x) => x.id === Number(row.dataset.collectionId));
  if (c) renameCollectionFlow(c);
}

function wireDropTarget(list) {
  const rowOf = (e) => e.target.closest?.('.coll-row');
  const over = (e) => {
    const row = rowOf(e);
    if (!row) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
    row.classList.add('drop-hover');
  };
  list.addEventListener('dragenter', over);
  list.addEventListener('dragover', over);
  list.addEventListener('dragleave', (e) => {
    const row = rowOf(e);
    if (row && !row.contains(e.relatedTarget)) row.classList.remove('drop-hover');
  });
  list.addEventListener('drop', async (e) => {
    const row = rowOf(e);
    if (!row) return;
    e.preventDefault();
    row.classList.remove('drop-hover');
    const text = e.dataTransfer.getData('application/x-bcc-photos') || e.dataTransfer.getData('text/plain');
    if (!text) {
      log('drop: no data');
      return;
    }
    const ids = parseDropPayload(text);
    if (!ids) return;
    const collectionId = Number(row.dataset.collectionId);
    try {
      await invoke('add_photos_to_collection', { collectionId, photoIds: ids });
      await refreshCollections();
      const fresh = $(`#collections-list .coll-row[data-collection-id="${collectionId}"]`);
      if (fresh) {
        fresh.classList.add('drop-flash');
        setTimeout(() => fresh.classList.remove('drop-flash'), 500);
      }
    } catch (error) {
      say(`Add to collection failed: ${errorText(error)}`);
    }
  });
}

export function wireSidebar() {
  wireActions($('#sidebar'), actions);
  const sources = $('#sources-list');
  sources.addEventListener('change', (e) => {
    if (!e.target.classList.contains('sets-sort')) return;
    state.setsSort = e.target.value;
    writeStored(localStore(), STORAGE.setsSort, state.setsSort);
    renderSources();
  });
  sources.addEventListener('input', (e) => {
    if (!e.target.classList.contains('sets-filter')) return;
    const id = Number(e.target.dataset.sourceId);
    setFilterQuery[id] = e.target.value;
    renderSources();
    nextFrame().then(() => {
      const input = $(`#sources-list .sets-filter[data-source-id="${id}"]`);
      if (input) {
        input.focus();
        input.setSelectionRange(input.value.length, input.value.length);
      }
    });
  });
  const collections = $('#collections-list');
  collections.addEventListener('dblclick', onCollectionsDblClick);
  wireDropTarget(collections);
}
