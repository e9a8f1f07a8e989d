// The application window end to end: the real executable under WebKitWebDriver on Xvfb.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { launchApp, runAppDirectly, windowNames, waitFor, tempDir } = require('./harness');

describe('one running window', () => {
  let app;
  const picked = path.join(tempDir('picked'), 'a folder with spaces');
  const opened = path.join(tempDir('opener'), 'opened.txt');
  const opener = path.join(path.dirname(opened), 'opener.sh');

  before(async () => {
    fs.mkdirSync(picked);
    // Stands in for xdg-open: records its arguments, one per line; for an address naming
    // "stay-open" it then keeps running, as xdg-open does while it runs a viewer itself.
    fs.writeFileSync(opener, `#!/bin/sh\nfor a in "$@"; do printf '%s\\n' "$a"; done >> '${opened}'\n` +
      'case "$1" in *stay-open*) exec sleep 60;; esac\n', { mode: 0o755 });
    app = await launchApp({
      env: { CRESK_TEST_DIALOG_ANSWER: picked, CRESK_TEST_OPENER: opener, CRESK_TEST_DIAGNOSTICS: '1' },
    });
  });
  after(async () => {
    if (app) await app.quit();
  });

  test('the page learns the version and the window is titled "Brivella Cresk" with its icon', async () => {
    assert.deepEqual(await app.call('app.getVersion'), { ok: true, value: '1.9.22' });
    assert.ok((await windowNames()).includes('Brivella Cresk'));
    const properties = await app.windowProperties('WM_NAME', '_NET_WM_ICON');
    assert.match(properties, /WM_NAME\(\w+\) = "Brivella Cresk"/);
    assert.match(properties, /Icon \(32 x 32\)/);
    assert.equal(await app.driver.getCurrentUrl(), 'cresk://app/');
  });

  test('the web view stays at least 900 × 600 when the window is asked to shrink', async () => {
    await app.driver.manage().window().setRect({ width: 400, height: 300 });
    const [width, height] = await waitFor('the resize', async () => {
      const size = await app.driver.executeScript('return [window.innerWidth, window.innerHeight]');
      return size[0] < 1600 ? size : null;
    });
    assert.ok(width >= 900 && height >= 600, `web view is ${width} × ${height}`);
    await app.driver.manage().window().setRect({ width: 1600, height: 1000 });
  });

  test('a name that is not a command is refused with a plain-string error naming it', async () => {
    for (const name of ['List_sources', 'list_sources ', 'no_such_command']) {
      const result = await app.call('core.invoke', name, {});
      assert.deepEqual(result, { ok: false, error: `command ${name} not found`, errorType: 'string' });
    }
  });

  test('a missing or mistyped argument is refused naming the key and the command, echoing a value cut short', async () => {
    const cases = [
      ['open_url', {}, 'invalid args `url` for command `open_url`: missing required key url'],
      ['open_url', { url: null }, 'invalid args `url` for command `open_url`: '],
      ['open_url', { url: 5 }, 'invalid args `url` for command `open_url`: invalid type'],
      ['create_collection', { name: 'Match \ud800 day' },
        'invalid args `name` for command `create_collection`: the text is not valid (it holds a lone UTF-16 surrogate)'],
      ['remove_source', { id: '7'.repeat(1 << 20) },
        `invalid args \`id\` for command \`remove_source\`: invalid type: string "${'7'.repeat(200)}…", expected`],
    ];
    for (const [cmd, args, prefix] of cases) {
      const result = await app.call('core.invoke', cmd, args);
      assert.equal(result.ok, false, `${cmd} ${JSON.stringify(args)}`);
      assert.equal(result.errorType, 'string');
      assert.ok(result.error.startsWith(prefix), `${JSON.stringify(args)} gave: ${result.error}`);
    }
  });

  test('open_url hands web, mail and telephone addresses to the opener as one argument, and refuses others', async () => {
    const address = 'https://example.com/a b?q=1&r=$(touch x);`id`';
    assert.deepEqual(await app.call('core.invoke', 'open_url', { url: address }), { ok: true, value: null });
    assert.equal(fs.readFileSync(opened, 'utf8'), `${address}\n`);
    for (const url of ['file:///etc/passwd', '-e', '/etc/passwd', 'javascript:alert(1)']) {
      const result = await app.call('core.invoke', 'open_url', { url });
      assert.equal(result.ok, false);
      assert.match(result.error, /only http, https, mailto and tel addresses are opened/);
    }
    assert.equal(fs.readFileSync(opened, 'utf8'), `${address}\n`);
  });

  test('an opener that keeps running blocks neither the window nor other commands', async () => {
    const before = fs.readFileSync(opened, 'utf8');
    const order = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const order = [];
      const open = window.__CRESK__.core.invoke('open_url', { url: 'https://example.com/stay-open' })
        .then((answer) => order.push('open ' + answer), (e) => order.push('open failed: ' + e));
      const list = window.__CRESK__.core.invoke('list_sources', {})
        .then(() => order.push('list'), (e) => order.push('list failed: ' + e));
      const painted = new Promise((resolve) => requestAnimationFrame(() => resolve(order.push('frame'))));
      Promise.all([open, list, painted]).then(() => done(order));`);
    assert.deepEqual(order.slice(-1), ['open null']);
    assert.deepEqual(order.slice(0, 2).sort(), ['frame', 'list']);
    assert.equal(fs.readFileSync(opened, 'utf8').slice(before.length), 'https://example.com/stay-open\n');
  });

  test('an event sent before an answer reaches the page before it', async () => {
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const seen = [];
      window.__CRESK__.event.listen('e2e-order', (e) => seen.push(['event', e.event, e.payload]));
      window.__CRESK_TEST_POST__({ call: 'diagnostic', event: 'e2e-order', payload: { step: 1 } })
        .then((answer) => { seen.push(['answer', answer]); done(seen); }, (e) => done(String(e)));`);
    assert.deepEqual(seen, [['event', 'e2e-order', { step: 1 }], ['answer', { step: 1 }]]);
  });

  test('the progress events of a real scan all reach the page before its answer', async () => {
    const folder = tempDir('photos');
    for (const [name, colour] of [['a.jpg', 'red'], ['b.jpg', 'green'], ['set/c.jpg', 'blue']]) {
      fs.mkdirSync(path.dirname(path.join(folder, name)), { recursive: true });
      const made = spawnSync('convert', ['-size', '64x48', `xc:${colour}`, path.join(folder, name)]);
      assert.equal(made.status, 0, String(made.stderr));
    }
    const source = await app.invoke('add_source', { label: 'e2e', rootPath: folder, kind: 'local' });
    const { log, report, error } = await app.driver.executeAsyncScript(`
      const [sourceId, done] = arguments;
      const log = [];
      window.__CRESK__.event.listen('scan-progress', (e) => {
        if (e.payload.source_id === sourceId) log.push('event');
      }).then(() => window.__CRESK__.core.invoke('scan_source', { sourceId }))
        .then((report) => {
          log.push('answer');
          // A round trip through the bridge after the answer: whatever the backend sent before
          // its own answer has reached the page by then.
          return window.__CRESK_TEST_POST__({ call: 'diagnostic', payload: 'after' }).then(() => done({ log, report }));
        }).catch((error) => done({ error: String(error) }));`, source.id);
    assert.equal(error, undefined);
    assert.equal(report.added, 3);
    assert.ok(log.length > 1, 'some progress was reported');
    assert.deepEqual(log.slice(log.indexOf('answer')), ['answer'], log.join(' '));
  });

  test('a long scan does not delay a synchronous command issued after it', async () => {
    // Two hundred distinct large pictures, scanned one at a time: seconds of work.
    const folder = tempDir('many');
    const original = path.join(folder, 'original.jpg');
    const made = spawnSync('convert', ['-size', '4000x3000', 'gradient:red-blue', original]);
    assert.equal(made.status, 0, String(made.stderr));
    const bytes = fs.readFileSync(original);
    for (let i = 0; i < 200; i++) {
      // Bytes after the end-of-image marker make each file distinct and leave it readable.
      fs.writeFileSync(path.join(folder, `copy-${i}.jpg`), Buffer.concat([bytes, Buffer.from(`copy ${i}`)]));
    }
    const source = await app.invoke('add_source', { label: 'many', rootPath: folder, kind: 'local' });
    const order = await app.driver.executeAsyncScript(`
      const [sourceId, done] = arguments;
      const order = [];
      const scan = window.__CRESK__.core.invoke('scan_source', { sourceId, ioThreads: 1 })
        .then((report) => order.push('scan ' + report.added), (e) => order.push('scan failed: ' + e));
      const list = window.__CRESK__.core.invoke('list_sources', {})
        .then((sources) => order.push('list ' + sources.length), (e) => order.push('list failed: ' + e));
      Promise.all([scan, list]).then(() => done(order));`, source.id);
    assert.equal(order.length, 2);
    assert.match(order[0], /^list \d+$/);
    assert.equal(order[1], 'scan 201');
  });

  test('a long asynchronous call does not delay a synchronous command issued after it', async () => {
    const order = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const order = [];
      const slow = window.__CRESK_TEST_POST__({ call: 'diagnostic', delayMs: 4000, payload: 'slow' })
        .then(() => order.push('slow'));
      const quick = window.__CRESK__.core.invoke('photo_by_id', {}).catch(() => order.push('quick'));
      Promise.all([slow, quick]).then(() => done(order));`);
    assert.deepEqual(order, ['quick', 'slow']);
  });

  test('unlisten stops the deliveries and handlers see {event, payload}', async () => {
    const seen = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const seen = [];
      const post = (payload) => window.__CRESK_TEST_POST__({ call: 'diagnostic', event: 'e2e-unlisten', payload });
      window.__CRESK__.event.listen('e2e-unlisten', (e) => seen.push(e)).then(async (unlisten) => {
        await post(1);
        unlisten();
        await post(2);
        done(seen);
      });`);
    assert.deepEqual(seen, [{ event: 'e2e-unlisten', payload: 1 }]);
  });

  test('dialog.open answers the chosen path, and calls outside the bridge are refused', async () => {
    assert.deepEqual(await app.call('dialog.open', { directory: true, title: 'Pick a folder to catalogue' }), {
      ok: true,
      value: picked,
    });
    const refused = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      window.__CRESK_TEST_POST__({ call: 'window.close' })
        .then(() => done('answered'), (e) => done(typeof e + ': ' + (e.message || e)));`);
    assert.match(refused, /call window\.close not allowed/);
  });

  test('only the bridge reaches the backend: a raw message or a frame of another page is refused', async () => {
    const foreign = "calls are only accepted from the application's own page";
    const postRaw = `
      const done = arguments[0];
      const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.cresk;
      if (!channel) done('no channel');
      else channel.postMessage({ call: 'invoke', cmd: 'list_sources', args: {} })
        .then((answer) => done('answered: ' + answer), (e) => done(String(e.message || e)));`;
    assert.equal(await app.driver.executeAsyncScript(postRaw), foreign);

    // A picture from the local server in a frame, as the viewer shows PDFs.
    const folder = tempDir('framed');
    assert.equal(spawnSync('convert', ['-size', '64x48', 'xc:teal', path.join(folder, 'framed.jpg')]).status, 0);
    const source = await app.invoke('add_source', { label: 'framed', rootPath: folder, kind: 'local' });
    await app.invoke('scan_source', { sourceId: source.id });
    const [photo] = await app.invoke('list_photos', { sourceId: source.id });
    const url = await app.invoke('media_url', { photoId: photo.id });
    await app.driver.executeAsyncScript(`
      const [url, done] = arguments;
      const frame = document.createElement('iframe');
      frame.id = 'e2e-foreign';
      frame.onload = () => done();
      frame.src = url;
      document.body.append(frame);`, url);
    await app.driver.switchTo().frame(await app.driver.findElement({ id: 'e2e-foreign' }));
    try {
      assert.equal(await app.driver.executeScript('return typeof window.__CRESK__'), 'undefined');
      assert.ok([foreign, 'no channel'].includes(await app.driver.executeAsyncScript(postRaw)));
    } finally {
      await app.driver.switchTo().defaultContent();
      await app.driver.executeScript('document.getElementById("e2e-foreign").remove()');
    }
  });

  test('an answer over 1 MiB arrives whole through one fetch from the page\'s origin, which cannot be repeated', async () => {
    const result = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const payload = Array.from({ length: 30000 }, (_, i) => ({ i, name: 'café ☕ "' + i + '" \\u0001 /' + String.fromCharCode(92) }));
      const seen = [];
      const original = window.fetch;
      window.fetch = (url, init) => {
        seen.push(String(url));
        return original(url, init);
      };
      const post = (p) => window.__CRESK_TEST_POST__({ call: 'diagnostic', payload: p });
      Promise.all([post(payload), post({ small: ['é'] })]).then(async ([big, small]) => {
        window.fetch = original;
        const again = await Promise.all(seen.map((url) => original(url).then((r) => r.status)));
        done({ size: JSON.stringify(payload).length, whole: JSON.stringify(big) === JSON.stringify(payload), small, seen, again });
      }, (e) => {
        window.fetch = original;
        done({ error: String(e) });
      });`);
    assert.equal(result.error, undefined);
    assert.ok(result.size > 1 << 20, `the payload is only ${result.size} bytes`);
    assert.equal(result.whole, true);
    assert.deepEqual(result.small, { small: ['é'] });
    assert.equal(result.seen.length, 1, 'only the large answer is fetched');
    assert.match(result.seen[0], /^cresk:\/\/app\/\.answers\/[0-9a-f]{32}$/);
    assert.deepEqual(result.again, [404]);
  });

  test('the page files are served with their media types, a missing one is a clean 404', async () => {
    const answers = await app.driver.executeAsyncScript(`
      const done = arguments[0];
      const paths = ['/', '/index.html', '/main.js', '/styles.css', '/no/such/file.js', '/../index.html'];
      Promise.all(paths.map((p) => fetch(p).then((r) => [p, r.status, r.headers.get('content-type')])))
        .then(done, (e) => done(String(e)));`);
    const byPath = Object.fromEntries(answers.map(([p, status, type]) => [p, { status, type }]));
    assert.deepEqual(byPath['/'], { status: 200, type: 'text/html' });
    assert.deepEqual(byPath['/index.html'], { status: 200, type: 'text/html' });
    assert.deepEqual(byPath['/main.js'], { status: 200, type: 'text/javascript' });
    assert.deepEqual(byPath['/styles.css'], { status: 200, type: 'text/css' });
    assert.equal(byPath['/no/such/file.js'].status, 404);
  });

  test('the window stays on its own pages: other addresses are refused or handed to the system', async () => {
    const before = fs.readFileSync(opened, 'utf8');
    await app.driver.executeScript(`
      for (const [href, target] of [['https://example.org/blank', '_blank'], ['file:///etc/hostname', '_blank'],
                                    ['https://example.org/same-window', '']]) {
        const a = document.createElement('a');
        a.href = href;
        if (target) a.target = target;
        a.textContent = href;
        a.className = 'e2e-link';
        a.style.cssText = 'position:fixed;left:10px;z-index:99999;top:' + (40 + 30 * document.querySelectorAll('.e2e-link').length) + 'px';
        document.body.appendChild(a);
      }`);
    const links = await app.driver.findElements({ css: '.e2e-link' });
    for (const link of links) await link.click();
    // The navigation is decided before a bridge message sent after it is answered; had it been
    // allowed, the page would be gone and never answer.
    assert.equal(await app.driver.executeAsyncScript(`
      const done = arguments[0];
      window.location.href = "https://example.org/script";
      setTimeout(() => window.__CRESK_TEST_POST__({ call: 'diagnostic', payload: 'still here' }).then(done, (e) => done(String(e))));`),
    'still here');
    assert.equal(await app.driver.getCurrentUrl(), 'cresk://app/');
    assert.deepEqual((await app.driver.getAllWindowHandles()).length, 1);
    await waitFor('the opener', () => fs.readFileSync(opened, 'utf8') !== before, 5000);
    assert.equal(fs.readFileSync(opened, 'utf8').slice(before.length), 'https://example.org/blank\n');
  });

  test('menu items chosen by accelerator or through the menu bar deliver "menu-action" with their id', async () => {
    await app.driver.executeScript(`
      window.__e2eMenu = [];
      window.__CRESK__.event.listen('menu-action', (e) => window.__e2eMenu.push(e));`);
    const cases = [
      [[['ctrl+o']], 'file:add_source'],
      // An accelerator with Shift: the key arrives as a capital letter.
      [[['ctrl+shift+n']], 'cat:new_collection'],
      // The File menu by its mnemonic, then its third item.
      [[['alt+f'], ['Down', 'Down', 'Return']], 'file:rescan_all'],
    ];
    for (const [presses, id] of cases) {
      for (const [i, keys] of presses.entries()) {
        await app.pressKeys(...keys);
        // A mnemonic opens a menu: the keys after it are for the menu once it is shown.
        if (i < presses.length - 1) await waitFor('the menu to open', async () => (await app.shownWindowIds()).length > 1);
      }
      const seen = await waitFor(`the menu event of ${id}`, async () => {
        const events = await app.driver.executeScript('return window.__e2eMenu.splice(0)');
        return events.length ? events : null;
      });
      assert.deepEqual(seen, [{ event: 'menu-action', payload: id }]);
    }
  });
});

describe('ending and starting', () => {
  test('quitting from the menu and closing the window both end with status 0 and nothing on standard output', async () => {
    for (const quit of [(app) => app.pressKeys('ctrl+q'), (app) => app.driver.close()]) {
      const app = await launchApp();
      try {
        await quit(app);
        assert.equal(await app.exitStatus(), 0);
        assert.equal(app.stdout(), '');
      } finally {
        await app.quit();
      }
    }
  });

  test('a catalogue move answers null, then the application starts again in place and opens the moved catalogue', async () => {
    const app = await launchApp();
    try {
      const pid = app.pid();
      const target = path.join(tempDir('moved'), 'catalogue');
      assert.equal(await app.invoke('move_catalogue', { newPath: target }), null);
      assert.ok(fs.existsSync(path.join(target, 'catalogue.db')));
      // The move leaves the copy closed; only a fresh start opens it (and makes its WAL index).
      await waitFor('the restarted application to open the moved catalogue', () =>
        fs.existsSync(path.join(target, 'catalogue.db-shm')));
      await waitFor('the window of the restarted application', async () => (await app.windowIds()).length > 0);
      assert.equal(app.ended(), false);
      assert.equal(app.pid(), pid, 'the same process runs the program again');
      assert.equal(app.stdout(), '');
    } finally {
      await app.quit();
    }
  });

  test('a catalogue moved, then reset, through the real restart keeps every row and thumbnail', async () => {
    const dataHome = tempDir('data');
    const photos = tempDir('photos');
    spawnSync('convert', ['-size', '64x48', 'xc:#c04020', path.join(photos, 'frame.jpg')]);
    const defaultFolder = path.join(dataHome, 'BrivellaCresk');
    const moved = path.join(tempDir('moved'), 'catalogue');

    // What a catalogue holds: a source, a scanned photo with its thumbnail, a collection.
    const snapshot = async (app) => {
      const [source] = await app.invoke('list_sources');
      const [photo] = await app.invoke('list_photos', {});
      const [collection] = await app.invoke('list_collections');
      return {
        source: source && source.label,
        photo: photo && photo.filename,
        thumb: photo && (await app.invoke('thumb_data_url', { sha256: photo.sha256 })),
        collection: collection && [collection.name, collection.count],
      };
    };
    // Asks for a move or reset; the program restarts itself and opens the catalogue at its new
    // place (its WAL index appears there). A new launch then reads the catalogue it finds.
    const relocate = async (app, command, args, folder) => {
      fs.rmSync(path.join(folder, 'catalogue.db-shm'), { force: true });
      assert.equal(await app.invoke(command, args), null);
      await waitFor(`the restarted application to open ${folder}`, () =>
        fs.existsSync(path.join(folder, 'catalogue.db-shm')));
      await app.quit();
      return launchApp({ dataHome });
    };

    let app = await launchApp({ dataHome });
    try {
      const source = await app.invoke('add_source', { label: 'Card', rootPath: photos, kind: 'local' });
      assert.equal((await app.invoke('scan_source', { sourceId: source.id })).added, 1);
      const collection = await app.invoke('create_collection', { name: 'Picks' });
      const [photo] = await app.invoke('list_photos', {});
      await app.invoke('add_photos_to_collection', { collectionId: collection.id, photoIds: [photo.id] });
      const before = await snapshot(app);
      assert.deepEqual([before.source, before.photo, before.collection], ['Card', 'frame.jpg', ['Picks', 1]]);
      assert.match(before.thumb, /^data:image\/jpeg;base64,\/9j\//);

      app = await relocate(app, 'move_catalogue', { newPath: moved }, moved);
      assert.equal(await app.invoke('app_data_dir'), moved);
      assert.deepEqual(await snapshot(app), before);

      app = await relocate(app, 'reset_catalogue_location', {}, defaultFolder);
      assert.equal(await app.invoke('app_data_dir'), defaultFolder);
      assert.deepEqual(await snapshot(app), before);
      assert.ok(!fs.existsSync(path.join(moved, 'catalogue.db')), 'the moved copy is removed after the reset');
    } finally {
      await app.quit();
    }
  });

  test('without the test answer, dialog.open shows the native dialog with the page\'s title and answers its choice', async () => {
    const app = await launchApp();
    try {
      const file = path.join(tempDir('dialog'), 'Page 12 print.PDF');
      fs.writeFileSync(file, '%PDF-1.4\n');
      const open = (options) => app.driver.executeScript(`
        window.__e2eDialog = 'pending';
        window.__CRESK__.dialog.open(arguments[0])
          .then((value) => { window.__e2eDialog = { value }; }, (error) => { window.__e2eDialog = { error }; });`, options);
      const answer = () => waitFor('the dialog\'s answer', async () => {
        const result = await app.driver.executeScript('return window.__e2eDialog');
        return result === 'pending' ? null : result;
      });
      await open({ title: 'Pick the PDF', filters: [{ name: 'PDF', extensions: ['pdf'] }] });
      await app.answerDialog('Pick the PDF', file);
      assert.deepEqual(await answer(), { value: file });
      await open({ directory: true, title: 'Pick a folder to catalogue' });
      await app.answerDialog('Pick a folder to catalogue', null);
      assert.deepEqual(await answer(), { value: null });
    } finally {
      await app.quit();
    }
  });

  test('alerts and confirmations are the application\'s own dialogs, titled with its name', async () => {
    // Under automation the web view's own dialogs stay (WebDriver answers those); this run
    // asks for the application's, and answers them with the keyboard as a user would.
    const app = await launchApp({ env: { CRESK_TEST_OWN_SCRIPT_DIALOGS: '1' } });
    try {
      const before = await app.windowIds();
      for (const [script, key, expected] of [
        ['confirm("Remove 3 photos from the collection?")', 'Escape', false],
        ['confirm("Remove 3 photos from the collection?")', 'Return', true],
        ['alert("Select photos first.")', 'Return', null],
      ]) {
        await app.driver.executeScript(`window.__e2eAnswer = 'pending';
          setTimeout(() => { window.__e2eAnswer = { value: ${script} }; }, 0);`);
        // No WebDriver call while the dialog is open: it blocks the page's scripts.
        const dialog = await waitFor(`the dialog of ${script}`, async () =>
          (await app.windowIds()).find((id) => !before.includes(id)));
        await app.pressKeysIn(dialog, key);
        await waitFor('the dialog to close', async () => (await app.windowIds()).length === before.length);
        const answer = await waitFor('the page\'s answer', async () => {
          const value = await app.driver.executeScript('return window.__e2eAnswer');
          return value === 'pending' ? null : value;
        });
        assert.deepEqual(answer, { value: expected }, script);
      }
    } finally {
      await app.quit();
    }
  });

  test('local storage of the page survives a restart', async () => {
    const dataHome = tempDir('data');
    let app = await launchApp({ dataHome });
    await app.driver.executeScript('localStorage.setItem("bc.e2e", "kept")');
    await app.pressKeys('ctrl+q');
    assert.equal(await app.exitStatus(), 0);
    await app.quit();
    app = await launchApp({ dataHome });
    try {
      assert.equal(await app.driver.executeScript('return localStorage.getItem("bc.e2e")'), 'kept');
    } finally {
      await app.quit();
    }
  });

  test('a catalogue that cannot be opened stops the start with status 1 and the FATAL line, before any window', async () => {
    const cases = [
      {
        name: 'a catalogue folder that cannot be created',
        prepare(root) {
          const notAFolder = path.join(root, 'plain-file');
          fs.writeFileSync(notAFolder, 'not a folder');
          return { dataHome: notAFolder, untouched: notAFolder, line: /^FATAL: failed to init SQLite: .+\n$/ };
        },
      },
      {
        name: 'a catalogue file that is not a database',
        prepare(root) {
          const dataHome = path.join(root, 'data');
          const file = path.join(dataHome, 'BrivellaCresk', 'catalogue.db');
          fs.mkdirSync(path.dirname(file), { recursive: true });
          fs.writeFileSync(file, 'x'.repeat(4096));
          return { dataHome, untouched: file, line: /^FATAL: failed to init SQLite: file is not a database\n$/ };
        },
      },
    ];
    for (const c of cases) {
      const { dataHome, untouched, line } = c.prepare(tempDir('fatal'));
      const before = fs.readFileSync(untouched, 'utf8');
      // No display at all: reaching the window step would end with status 101 instead.
      const env = { XDG_DATA_HOME: dataHome, DISPLAY: '', WAYLAND_DISPLAY: '' };
      const { status, stdout, stderr } = runAppDirectly({ env });
      assert.equal(status, 1, c.name);
      assert.equal(stdout, '', c.name);
      assert.match(stderr, line, c.name);
      assert.equal(fs.readFileSync(untouched, 'utf8'), before, c.name);
    }
  });

  test('without a display the start fails with status 101 and says why on standard error', () => {
    const { status, stdout, stderr } = runAppDirectly({
      env: { XDG_DATA_HOME: tempDir('data'), DISPLAY: '', WAYLAND_DISPLAY: '' },
    });
    assert.equal(status, 101);
    assert.equal(stdout, '');
    assert.match(stderr, /failed to start the application: /);
  });
});
