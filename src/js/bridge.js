// The page's only channel to the backend: the object the window injects as window.__CRESK__.
// Every call answers a promise; failures reject with plain error text, also when the bridge is
// missing (the page then still loads and shows that text where a command is used).

import { errorText } from './format.js';

const MISSING = 'The application backend is not reachable (bridge missing).';

function bridge() {
  return typeof window !== 'undefined' ? window.__CRESK__ : undefined;
}

function call(fn) {
  try {
    return Promise.resolve(fn()).catch((error) => Promise.reject(errorText(error)));
  } catch (error) {
    return Promise.reject(errorText(error));
  }
}

/** Runs a command by name with one object of camelCase arguments. */
export function invoke(command, args = {}) {
  const b = bridge();
  if (!b?.core?.invoke) return Promise.reject(MISSING);
  return call(() => b.core.invoke(command, args));
}

/** Subscribes to an application event; answers the unsubscribe function. */
export function listen(event, handler) {
  const b = bridge();
  if (!b?.event?.listen) return Promise.reject(MISSING);
  return call(() => b.event.listen(event, handler));
}

/** The native open dialog: a path, or null when cancelled. */
export function openDialog(options) {
  const b = bridge();
  if (!b?.dialog?.open) return Promise.reject(MISSING);
  return call(() => b.dialog.open(options));
}

export function getVersion() {
  const b = bridge();
  if (!b?.app?.getVersion) return Promise.reject(MISSING);
  return call(() => b.app.getVersion());
}
