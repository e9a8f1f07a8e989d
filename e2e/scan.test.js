// Scanning from the real window: the page starts a scan, hears its progress events, gets the
// report, and shows thumbnails and originals from the data URLs the backend answers.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const { launchApp, tempDir } = require('./harness');

function run(cmd, args) {
  execFileSync(cmd, args, { stdio: ['ignore', 'ignore', 'pipe'] });
}

// The natural size of an image loaded from a URL in the page, or an error text.
const IMAGE_SIZE = `
  const [url, done] = [arguments[0], arguments[arguments.length - 1]];
  const image = new Image();
  image.onload = () => done({ width: image.naturalWidth, height: image.naturalHeight });
  image.onerror = () => done({ error: 'the page could not show the image' });
  image.src = url;`;

describe('scanning from the window', () => {
  let app;
  let root;

  before(async () => {
    root = path.join(tempDir('scan'), 'Card');
    fs.mkdirSync(path.join(root, 'Day 1'), { recursive: true });
    run('convert', ['-size', '1200x800', 'gradient:red-blue', path.join(root, 'Day 1', 'a.jpg')]);
    run('convert', ['-size', '600x900', 'plasma:', path.join(root, 'Day 1', 'b.jpg')]);
    run('convert', ['-size', '100x50', 'xc:green', path.join(root, 'c.png')]);
    fs.writeFileSync(path.join(root, 'notes.txt'), 'not a photo');
    app = await launchApp();
  });

  after(async () => {
    if (app) await app.quit();
  });

  test('a scan streams progress events to the page and answers its report', async () => {
    const source = await app.invoke('add_source', { label: 'Card', rootPath: root, kind: 'local' });
    await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__scan = { progress: [], sets: [] };
      Promise.all([
        window.__CRESK__.event.listen('scan-progress', (e) => window.__scan.progress.push(e.payload)),
        window.__CRESK__.event.listen('scan-sets-preview', (e) => window.__scan.sets.push(e.payload)),
      ]).then(() => done());`);

    // What the page has heard by the time the answer arrives: events come before the answer.
    const result = await app.driver.executeAsyncScript(`
      const [id, done] = [arguments[0], arguments[arguments.length - 1]];
      window.__CRESK__.core.invoke('scan_source', { sourceId: id, ioThreads: 2 }).then(
        // Key order is checked on the page's own text: WebDriver does not keep it.
        (report) => done({ report, text: JSON.stringify(report), heard: window.__scan.progress.length,
                           last: JSON.stringify(window.__scan.progress[window.__scan.progress.length - 1]) }),
        (error) => done({ error }));`, source.id);
    assert.equal(result.error, undefined);
    assert.deepEqual(result.report, {
      source_id: source.id, total_candidates: 3, scanned: 3, added: 3, duplicates: 0, already_in: 0, errors: 0,
    });
    const counts = `"source_id":${source.id},"total_candidates":3,"scanned":3,"added":3,"duplicates":0,`
      + '"already_in":0,"errors":0';
    assert.equal(result.text, `{${counts}}`);
    assert.ok(result.heard >= 4, `heard ${result.heard} events`);
    assert.equal(result.last, `{${counts},"current_file":null,"phase":"processing"}`);

    const heard = await app.driver.executeScript('return window.__scan;');
    assert.equal(heard.progress[0].current_file, `Walking ${root}...`);
    assert.equal(heard.progress[0].phase, 'walking');
    assert.ok(heard.progress.some((p) => /^Found 3 media files in \d+s\. Starting scan\.\.\.$/.test(p.current_file)));
    assert.deepEqual(heard.sets[heard.sets.length - 1],
      { source_id: source.id, sets: [{ name: 'Day 1', count: 2 }, { name: '', count: 1 }] });

    // Scanning it again finds everything in place.
    const again = await app.invoke('scan_source', { sourceId: source.id });
    assert.equal(again.already_in, 3);
    assert.equal(again.added, 0);
  });

  test('thumbnails and originals arrive as data URLs the page can show', async () => {
    const [source] = await app.invoke('list_sources', {});
    const photos = await app.invoke('list_photos', { sourceId: source.id, setName: 'Day 1', sort: 'name-asc' });
    const a = photos.find((p) => p.filename === 'a.jpg');
    assert.ok(a && a.thumb_ready, 'a.jpg has a thumbnail');

    const thumb = await app.invoke('thumb_data_url', { sha256: a.sha256 });
    assert.match(thumb, /^data:image\/jpeg;base64,[A-Za-z0-9+/]+=*$/);
    assert.deepEqual(await app.driver.executeAsyncScript(IMAGE_SIZE, thumb), { width: 320, height: 213 });

    const original = await app.invoke('original_data_url', { photoId: a.id });
    assert.match(original, /^data:image\/jpeg;base64,/);
    assert.deepEqual(await app.driver.executeAsyncScript(IMAGE_SIZE, original), { width: 1200, height: 800 });

    const missing = await app.call('core.invoke', 'thumb_data_url', { sha256: 'f'.repeat(64) });
    assert.equal(missing.ok, false);
    assert.equal(missing.errorType, 'string');
    assert.match(missing.error, /^read thumb: /);
  });

  test('whole-scan failures and the small commands answer plainly', async () => {
    const unknown = await app.call('core.invoke', 'scan_source', { sourceId: 987654 });
    assert.deepEqual([unknown.ok, unknown.error], [false, 'Query returned no rows']);
    assert.equal(await app.invoke('cancel_scan', { sourceId: 987654 }), null);
    const tools = await app.driver.executeAsyncScript(`
      const done = arguments[arguments.length - 1];
      window.__CRESK__.core.invoke('helper_tools', {}).then((t) => done(Object.keys(t)));`);
    assert.deepEqual(tools, ['exiftool', 'ffmpeg']);
  });
});
