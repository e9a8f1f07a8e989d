// Moving pictures in and out from the real window: an ingest from a card through the page's
// folder picker into a dated folder, a download of copies through the photo menu, and pairing
// with and sending to a recording stand-in of the online picture service.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launchApp, tempDir, waitFor, js, textOf, menu, waitText } = require('./harness');

const ROOT = path.resolve(__dirname, '..');

function picture(file, size, fill) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('convert', ['-size', size, `xc:${fill}`, file], { stdio: ['ignore', 'ignore', 'pipe'] });
}

async function click(app, selector) {
  const el = await waitFor(selector, () => app.driver.findElements(By.css(selector)).then((els) => els[0]));
  await el.click();
}

async function typeInto(app, selector, text) {
  const el = await waitFor(selector, () => app.driver.findElements(By.css(selector)).then((els) => els[0]));
  await js(app, 'arguments[0].value = ""', el);
  await el.sendKeys(text);
}

/** The online service's stand-in (the backend tests' own), recording every request. */
async function recordingService() {
  const dir = tempDir('service');
  const server = spawn('python3', [path.join(ROOT, 'desktop/tests/support/recording_service.py'), dir], { stdio: 'ignore' });
  await waitFor('the recording service', () => fs.existsSync(path.join(dir, 'port')));
  const script = {};
  return {
    url: `http://127.0.0.1:${fs.readFileSync(path.join(dir, 'port'), 'utf8').trim()}`,
    answer(request, status, body) {
      script[request] = { status, body };
      fs.writeFileSync(path.join(dir, 'script.tmp'), JSON.stringify(script));
      fs.renameSync(path.join(dir, 'script.tmp'), path.join(dir, 'script.json'));
    },
    requests() {
      const file = path.join(dir, 'requests.jsonl');
      if (!fs.existsSync(file)) return [];
      return fs.readFileSync(file, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l));
    },
    stop: () => server.kill(),
  };
}

describe('transfers in the window', () => {
  let app;
  let card;
  let library;
  let downloads;

  before(async () => {
    const dir = tempDir('transfers');
    card = path.join(dir, 'CARD');
    library = path.join(dir, 'Library');
    picture(path.join(card, 'DCIM/100TEST/IMG_0001.JPG'), '300x200', 'red');
    picture(path.join(card, 'DCIM/100TEST/IMG_0002.JPG'), '200x300', 'blue');
    picture(path.join(card, 'DCIM/101TEST/IMG_0001.JPG'), '320x200', 'green');
    fs.writeFileSync(path.join(card, 'DCIM/100TEST/._IMG_0001.JPG'), 'apple double');
    fs.mkdirSync(library, { recursive: true });
    downloads = path.join(dir, 'Downloads');
    fs.mkdirSync(downloads, { recursive: true });
    // The native folder dialog answers the downloads folder.
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: downloads, CRESK_TEST_DIAGNOSTICS: '1' } });
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
  });

  after(async () => {
    if (app) await app.quit();
  });

  test('an ingest from a card lands in a dated folder and shows the new source', async () => {
    await menu(app, 'file:ingest');
    await click(app, '[data-action="ingest-choose-source"]');
    // The picker first lists the home folder; the path is typed once that listing is shown, so
    // the listing cannot write its own path into the field between clearing it and the first key.
    await waitFor('the first listing', () => js(app, 'const l = document.querySelector(".folder-picker [data-role=fp-list]"); return !!l && !l.textContent.startsWith("Loading")'));
    await typeInto(app, '.folder-picker [data-role="fp-path"]', card + Key.ENTER);
    await waitFor('the card listed', () => js(app, 'return !!document.querySelector(".folder-picker .fp-row[data-path$=\'/DCIM\']")'));
    await click(app, '.folder-picker [data-action="fp-select"]');

    await waitFor('three tiles', () => js(app, 'return document.querySelectorAll("[data-role=ingest-grid] .ingest-tile").length === 3'));
    assert.equal(await textOf(app, '[data-role="ingest-source"]'), card);
    assert.match(await textOf(app, '[data-role="ingest-counts"]'), /^3 files · .* · 3 new · 0 suspected duplicates · 3 selected$/);
    await waitFor('the thumbnails', () => js(app, 'return document.querySelectorAll("[data-role=ingest-grid] img").length === 3'));

    await typeInto(app, '[data-role="ingest-dest"]', library);
    await typeInto(app, '[data-role="ingest-pattern"]', 'Day {YYYY}');
    const year = String(new Date().getFullYear());
    assert.equal(await textOf(app, '[data-role="ingest-landing"]'), `Will land in: ${library}/Day ${year}`);
    await click(app, '[data-action="ingest-run"]');

    await waitFor('the dialog to close', () => js(app, 'return !document.querySelector(".ingest-overlay")'), 60000);
    const folder = path.join(library, `Day ${year}`);
    assert.deepEqual(fs.readdirSync(folder).sort(), ['IMG_0001 (1).JPG', 'IMG_0001.JPG', 'IMG_0002.JPG']);
    const sources = await app.invoke('list_sources');
    const source = sources.find((s) => s.root_path === folder);
    assert.equal(source?.label, `Day ${year}`);
    assert.equal(source.photo_count, 3);
    await waitFor('the new source selected with its photos', () => js(app, `
      return document.querySelector('#sources-list .source-row.selected')?.dataset.sourceId === String(arguments[0])
        && document.querySelectorAll('#content .tile').length === 3`, source.id));
    assert.equal(await js(app, 'return localStorage.getItem("bcx-ingest-dest")'), library);
    assert.equal(await js(app, 'return localStorage.getItem("bcx-ingest-subfolder")'), 'Day {YYYY}');
  });

  test('Download copies the selected photos into a folder', async () => {
    await js(app, `
      const t = document.querySelectorAll('#content .tile')[0];
      t.scrollIntoView({ block: 'center' });
      const r = t.getBoundingClientRect();
      t.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, button: 2, clientX: r.left + 20, clientY: r.top + 20 }));`);
    await waitFor('the photo menu', () => js(app, 'return !!document.querySelector(".photo-menu")'));
    await js(app, `[...document.querySelectorAll('.photo-menu button.menu-item')].find(b => b.textContent.trim().startsWith('Download')).click()`);
    await waitFor('the copy', () => fs.readdirSync(downloads).length === 1);
    await waitFor('the note', () => js(app, 'return document.body.textContent.includes("/1 downloaded ✓") || document.body.textContent.includes("1/1 downloaded")'));
  });

  test('pairing keeps the token in the keyring and a send reaches the service', { skip: !process.env.CRESK_TEST_KEYRING && 'needs scripts/with-keyring' }, async () => {
    const service = await recordingService();
    try {
      service.answer('GET /api/v1/me', 200, JSON.stringify({ user: { email: 'ann@desk.example' }, subscription: { plan: 'pro' } }));
      service.answer('GET /api/v1/lists', 200, JSON.stringify({ lists: [{ id: 7, name: 'Picture desk', count: 4 }] }));
      service.answer('POST /api/v1/cresk-send', 200, JSON.stringify({ message: 'Queued 1 photo' }));
      const catalogue = path.join(app.dataHome, 'BrivellaCresk', 'catalogue.db');
      execFileSync('python3', ['-c', `import sqlite3,sys
c = sqlite3.connect(sys.argv[1], timeout=10)
c.execute("INSERT OR REPLACE INTO sync_state(key, value) VALUES ('tamber_base_url', ?)", (sys.argv[2],))
c.commit()`, catalogue, service.url]);

      // The first photo selected (the photo menu of the download may have selected it already).
      await js(app, `const t = document.querySelectorAll("#content .tile")[0];
        if (!t.classList.contains("selected")) t.querySelector(".meta").click();`);
      await waitFor('one photo selected', () => js(app, 'return document.querySelectorAll("#content .tile.selected").length === 1'));
      await menu(app, 'tools:send_bhub');
      await typeInto(app, '[data-role="tamber-token"]', '  secret-token  ');
      await click(app, '[data-action="tamber-pair"]');
      await waitText(app, '[data-role="tamber-pair-status"]', 'Paired as ann@desk.example ✓', 30000);

      await waitFor('the send dialog', () => js(app, 'return !!document.querySelector("[data-role=tamber-list]")'));
      await js(app, 'const s = document.querySelector("[data-role=tamber-list]"); s.value = "7"; s.dispatchEvent(new Event("change"))');
      assert.equal(await js(app, 'return document.querySelector("[data-role=tamber-recipients]").hidden'), true);
      await click(app, '[data-action="tamber-send"]');
      await waitText(app, '[data-role="tamber-send-status"]', 'Queued 1 photo', 30000);

      const requests = service.requests();
      assert.deepEqual(requests.map((r) => `${r.method} ${r.path}`),
        ['GET /api/v1/me', 'GET /api/v1/lists', 'POST /api/v1/cresk-send']);
      for (const r of requests) {
        assert.equal(r.headers.find(([k]) => k === 'Authorization')[1], 'Bearer secret-token');
      }
      const parts = requests[2].parts;
      assert.deepEqual(parts.map((p) => p.name), ['subject', 'delivery_mode', 'list_id', 'photos[]', 'metadata[]']);
      assert.equal(parts[2].text, '7');
      assert.equal(parts[1].text, 'attach');
      assert.deepEqual(await app.invoke('tamber_status'), { email: 'ann@desk.example', paired: true, plan: 'pro' });
      const stored = execFileSync('python3', ['-c', `import sqlite3,sys
print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM sync_state WHERE key = 'tamber_token'").fetchone()[0])`, catalogue], { encoding: 'utf8' });
      assert.equal(stored.trim(), '0', 'the token is not kept in the catalogue');
    } finally {
      service.stop();
    }
  });
});
