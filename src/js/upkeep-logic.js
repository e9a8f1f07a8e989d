// The catalogue's upkeep as a job kind: after an update, a large catalogue gets the indexes it
// lacked and takes its older photos into the search index, in the background. The backend sends
// "upkeep-progress" once that work has taken a second ({step, name, done, total}; step
// "indexes", "search", or "done" when it has ended). The page shows a strip in the sidebar's
// foot while it runs, with no panel and nothing to cancel. Pure: upkeep.js draws it.

import { grouped } from './format.js';

/** The one upkeep job's key: the work is the catalogue's, started by the backend itself. */
export const UPKEEP_JOB_KEY = 'catalogue';

/** Whether an event says the work has ended. */
export function upkeepEnded(progress) {
  return progress?.step === 'done';
}

/** The strip of the running work: {indeterminate, percent, label}. */
export function upkeepStrip(progress) {
  const done = Number(progress?.done || 0);
  const total = Number(progress?.total || 0);
  const percent = total > 0 ? Math.min(100, Math.round((done / total) * 100)) : 0;
  let label = '';
  if (progress?.step === 'indexes') label = `Index ${Math.min(done + 1, total)} of ${total}`;
  else if (progress?.step === 'search') label = `Search index: ${grouped(done)} of ${grouped(total)} photos`;
  return { indeterminate: total === 0, percent, label };
}

export const UPKEEP_JOB = {
  name: 'upkeep',
  event: 'upkeep-progress',
  keyOf: () => UPKEEP_JOB_KEY,
  strip: (progress) => upkeepStrip(progress),
  texts: {
    heading: 'Preparing the catalogue…',
    stripTitle: 'Speeding up sorting and searching after an update. Everything works meanwhile, a little slower.',
  },
};
