import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  siteConfigOrDefaults, configFromForm, portFromInput, colourInputValue, galleryRows, toggleGallery,
  swapTarget, swapped, isDragStart, buildStatusText, publishStatusText, publishLogText, publishConfirmation,
  designerStartValues, firstParagraph, initialOf, tickerText, fallbackGallery, designerGallery, heroPicture,
  gallerySectionLayout, isRealPick, focusAfterDrag, webFontHref, cssFontFamily, useTemplateStatus, templateById,
  SITE_TEMPLATES, SITE_FONTS,
} from '../site-logic.js';

const formFields = (over = {}) => ({
  site_url: '  https://jo.example/  ', site_title: ' Jo Photo ', tagline: 'News', photographer_name: 'Jo',
  about_text: 'One\n\nTwo', portrait_path: '/p/jo.jpg', contact_email: 'jo@example.com', contact_phone: '',
  accent_color: '#112233', font_heading: 'Lora', font_body: 'Karla', show_captions: true, watermark_text: '© Jo',
  ftp_host: '  ftp.example.com ', ftp_port: '2121', ftp_remote_dir: ' /httpdocs ', ftp_username: 'jo', ftp_password: ' p w ',
  backup_before_publish: false, ...over,
});

test('the form reads into the whole settings record, trimming only the address, host and folder', () => {
  const config = configFromForm({
    template: 'noir',
    fields: formFields(),
    socials: [
      { icon: 'x', name: 'X', url: 'https://x.example/jo' },
      { icon: 'linkedin', name: 'Label only', url: '   ' },
      { icon: 'email', name: '', url: 'mailto:jo@example.com' },
    ],
    collectionIds: [7, 3],
  });
  assert.deepEqual(config, {
    template: 'noir',
    site_url: 'https://jo.example/',
    site_title: ' Jo Photo ',
    tagline: 'News',
    photographer_name: 'Jo',
    about_text: 'One\n\nTwo',
    portrait_path: '/p/jo.jpg',
    contact_email: 'jo@example.com',
    contact_phone: '',
    socials: [{ name: 'X', url: 'https://x.example/jo', icon: 'x' }, { name: '', url: 'mailto:jo@example.com', icon: 'email' }],
    accent_color: '#112233',
    font_heading: 'Lora',
    font_body: 'Karla',
    show_captions: true,
    watermark_text: '© Jo',
    collection_ids: [7, 3],
    backup_before_publish: false,
    ftp: { host: 'ftp.example.com', port: 2121, username: 'jo', password: ' p w ', remote_dir: '/httpdocs' },
  });
  // The record's keys are the settings record's, in its field order.
  assert.deepEqual(Object.keys(config), Object.keys(siteConfigOrDefaults(null)));
});

test('empty or odd form values take the page\'s defaults', () => {
  const config = configFromForm({
    template: undefined,
    fields: formFields({ font_heading: ' ', font_body: '', ftp_remote_dir: '  ', ftp_port: 'abc' }),
    socials: [],
    collectionIds: [],
  });
  assert.equal(config.template, 'editorial');
  assert.deepEqual([config.font_heading, config.font_body, config.ftp.remote_dir, config.ftp.port], ['Playfair Display', 'Inter', '/', 21]);
  const ports = [['abc', 21], ['0', 21], ['', 21], [' 990 ', 990], ['21.5', 21.5], ['70000', 70000]];
  for (const [typed, port] of ports) assert.equal(portFromInput(typed), port, typed);
});

test('a stored record gets the page\'s defaults for what it lacks; colour inputs get a colour', () => {
  const config = siteConfigOrDefaults({ site_title: 'T', ftp: { host: 'h' }, show_captions: false, collection_ids: [1, 'x', 2] });
  assert.deepEqual([config.template, config.accent_color, config.font_heading, config.font_body], ['editorial', '#F26B1F', 'Playfair Display', 'Inter']);
  assert.deepEqual([config.show_captions, config.backup_before_publish, config.collection_ids], [false, true, [1, 2]]);
  assert.deepEqual(config.ftp, { host: 'h', port: 21, username: '', password: '', remote_dir: '/' });
  for (const [value, shown] of [['#abcdef', '#abcdef'], ['red', '#F26B1F'], ['', '#F26B1F'], [null, '#F26B1F']]) {
    assert.equal(colourInputValue(value), shown, String(value));
  }
});

test('gallery rows: ticked ones in site order and numbered, deleted ones gone, the rest after', () => {
  const collections = [{ id: 1, name: 'Alpha' }, { id: 2, name: 'Zebra' }, { id: 3, name: 'Mid' }];
  let ids = [];
  ids = toggleGallery(ids, 2, true);
  ids = toggleGallery(ids, 1, true);
  const rows = galleryRows([...ids, 99], collections);
  assert.deepEqual(rows.map((r) => [r.collection.name, r.ticked, r.position]), [
    ['Zebra', true, 1], ['Alpha', true, 2], ['Mid', false, null],
  ]);
  assert.deepEqual(toggleGallery(ids, 2, false), [1]);
  assert.deepEqual(galleryRows([], []), []);
});

test('a drag swaps the dragged row with the neighbour whose middle the pointer crossed', () => {
  const rows = [0, 40, 80, 120].map((top) => ({ top, height: 40 }));
  const cases = [
    [3, 139, -1], // within its own row
    [3, 101, -1], // above its own middle but not past the next row's middle
    [3, 99, 2],
    [3, 5, 2], // far above: the nearest row first, then the next on the following check
    [0, 61, 1],
    [0, 59, -1],
    [1, 19, 0],
  ];
  for (const [dragged, y, target] of cases) assert.equal(swapTarget(rows, dragged, y), target, `${dragged} at ${y}`);
  // Dragging Alpha (second) above Zebra swaps their numbers.
  assert.deepEqual(swapped([2, 1], 1, 0), [1, 2]);
  assert.equal(isDragStart(5, -5), false);
  assert.equal(isDragStart(0, 6), true);
  assert.equal(isDragStart(-6, 0), true);
});

test('status and log texts of a build and a publish', () => {
  assert.equal(buildStatusText({ images: 12, galleries: 2, skipped: 0 }), 'Built 12 images across 2 galleries. Opening preview...');
  assert.equal(buildStatusText({ images: 9, galleries: 1, skipped: 3 }), 'Built 9 images across 1 galleries (3 skipped). Opening preview...');
  const backedUp = { uploaded: 14, backed_up_to: '/data/site_backups/20260101-101010' };
  assert.equal(publishStatusText(backedUp), 'Published 14 files. Backup: /data/site_backups/20260101-101010');
  assert.equal(publishLogText(backedUp), 'Done. 14 files uploaded. Backup at /data/site_backups/20260101-101010');
  assert.equal(publishStatusText({ uploaded: 3, backed_up_to: '' }), 'Published 3 files (no backup taken).');
  assert.equal(publishLogText({ uploaded: 3, backed_up_to: '' }), 'Done. 3 files uploaded.');
});

test('the publish confirmation names host and folder and warns when no backup is taken', () => {
  const config = (backup, remote) => ({ backup_before_publish: backup, ftp: { host: 'ftp.example.com', remote_dir: remote } });
  const withBackup = publishConfirmation(config(true, '/httpdocs'));
  assert.deepEqual([withBackup.title, withBackup.item, withBackup.destroyText], ['Publish to live website?', 'ftp.example.com/httpdocs', 'Publish']);
  assert.match(withBackup.message, /^This rebuilds the site fresh, backs up the current remote site/);
  const without = publishConfirmation(config(false, '/'));
  assert.equal(without.item, 'ftp.example.com/');
  assert.equal(without.message, 'WARNING: backup is UNTICKED. This will DELETE everything in the remote folder and replace it with the new build — no local copy taken first.');
});

test('the designer starts from the form, else the stored settings, else its defaults', () => {
  const stored = { site_title: 'Stored title', tagline: '', photographer_name: 'ann lee', about_text: 'First para.\r\n\r\nSecond.', socials: [{}, {}], accent_color: '#2757C9', watermark_text: '' };
  const fromStored = designerStartValues(null, stored);
  assert.deepEqual(fromStored, {
    accent: '#2757C9', fontHeading: 'Playfair Display', fontBody: 'Inter', title: 'Stored title', tagline: 'Photographer — Your City',
    name: 'ann lee', about: 'First para.', watermark: '© ann lee', socialCount: 2,
  });
  const fromForm = designerStartValues({ site_title: 'Form title', photographer_name: ' ', accent_color: '#0E7C7B', font_body: 'Jost', socialRows: 0 }, stored);
  assert.deepEqual([fromForm.title, fromForm.name, fromForm.accent, fromForm.fontBody, fromForm.socialCount], ['Form title', 'ann lee', '#0E7C7B', 'Jost', 1]);
  const bare = designerStartValues(null, null);
  assert.deepEqual([bare.title, bare.name, bare.watermark, bare.socialCount], ['Your Name', 'Your Name', '© Your Name', 1]);
  assert.equal(bare.about, 'Two decades photographing news, sport and life across the region. Commissions and licensing enquiries welcome.');
  assert.deepEqual(['Élan', '  zoë', '', null].map(initialOf), ['É', 'Z', '?', '?']);
  assert.equal(firstParagraph('  a\nb \n  \n c'), 'a\nb');
  assert.equal(tickerText('Press & news'), 'PRESS & NEWS • PRESS & NEWS');
});

test('galleries: the fall-back of preview thumbnails, focus from the collection, the hero', () => {
  const fallback = fallbackGallery(['data:a', 'data:b']);
  assert.deepEqual(fallback, { id: 0, name: 'Portfolio', coverId: null, focus: 30, photos: [{ id: -1, url: 'data:a' }, { id: -2, url: 'data:b' }] });
  assert.deepEqual(fallbackGallery(undefined).photos, []);
  assert.equal(designerGallery({ id: 4, name: 'Day', cover_photo_id: null, cover_focus: null }, []).focus, 30);
  assert.equal(designerGallery({ id: 4, name: 'Day', cover_photo_id: 9, cover_focus: 0 }, []).focus, 0);
  assert.equal(heroPicture([{ photos: [{ url: 'g' }] }], ['p']), 'g');
  assert.equal(heroPicture([{ photos: [] }], ['p']), 'p');
  assert.equal(heroPicture([{ photos: [] }], []), null);
});

test('a gallery section leads with its cover; the grid holds the next eight', () => {
  const photos = Array.from({ length: 12 }, (_, i) => ({ id: i + 1, url: `u${i + 1}` }));
  const fifth = gallerySectionLayout({ id: 3, coverId: 5, photos });
  assert.deepEqual([fifth.lead.id, fifth.selectedId, fifth.grid.map((p) => p.id)], [5, 5, [1, 2, 3, 4, 6, 7, 8, 9]]);
  const noCover = gallerySectionLayout({ id: 3, coverId: null, photos });
  assert.deepEqual([noCover.lead.id, noCover.selectedId, noCover.grid.length], [1, 1, 8]);
  const coverElsewhere = gallerySectionLayout({ id: 3, coverId: 77, photos: photos.slice(0, 2) });
  assert.deepEqual([coverElsewhere.lead.id, coverElsewhere.selectedId, coverElsewhere.grid.map((p) => p.id)], [1, 1, [2]]);
  const empty = gallerySectionLayout({ id: 0, coverId: null, photos: [] });
  assert.deepEqual([empty.lead, empty.selectedId, empty.grid], [null, null, []]);
  assert.deepEqual([isRealPick({ id: 3 }, 5), isRealPick({ id: 0 }, 5), isRealPick({ id: 3 }, -1)], [true, false, false]);
});

test('the crop follows the drag: down by twice the height gives 0, up by the same 100', () => {
  const cases = [
    [30, 100, 100 + 760, 380, 0],
    [30, 100, 100 - 760, 380, 100],
    [30, 100, 100 + 38, 380, 18],
    [50, 0, -50, 0, 70], // no height known: 300 pixels
    [30, 0, 1, 7, 12.857], // kept to a thousandth
    [NaN, 0, 0, 380, 30],
  ];
  for (const [start, from, to, height, focus] of cases) {
    assert.equal(focusAfterDrag(start, from, to, height), focus, `${start} ${from}→${to}`);
  }
});

test('web fonts: one style-sheet address per family; families quoted for CSS', () => {
  assert.equal(webFontHref('Playfair Display', 'https://fonts.test'), 'https://fonts.test/css2?family=Playfair+Display:ital,wght@0,300;0,400;0,700;0,900;1,400&display=swap');
  assert.equal(webFontHref('A&b=c#d', 'https://fonts.test'), 'https://fonts.test/css2?family=A%26b%3Dc%23d:ital,wght@0,300;0,400;0,700;0,900;1,400&display=swap');
  assert.equal(cssFontFamily('Source Sans 3'), '"Source Sans 3"');
  assert.equal(cssFontFamily('a"b\\c\nd'), '"a\\"b\\\\c d"');
});

test('the six templates and fourteen fonts, and the status after choosing one', () => {
  assert.deepEqual(SITE_TEMPLATES.map((t) => t.id), ['mono', 'editorial', 'noir', 'gallery-white', 'frontline', 'album']);
  assert.equal(SITE_FONTS.length, 14);
  assert.equal(useTemplateStatus(templateById('noir')), 'Template "Noir" selected with your colours & fonts — Save settings or Build & Preview.');
  assert.equal(templateById('Noir'), null);
});
