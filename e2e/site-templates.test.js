// The six website designs in the browser engine the window uses: each page, rendered with a
// hostile title and caption and served from loopback with the vendored panorama viewer, opens
// its lightbox on a click, wraps its arrows, shows captions as text, fills its rows, keeps the
// visitor's theme, answers its forms, and leaves a screenshot in the artefacts.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { execFileSync } = require('node:child_process');
const { By, Key } = require('selenium-webdriver');
const { launchBrowser, waitFor, tempDir, BINARY } = require('./harness');

const ARTIFACTS = path.join(__dirname, 'artifacts');
const RENDER = path.join(path.dirname(BINARY), 'cresk-render-site-templates');
const DESIGNS = ['mono', 'editorial', 'noir', 'gallery-white', 'frontline', 'album'];
const TITLE = '<&"\'/>\nSecond line';
const HOSTILE_CAPTION = '<img src=x onerror="window.__pwned=1">';

// Photos of several shapes; one is a 360° panorama (2:1), one has no recorded size.
const PHOTOS = [
  { name: 'lead', size: '1600x1000', colour: 'gradient:#d2691e-#2f4f4f' },
  { name: 'wide', size: '1800x700', colour: 'gradient:#4682b4-#f5deb3' },
  { name: 'tall', size: '700x1100', colour: 'gradient:#8b0000-#ffd700' },
  { name: 'square', size: '900x900', colour: 'gradient:#2e8b57-#e0ffff' },
  { name: 'pano', size: '2048x1024', colour: 'plasma:' },
  { name: 'plain', size: '1200x800', colour: 'gradient:#483d8b-#ffe4e1' },
  { name: 'nosize', size: '1000x750', colour: 'gradient:#556b2f-#fafad2' },
];

function photoRecord(slug, p, caption) {
  const [w, h] = p.size.split('x').map(Number);
  return {
    src: `images/${slug}/${p.name}.jpg`,
    thumb: `thumbs/${slug}/${p.name}.jpg`,
    caption,
    width: p.name === 'nosize' ? 0 : w,
    height: p.name === 'nosize' ? 0 : h,
    is360: p.name === 'pano',
  };
}

function siteContext() {
  const first = PHOTOS.map((p, i) => photoRecord('street', p, i === 1 ? HOSTILE_CAPTION : `Frame ${i} — "${p.name}"`));
  const second = PHOTOS.slice(0, 3).map((p, i) => photoRecord('harbour', p, `Harbour ${i}`));
  return {
    site_title: TITLE,
    site_url: '',
    tagline: 'Pictures from the street & the sea',
    photographer_name: 'Ana Example',
    year: '2026',
    about_text: '',
    about_paragraphs: ['First paragraph of the story.', 'Second paragraph.'],
    portrait_url: '',
    contact_email: 'ana@example.com',
    contact_phone: '+44 20 0000 0000',
    socials: [{ name: 'Instagram', url: 'https://example.com/ana', icon: 'instagram' }],
    galleries: [
      { name: 'Street', slug: 'street', cover_focus: 30, photos: first },
      { name: 'Harbour', slug: 'harbour', cover_focus: 50, photos: second },
    ],
    accent_color: '#F26B1F',
    font_heading: 'Playfair Display',
    font_body: 'Inter',
    show_captions: true,
    watermark_text: '© Ana Example',
  };
}

// Serves the folder on loopback; a POST answers as the local preview server does.
function serve(root) {
  const types = { '.html': 'text/html; charset=utf-8', '.js': 'application/javascript', '.css': 'text/css', '.jpg': 'image/jpeg' };
  const server = http.createServer((request, response) => {
    if (request.method === 'POST') {
      request.resume();
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end('{"ok":false,"preview":true}');
      return;
    }
    const relative = decodeURIComponent(new URL(request.url, 'http://x').pathname).replace(/^\/+/, '');
    const file = path.join(root, relative);
    if (relative.includes('..') || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      response.writeHead(404, { 'Content-Type': 'text/plain' });
      response.end('not found');
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

describe('the six website designs in the browser', () => {
  let browser;
  let server;
  let base;

  before(async () => {
    const root = tempDir('site');
    for (const slug of ['street', 'harbour']) {
      for (const folder of ['images', 'thumbs']) {
        fs.mkdirSync(path.join(root, folder, slug), { recursive: true });
        for (const p of PHOTOS) {
          const size = folder === 'images' ? p.size : p.size.split('x').map((n) => Math.round(n / 3)).join('x');
          execFileSync('convert', ['-size', size, p.colour, '-quality', '80', path.join(root, folder, slug, `${p.name}.jpg`)]);
        }
      }
    }
    const contextFile = path.join(root, 'context.json');
    fs.writeFileSync(contextFile, JSON.stringify(siteContext()));
    execFileSync(RENDER, [contextFile, root]);
    server = await serve(root);
    base = `http://127.0.0.1:${server.address().port}/`;
    browser = await launchBrowser();
    await browser.driver.manage().window().setRect({ width: 1400, height: 1000 });
  });

  after(async () => {
    if (browser) await browser.quit();
    if (server) server.close();
  });

  async function open(design) {
    const { driver } = browser;
    await driver.get(`${base}${design}.html`);
    await waitFor(`${design} to load`, () =>
      driver.executeScript('return document.readyState === "complete" && !!window.pannellum && !!document.querySelector(".share-btn")'));
  }

  const lightbox = (driver) => driver.executeScript(`
    const img = document.getElementById('lb-img');
    const cap = document.getElementById('lb-cap');
    return { open: document.getElementById('lb').classList.contains('open'), src: img.getAttribute('src'),
             caption: cap.textContent, captionElements: cap.children.length,
             pano: !document.getElementById('lb-pano').hidden };`);

  for (const design of DESIGNS) {
    test(`${design}: text stays text, rows fill their grid, the lightbox wraps, the theme is kept`, async () => {
      const { driver } = browser;
      await driver.executeScript('try { localStorage.clear(); } catch (e) {}').catch(() => {});
      await open(design);

      // The hostile title and caption arrive as the very text given, in markup and in script.
      const texts = await driver.executeScript(`return {
        title: document.querySelector('title').textContent, scriptTitle: window.BCX.title,
        caps: [...document.querySelectorAll('figure[data-full]')].map((f) => f.dataset.cap),
        injected: !!document.querySelector('img[src="x"]') || window.__pwned === 1 };`);
      assert.equal(texts.title, TITLE);
      assert.equal(texts.scriptTitle, TITLE);
      assert.ok(texts.caps.includes(HOSTILE_CAPTION));
      assert.equal(texts.injected, false);

      // Justified rows: every row of every laid-out grid spans the grid's width.
      const rows = await waitFor('the row layout', () => driver.executeScript(`
        const grids = [...document.querySelectorAll('.jrows')];
        if (!grids.length) return null;
        return grids.map((grid) => ({ width: grid.clientWidth, rows: [...grid.querySelectorAll('.jrow')].map((row) => {
          const figures = [...row.children];
          const gap = parseFloat(getComputedStyle(row).columnGap) || 0;
          return figures.reduce((sum, f) => sum + f.getBoundingClientRect().width, 0) + gap * (figures.length - 1);
        }) }));`));
      assert.ok(rows.length >= 1);
      for (const grid of rows) {
        assert.ok(grid.rows.length >= 1);
        for (const width of grid.rows) assert.ok(Math.abs(width - grid.width) < 1.5, `a row of ${width}px in a grid of ${grid.width}px`);
      }

      // The lightbox opens on a click at that figure, and its arrows wrap around.
      const figures = await driver.findElements(By.css('figure[data-full]'));
      const fulls = await driver.executeScript("return [...document.querySelectorAll('figure[data-full]')].map((f) => f.dataset.full)");
      await driver.executeScript('arguments[0].scrollIntoView({block: "center"})', figures[0]);
      await figures[0].click();
      let shown = await waitFor('the lightbox', async () => { const s = await lightbox(driver); return s.open && s; });
      assert.equal(shown.src, fulls[0]);
      await driver.findElement(By.css('#lb .p')).click();
      shown = await lightbox(driver);
      assert.equal(shown.src, fulls[fulls.length - 1]);
      await driver.findElement(By.css('#lb .n')).click();
      assert.equal((await lightbox(driver)).src, fulls[0]);
      await driver.actions().keyDown(Key.ARROW_LEFT).keyUp(Key.ARROW_LEFT).perform();
      assert.equal((await lightbox(driver)).src, fulls[fulls.length - 1]);
      await driver.actions().keyDown(Key.ARROW_RIGHT).keyUp(Key.ARROW_RIGHT).perform();
      assert.equal((await lightbox(driver)).src, fulls[0]);
      // The figure with the hostile caption: the caption box shows it as text.
      const hostile = (await driver.executeScript(
        "return [...document.querySelectorAll('figure[data-full]')].findIndex((f) => f.dataset.cap.startsWith('<img'))"));
      for (let i = 0; i < hostile; i++) await driver.executeScript("document.querySelector('#lb .n').click()");
      shown = await lightbox(driver);
      assert.equal(shown.caption, HOSTILE_CAPTION);
      assert.equal(shown.captionElements, 0);
      await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");
      assert.equal((await lightbox(driver)).open, false);

      // The theme toggle switches the page and the choice survives a reload.
      const before = await driver.executeScript('return document.documentElement.dataset.theme');
      assert.equal(before, design === 'noir' ? 'dark' : 'light');
      await driver.executeScript('window.scrollTo(0, 0)');
      await driver.findElement(By.id('themeToggle')).click();
      const flipped = before === 'dark' ? 'light' : 'dark';
      assert.equal(await driver.executeScript("return localStorage.getItem('bcx-theme')"), flipped);
      await open(design);
      assert.deepEqual(await driver.executeScript(
        "return [document.documentElement.dataset.theme, document.getElementById('themeToggle').textContent]"),
      [flipped, flipped === 'dark' ? '\u2600' : '\u263E']);
      await driver.executeScript("localStorage.removeItem('bcx-theme')");
      await open(design);

      // A screenshot of the first screen once its revealed parts have come in.
      await driver.executeScript('window.scrollTo(0, 0)');
      await waitFor('the first screen to settle', () => driver.executeScript(`
        const visible = [...document.querySelectorAll('.rv')].filter((e) => e.getBoundingClientRect().top < innerHeight - 60);
        const animating = document.getAnimations().some((a) => a.effect.getTiming().iterations !== Infinity && a.playState !== 'finished');
        return !animating && visible.every((e) => e.classList.contains('in') && getComputedStyle(e).opacity === '1');`));
      await driver.executeAsyncScript(`const done = arguments[0];
        const onScreen = [...document.images].filter((i) => i.getBoundingClientRect().top < innerHeight);
        Promise.all(onScreen.map((i) => i.decode().catch(() => {})))
          .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done())));`);
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      fs.writeFileSync(path.join(ARTIFACTS, `site-${design}.png`), await driver.takeScreenshot(), 'base64');
    });
  }

  test('a 360° photo opens in the panorama viewer; shared and contact forms say they work once published', async () => {
    const { driver } = browser;
    await open('mono');
    const panoIndex = await driver.executeScript(
      "return [...document.querySelectorAll('figure[data-full]')].findIndex((f) => f.dataset.p360 === '1')");
    assert.ok(panoIndex > 0);
    await driver.executeScript(`document.querySelectorAll('figure[data-full]')[${panoIndex}].click()`);
    // The viewer takes the panorama; where the engine has no WebGL it reports an error and the
    // flat image is shown instead.
    const seen = await waitFor('the panorama or its fallback', () => driver.executeScript(`
      const pano = document.getElementById('lb-pano');
      if (!pano.hidden && pano.querySelector('.pnlm-render-container, .pnlm-container')) return 'panorama';
      const img = document.getElementById('lb-img');
      return pano.hidden && !img.hidden && img.getAttribute('src') ? 'flat' : null;`));
    assert.ok(['panorama', 'flat'].includes(seen));
    await driver.executeScript("document.querySelector('#lb .x').click()");
    assert.equal((await lightbox(driver)).open, false);

    // Share: a bad address is refused in place; a good one is posted and the preview answers no.
    await driver.executeScript("document.querySelectorAll('figure[data-full]')[1].querySelector('.share-btn').click()");
    assert.equal(await driver.executeScript("return document.querySelector('.gx-modal').classList.contains('on')"), true);
    assert.equal(await driver.executeScript("return document.getElementById('gxCap').textContent"), HOSTILE_CAPTION);
    assert.equal(await driver.executeScript("return document.getElementById('lb').classList.contains('open')"), false);
    await driver.findElement(By.id('gxTo')).sendKeys('not an address');
    await driver.findElement(By.id('gxSend')).click();
    assert.equal(await driver.executeScript("return document.getElementById('gxSend').textContent"), 'Send');
    await driver.findElement(By.id('gxTo')).clear();
    await driver.findElement(By.id('gxTo')).sendKeys('friend@example.org');
    await driver.findElement(By.id('gxSend')).click();
    await waitFor('the share answer', () => driver.executeScript(
      "return document.getElementById('gxSend').textContent === 'Works once published'"));
    await driver.executeScript("document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape'}))");

    // Contact: the preview's answer leaves the preview note under the form.
    await driver.executeScript(`
      document.getElementById('cf-name').value = 'Visitor';
      document.getElementById('cf-email').value = 'visitor@example.org';
      document.getElementById('cf-msg').value = 'Hello';
      document.getElementById('cform').requestSubmit();`);
    const note = await waitFor('the contact note', () => driver.executeScript(
      "const n = document.querySelector('.cf-note'); return n && n.textContent"));
    assert.equal(note, 'Preview note: the contact form sends for real once the site is published online.');
  });
});
