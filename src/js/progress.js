// The progress display of every long job: the thin strip a job shows where it was started (the
// scan's sidebar row) and the full panel of the job a kind follows. Both are drawn from the job
// store (jobs.js) and the kind's own view functions; both are patched in place while their
// structure stays the same, so a stream of progress events neither flickers nor moves focus.
//
// The strip and the panel carry `data-job-key` and their buttons the kind's `data-action`
// names (texts.cancelAction, texts.showAction); the view that shows them handles those actions
// in its own actions table.

import { h, $$ } from './dom.js';

function fillStyle(percent) {
  return `width:${percent ?? 0}%`;
}

/**
 * The strip of one running job. A kind without a panel (no texts.showAction) or that cannot be
 * stopped (no texts.cancelAction) draws no click target or cancel button for it.
 */
export function jobStrip(jobs, kind, key) {
  const cancelling = jobs.isCancelling(kind, key);
  const view = kind.strip(jobs.lastProgress(kind, key), cancelling);
  const t = kind.texts;
  const dataset = { jobKey: String(key), indeterminate: String(view.indeterminate) };
  if (t.showAction) dataset.action = t.showAction;
  let end = null;
  if (cancelling) end = h('span', { class: 'spinner', title: t.stripWaiting });
  else if (t.cancelAction) end = h('button', { class: 'strip-cancel', type: 'button', title: t.stripCancel, dataset: { action: t.cancelAction } }, '×');
  return h('div', {
    class: `job-strip ${kind.name}-strip${view.indeterminate ? ' indeterminate' : ''}${cancelling ? ' cancelling' : ''}`,
    title: t.stripTitle,
    dataset,
  },
  h('div', { class: 'strip-bar' }, h('div', { class: 'strip-fill', style: fillStyle(view.indeterminate ? 0 : view.percent) })),
  h('div', { class: 'strip-foot' }, h('span', { class: 'strip-label' }, view.label), end));
}

/**
 * Updates every running job's strip under `root` in place. Answers false when one is missing or
 * switched between a known and an unknown end, and the caller must draw them anew.
 */
export function patchJobStrips(jobs, kind, root) {
  if (!root) return false;
  const strips = new Map($$(`.${kind.name}-strip`, root).map((el) => [el.dataset.jobKey, el]));
  for (const key of jobs.running(kind)) {
    const strip = strips.get(String(key));
    if (!strip) return false;
    if (jobs.isCancelling(kind, key)) continue;
    const view = kind.strip(jobs.lastProgress(kind, key), false);
    if (strip.dataset.indeterminate !== String(view.indeterminate)) return false;
    strip.querySelector('.strip-fill').style.width = `${view.indeterminate ? 0 : view.percent}%`;
    strip.querySelector('.strip-label').textContent = view.label;
  }
  return true;
}

function panelView(jobs, kind, subject, nowMs) {
  const panel = jobs.panel(kind);
  return kind.panel({
    subject,
    report: panel.report,
    phase: panel.phase,
    log: panel.log,
    elapsedMs: nowMs - panel.startMs,
  });
}

function statsLine(parts) {
  return h('span', null, parts.map((p, i) => [i ? h('span', { class: 'sep' }, ' · ') : null, h('span', null, p)]));
}

function logLines(log, emptyText) {
  if (log.length === 0) return [h('div', { class: 'log-line muted' }, emptyText)];
  return [...log].reverse().map((line, i) => h('div', { class: `log-line${i === 0 ? ' newest' : ''}` }, h('bdi', null, line)));
}

/**
 * The full panel of the job a kind follows; `subject` is what the kind's heading names (the
 * scanned source).
 */
export function jobPanel(jobs, kind, key, subject, nowMs = Date.now()) {
  const panel = jobs.panel(kind);
  const view = panelView(jobs, kind, subject, nowMs);
  const t = kind.texts;
  const cancel = jobs.isCancelling(kind, key)
    ? h('button', { class: 'btn', type: 'button', disabled: true, title: t.panelCancellingTitle }, h('span', { class: 'spinner' }), ` ${t.cancelling}`)
    : h('button', { class: 'btn', type: 'button', title: t.panelCancelTitle, dataset: { action: t.cancelAction } }, t.panelCancel);
  return h('div', {
    class: `job-panel ${kind.name}-panel${view.indeterminate ? ' indeterminate' : ''}`,
    dataset: { jobKey: String(key), phase: panel.phase },
  },
  h('div', { class: 'job-head' }, h('h2', null, view.heading), cancel),
  h('div', { class: 'job-bar' }, h('div', { class: 'job-fill', style: fillStyle(view.indeterminate ? 0 : view.percent) })),
  h('div', { class: 'job-stats' }, statsLine(view.stats)),
  h('div', { class: 'job-log' }, logLines(panel.log, view.emptyLog)));
}

/**
 * Updates the kind's panel under `root` in place. Answers false when none is showing or its
 * phase changed, and the caller must draw it anew.
 */
export function patchJobPanel(jobs, kind, root, subject, nowMs = Date.now()) {
  const el = root.querySelector(`.${kind.name}-panel`);
  const panel = jobs.panel(kind);
  if (!el || el.dataset.phase !== panel.phase) return false;
  const view = panelView(jobs, kind, subject, nowMs);
  if (!view.indeterminate && view.percent !== null) el.querySelector('.job-fill').style.width = `${view.percent}%`;
  el.querySelector('.job-stats').replaceChildren(statsLine(view.stats));
  if (panel.log.length) el.querySelector('.job-log').replaceChildren(...logLines(panel.log, view.emptyLog));
  return true;
}

/**
 * Takes one progress event of a kind: the job store keeps it, then the kind's strips under
 * `stripRoot` and its panel under `panelRoot` (when one shows there) are patched in place, or
 * drawn anew by `redrawStrips()` and `redrawPanel()` when their structure changed. `subject()`
 * answers what the panel's heading names. Events of no running job change nothing.
 */
export function showJobProgress(jobs, kind, payload, { stripRoot, panelRoot, subject, redrawStrips, redrawPanel }) {
  if (jobs.progress(kind, payload) === null) return;
  if (!patchJobStrips(jobs, kind, stripRoot)) redrawStrips();
  if (panelRoot?.querySelector(`.${kind.name}-panel`) && !patchJobPanel(jobs, kind, panelRoot, subject())) redrawPanel();
}

/** The key a strip or panel element (or anything inside one) belongs to, as text. */
export function jobKeyOf(el) {
  return el.closest('[data-job-key]')?.dataset.jobKey ?? null;
}
