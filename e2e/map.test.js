// The map view in the real window: photos with GPS positions written by exiftool, clustered over
// tiles that the application fetches from a local stand-in of the tile service; the click rules
// of clusters, the same-spot grid, the large view, file names as text, the filter and the map
// kept across visits.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir, js } = require('./harness');

const ARTIFACTS = path.join(__dirname, 'artifacts');
// Markup in a file name (a name cannot hold "/", so no closing tag).
const HOSTILE_NAME = '<b>x<img src=y onerror=alert(1)>.jpg';

// Spots far enough apart to stay separate clusters when the map shows them all.
const SPOTS = {
  three: { lat: 51.50073, lon: -0.12463, n: 3 },
  four: { lat: -33.92487, lon: 18.42406, n: 4 },
  many: { lat: 40.68925, lon: -74.0445, n: 61 },
  far: { lat: -33.85678, lon: 151.21529, n: 1 },
  hidden: { lat: 35.65858, lon: 139.74543, n: 1 },
};

/** Writes JPEGs of distinct content into `folder` and gives each group its position. */
function makePhotos(folder) {
  let colour = 0;
  const names = {};
  for (const [spot, { lat, lon, n }] of Object.entries(SPOTS)) {
    names[spot] = [];
    for (let i = 0; i < n; i++) {
      const name = spot === 'far' ? HOSTILE_NAME : `${spot}-${String(i).padStart(2, '0')}.jpg`;
      colour += 1;
      const hex = (colour * 2654435).toString(16).slice(-6).padStart(6, '0');
      // The comment makes every file's bytes differ, whatever the colours come to.
      execFileSync('convert', ['-size', '64x48', `xc:#${hex}`, '-set', 'comment', `photo ${colour}`, path.join(folder, name)]);
      names[spot].push(name);
    }
    execFileSync('exiftool', ['-q', '-overwrite_original', '-DateTimeOriginal=2024:03:07 09:05:00',
      `-GPSLatitude=${Math.abs(lat)}`, `-GPSLatitudeRef=${lat < 0 ? 'S' : 'N'}`,
      `-GPSLongitude=${Math.abs(lon)}`, `-GPSLongitudeRef=${lon < 0 ? 'W' : 'E'}`,
      ...names[spot].map((f) => path.join(folder, f))]);
  }
  return names;
}

/** A stand-in tile service: one small PNG for every tile, each request recorded. */
async function startTileService(png) {
  const requests = [];
  const server = http.createServer((req, res) => {
    requests.push({ path: req.url, userAgent: req.headers['user-agent'] ?? '', referer: req.headers.referer ?? '' });
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length });
    res.end(png);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() };
}

describe('the map view', () => {
  let app;
  let tiles;
  const photos = tempDir('map-photos');
  const plain = tempDir('map-plain');

  const counts = () => js(app, 'return document.querySelector("#counts").textContent');
  /** The cluster icons on screen by the number they show. */
  const clusterNumbers = () => js(app, 'return [...document.querySelectorAll(".bc-cluster-inner")].map(c => Number(c.textContent)).sort((a, b) => a - b)');
  // A script click: after a pop-up panned the map, the icon may lie outside the part of the
  // map on screen, where a pointer could not reach it.
  const clickCluster = (n) => waitFor(`the cluster of ${n}`, () => js(app, `
    const icon = [...document.querySelectorAll(".bc-cluster")].find(c => c.textContent === String(arguments[0]));
    if (icon) icon.click();
    return !!icon`, n));
  const closePopups = async () => {
    await js(app, 'document.querySelectorAll(".leaflet-popup-close-button").forEach(b => b.click())');
    await waitFor('no pop-up', () => js(app, 'return !document.querySelector(".leaflet-popup")'));
  };

  async function openMap() {
    await js(app, 'document.querySelector("#nav-map").click()');
    await waitFor('the pins', async () => /^[\d,]+ GPS-tagged photos?$/.test(await counts()) && (await clusterNumbers()).length >= 3, 30000);
  }

  before(async () => {
    const tilePng = path.join(tempDir('map-tile'), 'tile.png');
    execFileSync('convert', ['-size', '256x256', 'xc:#c8d6e5', tilePng]);
    tiles = await startTileService(fs.readFileSync(tilePng));
    makePhotos(photos);
    execFileSync('convert', ['-size', '64x48', 'xc:#123456', path.join(plain, 'no-gps.jpg')]);

    app = await launchApp({ env: { CRESK_TEST_TILE_ORIGIN: tiles.origin } });
    const source = await app.invoke('add_source', { label: 'Travels', rootPath: photos, kind: 'local' });
    await app.invoke('scan_source', { sourceId: source.id });
    const other = await app.invoke('add_source', { label: 'Studio <i>one</i>', rootPath: plain, kind: 'local' });
    await app.invoke('scan_source', { sourceId: other.id });
    const pins = await app.invoke('list_gps_photos', {});
    const hidden = pins.find((p) => p.filename.startsWith('hidden-'));
    await app.invoke('set_photos_hidden', { photoIds: [hidden.id], hidden: true });
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    await js(app, `window.__mapErrors = [];
      L.Map.addInitHook(function () { window.__map = this; });
      addEventListener('error', (e) => __mapErrors.push(String(e.message)));
      addEventListener('unhandledrejection', (e) => __mapErrors.push(String(e.reason)));`);
    await openMap();
  });
  after(async () => {
    if (app) await app.quit();
    tiles?.close();
  });

  test('the counts line leaves the hidden photo out; nothing of a pop-up exists before one opens', async () => {
    assert.equal(await counts(), '69 GPS-tagged photos');
    assert.equal(await js(app, 'return document.querySelector("#title").textContent'), 'Map');
    // The cluster layer takes its markers in chunks: wait for the last.
    await waitFor('the three clusters', async () => JSON.stringify(await clusterNumbers()) === '[3,4,61]');
    assert.equal(await js(app, 'return document.querySelectorAll(".map-pop, .mcg-grid").length'), 0);
    assert.deepEqual(await js(app, 'return [...document.querySelectorAll(".leaflet-control-layers-base label")].map(l => l.textContent.trim())'), ['Streets', 'Satellite', 'Terrain']);
  });

  test('tiles come through the application under its own name', async () => {
    await waitFor('tile requests', () => tiles.requests.some((r) => /^\/streets\/\d+\/\d+\/\d+\.png$/.test(r.path)), 20000);
    for (const request of tiles.requests) {
      assert.match(request.userAgent, /^BrivellaCresk\/\d+\.\d+\.\d+ /, request.path);
      assert.equal(request.referer, '');
    }
    assert.equal(await js(app, 'return [...document.querySelectorAll(".leaflet-tile")].every(t => t.src.startsWith("http://127.0.0.1:") && t.src.includes("/tiles/streets/"))'), true);
  });

  test('a file name with markup shows as text in its tooltip and pop-up, the thumbnail asked for on opening', async () => {
    const far = await waitFor('the lone pin', async () => (await app.driver.findElements(By.css('.bc-pin-wrap')))[0]);
    await js(app, 'arguments[0].dispatchEvent(new MouseEvent("mouseover", { bubbles: true }))', far);
    const tooltip = await waitFor('the tooltip', () => js(app, 'const t = document.querySelector(".leaflet-tooltip"); return t && [t.textContent, t.querySelectorAll("b, img").length]'));
    assert.deepEqual(tooltip, [HOSTILE_NAME, 0]);
    await js(app, 'arguments[0].click()', far);
    const shown = await waitFor('the pop-up with its thumbnail', () => js(app, `const p = document.querySelector(".map-pop");
      return p && p.querySelector(".map-pop-thumb").style.backgroundImage.includes("data:image/jpeg") &&
        [p.querySelector(".map-pop-name").textContent, p.querySelectorAll("b, img").length, [...p.querySelectorAll(".map-pop-line")].map(l => l.textContent)]`));
    assert.equal(shown[0], HOSTILE_NAME);
    assert.equal(shown[1], 0);
    assert.equal(shown[2].at(-1), '-33.85678, 151.21529');
    assert.ok(shown[2].some((line) => /^64 × 48 · \d+ KB$/.test(line)), shown[2].join(' | '));
    await closePopups();
  });

  test('the cluster of 3 at one spot fans out', async () => {
    const pinsBefore = await js(app, 'return document.querySelectorAll(".bc-pin-wrap").length');
    await clickCluster(3);
    await waitFor('three more pins', async () => (await js(app, 'return document.querySelectorAll(".bc-pin-wrap").length')) === pinsBefore + 3);
    assert.equal(await js(app, 'return document.querySelectorAll(".mcg-popup").length'), 0);
  });

  test('the cluster of 4 opens its grid; the large view closes alone on Escape', async () => {
    await clickCluster(4);
    const grid = await waitFor('the grid', () => js(app, `const p = document.querySelector(".mcg-popup");
      return p && [p.querySelector(".mcg-head").textContent, p.querySelectorAll(".mcg-cell").length, !!p.querySelector(".mcg-note")]`));
    assert.deepEqual(grid, ['4 photos at this spot', 4, false]);
    await js(app, 'document.querySelector(".mcg-cell").click()');
    await waitFor('the large picture', () => js(app, 'const i = document.querySelector(".map-large-pic img"); return i && i.complete && i.naturalWidth === 64'));
    assert.match(await js(app, 'return document.querySelector(".map-large-name").textContent'), /^four-0\d\.jpg$/);
    assert.ok(await js(app, 'return [...document.querySelectorAll(".map-large-box button")].some(b => b.textContent === "Open in editor")'));
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor('the large view closed', () => js(app, 'return !document.querySelector(".map-large")'));
    assert.equal(await js(app, 'return document.querySelectorAll(".mcg-popup").length'), 1);

    await js(app, 'document.querySelector(".mcg-cell").click()');
    await waitFor('the large view', () => js(app, 'return !!document.querySelector(".map-large")'));
    await js(app, '[...document.querySelectorAll(".map-large-box button")].find(b => b.textContent === "Open in editor").click()');
    await waitFor('the editor on that photo', () => js(app, 'return !document.querySelector(".map-large") && !!document.querySelector(".iptc-form")'));
    await js(app, 'document.querySelector("[data-action=close-editor]").click()');
    await waitFor('the editor closed', () => js(app, 'return !document.querySelector(".iptc-form")'));
    await closePopups();
  });

  test('the cluster of 61 shows 60 cells and says so', async () => {
    await clickCluster(61);
    const grid = await waitFor('the grid', () => js(app, `const p = document.querySelector(".mcg-popup");
      return p && [p.querySelector(".mcg-head").textContent, p.querySelectorAll(".mcg-cell").length, p.querySelector(".mcg-note")?.textContent]`));
    assert.deepEqual(grid, ['61 photos at this spot', 60, 'Showing the first 60 — zoom in for the rest']);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, 'map-grid.png'), await app.driver.takeScreenshot(), 'base64');
    await closePopups();
  });

  test('after zooms and pans the map shows each cluster and pin once, none left from before', async () => {
    const shown = () => js(app, `return [[...document.querySelectorAll(".bc-cluster-inner")].map(c => Number(c.textContent)).sort((a, b) => a - b),
      document.querySelectorAll(".bc-pin-wrap").length]`);
    // Markers beside the screen come in over the frames after a move: wait for the last of them.
    const settled = () => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      let frames = 0; const frame = () => (++frames < 30 ? requestAnimationFrame(frame) : done()); requestAnimationFrame(frame);`);
    const move = (script) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
      __map.once('moveend', () => done()); ${script}`);
    // A zoom first folds the fanned-out cluster of an earlier test back.
    await move('__map.zoomIn()');
    await move('__map.zoomOut()');
    await settled();
    const before = await shown();
    const zoom = await js(app, 'return __map.getZoom()');
    for (const script of ['__map.setZoom(__map.getZoom() + 2)', '__map.panBy([400, 150])', '__map.panBy([-400, -150])', '__map.zoomOut()', '__map.zoomOut()']) {
      await move(script);
      await settled();
    }
    assert.equal(await js(app, 'return __map.getZoom()'), zoom);
    await waitFor('the clusters and pins of before', async () => JSON.stringify(await shown()) === JSON.stringify(before));
    await settled();
    assert.deepEqual(await shown(), before);
  });

  test('a source without GPS photos matches nothing; the sources are listed by label', async () => {
    const options = await js(app, 'return [...document.querySelectorAll(".map-filters select[name=source] option")].map(o => o.textContent)');
    assert.equal(options[0], 'All sources');
    assert.deepEqual(options.slice(1).sort(), ['Studio <i>one</i>', 'Travels']);
    await js(app, `const s = document.querySelector(".map-filters select[name=source]");
      s.value = [...s.options].find(o => o.textContent === "Studio <i>one</i>").value; s.dispatchEvent(new Event("change", { bubbles: true }))`);
    await waitFor('the filtered counts', async () => (await counts()) === 'No GPS-tagged photos match the current map filter.');
    assert.deepEqual(await clusterNumbers(), []);
    await js(app, `const s = document.querySelector(".map-filters select[name=source]"); s.value = ""; s.dispatchEvent(new Event("change", { bubbles: true }))`);
    await waitFor('all pins again', async () => (await counts()) === '69 GPS-tagged photos');
  });

  test('map, library and map again three times keep one map and raise no error', async () => {
    for (let round = 0; round < 3; round++) {
      await js(app, '[...document.querySelectorAll("#sources-list .source-label")].find(l => l.textContent === "Travels").click()');
      await waitFor('the library', () => js(app, 'return document.querySelectorAll("#content .tile").length > 0 && !document.querySelector(".map-view")'));
      await openMap();
      assert.equal(await counts(), '69 GPS-tagged photos');
    }
    assert.equal(await js(app, 'return document.querySelectorAll(".leaflet-container").length'), 1);
    await waitFor('the three clusters', async () => JSON.stringify(await clusterNumbers()) === '[3,4,61]');
    assert.deepEqual(await js(app, 'return window.__mapErrors'), []);
  });

  test('a filter chosen while a large one is still being clustered shows only its own pins', async () => {
    // 10,000 positioned photos written straight into the catalogue: the cluster layer takes
    // them in over many chunks.
    const crowd = await app.invoke('add_source', { label: 'Crowd', rootPath: tempDir('map-crowd'), kind: 'local' });
    const travels = (await app.invoke('list_sources', {})).find((s) => s.label === 'Travels');
    execFileSync('sqlite3', [path.join(await app.invoke('app_data_dir'), 'catalogue.db'), `
      INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes, lat, lon)
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 9999)
      SELECT printf('%064x', i), ${crowd.id}, 'c/' || i || '.jpg', 'crowd-' || i || '.jpg', 1000,
             40 + (i % 100) / 10.0, (i / 100) / 10.0 FROM n;`]);
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    // The cluster layer's clearings and the source of each marker it takes in, in order.
    await js(app, `window.__clusterLog = [];
      L.MarkerClusterGroup.addInitHook(function () {
        window.__clusters = this;
        this.on('layeradd', (e) => __clusterLog.push(e.layer.bcPin.source_id));
        const clear = this.clearLayers;
        this.clearLayers = function () { __clusterLog.push('clear'); return clear.call(this); };
      });`);
    await js(app, 'document.querySelector("#nav-map").click()');
    // Numbers as the page writes them, in the web view's locale.
    const [all, crowdOnly] = await js(app, 'return [(10069).toLocaleString(), (10000).toLocaleString()]');
    await waitFor('all pins', async () => (await counts()) === `${all} GPS-tagged photos`
      && await js(app, 'return __clusters.getLayers().length') === 10069, 60000);
    // Travels is chosen right after the crowd's first chunk, while the rest are still to come.
    const from = await js(app, `const choose = (id) => { const s = document.querySelector(".map-filters select[name=source]");
        s.value = String(id); s.dispatchEvent(new Event("change", { bubbles: true })); };
      new MutationObserver((changes, observer) => {
        if (document.querySelector("#counts").textContent !== arguments[2] + " GPS-tagged photos (filtered)") return;
        observer.disconnect();
        choose(arguments[1]);
      }).observe(document.querySelector("#counts"), { childList: true, characterData: true, subtree: true });
      choose(arguments[0]);
      return __clusterLog.length;`, crowd.id, travels.id, crowdOnly);
    const log = () => js(app, 'return __clusterLog.slice(arguments[0])', from);
    await waitFor('the crowd taken in to its end', async () => (await log()).filter((id) => id === crowd.id).length === 10000, 60000);
    await waitFor('the Travels pins', async () => (await counts()) === '69 GPS-tagged photos (filtered)');
    const sinceClear = (await log()).join(' ').split('clear').at(-1).trim().split(' ');
    assert.deepEqual([...new Set(sinceClear)], [String(travels.id)]);
    assert.equal(sinceClear.length, 69);
    assert.equal(await js(app, 'return __clusters.getLayers().length'), 69);
  });
});
