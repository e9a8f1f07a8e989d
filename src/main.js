// The page's entry: subscribes to the backend's events and boots.
//
// How the page is put together:
// - A view is one module under js/ (sidebar.js, library.js, grid.js, viewer.js, …). It owns
//   its part of the window and its render function, and keeps state no other view needs in
//   its own module; what several views read lives in `state` (js/app.js).
// - A view calls another view's functions by importing them; there is no registry by name.
// - Buttons say what they do with `data-action="verb-noun"`; the view that draws them has an
//   `actions` table at the top of its file, name to handler, wired once on its root element
//   with wireActions (js/dom.js). Searching an action's name finds the button and its handler.
// - Pure logic (what to show, how to order, how a payload maps) sits beside the view in a
//   *-logic.js module with node tests in js/test/.
// - A long backend job (scan now; ingest, publish, update later) is a job kind (see
//   js/scan-logic.js, SCAN_JOB): its progress event is subscribed below, the job store
//   (js/jobs.js) keeps its state and js/progress.js draws its strip and panel.
// - A new view: add its module and import its opener where it is used (the menu's targets
//   below, the sidebar's navigation).

import { state, log, say, localStore } from './js/app.js';
import { invoke, listen, getVersion } from './js/bridge.js';
import { $, nextFrame } from './js/dom.js';
import { askText } from './js/dialogs.js';
import { STORAGE, writeStored, storedTileSize, storedSidebarWidth } from './js/state.js';
import { handleMenuAction } from './js/menu-actions.js';
import {
  addSourceFlow, createCollectionFlow, refreshSources, refreshCollections, refreshMapCount,
  watchSourceStatus, wireSidebar,
} from './js/sidebar.js';
import { runScan, onScanProgress, onSetsPreview } from './js/scan.js';
import { SCAN_JOB } from './js/scan-logic.js';
import { onUpkeepProgress } from './js/upkeep.js';
import { UPKEEP_JOB } from './js/upkeep-logic.js';
import { wireTopbar, updateTopbarSearchUI, focusSearch, toggleFilters } from './js/library.js';
import { refreshSelection } from './js/grid.js';
import { openViewer } from './js/viewer.js';
import { openInfo } from './js/iptc-editor.js';
import { openSettings } from './js/settings.js';
import { openWebsiteView, onSiteProgress } from './js/site-builder.js';
import { SITE_JOB } from './js/site-logic.js';
import { openTearsheets } from './js/tearsheets.js';
import { openCaptionEditor } from './js/caption-editor.js';
import { openIngestDialog } from './js/ingest.js';
import { openTamberSend } from './js/tamber.js';
import { loadMapLibrary } from './js/map.js';

document.documentElement.style.setProperty('--tile-size', `${storedTileSize(localStore())}px`);

/** What the native menu's actions reach (menu-actions.js takes them as one object). */
const menuTargets = {
  state,
  log,
  alert: say,
  invoke,
  askText,
  addSourceFlow,
  createCollectionFlow,
  refreshCollections,
  runScan,
  refreshSelection,
  focusSearch,
  toggleFilters,
  openViewer,
  openInfo,
  openIngestDialog,
  openSettings,
  openCaptionEditor,
  openTamberSend,
  openWebsiteView,
  openTearsheets,
};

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
  // The sidebar's buttons (add source, add collection, map, website) are in its actions table.
  wireSidebar();
  await subscribe(SITE_JOB.event, (e) => onSiteProgress(e?.payload));
  wireTopbar();
  await subscribe('menu-action', (e) => handleMenuAction(e?.payload == null ? '' : String(e.payload), menuTargets));
  await subscribe('scan-sets-preview', (e) => onSetsPreview(e?.payload));
  await subscribe(SCAN_JOB.event, (e) => onScanProgress(e?.payload));
  await subscribe(UPKEEP_JOB.event, (e) => onUpkeepProgress(e?.payload));
  // The sidebar's lists are asked for first and nothing waits for another: the sources do not
  // queue behind the folder and version lines.
  await Promise.all([
    refreshSources(),
    refreshCollections(),
    invoke('app_data_dir').then(
      (folder) => { $('#app-data-dir').textContent = String(folder); },
      (error) => log('app_data_dir failed:', error)),
    getVersion().then(
      (version) => {
        state.appVersion = String(version);
        $('#app-version').textContent = `v${state.appVersion}`;
      },
      (error) => log('getVersion failed', error)),
  ]);
  updateTopbarSearchUI();
  refreshMapCount();
  watchSourceStatus();
  await nextFrame();
  // The map's library loads once the sidebar is drawn, so the start does not wait for it.
  await loadMapLibrary();
  document.body.dataset.ready = 'true';
}

if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', boot);
else boot();
