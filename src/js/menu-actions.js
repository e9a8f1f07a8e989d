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

function editSelection(app, edit) {
  edit(app.state.selectedPhotoIds, app.state.photos);
  app.refreshSelection();
}

function openFirstSelected(app, command, failurePrefix) {
  return withFirstSelected(app, (photo) =>
    app.invoke(command, { photoId: photo.id }).catch((error) => app.alert(failurePrefix + errorText(error))),
  );
}

// Each menu id's action. Those that open a dialog or an alert answer nothing (void): the menu
// action is done once it is open, not when it closes.
const MENU_ACTIONS = {
  'file:add_source': (app) => void app.addSourceFlow(),
  'file:rescan': (app) => {
    const id = app.state.selectedSourceId;
    if (id === null || id === undefined) app.alert('Pick a source in the sidebar first.');
    else app.runScan(id);
  },
  'file:rescan_all': (app) => {
    for (const source of app.state.sources) {
      if (source.online_now) app.runScan(source.id);
    }
  },
  'file:reveal': (app) => openFirstSelected(app, 'reveal_original', 'Reveal failed: '),
  'file:open_default': (app) => openFirstSelected(app, 'open_original', 'Open failed: '),
  'file:ingest': (app) => void app.openIngestDialog(),
  'file:settings': (app) => void app.openSettings(),
  'cat:relocate': (app) => void app.openSettings(),
  'edit:select_all_photos': (app) => editSelection(app, selectAll),
  'edit:clear_selection': (app) => editSelection(app, (ids) => ids.clear()),
  'edit:invert_selection': (app) => editSelection(app, invert),
  'image:iptc': (app) => void withFirstSelected(app, (photo) => app.openInfo(photo)),
  'image:caption': (app) => void app.openCaptionEditor(),
  'image:view': (app) => void withFirstSelected(app, (photo) => app.openViewer(photo)),
  'image:rotate_l': (app) => void app.alert('Rotate — coming soon.'),
  'image:rotate_r': (app) => void app.alert('Rotate — coming soon.'),
  'cat:new_collection': (app) => void app.createCollectionFlow(),
  'cat:add_to_coll': addSelectedToCollection,
  'view:focus_search': (app) => void app.focusSearch(),
  'view:filters': (app) => void app.toggleFilters(),
  'tools:send_bhub': (app) => void app.openTamberSend(),
  'tools:publish_site': (app) => void app.openWebsiteView(),
  'tools:tearsheets': (app) => void app.openTearsheets(),
  'help:about': (app) => void app.alert(aboutText(app.state.appVersion)),
};

/** Performs the action of one menu id; dialogs are opened, not awaited. */
export async function handleMenuAction(id, app) {
  if (!Object.hasOwn(MENU_ACTIONS, id)) {
    app.log('Unhandled menu action:', id);
    return;
  }
  await MENU_ACTIONS[id](app);
}
