// The main area's switch: which view draws into #content for the current view mode.

import { state } from './app.js';
import { renderLibrary } from './library.js';
import { renderWebsiteView, leaveWebsiteView } from './site-builder.js';
import { renderMapView } from './map.js';

/** Draws the main area; answers when the view is drawn (the map's first show waits for it). */
export async function renderMain() {
  if (state.viewMode === 'website') {
    renderWebsiteView();
    return;
  }
  leaveWebsiteView();
  if (state.viewMode === 'map') {
    await renderMapView();
    return;
  }
  renderLibrary();
}
