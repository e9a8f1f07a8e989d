// The website builder and the template designer in the real window: the form and its gallery
// order by dragging, the designer's live mock-up (accent, fonts, header photo and crop, "Use
// this template"), a build previewed through the local server, and a publish to a real FTP
// server (pyftpdlib on loopback) through the typed-code confirmation.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync, spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { By, Origin } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir, js } = require('./harness');

const ARTIFACTS = path.join(__dirname, 'artifacts');

async function commandExists(app, cmd, args = {}) {
  try {
    await app.invoke(cmd, args);
    return true;
  } catch (error) {
    return !/^command \S+ not found$/.test(error.message);
  }
}

/**
 * A real FTP server on loopback serving `root` to one user: the backend tests' pyftpdlib server,
 * whose greeting is a multi-line reply and whose passive replies name an address that is not
 * its own. Answers {port, stop}.
 */
async function startFtpServer(root, user, password) {
  const state = tempDir('ftp-state');
  const script = path.join(__dirname, '..', 'desktop', 'tests', 'support', 'ftp_server.py');
  const child = spawn('/usr/bin/python3', [script, state, root, user, password], { stdio: 'ignore' });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const portFile = path.join(state, 'port');
  await waitFor('the FTP server', () => {
    if (child.exitCode !== null) throw new Error(`the FTP server ended with status ${child.exitCode}`);
    return fs.existsSync(portFile);
  });
  return {
    port: Number(fs.readFileSync(portFile, 'utf8')),
    stop: async () => {
      child.kill();
      await ended;
    },
  };
}

function pyftpdlibInstalled() {
  try {
    execFileSync('/usr/bin/python3', ['-c', 'import pyftpdlib'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}

/** Every file under `dir`, as sorted relative paths. */
function tree(dir) {
  const out = [];
  const walk = (d, prefix) => {
    for (const entry of fs.readdirSync(d, { withFileTypes: true })) {
      if (entry.isDirectory()) walk(path.join(d, entry.name), `${prefix}${entry.name}/`);
      else out.push(`${prefix}${entry.name}`);
    }
  };
  walk(dir, '');
  return out.sort();
}

describe('the website builder and template designer', () => {
  let app;
  let collections;
  // The settings, build and publish commands each come with their own part of the backend.
  const has = { config: false, build: false, publish: false };
  const root = tempDir('site-photos');
  const work = tempDir('site-work');
  const opened = path.join(work, 'opened.txt');
  const portrait = path.join(work, 'portrait.jpg');

  const click = (selector) => js(app, `document.querySelector(${JSON.stringify(selector)}).click()`);
  const status = () => js(app, 'return document.querySelector("#counts").textContent');
  const rowNames = () => js(app, 'return [...document.querySelectorAll(".wb-coll-row")].map(r => [r.querySelector(".wb-coll-pos")?.textContent ?? "", r.querySelector(".wb-coll-name").textContent])');
  const rowOf = (name) => `[...document.querySelectorAll('.wb-coll-row')].find(r => r.querySelector('.wb-coll-name').textContent === ${JSON.stringify(name)})`;

  async function keepScreenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, name), await app.driver.takeScreenshot(), 'base64');
  }

  async function type(name, text) {
    const input = await app.driver.findElement(By.css(`.wb-view [name="${name}"]`));
    await input.clear();
    if (text !== '') await input.sendKeys(text);
  }

  async function openBuilder() {
    await click('#nav-website');
    await waitFor('the builder', () => js(app, 'return document.querySelectorAll(".wb-tpl-card").length === 6 && document.querySelector("#title").textContent === "Website Builder"'));
  }

  async function openDesigner(templateId) {
    await click(`.wb-tpl-card[data-template-id="${templateId}"]`);
    await waitFor('the designer', () => js(app, `return !!document.querySelector('.tpe-overlay .tpe-${templateId}')`));
  }

  before(async () => {
    const colours = ['#c0392b', '#2980b9', '#27ae60', '#8e44ad', '#f39c12', '#16a085'];
    colours.forEach((colour, i) => {
      execFileSync('convert', ['-size', '800x600', `xc:${colour}`, '-fill', 'white', '-draw', `circle 400,${150 + i * 50} 400,${100 + i * 50}`, path.join(root, `pic${i + 1}.jpg`)]);
    });
    execFileSync('convert', ['-size', '300x400', 'gradient:#555-#eee', portrait]);
    const opener = path.join(work, 'opener.sh');
    fs.writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`, { mode: 0o755 });
    app = await launchApp({ env: { CRESK_TEST_OPENER: opener, CRESK_TEST_DIALOG_ANSWER: portrait } });
    const source = await app.invoke('add_source', { label: 'Portfolio pictures', rootPath: root, kind: 'local' });
    await app.invoke('scan_source', { sourceId: source.id });
    const photos = await app.invoke('list_photos', { sourceId: source.id, sort: 'name-asc', limit: 10, offset: 0 });
    assert.equal(photos.length, 6);
    const zebra = await app.invoke('create_collection', { name: 'Zebra' });
    const alpha = await app.invoke('create_collection', { name: 'Alpha' });
    await app.invoke('create_collection', { name: 'Unused' });
    await app.invoke('add_photos_to_collection', { collectionId: zebra.id, photoIds: photos.slice(0, 5).map((p) => p.id) });
    await app.invoke('add_photos_to_collection', { collectionId: alpha.id, photoIds: photos.slice(5).map((p) => p.id) });
    collections = { zebra: zebra.id, alpha: alpha.id };
    has.config = await commandExists(app, 'get_site_config');
    // With no galleries ticked yet, the build and the publish refuse before doing anything.
    has.build = has.config && (await commandExists(app, 'build_site'));
    has.publish = has.build && (await commandExists(app, 'publish_site')) && pyftpdlibInstalled();
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    await openBuilder();
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('ticking Zebra then Alpha numbers them in that order; dragging Alpha above Zebra swaps them', async () => {
    // Unticked rows come in the sidebar's order.
    const sidebar = await js(app, 'return [...document.querySelectorAll("#collections-list .coll-name")].map(n => n.textContent)');
    assert.deepEqual(await rowNames(), sidebar.map((name) => ['', name]));
    await js(app, `${rowOf('Zebra')}.click()`);
    await js(app, `${rowOf('Alpha')}.click()`);
    assert.deepEqual(await rowNames(), [['1', 'Zebra'], ['2', 'Alpha'], ['', 'Unused']]);
    assert.deepEqual(await js(app, 'return document.querySelectorAll(".wb-coll-grip").length'), 2);

    // A press that moves a few pixels stays a click: it unticks Alpha, and a second one ticks it again.
    const box = async (name) => js(app, `const r = ${rowOf(name)}.getBoundingClientRect(); return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), h: r.height }`);
    let alpha = await box('Alpha');
    await app.driver.actions().move({ origin: Origin.VIEWPORT, x: alpha.x, y: alpha.y }).press()
      .move({ origin: Origin.VIEWPORT, x: alpha.x, y: alpha.y - 3 }).release().perform();
    await waitFor('Alpha unticked', async () => JSON.stringify(await rowNames()) === JSON.stringify([['1', 'Zebra'], ['', 'Alpha'], ['', 'Unused']]));
    await js(app, `${rowOf('Alpha')}.click()`);

    alpha = await box('Alpha');
    const zebra = await box('Zebra');
    await app.driver.actions().move({ origin: Origin.VIEWPORT, x: alpha.x, y: alpha.y }).press()
      .move({ origin: Origin.VIEWPORT, x: alpha.x, y: alpha.y - 10 })
      .move({ origin: Origin.VIEWPORT, x: alpha.x, y: Math.round(zebra.y - zebra.h / 4) })
      .release().perform();
    await waitFor('the swapped order', async () => JSON.stringify(await rowNames()) === JSON.stringify([['1', 'Alpha'], ['2', 'Zebra'], ['', 'Unused']]));
    assert.equal(await js(app, 'return document.querySelectorAll(".wb-coll-ghost, .drag-source").length'), 0);
    // The drag's release was no click: Alpha is still ticked.
    assert.deepEqual(await js(app, 'return [...document.querySelectorAll(".wb-coll-check")].map(c => c.checked)'), [true, true, false]);
  });

  test('publishing without an FTP host asks nothing', async () => {
    await type('ftp_host', '   ');
    await click('[data-action="wb-publish"]');
    await waitFor('the refusal', async () => (await status()) === 'Fill in the FTP host first.');
    assert.equal(await js(app, 'return document.querySelectorAll(".code-card").length'), 0);
  });

  test('the designer shows the galleries in site order; a swatch then Cancel leaves the builder as it was', async () => {
    await openDesigner('editorial');
    const shown = await js(app, `const o = document.querySelector('.tpe-overlay');
      return { level: getComputedStyle(o).zIndex, sections: [...o.querySelectorAll('.tpe-gallery h2')].map(h => h.textContent),
        nav: [...o.querySelectorAll('.tpe-nav span')].map(s => s.textContent), picks: [...o.querySelectorAll('.tpe-gallery')].map(g => g.querySelectorAll('.tpe-pick').length),
        grid: o.querySelector('.tpe-gallery[data-gallery-id="${collections.zebra}"]').querySelectorAll('.tpe-cell img').length,
        lead: o.querySelectorAll('.tpe-lead').length, swatchMarked: o.querySelector('.tpe-swatch.selected')?.dataset.colour }`);
    assert.deepEqual(shown, {
      level: '10002', sections: ['Alpha', 'Zebra'], nav: ['Alpha', 'Zebra', 'About', 'Contact'], picks: [1, 5], grid: 4, lead: 2, swatchMarked: '#F26B1F',
    });
    await click('.tpe-swatch[data-colour="#2757C9"]');
    assert.equal(await js(app, 'return document.querySelector(".tpe").style.getPropertyValue("--pa")'), '#2757C9');
    assert.equal(await js(app, 'return document.querySelector(".tpe-custom").value'), '#2757c9');
    await click('.tpe-rail [data-action="tpe-cancel"]');
    await waitFor('the designer closed', () => js(app, 'return !document.querySelector(".tpe-overlay")'));
    assert.equal(await js(app, 'return document.querySelector(".wb-view [name=accent_color]").value'), '#f26b1f');
    assert.equal(await js(app, 'return document.querySelector(".wb-tpl-card.selected").dataset.templateId'), 'editorial');
  });

  test('a header photo and its crop are stored at once; "Use this template" fills the form', async () => {
    await openDesigner('noir');
    assert.equal(await js(app, 'return !!document.querySelector(".tpe-noir .tpe-hero img")'), true);
    const zebraSection = `document.querySelector('.tpe-gallery[data-gallery-id="${collections.zebra}"]')`;
    // The fifth photo becomes the lead; the former lead moves into the grid.
    const picks = await js(app, `return [...${zebraSection}.querySelectorAll('.tpe-pick')].map(p => [Number(p.dataset.photoId), p.src])`);
    const [fifthId, fifthSrc] = picks[4];
    await js(app, `${zebraSection}.querySelectorAll('.tpe-pick')[4].click()`);
    await waitFor('the new lead', () => js(app, `return ${zebraSection}.querySelector('.tpe-lead').src === ${JSON.stringify(fifthSrc)}`));
    assert.equal(await js(app, `return ${zebraSection}.querySelector('.tpe-pick.selected').dataset.photoId`), String(fifthId));
    assert.equal(await js(app, `return [...${zebraSection}.querySelectorAll('.tpe-cell img')].map(i => i.src)[0]`), picks[0][1]);
    const stored = async () => (await app.invoke('list_collections')).find((c) => c.id === collections.zebra);
    assert.equal((await stored()).cover_photo_id, fifthId);

    // Dragging the lead down by a tenth of its height moves the crop 12 points up from 30.
    await js(app, `${zebraSection}.scrollIntoView()`);
    const lead = await app.driver.findElement(By.css(`.tpe-gallery[data-gallery-id="${collections.zebra}"] .tpe-lead`));
    const height = await js(app, 'return arguments[0].getBoundingClientRect().height', lead);
    assert.equal(height, 380);
    await app.driver.actions().move({ origin: lead }).press().move({ origin: lead, y: 19 }).move({ origin: lead, y: 38 }).release().perform();
    await waitFor('the stored focus', async () => Math.abs((await stored()).cover_focus - 18) < 0.5);
    assert.equal(await js(app, 'return arguments[0].style.objectPosition', lead), '50% 18%');

    await click('.tpe-swatch[data-colour="#0E7C7B"]');
    await js(app, 'const s = document.querySelector(".tpe-font-heading"); s.value = "Lora"; s.dispatchEvent(new Event("change"))');
    const font = await js(app, 'return [document.querySelector(".tpe").style.getPropertyValue("--fh"), document.querySelector(\'link[data-web-font="Lora"]\')?.getAttribute("href")]');
    assert.deepEqual(font, ['"Lora"', 'https://fonts.googleapis.com/css2?family=Lora:ital,wght@0,300;0,400;0,700;0,900;1,400&display=swap']);
    await keepScreenshot('site-designer-noir.png');
    await click('[data-action="tpe-use"]');
    await waitFor('the designer closed', () => js(app, 'return !document.querySelector(".tpe-overlay")'));
    const form = await js(app, `return { card: document.querySelector('.wb-tpl-card.selected').dataset.templateId, radio: document.querySelector('input[name="wb-template"]:checked').value,
      accent: document.querySelector('.wb-view [name=accent_color]').value, heading: document.querySelector('.wb-view [name=font_heading]').value }`);
    assert.deepEqual(form, { card: 'noir', radio: 'noir', accent: '#0e7c7b', heading: 'Lora' });
    assert.equal(await status(), 'Template "Noir" selected with your colours & fonts — Save settings or Build & Preview.');
  });

  test('Escape closes the designer; a click beside its card does not', async () => {
    await openDesigner('album');
    assert.equal(await js(app, 'return document.querySelector(".tpe-flourish").textContent'), '❦');
    await js(app, 'document.querySelector(".tpe-overlay").dispatchEvent(new MouseEvent("mousedown", { bubbles: true })); document.querySelector(".tpe-overlay").click()');
    assert.equal(await js(app, 'return !!document.querySelector(".tpe-overlay")'), true);
    await app.driver.actions().sendKeys('\uE00C').perform();
    await waitFor('the designer closed', () => js(app, 'return !document.querySelector(".tpe-overlay")'));
  });

  test('the filled form is saved and read back whole', async (t) => {
    if (!has.config) {
      t.skip('the website settings commands are not in this build');
      return;
    }
    await type('site_title', 'Jo Reporter Photography');
    await type('tagline', 'Photojournalist — Leeds');
    await type('photographer_name', 'Jo Reporter');
    await type('about_text', 'Twenty years of news.\n\nAvailable for commissions.');
    await type('contact_email', 'jo@example.com');
    await click('[data-action="wb-choose-portrait"]');
    await waitFor('the portrait path', async () => (await js(app, 'return document.querySelector(".wb-view [name=portrait_path]").value')) === portrait);
    await click('[data-action="wb-add-social"]');
    await click('[data-action="wb-add-social"]');
    await js(app, `const rows = document.querySelectorAll('.wb-social-row');
      rows[0].querySelector('.wb-social-name').value = 'Instagram'; rows[0].querySelector('.wb-social-url').value = 'https://instagram.example/jo';
      rows[1].querySelector('.wb-social-name').value = 'Label only'`);
    await type('ftp_port', 'abc');
    await type('ftp_remote_dir', '');
    await click('[data-action="wb-save"]');
    await waitFor('the save', async () => (await status()) === 'Settings saved.');
    const config = await app.invoke('get_site_config');
    assert.deepEqual(
      [config.template, config.site_title, config.photographer_name, config.portrait_path, config.accent_color, config.font_heading, config.collection_ids],
      ['noir', 'Jo Reporter Photography', 'Jo Reporter', portrait, '#0e7c7b', 'Lora', [collections.alpha, collections.zebra]],
    );
    assert.deepEqual(config.socials, [{ name: 'Instagram', url: 'https://instagram.example/jo', icon: 'instagram' }]);
    assert.deepEqual([config.ftp.port, config.ftp.remote_dir], [21, '/']);

    // Reopened, the form shows what was saved.
    await click('#nav-website');
    await waitFor('the form again', () => js(app, 'return document.querySelector(".wb-view [name=site_title]")?.value === "Jo Reporter Photography"'));
    assert.deepEqual(await rowNames(), [['1', 'Alpha'], ['2', 'Zebra'], ['', 'Unused']]);
    assert.equal(await js(app, 'return document.querySelectorAll(".wb-social-row").length'), 1);
    await keepScreenshot('site-builder.png');
  });

  test('Build & Preview builds the two galleries and the local server serves the site', async (t) => {
    if (!has.build) {
      t.skip('the website build commands are not in this build');
      return;
    }
    await click('[data-action="wb-build"]');
    assert.equal(await js(app, 'return document.querySelector("[data-action=wb-build]").disabled'), true);
    await waitFor('the preview opened', () => fs.existsSync(opened), 120000);
    assert.equal(await status(), 'Built 6 images across 2 galleries. Opening preview...');
    await waitFor('the buttons back', () => js(app, 'return !document.querySelector("[data-action=wb-build]").disabled'));
    const log = await js(app, 'return [...document.querySelectorAll(".wb-log-line")].map(l => l.textContent)');
    assert.ok(log.includes('[build] Exporting collection "Alpha"...'), log.join('\n'));
    assert.equal(log.at(-1), '[build] Build complete.');
    const address = fs.readFileSync(opened, 'utf8').trim();
    assert.match(address, /^http:\/\/127\.0\.0\.1:\d+\/$/);
    // Attribute values come HTML-escaped, "/" as "&#x2F;".
    const page = (await (await fetch(address)).text()).replaceAll('&#x2F;', '/');
    assert.ok(page.includes('Jo Reporter Photography'));
    // The design, colour and font picked in the designer are the ones built.
    assert.ok(page.includes('effect: "drift"') && page.includes('--accent: #0e7c7b;') && page.includes('family=Lora:'), 'the noir design as designed');
    const portraitServed = await fetch(new URL('assets/portrait.jpg', address));
    assert.deepEqual([portraitServed.status, portraitServed.headers.get('content-type')], [200, 'image/jpeg']);
    const image = page.match(/images\/[a-z0-9-]*\/[0-9a-f]{20}\.jpg/);
    assert.ok(image, 'the page names its images');
    const served = await fetch(new URL(image[0], address));
    assert.deepEqual([served.status, served.headers.get('content-type')], [200, 'image/jpeg']);
  });

  test('Publish uploads the build to the FTP server after the typed code, keeping a backup', async (t) => {
    if (!has.publish) {
      t.skip('publishing or pyftpdlib is not available here');
      return;
    }
    const remote = tempDir('site-remote');
    fs.writeFileSync(path.join(remote, 'old-page.html'), 'the site before');
    const server = await startFtpServer(remote, 'photog', 'pass word');
    t.after(() => server.stop());
    await type('ftp_host', '127.0.0.1');
    await type('ftp_port', String(server.port));
    await type('ftp_remote_dir', '/');
    await type('ftp_username', 'photog');
    await type('ftp_password', 'pass word');
    await click('[data-action="wb-publish"]');
    const card = await waitFor('the confirmation', () => js(app, `const c = document.querySelector('.code-card'); return c && {
      title: c.querySelector('.prompt-title').textContent, item: c.querySelector('.code-item').textContent, code: c.querySelector('.code-value').textContent,
      button: c.querySelector('.btn.danger').textContent, disabled: c.querySelector('.btn.danger').disabled }`));
    assert.deepEqual([card.title, card.item, card.button, card.disabled], ['Publish to live website?', '127.0.0.1/', 'Publish', true]);
    await (await app.driver.findElement(By.css('.code-card .code-input'))).sendKeys(card.code);
    await click('.code-card .btn.danger');
    // The job's last event says "Published N files. Backup saved locally." first; the answer
    // then names the backup folder (or the failure).
    const done = await waitFor('the publish', async () => {
      const text = await status();
      return /^Published \d+ files\. Backup: |^Publish failed/.test(text) && text;
    }, 120000);
    const backup = done.match(/^Published (\d+) files\. Backup: (.+)$/);
    assert.ok(backup, done);
    assert.deepEqual(tree(path.join(remote)), tree(path.join(app.dataHome, 'BrivellaCresk', 'site_build')));
    assert.equal(Number(backup[1]), tree(remote).length);
    assert.deepEqual(tree(backup[2]), ['old-page.html']);
    const log = await js(app, 'return [...document.querySelectorAll(".wb-log-line")].map(l => l.textContent)');
    assert.equal(log.at(-1), `Done. ${backup[1]} files uploaded. Backup at ${backup[2]}`);
    assert.ok(log.includes('[backup] Backed up old-page.html'), log.join('\n'));
  });
});
