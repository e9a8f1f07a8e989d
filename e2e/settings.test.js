// The settings dialog in the real window: the catalogue's folder and size, a move through the
// native folder dialog and a reset (each restarting the program), and the helper tools when
// the system has none.
'use strict';

const { test, describe } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, waitFor, tempDir, BINARY } = require('./harness');


const js = (app, script, ...args) => app.driver.executeScript(script, ...args);
const text = (app, selector) => js(app, 'const e = document.querySelector(arguments[0]); return e ? e.textContent : null', selector);
const click = (app, selector) => js(app, 'document.querySelector(arguments[0]).click()', selector);

async function waitText(app, selector, expected, ms = 20000) {
  return waitFor(`${selector} to read ${expected}`, async () => {
    const t = await text(app, selector);
    return (expected instanceof RegExp ? expected.test(t ?? '') : t === expected) ? t : null;
  }, ms);
}

/** Sends a native menu id through the window's own event path, as a menu click does. */
async function menu(app, id) {
  const result = await app.driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    window.__CRESK_TEST_POST__({ call: 'diagnostic', event: 'menu-action', payload: arguments[0] })
      .then(() => done(null), (e) => done(String(e)));`, id);
  assert.equal(result, null, `menu-action ${id}`);
}

async function openSettings(app) {
  await waitFor('the page to boot', () => js(app, 'return document.body.dataset.ready === "true"'), 30000);
  await menu(app, 'file:settings');
  await waitFor('the settings dialog', () => js(app, 'return !!document.querySelector("[data-role=settings] [data-role=catalogue-path]")'));
}

/** Accepts the web view's confirmation and answers its text. */
async function acceptConfirm(app) {
  const prompt = await waitFor('the confirmation', () => app.driver.switchTo().alert().catch(() => null));
  const message = await prompt.getText();
  await prompt.accept();
  return message;
}

/** Waits until the program has restarted itself (its catalogue's WAL index made afresh). */
async function waitRestart(app, folder) {
  await waitFor(`the restarted application to open ${folder}`, () => fs.existsSync(path.join(folder, 'catalogue.db-shm')), 60000);
  await waitFor('the window of the restarted application', async () => (await app.windowIds()).length > 0, 30000);
}

describe('the catalogue location', () => {
  test('the card shows the folder and size; a move through the native dialog and a reset restart into each folder', async () => {
    const dataHome = tempDir('data');
    const defaultFolder = path.join(dataHome, 'BrivellaCresk');
    const moved = path.join(tempDir('moved'), 'catalogue');
    fs.mkdirSync(moved);  // the folder dialog picks an existing folder
    const env = { CRESK_TEST_DIAGNOSTICS: '1' };
    let app = await launchApp({ dataHome, env });
    try {
      await openSettings(app);
      assert.equal(await text(app, '[data-role=catalogue-path]'), defaultFolder);
      assert.match(await text(app, '[data-role=catalogue-size]'), /^Default location · \d+\.\d+ (KB|MB) total \(SQLite \d+\.\d+ (KB|MB), thumbnails \d+\.\d+ (KB|MB)\)$/);
      assert.equal(await js(app, 'return !!document.querySelector("[data-action=settings-reset]")'), false);

      await click(app, '[data-action=settings-move]');
      await app.answerDialog('Pick a folder to hold the catalogue', moved);
      assert.match(await acceptConfirm(app), new RegExp(`^Move the catalogue to:\\n\\n${moved.replace(/[/.]/g, '\\$&')}\\n\\nTotal to copy: .+\\nThe app will restart automatically when done.\\n\\nContinue\\?$`));
      fs.rmSync(path.join(defaultFolder, 'catalogue.db-shm'), { force: true });
      await waitRestart(app, moved);
      await app.quit();

      app = await launchApp({ dataHome, env });
      await openSettings(app);
      assert.equal(await text(app, '[data-role=catalogue-path]'), moved);
      assert.match(await text(app, '[data-role=catalogue-size]'), /^Custom location · /);
      await click(app, '[data-action=settings-reset]');
      assert.equal(await acceptConfirm(app), 'Move the catalogue back to the default location?\n\nThe app will restart automatically.');
      await waitRestart(app, defaultFolder);
      await app.quit();

      app = await launchApp({ dataHome, env });
      await openSettings(app);
      assert.equal(await text(app, '[data-role=catalogue-path]'), defaultFolder);
    } finally {
      await app.quit();
    }
  });

  test('a move into a folder that cannot be made says "Move failed: …" and the program stays usable', async () => {
    const blocker = path.join(tempDir('blocked'), 'a-file');
    fs.writeFileSync(blocker, 'not a folder');
    const app = await launchApp({ env: { CRESK_TEST_DIAGNOSTICS: '1', CRESK_TEST_DIALOG_ANSWER: path.join(blocker, 'catalogue') } });
    try {
      await openSettings(app);
      await click(app, '[data-action=settings-move]');
      await acceptConfirm(app);
      const alert = await waitFor('the failure', () => app.driver.switchTo().alert().catch(() => null));
      assert.match(await alert.getText(), /^Move failed: /);
      await alert.accept();
      assert.equal(await js(app, 'return !!document.querySelector("[data-role=settings-busy]")'), false);
      assert.deepEqual(await app.invoke('list_sources'), []);
    } finally {
      await app.quit();
    }
  });
});

describe('helper tools', () => {
  test('exiftool and ffmpeg hidden from the program show their install hints', async () => {
    // The program runs in a mount namespace of its own where both tools are the null device.
    const wrapper = path.join(tempDir('hide'), 'hidden-tools.sh');
    fs.writeFileSync(wrapper, '#!/bin/sh\nexec unshare --mount sh -c \'for t in $(command -v exiftool) $(command -v ffmpeg); do mount --bind /dev/null "$t"; done; exec "$0" "$@"\' ' +
      `'${BINARY}' "$@"\n`, { mode: 0o755 });
    const app = await launchApp({ env: { CRESK_TEST_DIAGNOSTICS: '1', CRESK_E2E_BINARY: wrapper } });
    try {
      await openSettings(app);
      await waitText(app, '[data-tool=exiftool]',
        /exiftool missing — RAW previews and caption write-back are disabled\. Install: sudo apt install libimage-exiftool-perl$/);
      assert.match(await text(app, '[data-tool=ffmpeg]'), /ffmpeg missing — video thumbnails are disabled\. Install: sudo apt install ffmpeg$/);
    } finally {
      await app.quit();
    }
  });
});
