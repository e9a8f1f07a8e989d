// The scan as a job kind: how its progress events map to the sidebar strip and the scan panel
// (the strip's label and percentage, the panel's heading, statistics and log texts). Pure: the
// job store and the progress display (jobs.js, progress.js) turn these answers into DOM.

import { fmtDuration, grouped } from './format.js';

export function percentOf(p) {
  const scanned = Number(p?.scanned || 0);
  const total = Number(p?.total_candidates || 0);
  return scanned && total ? Math.round((scanned / total) * 100) : 0;
}

/** The sidebar strip of one scanning source: {walking, percent, label}. */
export function stripView(progress, cancelling) {
  const walking = progress?.phase === 'walking';
  let label;
  if (cancelling) label = 'Cancelling...';
  else if (walking) label = `Enumerating... ${progress?.scanned ? `${grouped(progress.scanned)} files` : ''}`;
  else if (progress?.total_candidates) label = `${grouped(progress.scanned)} / ${grouped(progress.total_candidates)}`;
  else label = 'Starting...';
  return { walking, percent: walking ? 0 : percentOf(progress), label };
}

/**
 * The statistics line as parts joined by "· "; a part is {text} or {label, value} where the
 * value is shown in tabular digits.
 */
export function statsParts(report, walking, elapsedMs) {
  const r = report ?? {};
  const elapsed = `elapsed ${fmtDuration(elapsedMs)}`;
  if (walking) {
    return [
      'Enumerating folders…',
      `${grouped(r.scanned)} files seen`,
      `${grouped(r.total_candidates)} media files found`,
      elapsed,
    ];
  }
  const scanned = Number(r.scanned || 0);
  const total = Number(r.total_candidates || 0);
  const parts = [
    `${grouped(scanned)} of ${grouped(total)}`,
    `Added ${grouped(r.added)}`,
    `Dupes ${grouped(r.duplicates)}`,
    `Already in ${grouped(r.already_in)}`,
  ];
  if (Number(r.errors || 0) !== 0) parts.push(`Errors ${grouped(r.errors)}`);
  parts.push(elapsed);
  const seconds = elapsedMs / 1000;
  if (scanned > 0 && scanned < total && seconds > 0) {
    const rate = scanned / seconds;
    const remaining = ((total - scanned) / rate) * 1000;
    parts.push(`~${fmtDuration(remaining)} left`);
    parts.push(rate >= 1 ? `${Math.round(rate)}/s` : `${(rate * 60).toFixed(1)}/min`);
  } else if (total > 0 && scanned >= total) {
    parts.push('finalising…');
  }
  return parts;
}

/**
 * What an ended scan did, for the source's view: "Last scan: 0 added · 517 duplicates · 0
 * errors". Duplicates are files whose content the catalogue already holds.
 */
export function scanResultText(report) {
  const r = report ?? {};
  const count = (n, one, many) => `${grouped(Number(n || 0))} ${Number(n || 0) === 1 ? one : many}`;
  return `Last scan: ${grouped(Number(r.added || 0))} added · ${count(r.duplicates, 'duplicate', 'duplicates')} · ${count(r.errors, 'error', 'errors')}`;
}

/** The worker count to ask for: 2 on the "hdd" drive profile, else the backend's choice. */
export function ioThreadsFor(scanMode) {
  return scanMode === 'hdd' ? 2 : null;
}

function zeroReport() {
  return { scanned: 0, total_candidates: 0, added: 0, duplicates: 0, already_in: 0, errors: 0 };
}

/** The scan of one source, keyed by its source id; events are "scan-progress". */
export const SCAN_JOB = {
  name: 'scan',
  event: 'scan-progress',
  keyOf: (p) => p.source_id,
  phaseOf: (p) => p.phase,
  itemOf: (p) => p.current_file,
  initialReport: zeroReport,
  strip(progress, cancelling) {
    const view = stripView(progress, cancelling);
    return { indeterminate: view.walking, percent: view.percent, label: view.label };
  },
  panel({ subject, report, phase, elapsedMs }) {
    const walking = phase === 'walking';
    return {
      indeterminate: walking,
      heading: `${walking ? 'Enumerating' : 'Scanning'} ${subject?.label ?? ''}…`,
      percent: !walking && report?.total_candidates ? percentOf(report) : null,
      stats: statsParts(report, walking, elapsedMs),
      emptyLog: walking ? 'Walking the tree… this can take a while on large libraries.' : 'Working…',
    };
  },
  texts: {
    showAction: 'show-scan',
    cancelAction: 'cancel-scan',
    stripTitle: 'Click to open scan panel',
    stripCancel: 'Cancel scan',
    stripWaiting: 'Waiting for scan to stop...',
    cancelling: 'Cancelling...',
    panelCancel: 'Cancel scan',
    panelCancelTitle: 'Stop this scan. Anything already ingested stays in the catalogue.',
    panelCancellingTitle: 'Waiting for scan workers to stop...',
  },
};
