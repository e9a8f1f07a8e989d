// The page's entry: wires the views together, subscribes to the backend's events and boots.

import { state, app, log, say, localStore } from './js/app.js';
import { invoke, listen, getVersion } from './js/bridge.js';
import { $, nextFrame } from './js/dom.js';
import { askText, notAvailable } from './js/dialogs.js';
import { STORAGE, writeStored, storedTileSize, storedSidebarWidth } from './js/state.js';
import { handleMenuAction } from './js/menu-actions.js';
import * as sidebar from './js/sidebar.js';
import * as scan from './js/scan.js';
import { SCAN_JOB } from './js/scan-logic.js';
import * as library from './js/library.js';
import * as grid from './js/grid.js';
import { openViewer } from './js/viewer.js';
import { openInfo } from './js/iptc-editor.js';

document.documentElement.style.setProperty('--tile-size', `${storedTileSize(localStore())}px`);

function renderMain() {
  if (state.viewMode === 'map' || state.viewMode === 'website') {
    // Those views are not part of this version; the library stays on screen.
    state.viewMode = 'library';
  }
  library.renderLibrary();
}

Object.assign(app, {
  state,
  log,
  alert: say,
  invoke,
  askText,
  renderMain,
  renderSources: sidebar.renderSources,
  renderCollections: sidebar.renderCollections,
  refreshSources: sidebar.refreshSources,
  refreshCollections: sidebar.refreshCollections,
  selectSourceOrSet: sidebar.selectSourceOrSet,
  selectCollection: sidebar.selectCollection,
  addSourceFlow: sidebar.addSourceFlow,
  createCollectionFlow: sidebar.createCollectionFlow,
  runScan: scan.runScan,
  cancelScanFor: scan.cancelScanFor,
  scanStrip: scan.scanStrip,
  renderScanPanel: scan.renderScanPanel,
  loadPhotosForSelected: library.loadPhotosForSelected,
  loadMorePhotos: library.loadMorePhotos,
  updateTopbarSearchUI: library.updateTopbarSearchUI,
  focusSearch: library.focusSearch,
  toggleFilters: library.toggleFilters,
  gridElement: grid.gridElement,
  appendTiles: grid.appendTiles,
  afterGridRender: grid.afterGridRender,
  updateSelectionCounter: grid.updateSelectionCounter,
  refreshSelection: grid.refreshSelection,
  tileSlider: grid.tileSlider,
  removeSelectedFromCollection: grid.removeSelectedFromCollection,
  backfillPdfThumbs: grid.backfillPdfThumbs,
  openViewer,
  openInfo,
  openIngestDialog: () => notAvailable('Ingest from a card or folder'),
  openSettings: () => notAvailable('Settings'),
  openCaptionEditor: () => notAvailable('The caption editor'),
  openTamberSend: () => notAvailable('Sending to BrivellaHub'),
  openWebsiteView: () => notAvailable('The website builder'),
  openTearsheets: () => notAvailable('Tearsheets'),
  openMap: () => notAvailable('The map'),
});

function wireSidebarResize() {
  const root = document.documentElement;
  const stored = storedSidebarWidth(localStore());
  if (stored !== null) root.style.setProperty('--sidebar-w', `${stored}px`);
  const handle = $('#sidebar-resize');
  let dragging = false;
  handle.addEventListener('mousedown', (e) => {
    e.preventDefault();
    dragging = true;
    handle.classList.add('dragging');
    document.body.classList.add('dragging');
  });
  document.addEventListener('mousemove', (e) => {
    if (!dragging) return;
    const w = Math.min(500, Math.max(180, e.clientX));
    root.style.setProperty('--sidebar-w', `${w}px`);
  });
  document.addEventListener('mouseup', () => {
    if (!dragging) return;
    dragging = false;
    handle.classList.remove('dragging');
    document.body.classList.remove('dragging');
    const w = Math.round($('#sidebar').getBoundingClientRect().width);
    writeStored(localStore(), STORAGE.sidebarW, w);
  });
}

function suppressNativeMenu() {
  document.addEventListener('contextmenu', (e) => {
    if (e.target.closest?.('input, textarea, [contenteditable="true"], [contenteditable=""]')) return;
    e.preventDefault();
  });
}

async function subscribe(event, handler) {
  try {
    await listen(event, handler);
  } catch (error) {
    log(`listen ${event} failed:`, error);
  }
}

async function boot() {
  wireSidebarResize();
  suppressNativeMenu();
  $('#add-source-btn').addEventListener('click', () => sidebar.addSourceFlow());
  $('#add-collection-btn').addEventListener('click', () => sidebar.createCollectionFlow());
  $('#nav-map').addEventListener('click', () => app.openMap());
  $('#nav-website').addEventListener('click', () => app.openWebsiteView());
  // Website build progress belongs to the website builder, which this version does not have.
  library.wireTopbar();
  sidebar.wireSidebar();
  await subscribe('menu-action', (e) => handleMenuAction(e?.payload == null ? '' : String(e.payload), app));
  await subscribe('scan-sets-preview', (e) => scan.onSetsPreview(e?.payload));
  await subscribe(SCAN_JOB.event, (e) => scan.onScanProgress(e?.payload));
  try {
    $('#app-data-dir').textContent = String(await invoke('app_data_dir'));
  } catch (error) {
    log('app_data_dir failed:', error);
  }
  try {
    state.appVersion = String(await getVersion());
    $('#app-version').textContent = `v${state.appVersion}`;
  } catch (error) {
    log('getVersion failed', error);
  }
  await sidebar.refreshSources();
  await sidebar.refreshCollections();
  library.updateTopbarSearchUI();
  invoke('list_gps_photos').then(
    (pins) => {
      const n = Array.isArray(pins) ? pins.length : 0;
      $('#nav-map-count').textContent = n ? n.toLocaleString() : '';
    },
    () => {},
  );
  await nextFrame();
  document.body.dataset.ready = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
