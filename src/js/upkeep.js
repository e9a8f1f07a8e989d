// The catalogue's upkeep in the sidebar's foot: a heading and a strip while the backend builds
// what a large catalogue lacked after an update, gone when it ends. The work starts with the
// program rather than with a command, so its first event starts the job in the store and the
// "done" event ends it.

import { jobs } from './app.js';
import { $, h } from './dom.js';
import { jobStrip, showJobProgress } from './progress.js';
import { UPKEEP_JOB, UPKEEP_JOB_KEY, upkeepEnded } from './upkeep-logic.js';

function renderUpkeep() {
  const root = $('#upkeep');
  if (!root) return;
  const running = jobs.isRunning(UPKEEP_JOB, UPKEEP_JOB_KEY);
  root.hidden = !running;
  root.replaceChildren(...(running
    ? [h('div', { class: 'upkeep-head' }, UPKEEP_JOB.texts.heading), jobStrip(jobs, UPKEEP_JOB, UPKEEP_JOB_KEY)]
    : []));
}

export function onUpkeepProgress(payload) {
  if (payload === null || typeof payload !== 'object') return;
  if (upkeepEnded(payload)) {
    jobs.end(UPKEEP_JOB, UPKEEP_JOB_KEY);
    renderUpkeep();
    return;
  }
  jobs.start(UPKEEP_JOB, UPKEEP_JOB_KEY);  // answers false, changing nothing, once it runs
  showJobProgress(jobs, UPKEEP_JOB, payload, {
    stripRoot: $('#upkeep'),
    panelRoot: null,
    subject: () => null,
    redrawStrips: renderUpkeep,
    redrawPanel: () => {},
  });
}
