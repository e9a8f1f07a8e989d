import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createState } from '../state.js';
import {
  buildLoadArgs, isFilterActive, activeFilterCount, PhotoLoader, countArgs, describeLibrary,
} from '../library-logic.js';

const src = (id, extra = {}) => ({ id, label: `S${id}`, root_path: `/r/${id}`, online_now: true, ...extra });

function stateWith(changes = {}) {
  const s = createState(null);
  s.sources = [src(1), src(2, { online_now: false })];
  return Object.assign(s, changes);
}

test('the scope rule: collection, then matched set, then any filter, then the sidebar', () => {
  const cases = [
    ['nothing selected', {}, null],
    ['source', { selectedSourceId: 1 }, { sourceId: 1, setName: null, collectionId: null }],
    ['root set', { selectedSourceId: 1, selectedSetName: '' }, { sourceId: 1, setName: '', collectionId: null }],
    ['collection wins', { selectedSourceId: 1, selectedCollectionId: 7, query: 'x' }, { sourceId: null, setName: null, collectionId: 7 }],
    ['matched set', { selectedSourceId: 1, query: 'x', searchScope: { sourceId: 2, setName: 'A' } }, { sourceId: 2, setName: 'A', collectionId: null }],
    ['search spans all sources', { selectedSourceId: 1, selectedSetName: 'A', query: ' x ' }, { sourceId: null, setName: null, collectionId: null }],
  ];
  for (const [name, changes, expected] of cases) {
    const args = buildLoadArgs(stateWith(changes));
    if (expected === null) assert.equal(args, null, name);
    else assert.deepEqual({ sourceId: args.sourceId, setName: args.setName, collectionId: args.collectionId }, expected, name);
  }
});

test('filter values go out with empty ones as null and rating 0 as null', () => {
  const s = stateWith({ selectedSourceId: 1 });
  s.filters.fileType = 'video';
  s.photoSort = 'size-asc';
  assert.equal(isFilterActive(s), true);
  assert.deepEqual(buildLoadArgs(s), {
    sourceId: null, setName: null, query: null, dateFrom: null, dateTo: null, fileType: 'video',
    collectionId: null, minRating: null, colorLabel: null, has360: null, hidden: null, sort: 'size-asc',
  });
  s.filters = { dateFrom: '2024-01-01', dateTo: '2024-02-01', fileType: '', colorLabel: 'none', has360: 'no', hidden: 'only', minRating: 3 };
  assert.equal(activeFilterCount(s.filters), 6);
  const args = buildLoadArgs(s);
  assert.equal(args.minRating, 3);
  assert.equal(args.hidden, 'only');
  assert.deepEqual(Object.keys(countArgs({ ...args, limit: 500, offset: 0 })).length, 11);
});

/** An invoke whose answers the test releases one by one, in any order. */
function controlledInvoke() {
  const calls = [];
  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      calls.push({ cmd, args, resolve, reject });
    });
  return { calls, invoke };
}

const flush = () => new Promise((r) => setImmediate(r));

test('an older first-page load that answers last is dropped', async () => {
  const { calls, invoke } = controlledInvoke();
  const loader = new PhotoLoader(invoke);
  const first = loader.loadFirst({ sourceId: 1, query: null });
  const second = loader.loadFirst({ sourceId: 2, query: null });
  const [l1, c1, l2, c2] = calls;
  l2.resolve([{ id: 20 }]);
  c2.resolve(1);
  assert.deepEqual(await second, { photos: [{ id: 20 }], count: 1, facets: [] });
  l1.resolve([{ id: 10 }]);
  c1.resolve(1);
  assert.equal(await first, null);
  assert.deepEqual(loader.args, { sourceId: 2, query: null });
});

test('a further page of a superseded load is dropped and does not block the new paging', async () => {
  const { calls, invoke } = controlledInvoke();
  const loader = new PhotoLoader(invoke);
  const load = loader.loadFirst({ sourceId: 1, query: 'cat' });
  assert.deepEqual(calls.map((c) => c.cmd), ['search_facets', 'list_photos', 'count_photos']);
  calls[0].resolve([{ source_id: 1, set_name: 'A', count: 2 }]);
  calls[1].resolve([{ id: 1 }]);
  calls[2].resolve(501);
  const page1 = await load;
  assert.equal(page1.facets.length, 1);
  const more = loader.loadMore(500, 501);
  assert.equal(calls[3].args.offset, 500);
  assert.equal(await loader.loadMore(500, 501), null, 'a second further page never runs at once');
  const again = loader.loadFirst({ sourceId: 2, query: null });
  calls[3].resolve([{ id: 2 }]);
  assert.equal(await more, null);
  calls[4].resolve([]);
  calls[5].resolve(600);
  await again;
  const next = loader.loadMore(0, 600);
  await flush();
  assert.equal(calls.length, 7);
  calls[6].resolve([{ id: 3 }]);
  assert.deepEqual(await next, [{ id: 3 }]);
  assert.equal(await loader.loadMore(600, 600), null, 'nothing when everything is loaded');
});

test('a further page asked for while a new first page is under way sends nothing', async () => {
  const { calls, invoke } = controlledInvoke();
  const loader = new PhotoLoader(invoke);
  const first = loader.loadFirst({ sourceId: 1, query: null });
  calls[0].resolve([{ id: 1 }]);
  calls[1].resolve(3000);
  await first;
  // The old list holds 1,000 photos when the new query starts; its offset is no page of the new one.
  const second = loader.loadFirst({ sourceId: 2, query: null });
  assert.equal(await loader.loadMore(1000, 3000), null);
  assert.equal(calls.length, 4);
  calls[2].resolve([{ id: 2 }]);
  calls[3].resolve(3000);
  await second;
  const more = loader.loadMore(500, 3000);
  assert.equal(calls[4].args.offset, 500);
  assert.equal(calls[4].args.sourceId, 2);
  calls[4].resolve([{ id: 3 }]);
  assert.deepEqual(await more, [{ id: 3 }]);
});

test('a failed first page empties the list and the count', async () => {
  const logged = [];
  const loader = new PhotoLoader(
    (cmd) => (cmd === 'count_photos' ? Promise.reject('db locked') : Promise.resolve([{ id: 1 }])),
    (...a) => logged.push(a),
  );
  assert.deepEqual(await loader.loadFirst({ query: null }), { photos: [], count: 0, facets: [] });
  assert.deepEqual(logged, [['load photos failed:', 'db locked']]);
});

test('what the main area shows', () => {
  const cases = [
    ['no sources', { sources: [] }, { title: 'Library', counts: '0 photos', offline: false, mode: 'no-sources' }],
    ['pick a source', {}, { title: 'Library', counts: '2 sources', offline: false, mode: 'pick-source' }],
    ['only a filter', { filters: { ...createState(null).filters, fileType: 'video' } }, { title: 'Library', counts: '2 sources', offline: false, mode: 'pick-source' }],
    ['search', { query: ' cat ', photoCount: 1, photos: [{}] }, { title: 'Search results for "cat"', counts: '1 photo across all sources', offline: false, mode: 'search-grid' }],
    ['scoped search', { query: 'cat', searchScope: { sourceId: 2, setName: 'A' } }, { title: '"cat" in S2 / A', counts: '0 photos', offline: false, mode: 'search-empty' }],
    ['source', { selectedSourceId: 1, photoCount: 2, photos: [{}, {}] }, { title: 'S1', counts: '2 photos', offline: false, mode: 'source-grid' }],
    ['empty source', { selectedSourceId: 1 }, { title: 'S1', counts: '0 photos', offline: false, mode: 'source-nothing' }],
    ['offline source', { selectedSourceId: 2, photoCount: 1, photos: [{}] }, { title: 'S2', counts: '1 photo', offline: true, mode: 'source-grid' }],
    ['offline and empty', { selectedSourceId: 2 }, { title: 'S2', counts: '0 photos', offline: true, mode: 'source-offline' }],
    ['no match in source', { selectedSourceId: 1, query: 'zz' }, { title: 'Search results for "zz"', counts: '0 photos across all sources', offline: false, mode: 'source-no-match' }],
    ['scanning', { selectedSourceId: 1 }, { title: 'S1', counts: '0 photos', offline: false, mode: 'scan-panel' }, 1],
    ['another source scanning', { selectedSourceId: 1 }, { title: 'S1', counts: '0 photos', offline: false, mode: 'source-nothing' }, 2],
    ['collection', { selectedCollectionId: 4, collections: [{ id: 4, name: 'Best' }] }, { title: 'Collection · Best', counts: '0 photos', offline: false, mode: 'collection-empty' }],
  ];
  for (const [name, changes, expected, scanPanelSource] of cases) {
    assert.deepEqual(describeLibrary(stateWith(changes), scanPanelSource), expected, name);
  }
});
