// What every view shares: the page's state record, the job store, logging, the web view's
// alert and its local storage. Views import the functions of other views directly.

import { createState } from './state.js';
import { JobStore } from './jobs.js';

function storage() {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export const state = createState(storage());

/** The backend's long jobs (scans) as the page knows them; progress.js draws them. */
export const jobs = new JobStore();

export function log(...args) {
  console.warn(...args);
}

/** The web view's own alert, as the views' fixed-prefix messages use it. */
export function say(text) {
  window.alert(text);
}

export function localStore() {
  return storage();
}
