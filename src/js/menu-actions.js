// The page's side of the native menu: every "menu-action" id mapped to its action. The actions
// reach the views through the one object of targets main.js passes in (menuTargets: the views'
// own functions, imported there), so this module has no DOM of its own and its mapping can be
// checked without a window.

import { errorText } from './format.js';
import { firstSelected, invert, selectAll } from './selection.js';

export const MENU_IDS = [
  'file:add_source', 'file:rescan', 'file:rescan_all', 'file:ingest', 'file:reveal',
  'file:open_default', 'file:settings', 'edit:select_all_photos', 'edit:clear_selection',
  'edit:invert_selection', 'image:iptc', 'image:caption', 'image:view', 'image:rotate_l',
  'image:rotate_r', 'cat:new_collection', 'cat:add_to_coll', 'cat:relocate', 'view:focus_search',
  'view:filters', 'tools:send_bhub', 'tools:publish_site', 'tools:tearsheets', 'help:about',
];

export function aboutText(version) {
  return [
    'Brivella Cresk Desktop',
    `v${version || '?'}`,
    '',
    'Native local photo catalogue for photojournalists.',
    '',
    'Part of the Brivella ecosystem.',
  ].join('\n');
}

/** The collection chosen by a typed position ("2" → the second), or null. */
export function pickCollection(collections, answer) {
  if (answer === null || answer === undefined) return null;
  const text = String(answer).trim();
  if (!/^\d+$/.test(text)) return null;
  const index = Number(text) - 1;
  return index >= 0 && index < collections.length ? collections[index] : null;
}

async function addSelectedToCollection(app) {
  const { state } = app;
  const ids = [...state.selectedPhotoIds];
  if (ids.length === 0) {
    app.alert('Select photos first.');
    return;
  }
  if (state.collections.length === 0) {
    app.alert('Create a collection first.');
    return;
  }
  const list = state.collections.map((c, i) => `${i + 1}. ${c.name}`).join('\n');
  const answer = await app.askText(
    'Add to collection',
    `Add ${ids.length} photo(s) — pick a collection by number:\n\n${list}`,
    '',
    'Add',
  );
  const target = pickCollection(state.collections, answer);
  if (!target) return;
  try {
    await app.invoke('add_photos_to_collection', { collectionId: target.id, photoIds: ids });
    await app.refreshCollections();
  } catch (error) {
    app.alert(`Add failed: ${errorText(error)}`);
  }
}

function withFirstSelected(app, action) {
  const photo = firstSelected(app.state.selectedPhotoIds, app.state.photos);
  if (!photo) {
    app.alert('Select a photo first.');
    return null;
  }
  return action(photo);
}

/** Performs the action of one menu id; dialogs are opened, not awaited. */
export async function handleMenuAction(id, app) {
  const { state } = app;
  switch (id) {
    case 'file:add_source':
      app.addSourceFlow();
      return;
    case 'file:rescan':
      if (state.selectedSourceId === null || state.selectedSourceId === undefined) {
        app.alert('Pick a source in the sidebar first.');
      } else {
        app.runScan(state.selectedSourceId);
      }
      return;
    case 'file:rescan_all':
      for (const source of state.sources) {
        if (source.online_now) app.runScan(source.id);
      }
      return;
    case 'file:reveal':
    case 'file:open_default': {
      const [command, prefix] =
        id === 'file:reveal' ? ['reveal_original', 'Reveal failed: '] : ['open_original', 'Open failed: '];
      await withFirstSelected(app, (photo) =>
        app.invoke(command, { photoId: photo.id }).catch((error) => app.alert(prefix + errorText(error))),
      );
      return;
    }
    case 'file:ingest':
      app.openIngestDialog();
      return;
    case 'file:settings':
    case 'cat:relocate':
      app.openSettings();
      return;
    case 'edit:select_all_photos':
      selectAll(state.selectedPhotoIds, state.photos);
      app.refreshSelection();
      return;
    case 'edit:clear_selection':
      state.selectedPhotoIds.clear();
      app.refreshSelection();
      return;
    case 'edit:invert_selection':
      invert(state.selectedPhotoIds, state.photos);
      app.refreshSelection();
      return;
    case 'image:iptc':
      withFirstSelected(app, (photo) => app.openInfo(photo));
      return;
    case 'image:caption':
      app.openCaptionEditor();
      return;
    case 'image:view':
      withFirstSelected(app, (photo) => app.openViewer(photo));
      return;
    case 'image:rotate_l':
    case 'image:rotate_r':
      app.alert('Rotate — coming soon.');
      return;
    case 'cat:new_collection':
      app.createCollectionFlow();
      return;
    case 'cat:add_to_coll':
      await addSelectedToCollection(app);
      return;
    case 'view:focus_search':
      app.focusSearch();
      return;
    case 'view:filters':
      app.toggleFilters();
      return;
    case 'tools:send_bhub':
      app.openTamberSend();
      return;
    case 'tools:publish_site':
      app.openWebsiteView();
      return;
    case 'tools:tearsheets':
      app.openTearsheets();
      return;
    case 'help:about':
      app.alert(aboutText(state.appVersion));
      return;
    default:
      app.log('Unhandled menu action:', id);
  }
}
