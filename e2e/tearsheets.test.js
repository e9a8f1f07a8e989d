// The tearsheets dialog in the real window: adding print and online uses, totals per currency,
// payment status, the attached PDF shown, links, editing, markup kept as text, deleting.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { By, Key } = require('selenium-webdriver');
const { launchApp, waitFor, tempDir, tinyPdf, js } = require('./harness');

const ARTIFACTS = path.join(__dirname, 'artifacts');
const HOSTILE = '<b>x</b><img src=x onerror=alert(1)>';

describe('the tearsheets dialog', () => {
  let app;
  const pdf = path.join(tempDir('tearsheet'), 'page one.pdf');

  /** The dialog's row whose title reads `title`, as a script expression. */
  const row = (title) => `[...document.querySelectorAll('.ts-item')].find(r => r.querySelector('.ts-title b').textContent === ${JSON.stringify(title)})`;
  const click = (selector) => js(app, `document.querySelector(${JSON.stringify(selector)}).click()`);
  const clickIn = (rowTitle, action) => js(app, `${row(rowTitle)}.querySelector('[data-action="${action}"]').click()`);
  const totals = () => js(app, 'const t = document.querySelector(".ts-totals"); return t ? t.textContent : null');

  /** Fills the open form, typing each text as a user would. */
  async function fill(values) {
    for (const [name, text] of Object.entries(values)) {
      const el = await app.driver.findElement(By.css(`.ts-form [name="${name}"]`));
      if (name === 'currency') {
        await js(app, 'arguments[0].value = arguments[1]', el, text);
      } else {
        await el.clear();
        if (text !== '') await el.sendKeys(text);
      }
    }
  }

  async function formStatus(expected) {
    return waitFor(`the form to say ${expected}`, async () => (await js(app, 'return document.querySelector(".ts-form-status").textContent')) === expected);
  }

  async function keepScreenshot(name) {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    fs.writeFileSync(path.join(ARTIFACTS, name), await app.driver.takeScreenshot(), 'base64');
  }

  before(async () => {
    fs.writeFileSync(pdf, tinyPdf());
    app = await launchApp({ env: { CRESK_TEST_DIALOG_ANSWER: pdf, CRESK_TEST_DIAGNOSTICS: '1' } });
    await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__CRESK_TEST_POST__({ call: 'diagnostic', event: 'menu-action', payload: 'tools:tearsheets' })
        .then(() => done(null), (e) => done(String(e)));`);
    assert.equal(result, null);
    await waitFor('the empty list', () => js(app, 'return document.querySelector(".ts-empty")?.textContent'));
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('an empty catalogue says so, with both totals at nothing', async () => {
    assert.equal(await js(app, 'return document.querySelector(".ts-empty").textContent'), 'No tearsheets yet. Add the first PDF or online usage above.');
    assert.equal(await totals(), 'Owed: £0.00 · Paid: £0.00');
  });

  test('a print tearsheet needs its PDF; an online one is added without a screenshot', async () => {
    await click('[data-action="ts-add-print"]');
    await waitFor('the print form', () => js(app, 'return [...document.querySelectorAll(".card-title")].some(t => t.textContent === "Add print tearsheet")'));
    await fill({ title: HOSTILE, publication: `${HOSTILE} Weekly`, fee: '100', currency: 'GBP' });
    await click('.ts-form-foot .btn.primary');
    await formStatus('Attach the PDF.');
    await click('.ts-attach .btn');
    await waitFor('the picked file named', async () => (await js(app, 'return document.querySelector(".ts-attach-note").textContent')) === 'page one.pdf');
    await click('.ts-form-foot .btn.primary');
    await waitFor('the print row', () => js(app, `return !document.querySelector('.ts-form') && !!${row(HOSTILE)}`));

    await click('[data-action="ts-add-online"]');
    await waitFor('the online form', () => js(app, 'return !!document.querySelector(".ts-form [name=url]")'));
    // A fee that is no number is refused in the form and nothing is stored; a decimal comma reads.
    await fill({ title: 'Web use', url: 'https://news.example/story', fee: '12.50 USD', currency: 'USD' });
    await click('.ts-form-foot .btn.primary');
    await formStatus('Fee must be a number, such as 120.00 or 12,50.');
    assert.equal(await js(app, 'return !!document.querySelector(".ts-form")'), true);
    assert.deepEqual((await app.invoke('tearsheet_list')).map((r) => r.title), [HOSTILE]);
    await fill({ fee: '12,50' });
    await click('.ts-form-foot .btn.primary');
    await waitFor('the online row', () => js(app, `return !document.querySelector('.ts-form') && !!${row('Web use')}`));
    assert.equal(await totals(), 'Owed: £100.00 + $12.50 · Paid: £0.00');

    const stored = await app.invoke('tearsheet_list');
    const online = stored.find((r) => r.title === 'Web use');
    assert.deepEqual([online.kind, online.url, online.fee, online.currency, online.has_file], ['online', 'https://news.example/story', 12.5, 'USD', false]);
    const print = stored.find((r) => r.kind === 'print');
    assert.deepEqual([print.title, print.fee, print.has_file], [HOSTILE, 100, true]);
  });

  test('markup in a title or publication stays text in every column', async () => {
    const shown = await js(app, `const r = ${row(HOSTILE)}; return { title: r.querySelector('.ts-title').textContent, images: document.querySelectorAll('.ts-dialog img, .ts-dialog b b').length }`);
    assert.deepEqual(shown, { title: `${HOSTILE} · ${HOSTILE} Weekly`, images: 0 });
  });

  test('totals are per currency, and marking paid shows today\'s date', async () => {
    // The online fee becomes 50 through the edit form, in dollars.
    await clickIn('Web use', 'ts-edit');
    await waitFor('the edit form', () => js(app, 'return [...document.querySelectorAll(".card-title")].some(t => t.textContent === "Edit tearsheet")'));
    await fill({ fee: '50', currency: 'USD' });
    await click('.ts-form-foot .btn.primary');
    await waitFor('the totals per currency', async () => (await totals()) === 'Owed: £100.00 + $50.00 · Paid: £0.00');

    await js(app, `const s = ${row(HOSTILE)}.querySelector('select.ts-status'); s.value = 'paid'; s.dispatchEvent(new Event('change', { bubbles: true }))`);
    await waitFor('the paid totals', async () => (await totals()) === 'Owed: $50.00 · Paid: £100.00');
    const today = new Date().toISOString().slice(0, 10);
    assert.equal(await js(app, `return ${row(HOSTILE)}.querySelector('.ts-paid-at').textContent`), `paid ${today}`);
    assert.equal(await js(app, `return ${row(HOSTILE)}.querySelector('select.ts-status').value`), 'paid');
  });

  test('an emptied field of the edit form is really cleared', async () => {
    // Escape closes only the form, not the list under it.
    await clickIn(HOSTILE, 'ts-edit');
    await (await waitFor('the edit form', () => app.driver.findElement(By.css('.ts-form [name=title]')).catch(() => null))).sendKeys(Key.ESCAPE);
    await waitFor('the form closed', () => js(app, 'return !document.querySelector(".ts-form")'));
    assert.equal(await js(app, 'return !!document.querySelector(".ts-dialog")'), true);

    await clickIn(HOSTILE, 'ts-edit');
    await waitFor('the edit form', () => js(app, 'return !!document.querySelector(".ts-form")'));
    await fill({ publication: '', fee: '' });
    await click('.ts-form-foot .btn.primary');
    await waitFor('the row without its publication', async () => (await js(app, `return ${row(HOSTILE)}?.querySelector('.ts-title').textContent`)) === HOSTILE);
    const print = (await app.invoke('tearsheet_list')).find((r) => r.kind === 'print');
    assert.ok(!print.publication, `publication is ${JSON.stringify(print.publication)}`);
    assert.equal(print.fee, null);
    assert.equal(await js(app, `return ${row(HOSTILE)}.querySelector('.ts-money').textContent`), '—');
  });

  test('View shows the attached PDF, its first page drawn', async () => {
    await clickIn(HOSTILE, 'ts-view');
    const frame = await waitFor('the PDF display', () => app.driver.findElement(By.css('iframe.ts-pdf')).catch(() => null));
    assert.equal(await js(app, 'return [...document.querySelectorAll(".card-title")].pop().textContent'), 'Tearsheet PDF');
    const height = await js(app, 'return [document.querySelector("iframe.ts-pdf").getBoundingClientRect().height, innerHeight]');
    assert.ok(height[0] >= Math.floor(height[1] * 0.7) - 1, `the PDF is ${height[0]} of ${height[1]} pixels high`);
    await app.driver.switchTo().frame(frame);
    try {
      await waitFor('the PDF document in the frame', () => js(app, 'return document.contentType === "application/pdf" || !!document.querySelector("embed, .page, #viewer")').catch(() => false), 30000);
      const viewer = await waitFor('the PDF viewer', () => app.driver.findElement(By.css('iframe')).catch(() => null));
      await app.driver.switchTo().frame(viewer);
      await waitFor('the first page drawn', () => js(app, 'return !!document.querySelector(".page canvas")').catch(() => false), 30000);
    } finally {
      await app.driver.switchTo().defaultContent();
    }
    await keepScreenshot('tearsheet-pdf.png');
    await js(app, '[...document.querySelectorAll(".modal-card .icon-btn")].pop().click()');
    await waitFor('the PDF card closed', () => js(app, 'return !document.querySelector("iframe.ts-pdf")'));
    assert.equal(await js(app, 'return !!document.querySelector(".ts-dialog")'), true);
  });

  test('adding and unlinking an image address changes the count', async () => {
    await clickIn('Web use', 'ts-links');
    await waitFor('the empty links box', async () => (await js(app, `return ${row('Web use')}.closest('.ts-item').querySelector('.ts-links').textContent`)).includes('Nothing linked yet.'));
    const input = await app.driver.findElement(By.css('.ts-links:not([hidden]) .ts-url-input'));
    await input.sendKeys('https://img.example/a.jpg');
    await js(app, `[...document.querySelectorAll('.ts-links:not([hidden]) button')].find(b => b.textContent === 'Add URL').click()`);
    const count = () => js(app, `return ${row('Web use')}.querySelector('[data-action="ts-links"]').textContent`);
    await waitFor('one link', async () => (await count()) === '1 linked ▾');
    assert.equal(await js(app, 'return document.querySelector(".ts-links:not([hidden]) .ts-link span").textContent'), '🔗 https://img.example/a.jpg');
    await js(app, 'document.querySelector(".ts-links:not([hidden]) .ts-link [title=Unlink]").click()');
    await waitFor('no links', async () => (await count()) === '0 linked ▾');
    assert.deepEqual(await app.invoke('tearsheet_items', { id: (await app.invoke('tearsheet_list')).find((r) => r.title === 'Web use').id }), []);
  });

  test('delete asks first, then removes the row and its stored PDF', async () => {
    const folder = path.join(await app.invoke('app_data_dir'), 'tearsheets');
    const stored = fs.readdirSync(folder);
    assert.equal(stored.length, 1);
    await clickIn(HOSTILE, 'ts-delete');
    await waitFor('the confirmation', () => js(app, 'return [...document.querySelectorAll(".prompt-title")].some(t => t.textContent === "Delete tearsheet?")'));
    await js(app, 'document.querySelector(".prompt-card .btn.danger").click()');
    await waitFor('the row gone', () => js(app, `return !${row(HOSTILE)} && !!${row('Web use')}`));
    assert.deepEqual(fs.readdirSync(folder), []);
  });
});
