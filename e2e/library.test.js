// The library in the real window: first start, adding and scanning a generated photo folder,
// browsing, searching, filtering, selecting, collections, the viewer, the IPTC editor and the
// native menu's actions, driven through WebKitWebDriver.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir, tinyPdf, js, textOf, waitText, menu } = require('./harness');

const ARTIFACTS = path.join(__dirname, 'artifacts');
const HOSTILE = '"><img src=x onerror=alert(1)>';
const BULK = 510;

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

/**
 * A photo folder: the set "Match" (three JPEGs, one with a caption and one with a name made
 * of markup, and a VP9 video the web view can play), "Docs" (a PDF), "Pano" (a 360° panorama
 * with a rating and a colour label), one JPEG in the root and
 * "Bulk" with enough small JPEGs (each its own content) to need a second page.
 */
function makeLibrary(root) {
  const match = path.join(root, 'Match');
  fs.mkdirSync(match, { recursive: true });
  fs.mkdirSync(path.join(root, 'Docs'));
  fs.mkdirSync(path.join(root, 'Bulk'));
  fs.mkdirSync(path.join(root, 'Pano'));
  const jpg = (file, colour, date, extra = []) => {
    run('convert', ['-size', '320x240', `xc:${colour}`, '-fill', 'white', '-draw', 'circle 160,120 160,60', file]);
    run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${date}`, ...extra, file]);
  };
  jpg(path.join(match, 'goal.jpg'), '#2a6ebb', '2024:03:07 09:05:00', ['-IPTC:Caption-Abstract=Winning goal']);
  jpg(path.join(match, 'crowd.jpg'), '#bb6e2a', '2024:03:08 10:00:00');
  jpg(path.join(match, `${HOSTILE}.jpg`), '#6ebb2a', '2024:03:06 08:00:00');
  jpg(path.join(root, 'root.jpg'), '#888888', '2023:12:31 23:59:00');
  jpg(path.join(root, 'Pano', 'sphere.jpg'), '#3b8f6a', '2024:05:01 12:00:00',
    ['-XMP-GPano:ProjectionType=equirectangular', '-XMP:Rating=4', '-XMP:Label=Red']);
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=10', '-t', '1',
    '-c:v', 'libvpx-vp9', '-pix_fmt', 'yuv420p', '-y', path.join(match, 'clip.mp4')]);
  fs.writeFileSync(path.join(root, 'Docs', 'report.pdf'), tinyPdf());
  const base = path.join(root, 'Bulk', 'base.jpg');
  run('convert', ['-size', '64x48', 'gradient:#333-#ccc', base]);
  const bytes = fs.readFileSync(base);
  fs.rmSync(base);
  for (let i = 0; i < BULK; i += 1) {
    // Bytes after the end-of-image marker give every copy its own content hash.
    const name = path.join(root, 'Bulk', `bulk_${String(i).padStart(4, '0')}.jpg`);
    fs.writeFileSync(name, Buffer.concat([bytes, Buffer.from(`#${i}`)]));
  }
  return BULK + 7;
}

// ---- page helpers ----

async function booted(app) {
  await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
}

/** The text of the alert the page shows (accepted), or null when none comes within `ms`. */
async function takeAlert(app, ms = 3000) {
  const alert = await waitFor('an alert', () => app.driver.switchTo().alert().catch(() => null), ms).catch(() => null);
  if (!alert) return null;
  const text = await alert.getText();
  await alert.accept();
  return text;
}

/** Clicks a button of the open prompt by its label. */
async function promptButton(app, label) {
  await app.driver.findElement(By.xpath(`//div[contains(@class,"prompt-card")]//button[normalize-space()="${label}"]`)).click();
}

async function promptShown(app) {
  // The prompt focuses and selects its input on the next frame: typing waits for that.
  return waitFor('a prompt', () => js(app, `
    const c = document.querySelector('.prompt-card');
    const input = c && c.querySelector('input');
    if (input && document.activeElement !== input) return null;
    return c && { title: c.querySelector('.prompt-title').textContent, value: c.querySelector('input') ? c.querySelector('input').value : null,
      message: c.querySelector('.prompt-message') ? c.querySelector('.prompt-message').textContent : null,
      code: c.querySelector('.code-value') ? c.querySelector('.code-value').textContent : null };`));
}

const tileNames = (app) => js(app, 'return [...document.querySelectorAll("#content .tile .fname")].map(e => e.textContent)');
const tileIndex = (app, name) => js(app, 'return [...document.querySelectorAll("#content .tile .fname")].findIndex(e => e.textContent === arguments[0])', name);
const selectedCount = (app) => js(app, 'return document.querySelectorAll("#content .tile.selected").length');

async function clickTile(app, index, { shift = false } = {}) {
  // A selection redraws the tiles; one found just before that redraw is found again.
  for (let attempt = 1; ; attempt += 1) {
    try {
      const tiles = await app.driver.findElements(By.css('#content .tile .meta'));
      await js(app, 'arguments[0].scrollIntoView({block: "center"})', tiles[index]);
      if (shift) await app.driver.actions().keyDown(Key.SHIFT).click(tiles[index]).keyUp(Key.SHIFT).perform();
      else await tiles[index].click();
      return;
    } catch (error) {
      if (error.name !== 'StaleElementReferenceError' || attempt === 5) throw error;
    }
  }
}

/** A right-click on a tile as the web view delivers it (WebDriver's own adds a stray click). */
async function rightClickTile(app, index) {
  await js(app, `
    const t = document.querySelectorAll('#content .tile')[arguments[0]];
    t.scrollIntoView({ block: 'center' });
    const r = t.getBoundingClientRect();
    t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 20 }));`, index);
  await waitFor('the photo menu', () => js(app, 'return !!document.querySelector(".photo-menu")'));
}

async function photoMenuItem(app, label) {
  await js(app, `[...document.querySelectorAll('.photo-menu button.menu-item')].find(b => b.textContent.trim() === arguments[0]).click()`, label);
}

async function selectSource(app) {
  await app.driver.findElement(By.css('#sources-list .source-row .source-label')).click();
  await waitFor('the source grid', () => js(app, 'return document.querySelectorAll("#content .tile").length > 0'));
}

async function commandExists(app, cmd, args) {
  try {
    await app.invoke(cmd, args);
    return true;
  } catch (error) {
    return !/^command \S+ not found$/.test(error.message);
  }
}

// ---- menu actions that need no catalogue ----

describe('menu actions on a fresh start', () => {
  let app;
  let picked;

  before(async () => {
    picked = path.join(tempDir('pick'), 'Assignments');
    fs.mkdirSync(picked);
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: picked, CRESK_TEST_DIAGNOSTICS: '1' } });
    await booted(app);
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('the first start shows the empty library and the version', async () => {
    assert.equal(await textOf(app, '#content .empty-state h2'), 'No sources yet');
    assert.equal(await textOf(app, '#counts'), '0 photos');
    assert.equal(await textOf(app, '#app-version'), `v${(await app.call('app.getVersion')).value}`);
  });

  test('the sidebar resizes between 180 and 500 pixels and remembers its width', async () => {
    const handle = await app.driver.findElement(By.id('sidebar-resize'));
    const width = () => js(app, 'return Math.round(document.getElementById("sidebar").getBoundingClientRect().width)');
    for (const [x, expected] of [[20, 180], [900, 500], [320, 320]]) {
      const rect = await handle.getRect();
      await app.driver.actions().move({ origin: handle }).press().move({ x, y: Math.round(rect.y + 50) }).release().perform();
      assert.equal(await width(), expected, `dragged to ${x}`);
      assert.equal(await js(app, 'return localStorage.getItem("bc.sidebarW")'), String(expected));
    }
    await js(app, 'localStorage.removeItem("bc.sidebarW"); document.documentElement.style.removeProperty("--sidebar-w")');
  });

  test('every menu id does its action or shows its alert', async () => {
    const version = (await app.call('app.getVersion')).value;
    const cases = [
      ['help:about', `Brivella Cresk Desktop\nv${version}\n\nNative local photo catalogue for photojournalists.\n\nPart of the Brivella ecosystem.`],
      ['image:rotate_l', 'Rotate — coming soon.'],
      ['image:rotate_r', 'Rotate — coming soon.'],
      ['file:rescan', 'Pick a source in the sidebar first.'],
      ['file:reveal', 'Select a photo first.'],
      ['file:open_default', 'Select a photo first.'],
      ['image:iptc', 'Select a photo first.'],
      ['image:view', 'Select a photo first.'],
      ['cat:add_to_coll', 'Select photos first.'],
      ['image:caption', 'Select the photos you want to caption first.'],
      ['tools:send_bhub', 'Select photos first.'],
    ];
    for (const [id, expected] of cases) {
      await menu(app, id);
      const alert = await takeAlert(app);
      if (expected instanceof RegExp) assert.match(alert ?? '', expected, id);
      else assert.equal(alert, expected, id);
    }
    // Nothing to act on, and unknown ids: no alert, nothing selected.
    for (const id of ['edit:select_all_photos', 'edit:invert_selection', 'edit:clear_selection', 'file:rescan_all', 'no:such_id']) {
      await menu(app, id);
      assert.equal(await takeAlert(app, 300), null, id);
    }
    // Publishing starts in the website builder.
    await menu(app, 'tools:publish_site');
    await waitFor('the website builder', () => js(app, 'return document.querySelector("#title").textContent === "Website Builder" && !!document.querySelector(".wb-view")'));
    assert.equal(await takeAlert(app, 300), null);
  });

  test('menu ids that open the page\'s own dialogs and controls', async () => {
    await menu(app, 'cat:new_collection');
    assert.equal((await promptShown(app)).title, 'New collection');
    await promptButton(app, 'Cancel');

    await menu(app, 'file:add_source');
    const prompt = await promptShown(app);
    assert.deepEqual([prompt.title, prompt.value], ['Add source', 'Assignments']);
    await promptButton(app, 'Cancel');
    assert.equal(await js(app, 'return document.querySelector(".prompt-card")'), null);
    // A label of blanks is no answer: nothing is added.
    await menu(app, 'file:add_source');
    await promptShown(app);
    const label = await app.driver.findElement(By.css('.prompt-card input'));
    await label.clear();
    await label.sendKeys('   ');
    await promptButton(app, 'Add');
    await waitFor('the prompt to close', () => js(app, 'return !document.querySelector(".prompt-card")'));
    assert.equal(await takeAlert(app, 200), null);
    assert.deepEqual(await app.invoke('list_sources', {}), []);
    assert.equal(await textOf(app, '#sources-list'), 'No sources yet — click + to add one');

    const hidden = () => js(app, 'return document.getElementById("filter-popover").classList.contains("hidden")');
    assert.equal(await hidden(), true);
    await menu(app, 'view:filters');
    await waitFor('the filter pop-over', async () => !(await hidden()));
    await menu(app, 'view:filters');
    await waitFor('the filter pop-over to close', hidden);

    // The page has run a menu action by the time menu() returns (its event comes before the
    // answer that ends menu()).
    await menu(app, 'view:focus_search');
    assert.equal(await takeAlert(app, 200), null);

    for (const [id, title] of [['file:settings', 'Settings'], ['cat:relocate', 'Settings'], ['tools:tearsheets', 'Tearsheets']]) {
      await menu(app, id);
      await waitFor(`the ${title} dialog`, () => js(app, 'return [...document.querySelectorAll(".card-title")].some(t => t.textContent === arguments[0])', title));
      await js(app, 'document.querySelector(".modal-card .icon-btn").click()');
      await waitFor('the dialog closed', () => js(app, 'return !document.querySelector(".modal-card")'));
    }
  });
});

// ---- the library over a scanned folder ----

describe('a scanned photo folder', () => {
  let app;
  let root;
  let total;
  let opened;
  let ready = false;
  const needsCatalogue = (t) => {
    if (!ready) t.skip('the catalogue and scan commands are not in this build yet');
    return !ready;
  };

  before(async () => {
    root = path.join(tempDir('library'), 'Shoot 2024');
    fs.mkdirSync(root);
    total = makeLibrary(root);
    // Stands in for the system's open program: records its arguments, one per line.
    opened = path.join(tempDir('opener'), 'opened.txt');
    const opener = path.join(path.dirname(opened), 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${opened}'\n`, { mode: 0o755 });
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: root, CRESK_TEST_OPENER: opener, CRESK_TEST_DIAGNOSTICS: '1' } });
    await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
    await booted(app);
    ready = (await commandExists(app, 'list_sources', {})) && (await commandExists(app, 'scan_source', { sourceId: -1 }))
      && (await commandExists(app, 'list_photos', { limit: 1 })) && (await commandExists(app, 'thumb_data_url', { sha256: '0' }));
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('adding the folder scans it with progress, lists its sets and fills the grid', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, `
      window.__seen = { strip: false, panel: false, events: 0 };
      new MutationObserver(() => {
        if (document.querySelector('.scan-strip')) window.__seen.strip = true;
        if (document.querySelector('.scan-panel')) window.__seen.panel = true;
      }).observe(document.body, { subtree: true, childList: true });
      window.__CRESK__.event.listen('scan-progress', () => { window.__seen.events += 1; });`);
    await app.driver.findElement(By.id('add-source-btn')).click();
    const prompt = await promptShown(app);
    assert.deepEqual([prompt.title, prompt.value], ['Add source', 'Shoot 2024']);
    await promptButton(app, 'Add');

    await waitFor('the scan to end', () => js(app, `return window.__seen.events > 0 && !document.querySelector('.scan-strip')
      && document.querySelector('#sources-list .source-count')?.textContent === arguments[0]`, total.toLocaleString()), 120000);
    const seen = await js(app, 'return window.__seen');
    assert.ok(seen.strip && seen.panel, `strip and panel shown during the scan: ${JSON.stringify(seen)}`);

    const sets = await js(app, 'return [...document.querySelectorAll("#sources-list .set-row")].map(r => [r.querySelector(".set-name").textContent, r.querySelector(".set-count").textContent])');
    assert.deepEqual(sets, [['Bulk', BULK.toLocaleString()], ['Match', '4'], ['Docs', '1'], ['Pano', '1'], ['(root)', '1']]);

    await waitText(app, '#counts', `${total.toLocaleString()} photos`);
    assert.equal(await js(app, 'return document.querySelectorAll("#content .tile").length'), 500);
    await waitFor('real thumbnails', () => js(app, `return [...document.querySelectorAll('#content .tile img.thumb')].filter(i => i.src.startsWith('data:image/jpeg') && i.naturalWidth > 0).length >= 20`), 60000);
  });

  test('scrolling to the end loads the second page', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, 'const c = document.getElementById("content"); c.scrollTop = c.scrollHeight');
    await waitFor('the second page', () => js(app, 'return document.querySelectorAll("#content .tile").length === arguments[0]', total), 30000);
    assert.equal(new Set(await tileNames(app)).size, total, 'no photo twice');
    await js(app, 'document.getElementById("content").scrollTop = 0');
  });

  test('names made of markup stay text everywhere', async (t) => {
    if (needsCatalogue(t)) return;
    assert.ok((await tileNames(app)).includes(`${HOSTILE}.jpg`));
    assert.equal(await js(app, 'return document.querySelectorAll("img[src=\'x\']").length'), 0);
    assert.equal(await takeAlert(app, 200), null);
  });

  test('the root set is selected by its "(root)" row', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("(root)")).click()');
    await waitFor('the root set', async () => JSON.stringify(await tileNames(app)) === '["root.jpg"]');
    assert.equal(await js(app, 'return document.querySelector("#sources-list .set-row.selected .set-name").textContent'), '(root)');
    await selectSource(app);
  });

  test('search, filters and sort change the grid and the counts; the last request wins', async (t) => {
    if (needsCatalogue(t)) return;
    const input = await app.driver.findElement(By.id('topbar-search-input'));
    await input.sendKeys('goal');
    await waitText(app, '#title', 'Search results for "goal"');
    await waitText(app, '#counts', '1 photo across all sources');
    assert.deepEqual(await tileNames(app), ['goal.jpg']);
    assert.match(await textOf(app, '#content .facets button'), /^Matched sets \(1\) ▾$/);

    // Typing fast, then replacing the text while a search is under way: whatever order the
    // answers come in, the grid ends on the last text once every answer is in.
    await input.sendKeys(Key.ESCAPE);
    const loading = () => js(app, 'return document.getElementById("content").getAttribute("aria-busy") === "true"');
    await waitFor('no photo list under way', async () => !(await loading()));
    // Every change of the busy mark is recorded: a fast answer may clear it between two looks.
    await js(app, `window.__busy = [];
      const content = document.getElementById('content');
      new MutationObserver(() => window.__busy.push(content.getAttribute('aria-busy')))
        .observe(content, { attributes: true, attributeFilter: ['aria-busy'] });`);
    const type = (word) => js(app, 'const i = document.getElementById("topbar-search-input"); i.value = arguments[0]; i.dispatchEvent(new Event("input"))', word);
    for (const word of ['c', 'cr', 'bulk_']) await type(word);
    await waitFor('the search for "bulk_" to be sent', () => js(app, 'return window.__busy.includes("true")'));
    for (const word of ['bulk_00', 'crowd']) await type(word);
    await waitText(app, '#title', 'Search results for "crowd"');
    await waitFor('every search answer to be in', async () => !(await loading()));
    assert.deepEqual(await tileNames(app), ['crowd.jpg']);
    await input.sendKeys(Key.ESCAPE);

    await selectSource(app);
    await app.driver.findElement(By.id('filter-btn')).click();
    await js(app, 'const s = document.getElementById("filter-file-type"); s.value = "video"');
    await app.driver.findElement(By.id('filter-apply')).click();
    await waitFor('videos only', async () => JSON.stringify(await tileNames(app)) === '["clip.mp4"]');
    assert.equal(await textOf(app, '#title'), 'Shoot 2024');
    assert.equal(await textOf(app, '#counts'), '1 photo');
    assert.equal(await textOf(app, '#filter-badge'), '1');
    await app.driver.findElement(By.id('filter-btn')).click();
    await app.driver.findElement(By.id('filter-clear')).click();
    await waitText(app, '#counts', `${total.toLocaleString()} photos`);

    // Every other filter, each alone: [pills, date inputs, the names expected].
    const filters = [
      [[['minRating', '3']], {}, ['sphere.jpg']],
      [[['colorLabel', 'Red']], {}, ['sphere.jpg']],
      [[['has360', 'yes']], {}, ['sphere.jpg']],
      [[], { from: '2024-03-07', to: '2024-03-08' }, ['crowd.jpg', 'goal.jpg']],
    ];
    for (const [pills, dates, expected] of filters) {
      await app.driver.findElement(By.id('filter-btn')).click();
      for (const [group, value] of pills) {
        await app.driver.findElement(By.css(`.pill[data-group="${group}"][data-value="${value}"]`)).click();
      }
      await js(app, 'document.getElementById("filter-date-from").value = arguments[0]; document.getElementById("filter-date-to").value = arguments[1]', dates.from ?? '', dates.to ?? '');
      await app.driver.findElement(By.id('filter-apply')).click();
      const label = JSON.stringify([pills, dates]);
      await waitFor(label, async () => JSON.stringify((await tileNames(app)).sort()) === JSON.stringify(expected));
      assert.equal(await textOf(app, '#counts'), `${expected.length} ${expected.length === 1 ? 'photo' : 'photos'}`, label);
      await app.driver.findElement(By.id('filter-btn')).click();
      await app.driver.findElement(By.id('filter-clear')).click();
      await waitText(app, '#counts', `${total.toLocaleString()} photos`);
    }
    await app.driver.findElement(By.id('filter-btn')).click();
    await app.driver.findElement(By.css('.pill[data-group="has360"][data-value="no"]')).click();
    await app.driver.findElement(By.id('filter-apply')).click();
    await waitText(app, '#counts', `${(total - 1).toLocaleString()} photos`);
    await app.driver.findElement(By.id('filter-btn')).click();
    await app.driver.findElement(By.id('filter-clear')).click();
    await waitText(app, '#counts', `${total.toLocaleString()} photos`);

    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Match")).click()');
    await waitText(app, '#counts', '4 photos');
    const sort = await app.driver.findElement(By.id('topbar-sort-select'));
    // The video has no capture time: it sorts by its file's creation time, so only the
    // pictures' order is fixed.
    const pictures = async () => (await tileNames(app)).filter((n) => n !== 'clip.mp4');
    const orders = [
      ['name-asc', [`${HOSTILE}.jpg`, 'crowd.jpg', 'goal.jpg']],
      ['name-desc', ['goal.jpg', 'crowd.jpg', `${HOSTILE}.jpg`]],
      ['date-asc', [`${HOSTILE}.jpg`, 'goal.jpg', 'crowd.jpg']],
      ['date-desc', ['crowd.jpg', 'goal.jpg', `${HOSTILE}.jpg`]],
    ];
    for (const [value, expected] of orders) {
      await js(app, 'arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event("change"))', sort, value);
      await waitFor(`sort ${value}`, async () => JSON.stringify(await pictures()) === JSON.stringify(expected));
    }
  });

  test('selection by click, shift-click and the menu', async (t) => {
    if (needsCatalogue(t)) return;
    await selectSource(app);
    await clickTile(app, 1);
    await clickTile(app, 3);
    assert.equal(await selectedCount(app), 2);
    await clickTile(app, 6, { shift: true });
    assert.equal(await selectedCount(app), 5, 'tiles 1 and 3 to 6');
    assert.equal(await textOf(app, '#content .tb-sel'), '· 5 selected');
    await clickTile(app, 3);
    assert.equal(await selectedCount(app), 4);

    await menu(app, 'edit:select_all_photos');
    await waitFor('all selected', async () => (await selectedCount(app)) === 500);
    await menu(app, 'edit:invert_selection');
    await waitFor('none selected', async () => (await selectedCount(app)) === 0);
    await clickTile(app, 0);
    await menu(app, 'edit:invert_selection');
    await waitFor('all but one', async () => (await selectedCount(app)) === 499);
    await menu(app, 'edit:clear_selection');
    await waitFor('cleared', async () => (await selectedCount(app)) === 0);
    assert.equal(await textOf(app, '#content .tb-sel'), '');
  });

  test('collections: create, drop tiles on them, add through the photo menu', async (t) => {
    if (needsCatalogue(t)) return;
    await app.driver.findElement(By.id('add-collection-btn')).click();
    await promptShown(app);
    await app.driver.findElement(By.css('.prompt-card input')).sendKeys('Picks');
    await promptButton(app, 'Create');
    await waitText(app, '#collections-list .coll-name', 'Picks');

    // Drag two selected tiles onto the collection row.
    await clickTile(app, 0);
    await clickTile(app, 1);
    await js(app, `
      const tile = document.querySelectorAll('#content .tile')[0];
      const row = document.querySelector('#collections-list .coll-row');
      const data = new DataTransfer();
      tile.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      row.dispatchEvent(new DragEvent('dragover', { bubbles: true, cancelable: true, dataTransfer: data }));
      row.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));
      tile.dispatchEvent(new DragEvent('dragend', { bubbles: true, dataTransfer: data }));`);
    await waitText(app, '#collections-list .coll-count', '2');

    await menu(app, 'edit:clear_selection');
    await rightClickTile(app, 5);
    assert.equal(await textOf(app, '.photo-menu .menu-head'), '1 photo selected');
    await js(app, `[...document.querySelectorAll('.photo-menu .submenu button.menu-item')].find(b => b.firstChild.textContent === 'Picks').click()`);
    await waitText(app, '#collections-list .coll-count', '3');

    await js(app, 'document.querySelector("#collections-list .coll-row .coll-name").click()');
    await waitText(app, '#title', 'Collection · Picks');
    await waitText(app, '#counts', '3 photos');
    await selectSource(app);
  });

  test('menu actions on a selection act on the first photo selected', async (t) => {
    if (needsCatalogue(t)) return;
    await menu(app, 'edit:clear_selection');
    const names = await tileNames(app);
    // Tiles 0, 1 and 5 are in the collection already; 4 is selected first.
    await clickTile(app, 4);
    await clickTile(app, 3);

    await menu(app, 'image:view');
    await waitText(app, '.viewer-card .v-name', names[4]);
    await app.driver.findElement(By.css('body')).sendKeys(Key.ESCAPE);
    await waitFor('the viewer to close', () => js(app, 'return !document.querySelector(".viewer-card")'));

    await menu(app, 'image:iptc');
    await waitText(app, '.iptc-card .card-title', `IPTC · ${names[4]}`);
    await js(app, 'document.querySelector(".iptc-card .icon-btn").click()');

    const before = Number(await textOf(app, '#collections-list .coll-count'));
    await menu(app, 'cat:add_to_coll');
    const prompt = await promptShown(app);
    assert.equal(prompt.message, 'Add 2 photo(s) — pick a collection by number:\n\n1. Picks');
    await app.driver.findElement(By.css('.prompt-card input')).sendKeys('1');
    await promptButton(app, 'Add');
    await waitText(app, '#collections-list .coll-count', String(before + 2));
    assert.equal(await selectedCount(app), 2, 'the selection stays');

    await menu(app, 'view:focus_search');
    await waitFor('the search box focused', () => js(app, 'return document.activeElement && document.activeElement.id === "topbar-search-input"'));

    await js(app, 'window.__seen.strip = false');
    await menu(app, 'file:rescan');
    await waitFor('the rescan to end', () => js(app, 'return window.__seen.strip && !document.querySelector(".scan-strip") && !!document.querySelector("#content .grid")'), 60000);
    assert.equal(await takeAlert(app, 200), null);
    await waitText(app, '#counts', `${total.toLocaleString()} photos`);
  });

  test('hiding and unhiding through the photo menu', async (t) => {
    if (needsCatalogue(t)) return;
    const name = (await tileNames(app))[2];
    await rightClickTile(app, 2);
    await photoMenuItem(app, 'Hide photo');
    await waitText(app, '#counts', `${(total - 1).toLocaleString()} photos`);
    assert.ok(!(await tileNames(app)).includes(name));

    await app.driver.findElement(By.id('filter-btn')).click();
    await app.driver.findElement(By.css('.pill[data-group="hidden"][data-value="only"]')).click();
    await app.driver.findElement(By.id('filter-apply')).click();
    await waitFor('hidden only', async () => JSON.stringify(await tileNames(app)) === JSON.stringify([name]));
    assert.equal(await js(app, 'return document.querySelector("#content .tile").classList.contains("tile-is-hidden")'), true);
    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Unhide photo');
    await waitFor('no hidden photos left', async () => (await tileNames(app)).length === 0);
    await app.driver.findElement(By.id('filter-btn')).click();
    await app.driver.findElement(By.id('filter-clear')).click();
    await selectSource(app);
    await waitText(app, '#counts', `${total.toLocaleString()} photos`);
  });

  test('the photo menu: a new collection, thumbnails, the default app, clearing, the cover and removal', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Match")).click()');
    await waitText(app, '#counts', '4 photos');
    const rowOf = (name) => `[...document.querySelectorAll('#collections-list .coll-row')].find(r => r.querySelector('.coll-name').textContent === ${JSON.stringify(name)})`;
    const countOf = (name) => js(app, `const r = ${rowOf(name)}; return r ? r.querySelector('.coll-count').textContent : null`);

    await rightClickTile(app, await tileIndex(app, 'crowd.jpg'));
    await photoMenuItem(app, '+ New collection…');
    assert.equal((await promptShown(app)).title, 'New collection');
    await app.driver.findElement(By.css('.prompt-card input')).sendKeys('  Front page ');
    await promptButton(app, 'Create');
    await waitFor('the new collection holding the photo', async () => (await countOf('Front page')) === '1');
    assert.equal(await selectedCount(app), 1, 'the selection stays');

    await rightClickTile(app, await tileIndex(app, 'crowd.jpg'));
    await photoMenuItem(app, 'Rebuild thumbnail');
    await waitText(app, '#content .tb-notes', /· 1\/1 thumbnail rebuilt$/);
    const crowd = await tileIndex(app, 'crowd.jpg');
    await waitFor('the rebuilt thumbnail on its tile', () => js(app, `const i = document.querySelectorAll('#content .tile')[arguments[0]].querySelector('img.thumb'); return i && i.naturalWidth > 0`, crowd));

    await rightClickTile(app, await tileIndex(app, 'goal.jpg'));
    assert.equal(await selectedCount(app), 1, 'a right-click on an unselected tile selects it alone');
    await photoMenuItem(app, 'Open in default app');
    await waitFor('the original handed to the opener', () => fs.existsSync(opened) && fs.readFileSync(opened, 'utf8') === `${path.join(root, 'Match', 'goal.jpg')}\n`);
    assert.equal(await takeAlert(app, 200), null);

    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Clear selection');
    assert.equal(await selectedCount(app), 0);
    assert.equal(await textOf(app, '#content .tb-sel'), '');

    await js(app, `${rowOf('Front page')}.click()`);
    await waitText(app, '#title', 'Collection · Front page');
    await waitText(app, '#counts', '1 photo');
    const photoId = Number(await js(app, 'return document.querySelector("#content .tile").dataset.photoId'));
    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Use as website cover for this collection');
    await waitText(app, '#content .tb-notes', /· Cover set ✓$/);
    const front = (await app.invoke('list_collections', {})).find((c) => c.name === 'Front page');
    assert.equal(front.cover_photo_id, photoId);

    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Remove from this collection');
    await waitText(app, '#content .empty-state h2', 'Collection "Front page" is empty');
    await waitFor('the emptied collection row', async () => (await countOf('Front page')) === '0');

    // The toolbar's removal asks with the web view's own confirmation first.
    await js(app, `${rowOf('Picks')}.click()`);
    await waitText(app, '#title', 'Collection · Picks');
    const before = Number(await countOf('Picks'));
    assert.equal(await js(app, 'return document.querySelector("#content .tb-remove").classList.contains("hidden")'), true);
    await clickTile(app, 0);
    await js(app, 'setTimeout(() => document.querySelector("#content .tb-remove").click(), 0)');
    assert.equal(await takeAlert(app), 'Remove 1 photo(s) from "Picks"?');
    await waitFor('one photo fewer in the collection', async () => (await countOf('Picks')) === String(before - 1));
    await waitText(app, '#counts', `${before - 1} photo${before - 1 === 1 ? '' : 's'}`);
    assert.equal(await selectedCount(app), 0);
    await selectSource(app);
  });

  test('the viewer shows the original, zooms, pans, walks with the keys, plays the video and shows the PDF', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Match")).click()');
    await waitText(app, '#counts', '4 photos');
    const sort = await app.driver.findElement(By.id('topbar-sort-select'));
    await js(app, 'arguments[0].value = "name-asc"; arguments[0].dispatchEvent(new Event("change"))', sort);
    await waitFor('name order', async () => (await tileNames(app))[0] === `${HOSTILE}.jpg`);
    // name order: the markup name, clip.mp4, crowd.jpg, goal.jpg
    const goal = await tileIndex(app, 'goal.jpg');
    await js(app, 'document.querySelectorAll("#content .tile .tile-btn.view")[arguments[0]].click()', goal);
    await waitText(app, '.viewer-card .v-pos', '4 of 4');
    assert.equal(await textOf(app, '.viewer-card .v-name'), 'goal.jpg');
    await waitFor('the original', () => js(app, 'const i = document.querySelector(".v-body img.v-img"); return i && i.src.startsWith("data:image/jpeg") && i.naturalWidth === 320'));
    assert.equal(await textOf(app, '.viewer-card .v-size').then((s) => s.split(' · ')[0]), '320 × 240');

    const zoom = (script) => js(app, `const v = document.querySelector('.zoom-viewport'); const r = v.getBoundingClientRect(); ${script}; return v.dataset.scale || '1'`);
    assert.equal(await zoom("v.dispatchEvent(new WheelEvent('wheel', { deltaY: 100, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))"), '1', 'no zoom out below 1');
    assert.equal(await zoom("v.dispatchEvent(new WheelEvent('wheel', { deltaY: -100, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true, cancelable: true }))"), '1.2');
    assert.equal(await zoom("v.dispatchEvent(new MouseEvent('dblclick', { clientX: r.left + 10, clientY: r.top + 10, bubbles: true }))"), '1');
    assert.equal(await zoom("v.dispatchEvent(new MouseEvent('dblclick', { clientX: r.left + r.width / 2, clientY: r.top + r.height / 2, bubbles: true }))"), '2.5');
    const viewport = await app.driver.findElement(By.css('.zoom-viewport'));
    const before = await js(app, 'return document.querySelector(".v-img").style.transform');
    await app.driver.actions().move({ origin: viewport }).press().move({ origin: viewport, x: 60, y: 30 }).release().perform();
    const afterPan = await js(app, 'return document.querySelector(".v-img").style.transform');
    assert.notEqual(afterPan, before, 'a drag pans the zoomed picture');

    const body = await app.driver.findElement(By.css('body'));
    await body.sendKeys(Key.ARROW_RIGHT);
    assert.equal(await textOf(app, '.viewer-card .v-pos'), '4 of 4', 'next on the last does nothing');
    await body.sendKeys(Key.HOME);
    await waitText(app, '.viewer-card .v-pos', '1 of 4');
    await body.sendKeys(Key.ARROW_RIGHT);
    await waitText(app, '.viewer-card .v-name', 'clip.mp4');
    await waitFor('the video from the local server', () => js(app, `const v = document.querySelector('.v-body video');
      return v && v.currentSrc.startsWith('http://127.0.0.1') && v.readyState >= 1 && !v.error`), 30000);
    await body.sendKeys(Key.ESCAPE);
    await waitFor('the viewer to close', () => js(app, 'return !document.querySelector(".viewer-card")'));

    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Docs")).click()');
    await waitFor('the PDF tile', async () => JSON.stringify(await tileNames(app)) === '["report.pdf"]');
    await js(app, 'document.querySelector("#content .tile .tile-btn.view").click()');
    const frame = await waitFor('the PDF display', () => app.driver.findElement(By.css('.v-body iframe.pdf-frame')).catch(() => null));
    assert.match(await frame.getAttribute('src'), /^http:\/\/127\.0\.0\.1:\d+\//);
    await app.driver.switchTo().frame(frame);
    const shown = await waitFor('the PDF document in the frame', () => js(app, 'return document.contentType === "application/pdf" || !!document.querySelector("embed, .page, #viewer") ? document.contentType || "shown" : null').catch(() => null), 30000);
    await app.driver.switchTo().defaultContent();
    assert.ok(shown);
    assert.equal(await app.driver.getCurrentUrl(), 'cresk://app/');
    await js(app, 'document.querySelector(".viewer-card .icon-btn").click()');

    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Pano")).click()');
    await waitFor('the panorama tile', async () => JSON.stringify(await tileNames(app)) === '["sphere.jpg"]');
    assert.deepEqual(await js(app, `const t = document.querySelector('#content .tile');
      return [t.classList.contains('has-color-red'), t.querySelectorAll('.star.on').length, !!t.querySelector('.badge-360')]`), [true, 4, true]);
    await js(app, 'document.querySelector("#content .tile .tile-btn.view").click()');
    await waitFor('the panorama viewer', () => js(app, 'return !!document.querySelector(".v-body .pnlm-container .pnlm-render-container canvas")'), 30000);
    // The panorama viewer hides its loading box once the picture is shown or has failed.
    await waitFor('the panorama to load or fail', () => js(app, 'const b = document.querySelector(".v-body .pnlm-load-box"); return !!b && getComputedStyle(b).display === "none"'), 30000);
    assert.equal(await js(app, 'const e = document.querySelector(".v-body .pnlm-error-msg"); return e && getComputedStyle(e).display !== "none" ? e.textContent : null'), null);
    await js(app, 'document.querySelector(".viewer-card .icon-btn").click()');
  });

  test('the IPTC editor saves into the JPEG and walks the list', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Match")).click()');
    await waitText(app, '#counts', '4 photos');
    const goal = await tileIndex(app, 'goal.jpg');
    await js(app, 'document.querySelectorAll("#content .tile .tile-btn.info")[arguments[0]].click()', goal);
    await waitText(app, '.iptc-card .card-title', 'IPTC · goal.jpg');
    const field = (key) => app.driver.findElement(By.css(`.iptc-card [data-key="${key}"]`));
    assert.equal(await (await field('caption')).getAttribute('value'), 'Winning goal');
    await (await field('caption')).clear();
    await (await field('caption')).sendKeys('Late winner, 90+2');
    await (await field('keywords')).sendKeys('football, ,derby ,');
    await (await field('city')).sendKeys('   ');
    await app.driver.findElement(By.xpath('//div[contains(@class,"iptc-card")]//button[normalize-space()="Save"]')).click();
    await waitText(app, '.iptc-status', 'Saved ✓  goal.jpg');
    const read = JSON.parse(execFileSync('exiftool', ['-j', '-IPTC:Caption-Abstract', '-IPTC:Keywords', '-IPTC:City', path.join(root, 'Match', 'goal.jpg')], { encoding: 'utf8' }))[0];
    assert.equal(read['Caption-Abstract'], 'Late winner, 90+2');
    assert.deepEqual(read.Keywords, ['football', 'derby']);
    assert.equal(read.City, undefined);

    const position = await textOf(app, '.iptc-card .v-pos');
    await app.driver.findElement(By.xpath('//div[contains(@class,"iptc-card")]//button[normalize-space()="‹"]')).click();
    await waitFor('the previous photo', async () => (await textOf(app, '.iptc-card .v-pos')) !== position);
    await js(app, 'document.querySelector(".iptc-card .icon-btn").click()');
  });

  test('the viewer and the editor opened from the menu take the keys from a focused search box', async (t) => {
    if (needsCatalogue(t)) return;
    await js(app, '[...document.querySelectorAll("#sources-list .set-row")].find(r => r.textContent.includes("Match")).click()');
    await waitText(app, '#counts', '4 photos');
    await menu(app, 'view:focus_search');
    await waitFor('the search box focused', () => js(app, 'return document.activeElement && document.activeElement.id === "topbar-search-input"'));
    await app.driver.switchTo().activeElement().sendKeys('goal');
    await waitText(app, '#counts', '1 photo across all sources');
    await menu(app, 'edit:select_all_photos');
    const searchKept = async () => {
      assert.equal(await js(app, 'return document.getElementById("topbar-search-input").value'), 'goal');
      assert.equal(await textOf(app, '#counts'), '1 photo across all sources');
    };

    await menu(app, 'image:view');
    await waitText(app, '.viewer-card .v-name', 'goal.jpg');
    await app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitFor('the viewer to close', () => js(app, 'return !document.querySelector(".viewer-card")'));
    await searchKept();

    await menu(app, 'view:focus_search');
    await waitFor('the search box focused', () => js(app, 'return document.activeElement && document.activeElement.id === "topbar-search-input"'));
    await menu(app, 'image:iptc');
    await waitText(app, '.iptc-card .card-title', 'IPTC · goal.jpg');
    await app.driver.switchTo().activeElement().sendKeys(Key.ESCAPE);
    await waitFor('the editor to close', () => js(app, 'return !document.querySelector(".iptc-card")'));
    await searchKept();
    await selectSource(app);
  });

  test('a screenshot of the library is kept as an artefact', async (t) => {
    if (needsCatalogue(t)) return;
    await selectSource(app);
    await clickTile(app, 0);
    await waitFor('thumbnails on screen', () => js(app, `return [...document.querySelectorAll('#content .tile img.thumb')].slice(0, 12).every(i => i.naturalWidth > 0)`), 30000);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, 'library.png'), await app.driver.takeScreenshot(), 'base64');
  });

  test('removing the source asks for a code and counts hidden photos too', async (t) => {
    if (needsCatalogue(t)) return;
    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Hide photo');
    await waitText(app, '#counts', `${(total - 1).toLocaleString()} photos`);
    await js(app, 'document.querySelector("#sources-list .source-row .row-del").click()');
    const prompt = await promptShown(app);
    assert.equal(prompt.title, 'Remove source from Cresk?');
    assert.match(prompt.message, new RegExp(`its ${total.toLocaleString()} photos of index`));
    const input = await app.driver.findElement(By.css('.code-card input'));
    await input.sendKeys(prompt.code === '1000' ? '1001' : '1000');
    assert.equal(await js(app, 'return document.querySelector(".code-card .btn.danger").disabled'), true);
    await input.clear();
    await input.sendKeys(prompt.code);
    await app.driver.findElement(By.css('.code-card .btn.danger')).click();
    await waitText(app, '#content .empty-state h2', 'No sources yet');
    assert.equal(await js(app, 'return document.getElementById("topbar-search").classList.contains("hidden")'), true);
    assert.ok(fs.existsSync(path.join(root, 'Match', 'goal.jpg')), 'the files stay on disk');
  });
});

// ---- stopping a scan ----

describe('stopping a scan', () => {
  let app;
  let root;
  let ready = false;

  before(async () => {
    root = path.join(tempDir('big'), 'Big card');
    fs.mkdirSync(root);
    const base = path.join(root, 'base.jpg');
    run('convert', ['-size', '640x480', 'plasma:', '-quality', '92', base]);
    const bytes = fs.readFileSync(base);
    fs.rmSync(base);
    for (let i = 0; i < 3000; i += 1) {
      const dir = path.join(root, `roll_${Math.floor(i / 500)}`);
      fs.mkdirSync(dir, { recursive: true });
      fs.writeFileSync(path.join(dir, `frame_${i}.jpg`), Buffer.concat([bytes, Buffer.from(`#${i}`)]));
    }
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: root } });
    await booted(app);
    ready = (await commandExists(app, 'scan_source', { sourceId: -1 })) && (await commandExists(app, 'cancel_scan', { sourceId: -1 }));
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('a confirmed stop shows "Cancelling..." and ends without an alert, keeping what was catalogued', async (t) => {
    if (!ready) return t.skip('the scan commands are not in this build yet');
    await app.driver.findElement(By.id('add-source-btn')).click();
    await promptShown(app);
    await promptButton(app, 'Add');
    await waitFor('the scan strip', () => js(app, 'return !!document.querySelector("#sources-list .strip-cancel")'));

    // Refusing the confirmation sends nothing.
    await js(app, 'document.querySelector("#sources-list .strip-cancel").click()');
    assert.equal((await promptShown(app)).title, 'Stop this scan?');
    await promptButton(app, 'Cancel');
    assert.equal(await js(app, 'return !!document.querySelector("#sources-list .scan-strip.cancelling")'), false);

    await js(app, 'document.querySelector("#sources-list .strip-cancel").click()');
    await promptShown(app);
    await promptButton(app, 'Stop scan');
    assert.equal(await textOf(app, '#sources-list .scan-strip.cancelling .strip-label'), 'Cancelling...');
    assert.match(await textOf(app, '#content .scan-panel button'), /Cancelling\.\.\./);
    await waitFor('the scan to stop', () => js(app, 'return !document.querySelector("#sources-list .scan-strip")'), 60000);
    assert.equal(await takeAlert(app, 500), null);
    const count = Number((await textOf(app, '#counts')).replace(/\D/g, ''));
    assert.ok(count < 3000, `stopped early: ${count} photos catalogued`);
  });
});

// ---- a working day: the grid, the sidebar, the viewer and the editor as a photographer uses them ----

describe('a working day in the library', () => {
  let app;
  let root;
  let backup;
  let ready = false;
  const LABEL = 'Assignments for the Evening Edition, spring 2024';
  const TALL = ['tall_a.jpg', 'tall_b.jpg'];
  const MANY = 60;
  const MORE = 40;
  const TOTAL = 3 + 1 + MANY + MORE;
  const needsCatalogue = (t) => {
    if (!ready) t.skip('the catalogue and scan commands are not in this build yet');
    return !ready;
  };
  const setRow = (name) => `[...document.querySelectorAll('#sources-list .set-row')].find(r => r.querySelector('.set-name').textContent === ${JSON.stringify(name)})`;
  const sourceRow = (label) => `[...document.querySelectorAll('#sources-list .source-row')].find(r => r.querySelector('.source-label').textContent === ${JSON.stringify(label)})`;
  const collRow = (name) => `[...document.querySelectorAll('#collections-list .coll-row')].find(r => r.querySelector('.coll-name').textContent === ${JSON.stringify(name)})`;
  const caption = (file) => JSON.parse(execFileSync('exiftool', ['-j', '-IPTC:Caption-Abstract', file], { encoding: 'utf8' }))[0]['Caption-Abstract'] ?? null;

  /** Keeps a screenshot in the artefacts once the page has painted what the test set up. */
  async function keepScreenshot(name) {
    await app.driver.executeAsyncScript(`const done = arguments[0];
      Promise.all([...document.images].map((i) => i.decode().catch(() => {})))
        .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, name), await app.driver.takeScreenshot(), 'base64');
  }

  /** Opens a set and waits for its list: the main area is busy from the click until it is in. */
  async function openSet(name, count) {
    await openList(`${setRow(name)}.click()`, `the set ${name}`, count);
  }

  async function openSource(label, count) {
    await openList(`${sourceRow(label)}.querySelector('.source-label').click()`, `the source ${label}`, count);
  }

  // Clicks a list open and waits until its load has started and ended: the busy mark is still
  // clear just after the click when the load starts a moment later (reopening the list on
  // screen), and a grid still to be redrawn would swap the tiles under the next click.
  async function openList(clickScript, what, count) {
    await js(app, `window.__listBusy = [];
      const content = document.getElementById('content');
      window.__listBusyObserver?.disconnect();
      window.__listBusyObserver = new MutationObserver(() => window.__listBusy.push(content.getAttribute('aria-busy')));
      window.__listBusyObserver.observe(content, { attributes: true, attributeFilter: ['aria-busy'] });`);
    await js(app, clickScript);
    await waitFor(what, () => js(app, `return window.__listBusy.includes('true')
      && document.getElementById('content').getAttribute('aria-busy') === 'false'`));
    await waitText(app, '#counts', `${count} photo${count === 1 ? '' : 's'}`);
  }

  before(async () => {
    const base = tempDir('day');
    root = path.join(base, 'Evening');
    backup = path.join(base, 'Card backup');
    fs.mkdirSync(path.join(root, 'Portraits'), { recursive: true });
    fs.mkdirSync(path.join(root, 'Docs'));
    fs.mkdirSync(backup);
    const jpg = (file, size, colour, date) => {
      run('convert', ['-size', size, `xc:${colour}`, '-fill', 'white', '-draw', 'circle 100,100 100,40', file]);
      run('exiftool', ['-q', '-overwrite_original', `-DateTimeOriginal=${date}`, file]);
    };
    jpg(path.join(root, 'Portraits', TALL[0]), '240x320', '#2a6ebb', '2024:04:01 10:00:00');
    jpg(path.join(root, 'Portraits', TALL[1]), '200x400', '#bb2a6e', '2024:04:01 11:00:00');
    jpg(path.join(root, 'Portraits', 'wide.jpg'), '320x240', '#6ebb2a', '2024:04:01 12:00:00');
    for (const f of fs.readdirSync(path.join(root, 'Portraits'))) fs.copyFileSync(path.join(root, 'Portraits', f), path.join(backup, f));
    fs.writeFileSync(path.join(root, 'Docs', 'brief.pdf'), tinyPdf());
    const basePic = path.join(base, 'base.jpg');
    run('convert', ['-size', '64x48', 'gradient:#345-#cba', basePic]);
    const bytes = fs.readFileSync(basePic);
    for (const [set, n] of [['Many', MANY], ['More', MORE]]) {
      fs.mkdirSync(path.join(root, set));
      for (let i = 0; i < n; i += 1) {
        fs.writeFileSync(path.join(root, set, `${set.toLowerCase()}_${String(i).padStart(3, '0')}.jpg`), Buffer.concat([bytes, Buffer.from(`#${set}${i}`)]));
      }
    }
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: root, CRESK_TEST_DIAGNOSTICS: '1' } });
    await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
    await booted(app);
    ready = (await commandExists(app, 'scan_source', { sourceId: -1 })) && (await commandExists(app, 'list_photos', { limit: 1 }));
    if (!ready) return;
    await app.driver.findElement(By.id('add-source-btn')).click();
    await promptShown(app);
    const label = await app.driver.findElement(By.css('.prompt-card input'));
    await label.clear();
    await label.sendKeys(LABEL);
    await promptButton(app, 'Add');
    await waitFor('the scan to end', () => js(app, `return !document.querySelector('.scan-strip')
      && document.querySelector('#sources-list .source-count')?.textContent === arguments[0]`, String(TOTAL)), 120000);
    await waitText(app, '#counts', `${TOTAL} photos`);
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('portrait pictures show whole on black in the grid', async (t) => {
    if (needsCatalogue(t)) return;
    await openSet('Portraits', 3);
    await waitFor('the thumbnails', () => js(app, `return [...document.querySelectorAll('#content .tile img.thumb')].every(i => i.naturalWidth > 0)`), 30000);
    const boxes = await js(app, `return [...document.querySelectorAll('#content .tile')].map(t => {
      const pic = t.querySelector('.pic').getBoundingClientRect();
      const img = t.querySelector('img.thumb');
      const r = img.getBoundingClientRect();
      return { name: t.querySelector('.fname').textContent, portrait: img.naturalHeight > img.naturalWidth, fit: getComputedStyle(img).objectFit,
        inside: r.top >= pic.top - 0.5 && r.bottom <= pic.bottom + 0.5 && r.left >= pic.left - 0.5 && r.right <= pic.right + 0.5,
        background: getComputedStyle(t.querySelector('.pic')).backgroundColor };
    })`);
    assert.deepEqual(boxes.filter((b) => b.portrait).map((b) => b.name).sort(), TALL);
    for (const b of boxes) assert.deepEqual([b.name, b.inside, b.fit, b.background], [b.name, true, 'contain', 'rgb(0, 0, 0)']);
    await keepScreenshot('grid-portraits.png');
  });

  test('shift-click and Ctrl+A select photos, never the page\'s text; fields and the editor stay selectable', async (t) => {
    if (needsCatalogue(t)) return;
    await openSet('Portraits', 3);
    // The plain click must be taken before the shift-click that extends from it.
    await clickTile(app, 0);
    await waitFor('the first photo selected', async () => (await selectedCount(app)) === 1);
    await clickTile(app, 2, { shift: true });
    await waitFor('three photos selected', async () => (await selectedCount(app)) === 3);
    assert.equal(await js(app, 'return window.getSelection().toString()'), '');
    await js(app, 'document.activeElement && document.activeElement.blur()');
    // Keys are taken in order: once the second one's prompt shows, Ctrl+A has been handled.
    await app.pressKeys('ctrl+a', 'ctrl+shift+n');
    assert.equal((await promptShown(app)).title, 'New collection');
    await promptButton(app, 'Cancel');
    assert.equal(await js(app, 'return window.getSelection().toString()'), '');
    await menu(app, 'edit:clear_selection');

    const selectable = (selector) => js(app, `const s = getComputedStyle(document.querySelector(arguments[0])); return s.userSelect || s.webkitUserSelect`, selector);
    for (const selector of ['#title', '#counts', '#sources-list .source-label', '#collections-list', '#content .tile .fname', '#content .toolbar']) {
      assert.equal(await selectable(selector), 'none', selector);
    }
    assert.equal(await selectable('#topbar-search-input'), 'text');
    await js(app, 'document.querySelector("#content .tile .tile-btn.info").click()');
    await waitFor('the IPTC editor', () => js(app, 'return !!document.querySelector(".iptc-card")'));
    for (const selector of ['.iptc-card .iptc-label', '.iptc-card .card-title', '.iptc-card [data-key="caption"]']) {
      assert.equal(await selectable(selector), 'text', selector);
    }
    await js(app, 'document.querySelector(".iptc-card .icon-btn").click()');
    await waitFor('the editor to close', () => js(app, 'return !document.querySelector(".iptc-card")'));
  });

  test('the "Add to collection" sub-menu opens on the side where it fits', async (t) => {
    if (needsCatalogue(t)) return;
    await openSet('Portraits', 3);
    // [where the pointer is, as a share of the window's width; the side the sub-menu opens to]
    for (const [at, side] of [[0.3, 'right'], [0.99, 'left']]) {
      await js(app, `
        const t = document.querySelector('#content .tile');
        t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2,
          clientX: Math.round(window.innerWidth * arguments[0]), clientY: 200 }));`, at);
      await waitFor('the photo menu', () => js(app, 'return !!document.querySelector(".photo-menu")'));
      const item = await app.driver.findElement(By.css('.photo-menu .has-sub'));
      await app.driver.actions().move({ origin: item }).perform();
      await waitFor('the sub-menu', () => js(app, 'return getComputedStyle(document.querySelector(".photo-menu .submenu")).display === "block"'));
      const place = await js(app, `const m = document.querySelector('.photo-menu').getBoundingClientRect();
        const s = document.querySelector('.photo-menu .submenu').getBoundingClientRect();
        return { left: s.left, right: s.right, menuLeft: m.left, menuRight: m.right, width: window.innerWidth }`);
      assert.ok(place.left >= 0 && place.right <= place.width, `${at}: on screen ${JSON.stringify(place)}`);
      if (side === 'left') assert.ok(place.right <= place.menuLeft + 1, `${at}: left of the menu ${JSON.stringify(place)}`);
      else assert.ok(place.left >= place.menuRight - 1, `${at}: right of the menu ${JSON.stringify(place)}`);
      await app.driver.findElement(By.css('body')).sendKeys(Key.ESCAPE);
      await waitFor('the menu to close', () => js(app, 'return !document.querySelector(".photo-menu")'));
    }
  });

  test('a new list starts at its top, also after scrolling far down another', async (t) => {
    if (needsCatalogue(t)) return;
    await openSource(LABEL, TOTAL);
    await js(app, 'const c = document.getElementById("content"); c.scrollTop = c.scrollHeight');
    await waitFor('the list scrolled down', () => js(app, 'return document.getElementById("content").scrollTop > 1000'));
    await openSet('More', MORE);
    const view = await js(app, `const c = document.getElementById('content');
      const first = c.querySelector('.tile').getBoundingClientRect(); const box = c.getBoundingClientRect();
      return { top: c.scrollTop, firstShown: first.top >= box.top && first.bottom <= box.bottom }`);
    assert.deepEqual(view, { top: 0, firstShown: true });
    assert.equal((await tileNames(app))[0].startsWith('more_'), true);
  });

  test('a double-click renames a collection', async (t) => {
    if (needsCatalogue(t)) return;
    for (const name of ['Picks', 'Seconds']) {
      await app.driver.findElement(By.id('add-collection-btn')).click();
      await promptShown(app);
      await app.driver.findElement(By.css('.prompt-card input')).sendKeys(name);
      await promptButton(app, 'Create');
      await waitFor(`the collection ${name}`, () => js(app, `return !!${collRow(name)}`));
    }
    await app.driver.actions().doubleClick(await app.driver.findElement(By.xpath('//div[@id="collections-list"]//span[@class="coll-name" and text()="Seconds"]'))).perform();
    const prompt = await promptShown(app);
    assert.deepEqual([prompt.title, prompt.value], ['Rename collection', 'Seconds']);
    const input = await app.driver.findElement(By.css('.prompt-card input'));
    await input.sendKeys(Key.END, ' from the evening');
    await keepScreenshot('collection-rename.png');
    await promptButton(app, 'Rename');
    await waitFor('the renamed row', () => js(app, `return !!${collRow('Seconds from the evening')}`));
    assert.deepEqual((await app.invoke('list_collections', {})).map((c) => c.name), ['Picks', 'Seconds from the evening']);
    // The first click of the double-click opened the collection.
    await waitText(app, '#title', 'Collection · Seconds from the evening');
  });

  test('a PDF fills the viewer\'s width and at least 70 % of the window\'s height', async (t) => {
    if (needsCatalogue(t)) return;
    await openSet('Docs', 1);
    try {
      // The usual window, then the smallest one.
      for (const [width, height] of [[1600, 1000], [900, 600]]) {
        await app.driver.manage().window().setRect({ width, height });
        await waitFor(`a window of ${width} × ${height}`, () => js(app, 'return window.innerWidth <= arguments[0]', width + 20));
        await js(app, 'document.querySelector("#content .tile .tile-btn.view").click()');
        const frame = await waitFor('the PDF display', () => app.driver.findElement(By.css('.v-body iframe.pdf-frame')).catch(() => null));
        await app.driver.switchTo().frame(frame);
        try {
          await waitFor('the PDF document in the frame', () => js(app, 'return document.contentType === "application/pdf" || !!document.querySelector("embed, .page, #viewer")').catch(() => false), 30000);
          if (width === 1600) {
            // The web view shows a PDF through its own viewer in a frame of its own: the
            // screenshot waits for its first page to be drawn.
            const viewer = await waitFor('the PDF viewer', () => app.driver.findElement(By.css('iframe')).catch(() => null));
            await app.driver.switchTo().frame(viewer);
            await waitFor('the first page drawn', () => js(app, 'return !!document.querySelector(".page canvas")').catch(() => false), 30000);
          }
        } finally {
          await app.driver.switchTo().defaultContent();
        }
        // What the user sees of the frame: the part inside the viewer's body, which clips it.
        const size = await js(app, `const f = document.querySelector('.v-body iframe.pdf-frame').getBoundingClientRect();
          const body = document.querySelector('.v-body').getBoundingClientRect();
          const arrows = [...document.querySelectorAll('.v-arrow')].reduce((n, a) => n + a.getBoundingClientRect().width, 0);
          const stage = document.querySelector('.v-stage').getBoundingClientRect().width - arrows;
          return { width: Math.round(Math.min(f.right, body.right) - Math.max(f.left, body.left)), stage: Math.round(stage),
            height: Math.round(Math.min(f.bottom, body.bottom, innerHeight) - Math.max(f.top, body.top, 0)), window: [innerWidth, innerHeight] }`);
        const label = `${width} × ${height}: ${JSON.stringify(size)}`;
        assert.equal(size.width, size.stage, `the stage's whole width, ${label}`);
        assert.ok(size.stage >= Math.floor(size.window[0] * 0.96) - 2 * 44 - 2, `the viewer's full width, ${label}`);
        assert.ok(size.height >= Math.floor(size.window[1] * 0.7), `at least 70 % of the height, ${label}`);
        if (width === 1600) {
          await keepScreenshot('viewer-pdf.png');
        }
        await js(app, 'document.querySelector(".viewer-card .icon-btn").click()');
      }
    } finally {
      await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
    }
  });

  test('leaving the IPTC editor with unsaved changes asks to save, discard or stay; saving and moving on stay one key', async (t) => {
    if (needsCatalogue(t)) return;
    await openSet('Portraits', 3);
    await js(app, 'arguments[0].value = "name-asc"; arguments[0].dispatchEvent(new Event("change"))', await app.driver.findElement(By.id('topbar-sort-select')));
    await waitFor('name order', async () => JSON.stringify(await tileNames(app)) === JSON.stringify([...TALL, 'wide.jpg']));
    await js(app, 'document.querySelectorAll("#content .tile .tile-btn.info")[0].click()');
    await waitText(app, '.iptc-card .card-title', `IPTC · ${TALL[0]}`);
    const field = () => app.driver.findElement(By.css('.iptc-card [data-key="caption"]'));
    const value = async () => (await field()).getAttribute('value');
    const choice = () => js(app, 'const c = document.querySelector(".prompt-card"); return c ? [c.querySelector(".prompt-title").textContent, [...c.querySelectorAll("button")].map(b => b.textContent)] : null');
    const choose = (label) => js(app, '[...document.querySelectorAll(".prompt-card button")].find(b => b.textContent === arguments[0]).click()', label);
    const button = (label) => js(app, '[...document.querySelectorAll(".iptc-card button")].find(b => b.textContent === arguments[0]).click()', label);
    const file = (name) => path.join(root, 'Portraits', name);

    // No changes: the arrows move at once.
    await button('›');
    await waitText(app, '.iptc-card .card-title', `IPTC · ${TALL[1]}`);
    await button('‹');
    await waitText(app, '.iptc-card .card-title', `IPTC · ${TALL[0]}`);

    // [how the editor is left, the answer, the title after, the editor still open]
    const cases = [
      ['Escape', 'Stay', TALL[0], true],
      ['›', 'Discard', TALL[1], true],
      ['PageUp', 'Stay', TALL[1], true],
      ['×', 'Save', null, false],
    ];
    for (const [how, answer, after, open] of cases) {
      await (await field()).sendKeys(` ${how}`);
      const typed = await value();
      const shown = await textOf(app, '.iptc-card .card-title');
      if (how === 'Escape') await (await field()).sendKeys(Key.ESCAPE);
      else if (how === 'PageUp') await (await field()).sendKeys(Key.PAGE_UP);
      else if (how === '×') await js(app, 'document.querySelector(".iptc-card .icon-btn").click()');
      else await button(how);
      assert.deepEqual(await waitFor(`the question on ${how}`, choice), ['Unsaved changes', ['Stay', 'Discard', 'Save']], how);
      await choose(answer);
      if (open) {
        await waitText(app, '.iptc-card .card-title', `IPTC · ${after}`);
        assert.equal(await value(), answer === 'Stay' ? typed : '', how);
      } else {
        await waitFor('the editor to close', () => js(app, 'return !document.querySelector(".iptc-card")'));
      }
      if (answer === 'Discard') assert.equal(caption(file(TALL[0])), null, 'nothing written on discard');
      if (answer === 'Save') assert.equal(caption(file(shown.replace('IPTC · ', ''))), typed.trim());
    }
    assert.equal(await js(app, 'return !!document.querySelector(".prompt-card")'), false);

    // Alt+→ saves and moves on without a question.
    await js(app, 'document.querySelectorAll("#content .tile .tile-btn.info")[1].click()');
    await waitText(app, '.iptc-card .card-title', `IPTC · ${TALL[1]}`);
    await (await field()).clear();
    await (await field()).sendKeys('Second sitting', Key.chord(Key.ALT, Key.ARROW_RIGHT));
    await waitText(app, '.iptc-card .card-title', 'IPTC · wide.jpg');
    assert.equal(await js(app, 'return !!document.querySelector(".prompt-card")'), false);
    assert.equal(caption(file(TALL[1])), 'Second sitting');
    await (await field()).sendKeys(Key.ESCAPE);
    await waitFor('the editor to close', () => js(app, 'return !document.querySelector(".iptc-card")'));
  });

  test('the top bar at the 900-pixel minimum width ends the title in an ellipsis and keeps the search box and counts whole', async (t) => {
    if (needsCatalogue(t)) return;
    await openSource(LABEL, TOTAL);
    await app.driver.manage().window().setRect({ width: 900, height: 800 });
    await waitFor('the narrow window', () => js(app, 'return window.innerWidth <= 920'));
    const layout = () => js(app, `const bar = document.querySelector('.topbar'); const b = bar.getBoundingClientRect();
      const pad = parseFloat(getComputedStyle(bar).paddingRight);
      const title = document.getElementById('title'); const counts = document.getElementById('counts');
      return { width: innerWidth, fits: bar.scrollWidth <= bar.clientWidth && [...bar.children].every(c => c.classList.contains('hidden') || c.getBoundingClientRect().right <= b.right - pad + 0.5),
        titleCut: title.scrollWidth > title.clientWidth, ellipsis: getComputedStyle(title).textOverflow,
        countsWhole: counts.scrollWidth <= counts.clientWidth, search: Math.round(document.getElementById('topbar-search').getBoundingClientRect().width),
        parts: [...bar.children].map((c) => [c.id, Math.round(c.getBoundingClientRect().width)]) }`);
    try {
      // [what is shown, the counts line]
      for (const [what, counts] of [['the source', `${TOTAL} photos`], ['a search', '2 photos across all sources']]) {
        if (what === 'a search') {
          const input = await app.driver.findElement(By.id('topbar-search-input'));
          await input.sendKeys('tall_');
          await waitText(app, '#counts', counts);
        }
        const l = await layout();
        assert.equal(l.fits && l.countsWhole, true, `${what}: everything inside the bar ${JSON.stringify(l)}`);
        assert.equal(l.titleCut && l.ellipsis === 'ellipsis', true, `${what}: the title ends in an ellipsis ${JSON.stringify(l)}`);
        assert.ok(l.search >= 140, `${what}: the search box keeps its minimum ${JSON.stringify(l)}`);
      }
    } finally {
      await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
      await js(app, 'const i = document.getElementById("topbar-search-input"); i.value = ""; i.dispatchEvent(new Event("input"))');
    }
  });

  test('a scan that only found duplicates says so instead of "Nothing scanned yet"', async (t) => {
    if (needsCatalogue(t)) return;
    // Added behind the page's back: the sidebar picks it up by itself.
    await app.invoke('add_source', { label: 'Card backup', rootPath: backup, kind: 'local' });
    await waitFor('the new source in the sidebar', () => js(app, `return !!${sourceRow('Card backup')}`), 20000);
    await js(app, `${sourceRow('Card backup')}.querySelector('.source-label').click()`);
    await waitText(app, '#content .empty-state h2', 'Nothing scanned yet');
    await js(app, '[...document.querySelectorAll("#content .empty-state button")].find(b => b.textContent === "Scan now").click()');
    await waitText(app, '#content .empty-state h2', 'No photos added', 60000);
    assert.equal(await textOf(app, '#content .empty-state .scan-result'), 'Last scan: 0 added · 3 duplicates · 0 errors');
  });

  test('counts and badges follow hiding, a folder going and coming back, and removing a source', async (t) => {
    if (needsCatalogue(t)) return;
    const count = (label) => js(app, `return ${sourceRow(label)}.querySelector('.source-count').textContent`);
    const badge = (label) => js(app, `return ${sourceRow(label)}.querySelector('.badge').textContent`);
    await openSource(LABEL, TOTAL);
    await rightClickTile(app, 0);
    await photoMenuItem(app, 'Hide photo');
    await waitText(app, '#counts', `${TOTAL - 1} photos`);
    await waitFor('the sidebar count after hiding', async () => (await count(LABEL)) === String(TOTAL - 1));

    assert.equal(await badge('Card backup'), 'ON');
    fs.renameSync(backup, `${backup}.away`);
    await waitFor('the OFF badge', async () => (await badge('Card backup')) === 'OFF', 20000);
    fs.renameSync(`${backup}.away`, backup);
    await waitFor('the ON badge again, without a rescan', async () => (await badge('Card backup')) === 'ON', 20000);

    await clickTile(app, 0);
    await clickTile(app, 1);
    await js(app, `
      const tile = document.querySelectorAll('#content .tile')[0];
      const row = ${collRow('Picks')};
      const data = new DataTransfer();
      tile.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer: data }));
      row.dispatchEvent(new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: data }));`);
    await waitFor('two photos in the collection', () => js(app, `return ${collRow('Picks')}.querySelector('.coll-count').textContent === '2'`));
    await js(app, `${sourceRow(LABEL)}.querySelector('.row-del').click()`);
    const prompt = await promptShown(app);
    await app.driver.findElement(By.css('.code-card input')).sendKeys(prompt.code);
    await app.driver.findElement(By.css('.code-card .btn.danger')).click();
    await waitFor('the source gone', () => js(app, `return !${sourceRow(LABEL)}`));
    await waitFor('the collection emptied with its source', () => js(app, `return ${collRow('Picks')}.querySelector('.coll-count').textContent === '0'`));
  });
});
