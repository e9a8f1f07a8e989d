// Scan control and progress: starting and cancelling scans, the two progress events, the
// sidebar strips and the scan panel. Several scans may run at once; only the tracked one feeds
// the panel. Strips and the panel are patched in place while their structure stays the same.

import { state, app, log, say, localStore } from './app.js';
import { invoke } from './bridge.js';
import { h, $ } from './dom.js';
import { askDanger } from './dialogs.js';
import { errorText } from './format.js';
import { STORAGE, readStored } from './state.js';
import { previewEntries } from './sets-logic.js';
import { stripView, statsParts, appendLog, percentOf, ioThreadsFor } from './scan-logic.js';

function zeroReport() {
  return { scanned: 0, total_candidates: 0, added: 0, duplicates: 0, already_in: 0, errors: 0 };
}

export function runScan(sourceId) {
  if (state.scanningSources.has(sourceId)) return;
  state.scanningSources.add(sourceId);
  state.activeScanSource = sourceId;
  state.scanReport = zeroReport();
  state.scanLog = [];
  state.scanPhase = 'processing';
  state.scanStartMs = Date.now();
  delete state.perSourceProgress[sourceId];
  state.expandedSources.add(sourceId);
  state.setsBySource[sourceId] = [];
  app.renderSources();
  app.renderMain();
  const ioThreads = ioThreadsFor(readStored(localStore(), STORAGE.scanMode));
  invoke('scan_source', { sourceId, ioThreads }).then(
    (report) => finishScan(sourceId, report, null),
    (error) => finishScan(sourceId, null, error),
  );
}

async function finishScan(sourceId, report, error) {
  state.scanningSources.delete(sourceId);
  state.cancellingSources.delete(sourceId);
  if (state.activeScanSource === sourceId) state.activeScanSource = null;
  if (report) state.scanReport = report;
  try {
    const sets = await invoke('list_sets', { sourceId });
    if (Array.isArray(sets)) state.setsBySource[sourceId] = sets;
  } catch (e) {
    log('list_sets failed:', e);
  }
  // The photo counts in the sidebar change with every scan.
  try {
    const sources = await invoke('list_sources');
    if (Array.isArray(sources)) state.sources = sources;
  } catch (e) {
    log('list_sources failed:', e);
  }
  app.renderSources();
  const viewing = state.selectedSourceId === sourceId && state.viewMode === 'library';
  if (viewing || state.query.trim() !== '' || state.selectedCollectionId !== null) {
    await app.loadPhotosForSelected();
  } else if (state.selectedSourceId === sourceId) {
    app.renderMain();
  }
  if (error !== null) {
    const text = errorText(error);
    if (!text.includes('cancelled')) say(`Scan failed: ${text}`);
  }
}

export async function cancelScanFor(sourceId) {
  if (!state.scanningSources.has(sourceId) || state.cancellingSources.has(sourceId)) return;
  const ok = await askDanger('Stop this scan?', 'Anything already ingested stays in the catalogue.', 'Stop scan');
  if (!ok || !state.scanningSources.has(sourceId)) return;
  state.cancellingSources.add(sourceId);
  app.renderSources();
  if ($('#content .scan-panel')) app.renderMain();
  try {
    await invoke('cancel_scan', { sourceId });
  } catch (error) {
    log('cancel_scan failed', error);
  }
}

export function onSetsPreview(payload) {
  const entries = previewEntries(payload);
  if (!entries || !state.scanningSources.has(payload.source_id)) return;
  state.setsBySource[payload.source_id] = entries;
  app.renderSources();
}

export function onScanProgress(payload) {
  const id = payload?.source_id;
  if (id === undefined || id === null || !state.scanningSources.has(id)) return;
  state.perSourceProgress[id] = payload;
  if (!patchSidebarScanStrips()) app.renderSources();
  if (state.activeScanSource === id) {
    state.scanReport = payload;
    state.scanPhase = payload.phase || 'processing';
    appendLog(state.scanLog, payload.current_file);
  }
  if ($('#content .scan-panel') && !patchScanPanel()) app.renderMain();
}

/** The strip inside a scanning source's sidebar row. */
export function scanStrip(sourceId) {
  const cancelling = state.cancellingSources.has(sourceId);
  const view = stripView(state.perSourceProgress[sourceId], cancelling);
  return h('div', {
    class: `scan-strip${view.walking ? ' walking' : ''}${cancelling ? ' cancelling' : ''}`,
    title: 'Click to open scan panel',
    dataset: { sourceId: String(sourceId), walking: String(view.walking) },
  },
  h('div', { class: 'strip-bar' }, h('div', { class: 'strip-fill', style: `width:${view.walking ? 0 : view.percent}%` })),
  h('div', { class: 'strip-foot' },
    h('span', { class: 'strip-label' }, view.label),
    cancelling
      ? h('span', { class: 'spinner', title: 'Waiting for scan to stop...' })
      : h('button', { class: 'strip-cancel', type: 'button', title: 'Cancel scan', dataset: { action: 'cancel-scan' } }, '×')));
}

export function patchSidebarScanStrips() {
  for (const id of state.scanningSources) {
    const strip = $(`#sources-list .scan-strip[data-source-id="${id}"]`);
    if (!strip) return false;
    if (state.cancellingSources.has(id)) continue;
    const view = stripView(state.perSourceProgress[id], false);
    if (strip.dataset.walking !== String(view.walking)) return false;
    strip.querySelector('.strip-fill').style.width = `${view.walking ? 0 : view.percent}%`;
    strip.querySelector('.strip-label').textContent = view.label;
  }
  return true;
}

export function scanStatsInner(report, walking) {
  const parts = statsParts(report, walking, Date.now() - state.scanStartMs);
  return h('span', null, parts.map((p, i) => [i ? h('span', { class: 'sep' }, ' · ') : null, h('span', null, p)]));
}

function logLines() {
  const walking = state.scanPhase === 'walking';
  if (state.scanLog.length === 0) {
    return [h('div', { class: 'log-line muted' }, walking ? 'Walking the tree… this can take a while on large libraries.' : 'Working…')];
  }
  return [...state.scanLog].reverse().map((line, i) => h('div', { class: `log-line${i === 0 ? ' newest' : ''}` }, h('bdi', null, line)));
}

/** The full scan panel for the tracked scan of the selected source. */
export function renderScanPanel(source) {
  const walking = state.scanPhase === 'walking';
  const cancelling = state.cancellingSources.has(source.id);
  const cancel = cancelling
    ? h('button', { class: 'btn', type: 'button', disabled: true, title: 'Waiting for scan workers to stop...' }, h('span', { class: 'spinner' }), ' Cancelling...')
    : h('button', { class: 'btn', type: 'button', title: 'Stop this scan. Anything already ingested stays in the catalogue.', onclick: () => cancelScanFor(source.id) }, 'Cancel scan');
  return h('div', { class: `scan-panel${walking ? ' walking' : ''}`, dataset: { phase: state.scanPhase } },
    h('div', { class: 'scan-head' },
      h('h2', null, `${walking ? 'Enumerating' : 'Scanning'} ${source.label ?? ''}…`),
      cancel),
    h('div', { class: 'scan-bar' }, h('div', { class: 'scan-fill', style: `width:${walking ? 0 : percentOf(state.scanReport)}%` })),
    h('div', { class: 'scan-stats' }, scanStatsInner(state.scanReport, walking)),
    h('div', { class: 'scan-log' }, logLines()));
}

export function patchScanPanel() {
  const panel = $('#content .scan-panel');
  if (!panel || panel.dataset.phase !== state.scanPhase) return false;
  const walking = state.scanPhase === 'walking';
  if (!walking && state.scanReport?.total_candidates) {
    panel.querySelector('.scan-fill').style.width = `${percentOf(state.scanReport)}%`;
  }
  panel.querySelector('.scan-stats').replaceChildren(scanStatsInner(state.scanReport, walking));
  if (state.scanLog.length) panel.querySelector('.scan-log').replaceChildren(...logLines());
  return true;
}
