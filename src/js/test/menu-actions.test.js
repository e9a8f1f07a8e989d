import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createState } from '../state.js';
import { handleMenuAction, MENU_IDS, aboutText, pickCollection } from '../menu-actions.js';

/** A page stand-in that records which view function each id reached. */
function fakeApp(changes = {}) {
  const state = Object.assign(createState(null), changes);
  const seen = [];
  const record = (name) => (...args) => {
    seen.push([name, ...args]);
  };
  const app = {
    state,
    seen,
    answer: null,
    invokeResult: () => Promise.resolve(null),
    alert: record('alert'),
    log: record('log'),
    addSourceFlow: record('addSourceFlow'),
    runScan: record('runScan'),
    openIngestDialog: record('openIngestDialog'),
    openSettings: record('openSettings'),
    refreshSelection: record('refreshSelection'),
    openInfo: (p) => seen.push(['openInfo', p.id]),
    openViewer: (p) => seen.push(['openViewer', p.id]),
    openCaptionEditor: record('openCaptionEditor'),
    createCollectionFlow: record('createCollectionFlow'),
    refreshCollections: record('refreshCollections'),
    focusSearch: record('focusSearch'),
    toggleFilters: record('toggleFilters'),
    openTamberSend: record('openTamberSend'),
    openWebsiteView: record('openWebsiteView'),
    openTearsheets: record('openTearsheets'),
    askText: async (...args) => {
      seen.push(['askText', ...args]);
      return app.answer;
    },
    invoke: (cmd, args) => {
      seen.push(['invoke', cmd, args]);
      return app.invokeResult(cmd, args);
    },
  };
  return app;
}

const photos = [{ id: 1 }, { id: 2 }, { id: 3 }];

test('every id reaches its action', async () => {
  const withSelection = { photos, selectedPhotoIds: new Set([3, 1]), selectedSourceId: 9, appVersion: '1.2.3' };
  const cases = [
    ['file:add_source', [['addSourceFlow']]],
    ['file:rescan', [['runScan', 9]]],
    ['file:ingest', [['openIngestDialog']]],
    ['file:reveal', [['invoke', 'reveal_original', { photoId: 3 }]]],
    ['file:open_default', [['invoke', 'open_original', { photoId: 3 }]]],
    ['file:settings', [['openSettings']]],
    ['cat:relocate', [['openSettings']]],
    ['image:iptc', [['openInfo', 3]]],
    ['image:view', [['openViewer', 3]]],
    ['image:caption', [['openCaptionEditor']]],
    ['image:rotate_l', [['alert', 'Rotate — coming soon.']]],
    ['image:rotate_r', [['alert', 'Rotate — coming soon.']]],
    ['cat:new_collection', [['createCollectionFlow']]],
    ['view:focus_search', [['focusSearch']]],
    ['view:filters', [['toggleFilters']]],
    ['tools:send_bhub', [['openTamberSend']]],
    ['tools:publish_site', [['openWebsiteView']]],
    ['tools:tearsheets', [['openTearsheets']]],
    ['help:about', [['alert', 'Brivella Cresk Desktop\nv1.2.3\n\nNative local photo catalogue for photojournalists.\n\nPart of the Brivella ecosystem.']]],
    ['nonsense', [['log', 'Unhandled menu action:', 'nonsense']]],
    ['toString', [['log', 'Unhandled menu action:', 'toString']]],
    ['', [['log', 'Unhandled menu action:', '']]],
  ];
  for (const [id, expected] of cases) {
    const app = fakeApp(withSelection);
    await handleMenuAction(id, app);
    assert.deepEqual(app.seen, expected, id);
  }
  assert.equal(MENU_IDS.length, new Set(MENU_IDS).size);
});

test('photo actions without a selection ask for one; rescan without a source asks for one', async () => {
  for (const id of ['file:reveal', 'file:open_default', 'image:iptc', 'image:view']) {
    const app = fakeApp({ photos });
    await handleMenuAction(id, app);
    assert.deepEqual(app.seen, [['alert', 'Select a photo first.']], id);
  }
  const app = fakeApp({ selectedCollectionId: 4 });
  await handleMenuAction('file:rescan', app);
  assert.deepEqual(app.seen, [['alert', 'Pick a source in the sidebar first.']]);
});

test('a failed reveal alerts with its prefix', async () => {
  const app = fakeApp({ photos, selectedPhotoIds: new Set([2]) });
  app.invokeResult = () => Promise.reject('file is offline');
  await handleMenuAction('file:reveal', app);
  assert.deepEqual(app.seen.at(-1), ['alert', 'Reveal failed: file is offline']);
});

test('rescan all starts every online source in sidebar order', async () => {
  const app = fakeApp({
    sources: [{ id: 1, online_now: true }, { id: 2, online_now: false }, { id: 3, online_now: true }],
  });
  await handleMenuAction('file:rescan_all', app);
  assert.deepEqual(app.seen, [['runScan', 1], ['runScan', 3]]);
});

test('select all, clear and invert change the selection and refresh the marks', async () => {
  const app = fakeApp({ photos, selectedPhotoIds: new Set([2]) });
  await handleMenuAction('edit:invert_selection', app);
  assert.deepEqual([...app.state.selectedPhotoIds].sort(), [1, 3]);
  await handleMenuAction('edit:invert_selection', app);
  assert.deepEqual([...app.state.selectedPhotoIds], [2]);
  await handleMenuAction('edit:select_all_photos', app);
  assert.equal(app.state.selectedPhotoIds.size, 3);
  await handleMenuAction('edit:clear_selection', app);
  assert.equal(app.state.selectedPhotoIds.size, 0);
  assert.equal(app.seen.filter((s) => s[0] === 'refreshSelection').length, 4);
});

test('add selected to a collection by its number', async () => {
  const collections = [{ id: 10, name: 'Alpha' }, { id: 11, name: 'Beta' }];
  let app = fakeApp({ photos });
  await handleMenuAction('cat:add_to_coll', app);
  assert.deepEqual(app.seen, [['alert', 'Select photos first.']]);
  app = fakeApp({ photos, selectedPhotoIds: new Set([1]) });
  await handleMenuAction('cat:add_to_coll', app);
  assert.deepEqual(app.seen, [['alert', 'Create a collection first.']]);

  for (const answer of [null, '0', 'abc', '3', '']) {
    app = fakeApp({ photos, collections, selectedPhotoIds: new Set([1, 2]) });
    app.answer = answer;
    await handleMenuAction('cat:add_to_coll', app);
    assert.deepEqual(app.seen.map((s) => s[0]), ['askText'], `answer ${answer}`);
  }
  app = fakeApp({ photos, collections, selectedPhotoIds: new Set([2, 1]) });
  app.answer = ' 2 ';
  await handleMenuAction('cat:add_to_coll', app);
  assert.deepEqual(app.seen, [
    ['askText', 'Add to collection', 'Add 2 photo(s) — pick a collection by number:\n\n1. Alpha\n2. Beta', '', 'Add'],
    ['invoke', 'add_photos_to_collection', { collectionId: 11, photoIds: [2, 1] }],
    ['refreshCollections'],
  ]);
  assert.deepEqual([...app.state.selectedPhotoIds], [2, 1], 'the selection stays');
  app = fakeApp({ photos, collections, selectedPhotoIds: new Set([1]) });
  app.answer = '1';
  app.invokeResult = () => Promise.reject('UNIQUE constraint failed');
  await handleMenuAction('cat:add_to_coll', app);
  assert.deepEqual(app.seen.at(-1), ['alert', 'Add failed: UNIQUE constraint failed']);
});

test('about before the version is known, and picking positions', () => {
  assert.ok(aboutText('?').includes('\nv?\n'));
  assert.equal(pickCollection([{ id: 1 }], '1').id, 1);
  assert.equal(pickCollection([{ id: 1 }], '-1'), null);
});
