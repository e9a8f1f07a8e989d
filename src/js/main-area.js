// The main area's switch: which view draws into #content for the current view mode.

import { state } from './app.js';
import { renderLibrary } from './library.js';

export function renderMain() {
  if (state.viewMode === 'map' || state.viewMode === 'website') {
    // Those views are not part of this version; the library stays on screen.
    state.viewMode = 'library';
  }
  renderLibrary();
}
