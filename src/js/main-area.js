// The main area's switch: which view draws into #content for the current view mode.

import { state } from './app.js';
import { renderLibrary } from './library.js';
import { renderWebsiteView, leaveWebsiteView } from './site-builder.js';

export function renderMain() {
  if (state.viewMode === 'website') {
    renderWebsiteView();
    return;
  }
  leaveWebsiteView();
  if (state.viewMode === 'map') {
    // The map is not part of this version; the library stays on screen.
    state.viewMode = 'library';
  }
  renderLibrary();
}
