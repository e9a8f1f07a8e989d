// The caption editor in the real window: tokens at the caret, the debounced preview, and a
// caption written into three JPEGs and a PNG that exiftool reads back.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { By } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir, js, menu } = require('./harness');

const FILES = ['a1.jpg', 'a2.jpg', 'a3.jpg', 'a4.png'];

/** What exiftool reads of a file's caption and keywords. */
function readBack(file) {
  const [tags] = JSON.parse(execFileSync('exiftool', ['-j', '-IPTC:Caption-Abstract', '-IPTC:Headline', '-IPTC:Keywords', file], { encoding: 'utf8' }));
  const keywords = tags.Keywords === undefined ? [] : [].concat(tags.Keywords).map(String);
  return { caption: tags['Caption-Abstract'] ?? null, headline: tags.Headline ?? null, keywords };
}

describe('the caption editor', () => {
  let app;
  const root = tempDir('captions');

  const field = (key) => app.driver.findElement(By.css(`.caption-editor [name="${key}"]`));
  const previewText = () => js(app, 'return document.querySelector(".ce-preview-body").textContent');

  before(async () => {
    FILES.forEach((name, i) => {
      execFileSync('convert', ['-size', '160x120', `xc:#${(3 + i) * 111}`, path.join(root, name)]);
    });
    app = await launchApp({ env: { CRESK_TEST_DIAGNOSTICS: '1' } });
    const source = await app.invoke('add_source', { label: 'Captions', rootPath: root, kind: 'local' });
    await app.invoke('scan_source', { sourceId: source.id });
    await app.driver.navigate().refresh();
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    await waitFor('the source row', () => js(app, `const r = [...document.querySelectorAll('#sources-list .source-label')].find(l => l.textContent === 'Captions'); if (r) r.click(); return !!r`));
    await waitFor('the photos', () => js(app, 'return document.querySelectorAll("#content .tile").length === 4'));
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('with nothing selected the editor asks for a selection', async () => {
    await menu(app, 'image:caption');
    const alert = await waitFor('the alert', () => app.driver.switchTo().alert().catch(() => null));
    assert.equal(await alert.getText(), 'Select the photos you want to caption first.');
    await alert.accept();
  });

  test('the editor opens on the selection, named in the plural', async () => {
    await menu(app, 'edit:select_all_photos');
    await menu(app, 'image:caption');
    await waitFor('the editor', () => js(app, 'return !!document.querySelector(".caption-editor")'));
    assert.equal(await js(app, 'return [...document.querySelectorAll(".card-title")].pop().textContent'), 'Caption editor — 4 photos');
    assert.equal(await js(app, 'return document.querySelector(".ce-foot .btn.primary").textContent'), 'Apply to 4 photos');
    assert.equal(await js(app, 'return document.querySelectorAll(".ce-fields input, .ce-fields textarea").length'), 13);
    assert.equal(await previewText(), 'Type something to see it resolved.');
  });

  test('a token replaces the selected text of the field that had focus, the caret after it', async () => {
    const headline = await field('headline');
    await headline.sendKeys('Match day');
    await js(app, 'const f = document.querySelector(".caption-editor [name=headline]"); f.focus(); f.setSelectionRange(6, 9)');
    await app.driver.findElement(By.css('.ce-token[data-token="{seq}"]')).click();
    const shown = await js(app, `const f = document.querySelector(".caption-editor [name=headline]");
      return { value: f.value, caret: [f.selectionStart, f.selectionEnd], focused: document.activeElement === f }`);
    assert.deepEqual(shown, { value: 'Match {seq}', caret: [11, 11], focused: true });
    await waitFor('the headline preview', async () => (await previewText()).includes('headline: Match 001'));
  });

  test('five quick keystrokes give one preview', async () => {
    // Counts the times the preview is drawn from here on.
    await js(app, `window.__previews = 0;
      new MutationObserver(() => { window.__previews += 1; }).observe(document.querySelector('.ce-preview-body'), { childList: true });`);
    await (await field('caption')).sendKeys('abcde');
    await waitFor('the caption preview', async () => (await previewText()).includes('caption: abcde'));
    assert.equal(await js(app, 'return window.__previews'), 1);
  });

  test('Apply writes the caption and the keywords that exiftool reads back', async () => {
    const caption = await field('caption');
    await caption.clear();
    await caption.sendKeys('Flood {seq} — {headline}');
    await (await field('keywords')).sendKeys('news, ,sport');
    await waitFor('the keywords preview', async () => (await previewText()).includes('keywords: news, sport'));
    await js(app, 'document.querySelector(".ce-foot .btn.primary").click()');
    const status = await waitFor('the result', async () => {
      const text = await js(app, 'return document.querySelector(".ce-status")?.textContent ?? null');
      return text && text.endsWith('✓') ? text : null;
    });
    assert.equal(status, '4 written to file ✓');
    // Each photo gets its own number, in selection order: the same one in every field.
    const numbers = FILES.map((name) => {
      const got = readBack(path.join(root, name));
      const match = /^Match (\d{3})$/.exec(got.headline ?? '');
      assert.ok(match, `${name}: ${JSON.stringify(got)}`);
      assert.equal(got.caption, `Flood ${match[1]} — Match ${match[1]}`, name);
      assert.deepEqual(got.keywords, ['news', 'sport'], name);
      return match[1];
    });
    assert.deepEqual(numbers.sort(), ['001', '002', '003', '004']);
    await waitFor('the editor to close', () => js(app, 'return !document.querySelector(".caption-editor")'));
  });
});
