// The map benchmark's driver (run.sh starts it): fills a catalogue with PINS positioned photos,
// opens the map view and measures how long the page stays busy while the map is panned and
// zoomed.
'use strict';

const { execFileSync } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const { Key } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir } = require('../../e2e/harness');

const PINS = Number(process.env.PINS || 20000);
const FRAME_MS = 1000 / 60;
const js = (app, script, ...args) => app.driver.executeScript(script, ...args);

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

function percentile(sorted, p) {
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))] : 0;
}

async function main() {
  const tiles = await tileService();
  const app = await launchApp({ env: { CRESK_TEST_TILE_ORIGIN: tiles.origin } });
  try {
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    const folder = tempDir('map-bench');
    const source = await app.invoke('add_source', { label: 'Bench', rootPath: folder, kind: 'local' });
    const catalogue = path.join(await app.invoke('app_data_dir'), 'catalogue.db');
    // Photos spread over Europe, denser towards its middle, as a working archive's are.
    execFileSync('sqlite3', [catalogue, `
      INSERT INTO photos (sha256, source_id, relative_path, filename, size_bytes, lat, lon, taken_at, width, height)
      WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < ${PINS - 1})
      SELECT printf('%064x', i), ${source.id}, 'b/' || i || '.jpg', 'IMG_' || i || '.jpg', 6000000,
             48 + ((abs(random()) % 1000000) - (abs(random()) % 1000000)) / 80000.0,
             8 + ((abs(random()) % 1000000) - (abs(random()) % 1000000)) / 50000.0,
             '2024-05-01 12:00:00', 6000, 4000 FROM n;`]);
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);

    const start = Date.now();
    await js(app, 'document.querySelector("#nav-map").click()');
    const shown = () => js(app, 'return [document.querySelector("#counts").textContent, document.querySelectorAll(".bc-cluster").length]');
    await waitFor('the pins', async () => {
      const [text, clusters] = await shown();
      return /^[\d,.\s]+ GPS-tagged photos/.test(text) && clusters > 0;
    }, 120000, 20).catch(async (error) => {
      throw new Error(`${error.message}; the page shows ${JSON.stringify(await shown())}`);
    });
    const loadMs = Date.now() - start;

    // How long the page's main thread is busy at a stretch while the keyboard pans and zooms the
    // map (Leaflet's own keyboard handling): a message posted to itself over and over comes back
    // after each piece of work, so the gaps between them are how long an input would wait.
    // (Frame callbacks would measure the same, but a virtual display without a compositor
    // delivers them only every few hundred milliseconds.)
    await js(app, `window.__gaps = []; const channel = new MessageChannel(); let last = performance.now();
      channel.port1.onmessage = () => { const now = performance.now(); window.__gaps.push(now - last); last = now;
        if (!window.__stopGaps) channel.port2.postMessage(0); };
      channel.port2.postMessage(0);
      document.querySelector(".leaflet-container").focus();`);
    const keys = [Key.ARROW_RIGHT, Key.ARROW_RIGHT, Key.ARROW_DOWN, '+', '+', Key.ARROW_LEFT, '+', Key.ARROW_UP, '-', '-', '-', Key.ARROW_RIGHT];
    const actionStart = Date.now();
    for (const key of keys) {
      await app.driver.actions().sendKeys(key).perform();
      await new Promise((resolve) => setTimeout(resolve, 400));
    }
    const all = await js(app, 'window.__stopGaps = true; return window.__gaps');
    const gaps = all.filter((g) => g > 1).sort((a, b) => a - b);
    console.log(`${all.length} messages, ${gaps.length} after more than 1 ms: ${gaps.slice(-12).map((g) => g.toFixed(0)).join(' ')}`);
    const seconds = (Date.now() - actionStart) / 1000;
    const p99 = percentile(gaps, 0.99);
    const worst = gaps.at(-1) ?? 0;
    console.log(`map with ${PINS} pins: pins shown in ${loadMs} ms`);
    console.log(`pan and zoom over ${seconds.toFixed(1)} s: ${gaps.length} busy stretches over 1 ms, 99th percentile ${p99.toFixed(1)} ms, longest ${worst.toFixed(1)} ms`);
    console.log(`in frames of ${FRAME_MS.toFixed(1)} ms: 99th percentile ${(p99 / FRAME_MS).toFixed(2)}, longest ${(worst / FRAME_MS).toFixed(2)} (target: within 2)`);
  } finally {
    await app.quit();
    tiles.close();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
