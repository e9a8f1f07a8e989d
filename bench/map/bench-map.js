// The map benchmark's driver (run.sh starts it): fills a catalogue with PINS positioned photos,
// opens the map view in the real window, and prints
//   - how fast the display hands out frames to an idle page (the yardstick of the rest),
//   - how long the pins take to appear, split into the bridge's part and the page's, and how
//     long again when the map is left for the library and entered again,
//   - how the page answers drag pans, keyboard pans, wheel zooms and keyboard zooms: the time
//     from the input to the end of the first frame drawn after it, the longest stretch the
//     page's main thread was busy while the interaction ran its course, and the time until the
//     map and its clusters were settled again; medians and 95th percentiles.
// A busy stretch is measured without the display's frame pacing: a message the page posts to
// itself over and over comes back after each piece of work, so the gaps between the messages
// are how long an input would have waited. One frame is 16.7 ms; "within a frame or two" is a
// longest stretch of at most 33 ms.
'use strict';

const { execFileSync } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const { Key, Origin } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir } = require('../../e2e/harness');

const PINS = Number(process.env.PINS || 20000);
const ROUNDS = Number(process.env.ROUNDS || 3);
const FRAME_MS = 1000 / 60;
const js = (app, script, ...args) => app.driver.executeScript(script, ...args);
const inPage = (app, body, ...args) => app.driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
  Promise.resolve().then(async () => { ${body} }).then(done, (error) => done({ error: String(error && error.message || error) }));`, ...args);

// Blank tiles from a local server, so the run measures the page and not the network.
async function tileService() {
  const png = execFileSync('convert', ['-size', '256x256', 'xc:#c8d6e5', 'png:-']);
  const server = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length });
    res.end(png);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => server.close() };
}

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * p) - 1)] : NaN;
}
const median = (values) => percentile(values, 0.5);
const ms = (value) => `${Math.round(value)} ms`;

// Photos spread over Europe, denser towards its middle, as a working archive's are.
function fillCatalogue(catalogue, sourceId) {
  execFileSync('sqlite3', [catalogue, `
    INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes, lat, lon, taken_at, width, height)
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${PINS - 1})
    SELECT printf('%064x', i), ${sourceId}, 'b/' || i || '.jpg', 'IMG_' || i || '.jpg', 6000000,
           48 + ((abs(random()) % 1000000) - (abs(random()) % 1000000)) / 80000.0,
           8 + ((abs(random()) % 1000000) - (abs(random()) % 1000000)) / 50000.0,
           '2024-05-01 12:00:00', 6000, 4000 FROM n;`]);
}

// Installed in the page before the map is made: hands the map and its cluster layer to the
// benchmark, and records busy stretches, inputs and the map's events with their times.
const PROBE = `
  const probe = window.__mapProbe = { busy: [], inputs: [], events: [], stopped: false };
  L.Map.addInitHook(function () {
    probe.map = this;
    for (const name of ['movestart', 'moveend', 'zoomstart', 'zoomend']) this.on(name, () => probe.events.push([name, performance.now()]));
  });
  L.MarkerClusterGroup.addInitHook(function () {
    probe.clusters = this;
    this.on('animationend', () => probe.events.push(['animationend', performance.now()]));
  });
  const channel = new MessageChannel();
  let last = performance.now();
  channel.port1.onmessage = () => {
    const now = performance.now();
    if (now - last > 2) probe.busy.push([last, now - last]);
    last = now;
    if (!probe.stopped) channel.port2.postMessage(0);
  };
  channel.port2.postMessage(0);
  // The first frame after each input: a message posted from its frame callback arrives once
  // the frame has been drawn.
  for (const type of ['keydown', 'wheel', 'pointerdown']) {
    document.addEventListener(type, (event) => {
      const input = { type, at: event.timeStamp || performance.now(), frame: null };
      probe.inputs.push(input);
      requestAnimationFrame(() => {
        const after = new MessageChannel();
        after.port1.onmessage = () => { input.frame = performance.now(); };
        after.port2.postMessage(0);
      });
    }, true);
  }
  probe.busyBetween = (from, to) => probe.busy.filter(([start, length]) => start + length > from && start < to);
  // Quiet: no stretch longer than a frame (shorter ones happen on an idle page too, when the
  // machine is busy with other work).
  probe.quietSince = (from, quietMs) => {
    const lastBusy = probe.busy.filter(([start, length]) => start >= from && length > 17).map(([start, length]) => start + length);
    return performance.now() - Math.max(from, ...lastBusy) >= quietMs;
  };
  probe.frameGaps = (count) => new Promise((resolve) => {
    const times = [];
    const frame = (t) => { times.push(t); if (times.length <= count) requestAnimationFrame(frame); else resolve(times.slice(1).map((t, i) => t - times[i])); };
    requestAnimationFrame(frame);
  });
  probe.pinsShown = () => {
    let n = document.querySelectorAll('.bc-pin-wrap').length;
    for (const c of document.querySelectorAll('.bc-cluster-inner')) n += Number(c.textContent);
    return n;
  };
`;

// Waits in the page until the interaction started by input number `index` has run its course:
// its first frame drawn, the map moved and, after a zoom, the clusters' animation ended, then
// 150 ms without a busy stretch. Answers the interaction's figures.
const SETTLED = `
  const [index] = arguments;
  const probe = window.__mapProbe;
  const deadline = performance.now() + 20000;
  const until = async (what, check) => {
    while (!check()) {
      if (performance.now() > deadline) throw new Error('no ' + what + ' (inputs ' + JSON.stringify(probe.inputs.slice(index)) + ', events ' + JSON.stringify(probe.events.slice(-6)) + ')');
      await new Promise((r) => setTimeout(r, 10));
    }
  };
  await until('first frame', () => probe.inputs[index]?.frame);
  const input = probe.inputs[index];
  await until('moveend', () => probe.events.some(([name, at]) => name === 'moveend' && at > input.at));
  await until('quiet', () => !probe.clusters._inZoomAnimation && probe.quietSince(input.at, 150));
  const moveEnd = probe.events.find(([name, at]) => name === 'moveend' && at > input.at)[1];
  const settled = Math.max(moveEnd, ...probe.busyBetween(input.at, Infinity).filter(([, length]) => length > 17).map(([start, length]) => start + length));
  const busy = probe.busyBetween(input.at, settled).map(([, length]) => length);
  return { zoom: probe.map.getZoom(), firstFrame: input.frame - input.at, longest: Math.max(0, ...busy), busyTotal: busy.reduce((a, b) => a + b, 0), settled: settled - input.at };
`;

async function loadPins(app) {
  const result = await inPage(app, `
    const probe = window.__mapProbe;
    const start = performance.now();
    document.querySelector('#nav-map').click();
    const counted = () => /^[\\d,.\\s]+ GPS-tagged photos$/.test(document.querySelector('#counts').textContent);
    while (!counted() || probe.pinsShown() !== arguments[0]) {
      if (performance.now() - start > 120000) throw new Error('the pins did not appear; the page shows ' + probe.pinsShown());
      await new Promise((r) => setTimeout(r, 5));
    }
    const shown = performance.now();
    const busy = probe.busyBetween(start, shown).map(([, length]) => length);
    return { shownMs: shown - start, pageBusyMs: busy.reduce((a, b) => a + b, 0), longest: Math.max(0, ...busy) };`, PINS);
  if (result.error) throw new Error(result.error);
  return result;
}

// The bridge's part: the same call made from the page, and the JSON reading of its answer.
async function bridgeTime(app) {
  const times = [];
  for (let i = 0; i < 3; i++) {
    times.push(await inPage(app, `const start = performance.now();
      const list = await window.__CRESK__.core.invoke('list_gps_photos', { sourceId: null, collectionId: null });
      if (list.length !== arguments[0]) throw new Error('list_gps_photos answered ' + list.length + ' pins');
      return performance.now() - start;`, PINS));
  }
  return median(times);
}

// Waits until the page has been quiet for a while, so that no interaction is charged with the
// end of the one before.
const QUIET = `const probe = window.__mapProbe; const start = performance.now();
  while (probe.clusters._inZoomAnimation || !probe.quietSince(start, 300)) {
    if (performance.now() - start > 20000) throw new Error('the page stayed busy');
    await new Promise((r) => setTimeout(r, 20));
  }`;

async function interact(app, kind, perform) {
  await inPage(app, QUIET);
  const [index, zoomBefore] = await js(app, 'return [window.__mapProbe.inputs.length, window.__mapProbe.map.getZoom()]');
  await perform();
  const figures = await inPage(app, SETTLED, index);
  if (figures.error) throw new Error(`${kind}: ${figures.error}`);
  // A pan that zoomed or a zoom by other than one level would be charged to the wrong row.
  const zoomed = Math.abs(figures.zoom - zoomBefore);
  if (zoomed !== (kind.endsWith('zoom') ? 1 : 0)) {
    const recent = await js(app, 'return JSON.stringify(window.__mapProbe.events.slice(-12))');
    throw new Error(`${kind} went from zoom ${zoomBefore} to ${figures.zoom}; the map's last events: ${recent}`);
  }
  return { kind, ...figures };
}

async function interactions(app) {
  const driver = app.driver;
  const mapElement = await driver.findElement({ css: '.leaflet-container' });
  const drag = (dx, dy) => interact(app, 'drag pan', () => driver.actions()
    .move({ origin: mapElement, x: 0, y: 0 }).press()
    .move({ origin: Origin.POINTER, x: Math.round(dx / 3), y: Math.round(dy / 3), duration: 60 })
    .move({ origin: Origin.POINTER, x: Math.round(dx / 3), y: Math.round(dy / 3), duration: 60 })
    .move({ origin: Origin.POINTER, x: Math.round(dx / 3), y: Math.round(dy / 3), duration: 60 })
    .pause(120).release().perform());
  const key = (kind, k) => interact(app, kind, async () => {
    await js(app, 'document.querySelector(".leaflet-container").focus()');
    await driver.actions().sendKeys(k).perform();
  });
  // One notch, which Leaflet turns into one zoom level, at the map's centre. Sent from the page:
  // a wheel action of the driver is sent again with the next pointer action.
  const wheel = (deltaY) => interact(app, 'wheel zoom', () => js(app, `const box = document.querySelector('.leaflet-container');
    const r = box.getBoundingClientRect();
    box.dispatchEvent(new WheelEvent('wheel', { deltaY: arguments[0], deltaMode: 0, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }));`, deltaY));
  const results = [];
  for (let round = 0; round < ROUNDS; round++) {
    // From the whole spread in by four levels and out again, panning at each level.
    for (const step of [
      () => key('key pan', Key.ARROW_RIGHT), () => drag(-200, 90), () => key('key zoom', '+'),
      () => drag(150, -120), () => key('key pan', Key.ARROW_DOWN), () => wheel(-50),
      () => drag(-240, 0), () => key('key zoom', '+'), () => drag(0, 200), () => key('key pan', Key.ARROW_LEFT),
      () => wheel(-50), () => drag(180, 140), () => key('key pan', Key.ARROW_UP),
      () => key('key zoom', '-'), () => drag(-120, -160), () => wheel(50), () => drag(200, 40),
      () => key('key zoom', '-'), () => key('key pan', Key.ARROW_RIGHT), () => wheel(50), () => drag(60, 60),
    ]) {
      results.push(await step());
    }
  }
  return results;
}

function report(kindLabel, rows) {
  if (rows.length === 0) return;
  const line = (field) => `${ms(median(rows.map((r) => r[field])))} / ${ms(percentile(rows.map((r) => r[field]), 0.95))}`;
  console.log(`  ${kindLabel.padEnd(13)} ${String(rows.length).padStart(3)}  ${line('firstFrame').padEnd(17)} ${line('longest').padEnd(17)} ${line('busyTotal').padEnd(17)} ${line('settled')}`);
}

async function main() {
  const tiles = await tileService();
  const app = await launchApp({ env: { CRESK_TEST_TILE_ORIGIN: tiles.origin } });
  try {
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    const source = await app.invoke('add_source', { label: 'Bench', rootPath: tempDir('map-bench'), kind: 'local' });
    fillCatalogue(path.join(await app.invoke('app_data_dir'), 'catalogue.db'), source.id);
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true" && !!window.L?.MarkerClusterGroup'), 30000);
    await js(app, PROBE);

    const idleFrames = await inPage(app, 'return window.__mapProbe.frameGaps(60)');
    const load = await loadPins(app);
    const bridge = await bridgeTime(app);
    await inPage(app, QUIET);
    const mapFrames = await inPage(app, 'return window.__mapProbe.frameGaps(60)');
    const rows = await interactions(app);
    // Back from the library: the same pins again.
    await js(app, '[...document.querySelectorAll("#sources-list .source-label")].find(l => l.textContent === "Bench").click()');
    await waitFor('the library', () => js(app, 'return !!document.querySelector("#content") && !document.querySelector("#content .map-view")'));
    const again = await loadPins(app);
    const onScreen = await js(app, 'return [document.querySelectorAll(".bc-cluster").length, document.querySelectorAll(".bc-pin-wrap").length]');

    console.log(`map with ${PINS} pins (${ROUNDS} rounds of ${rows.length / ROUNDS} interactions; load average ${require('node:os').loadavg()[0].toFixed(1)} on ${require('node:os').cpus().length} cores)`);
    console.log(`display: idle page frames every ${ms(median(idleFrames))} (longest ${ms(Math.max(...idleFrames))}); idle map ${ms(median(mapFrames))} (longest ${ms(Math.max(...mapFrames))})`);
    console.log(`pins shown in ${ms(load.shownMs)}: bridge (list_gps_photos answered and read) ${ms(bridge)}, page busy ${ms(load.pageBusyMs)}, its longest stretch ${ms(load.longest)}`);
    console.log(`back from the library: pins shown again in ${ms(again.shownMs)}, page busy ${ms(again.pageBusyMs)}, its longest stretch ${ms(again.longest)}`);
    console.log('  interaction     n  first frame       longest busy      busy in all       settled        (median / 95th percentile)');
    for (const kind of ['drag pan', 'key pan', 'wheel zoom', 'key zoom']) report(kind, rows.filter((r) => r.kind === kind));
    const pans = rows.filter((r) => r.kind.endsWith('pan'));
    const zooms = rows.filter((r) => r.kind.endsWith('zoom'));
    const frames = (value) => (value / FRAME_MS).toFixed(1);
    console.log(`longest busy stretch in frames of ${FRAME_MS.toFixed(1)} ms (target: within 2): pans median ${frames(median(pans.map((r) => r.longest)))}, 95th ${frames(percentile(pans.map((r) => r.longest), 0.95))}; zooms median ${frames(median(zooms.map((r) => r.longest)))}, 95th ${frames(percentile(zooms.map((r) => r.longest), 0.95))}`);
    console.log(`at the end: ${onScreen[0]} clusters and ${onScreen[1]} single pins on screen`);
  } finally {
    await app.quit();
    tiles.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
