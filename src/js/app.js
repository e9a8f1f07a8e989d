// The page's one state record and the registry through which views call each other. main.js
// fills `app` with the views' functions at load, so views need not import one another.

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

/** View functions by name (loadPhotosForSelected, renderSources, runScan, openViewer, …). */
export const app = {};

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
