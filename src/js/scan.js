// Scan control: starting and cancelling scans and the two scan events. Several scans may run at
// once; the job store (jobs.js) keeps which, and the scan panel follows one of them. The strips
// and the panel are the shared progress display (progress.js) fed with the scan's job kind.

import { state, jobs, log, say, localStore } from './app.js';
import { invoke } from './bridge.js';
import { $ } from './dom.js';
import { askDanger } from './dialogs.js';
import { errorText } from './format.js';
import { STORAGE, readStored } from './state.js';
import { previewEntries } from './sets-logic.js';
import { SCAN_JOB, ioThreadsFor } from './scan-logic.js';
import { jobStrip, jobPanel, showJobProgress } from './progress.js';
import { renderSources, refreshCounts } from './sidebar.js';
import { loadPhotosForSelected } from './library.js';
import { renderMain } from './main-area.js';

export function isScanning(sourceId) {
  return jobs.isRunning(SCAN_JOB, sourceId);
}

/** The source whose scan the panel shows, or null (the panel follows one running scan). */
export function scanPanelSource() {
  const key = jobs.panel(SCAN_JOB).key;
  return key !== null && isScanning(key) ? key : null;
}

/** The report of this source's last scan that ended with one, or null. */
export function lastScanResult(sourceId) {
  return jobs.lastResult(SCAN_JOB, sourceId);
}

/** Makes the scan panel follow this source's running scan. */
export function trackScan(sourceId) {
  jobs.track(SCAN_JOB, sourceId);
}

export function runScan(sourceId) {
  if (!jobs.start(SCAN_JOB, sourceId)) return;
  state.expandedSources.add(sourceId);
  state.setsBySource[sourceId] = [];
  renderSources();
  renderMain();
  const ioThreads = ioThreadsFor(readStored(localStore(), STORAGE.scanMode));
  invoke('scan_source', { sourceId, ioThreads }).then(
    (report) => finishScan(sourceId, report, null),
    (error) => finishScan(sourceId, null, error),
  );
}

async function finishScan(sourceId, report, error) {
  jobs.end(SCAN_JOB, sourceId, report);
  try {
    const sets = await invoke('list_sets', { sourceId });
    if (Array.isArray(sets)) state.setsBySource[sourceId] = sets;
  } catch (e) {
    log('list_sets failed:', e);
  }
  // The photo counts in the sidebar, of the collections and of the map change with a scan.
  await refreshCounts();
  renderSources();
  const viewing = state.selectedSourceId === sourceId && state.viewMode === 'library';
  if (viewing || state.query.trim() !== '' || state.selectedCollectionId !== null) {
    await loadPhotosForSelected();
  } else if (state.selectedSourceId === sourceId) {
    renderMain();
  }
  if (error !== null) {
    const text = errorText(error);
    if (!text.includes('cancelled')) say(`Scan failed: ${text}`);
  }
}

export async function cancelScanFor(sourceId) {
  if (!isScanning(sourceId) || jobs.isCancelling(SCAN_JOB, sourceId)) return;
  const ok = await askDanger('Stop this scan?', 'Anything already ingested stays in the catalogue.', 'Stop scan');
  if (!ok || !jobs.markCancelling(SCAN_JOB, sourceId)) return;
  renderSources();
  if ($('#content .scan-panel')) renderMain();
  try {
    await invoke('cancel_scan', { sourceId });
  } catch (error) {
    log('cancel_scan failed', error);
  }
}

export function onSetsPreview(payload) {
  const entries = previewEntries(payload);
  if (!entries || !isScanning(payload.source_id)) return;
  state.setsBySource[payload.source_id] = entries;
  renderSources();
}

export function onScanProgress(payload) {
  showJobProgress(jobs, SCAN_JOB, payload, {
    stripRoot: $('#sources-list'),
    panelRoot: $('#content'),
    subject: () => sourceOf(scanPanelSource()),
    redrawStrips: renderSources,
    redrawPanel: renderMain,
  });
}

function sourceOf(id) {
  return state.sources.find((s) => s.id === id) ?? null;
}

/** The strip inside a scanning source's sidebar row. */
export function scanStrip(sourceId) {
  return jobStrip(jobs, SCAN_JOB, sourceId);
}

/** The full scan panel for the followed scan of the selected source. */
export function renderScanPanel(source) {
  return jobPanel(jobs, SCAN_JOB, source.id, source);
}
