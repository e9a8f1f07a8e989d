// The website builder: the main area's view in which the photographer fills in the website's
// settings (template, identity, about, contact, social links, galleries in their order,
// appearance, FTP account), saves them, builds and previews the site through the local server,
// and publishes it by FTP after a typed-code confirmation. A build and a publish are one job
// kind (SITE_JOB): one runs at a time, and both report "site-progress" events into the log.
//
// The form is drawn anew when the view is opened; a redraw of the main area while the form is
// on screen (a source added, say) only refreshes the gallery rows, so typed values stay. What
// the record holds and how the form maps to it is site-logic.js; the template designer that
// the template cards open is site-designer.js.

import { state, jobs, log } from './app.js';
import { invoke, openDialog } from './bridge.js';
import { h, clear, $, $$, wireActions } from './dom.js';
import { askConfirmCode } from './dialogs.js';
import { errorText, grouped } from './format.js';
import { thumbFor } from './grid.js';
import { renderSources, renderCollections } from './sidebar.js';
import { renderMain } from './main-area.js';
import { openTemplateEditor } from './site-designer.js';
import {
  SITE_TEMPLATES, SITE_FONTS, SOCIAL_ICONS, SITE_DEFAULTS, SITE_JOB, SITE_JOB_KEY,
  siteConfigOrDefaults, colourInputValue, configFromForm, galleryRows, toggleGallery, isDragStart,
  swapTarget, buildStatusText, publishStatusText, publishLogText, publishConfirmation,
  siteProgressLine, previewThumbArgs, templateById, useTemplateStatus,
} from './site-logic.js';

// What each button and card of the builder does, by its data-action.
const actions = {
  'wb-open-designer': (el) => openTemplateEditor(el.dataset.templateId),
  'wb-choose-portrait': () => choosePortrait(),
  'wb-add-social': () => $('.wb-socials', viewRoot())?.append(socialRow({ icon: SOCIAL_ICONS[0], name: '', url: '' })),
  'wb-remove-social': (el) => el.closest('.wb-social-row')?.remove(),
  'wb-save': () => saveClicked(),
  'wb-build': () => buildAndPreview(),
  'wb-publish': () => publish(),
};

// The log of this page's builds and publishes: {stage, message} for progress events, {text}
// for the builder's own lines. Kept while the page lives, so it is there again when the view
// is reopened.
const logLines = [];
// Set by openWebsiteView: the next render draws the form anew from state.siteConfig.
let formStale = true;
let previewThumbsLoad = null;

const viewRoot = () => $('#content .wb-view');

/** Opens the builder from the sidebar's "Website" item or the menu. */
export async function openWebsiteView() {
  state.viewMode = 'website';
  state.selectedSourceId = null;
  state.selectedSetName = null;
  state.selectedCollectionId = null;
  state.searchScope = null;
  try {
    state.siteConfig = siteConfigOrDefaults(await invoke('get_site_config'));
  } catch (error) {
    log('get_site_config failed:', error);
    state.siteConfig = siteConfigOrDefaults(null);
  }
  formStale = true;
  renderSources();
  renderCollections();
  renderMain();
  loadSitePreviewThumbs();
}

/** The builder's branch of the main area. */
export function renderWebsiteView() {
  if (!state.siteConfig) state.siteConfig = siteConfigOrDefaults(null);
  document.body.dataset.view = 'website';
  $('#title').textContent = 'Website Builder';
  const root = viewRoot();
  if (root && !formStale) {
    // The form is on screen: keep what was typed, refresh only what others may have changed.
    buildCollRows($('.wb-colls', root));
    return;
  }
  formStale = false;
  setStatus('');
  const content = $('#content');
  clear(content).append(builderForm(state.siteConfig));
  const view = viewRoot();
  wireActions(view, actions);
  wireCollRows($('.wb-colls', view));
  setBusy(jobs.isRunning(SITE_JOB, SITE_JOB_KEY));
  fillTemplateCards();
}

/** Leaves the builder's marks on the page when another view takes the main area. */
export function leaveWebsiteView() {
  if (document.body.dataset.view === 'website') delete document.body.dataset.view;
}

function section(title, ...children) {
  return h('section', { class: 'wb-section' }, h('h3', { class: 'wb-heading' }, title), children);
}

function field(label, input, hint) {
  return h('label', { class: 'wb-field' }, h('span', { class: 'wb-label' }, label), input, hint ? h('span', { class: 'wb-hint' }, hint) : null);
}

function textInput(name, value, placeholder = '', type = 'text') {
  return h('input', { type, name, value: value ?? '', placeholder, autocomplete: 'off', spellcheck: false });
}

function checkbox(name, checked, label, hint) {
  return h('label', { class: 'wb-check' }, h('input', { type: 'checkbox', name, checked: Boolean(checked) }), ` ${label}`, hint ? h('span', { class: 'wb-hint' }, ` ${hint}`) : null);
}

function templateCard(template, selected) {
  const cells = Array.from({ length: 6 }, () => h('div', { class: 'mini-cell' }));
  return h('div', {
    class: `wb-tpl-card tpl-${template.id}${selected ? ' selected' : ''}`,
    dataset: { action: 'wb-open-designer', templateId: template.id },
    title: `${template.name} — ${template.description}`,
  },
  h('input', { type: 'radio', name: 'wb-template', value: template.id, checked: selected, class: 'wb-tpl-radio', tabIndex: -1 }),
  h('div', { class: 'wb-tpl-mini' }, h('div', { class: 'mini-head' }), h('div', { class: 'mini-grid' }, cells)),
  h('b', { class: 'wb-tpl-name' }, template.name),
  h('div', { class: 'wb-tpl-desc' }, template.description),
  h('div', { class: 'wb-tpl-cta' }, 'Click to customise →'));
}

/** One social link's row: icon, label, address and its remove button. */
export function socialRow(social) {
  const icon = SOCIAL_ICONS.includes(social.icon) ? social.icon : SOCIAL_ICONS[0];
  return h('div', { class: 'wb-social-row' },
    h('select', { class: 'wb-social-icon' }, SOCIAL_ICONS.map((name) => h('option', { value: name, selected: name === icon }, name))),
    h('input', { type: 'text', class: 'wb-social-name', value: social.name ?? '', placeholder: 'Label', autocomplete: 'off' }),
    h('input', { type: 'text', class: 'wb-social-url', value: social.url ?? '', placeholder: 'https://...', autocomplete: 'off', spellcheck: false }),
    h('button', { class: 'icon-btn', type: 'button', title: 'Remove', dataset: { action: 'wb-remove-social' } }, '×'));
}

function builderForm(config) {
  const ftp = config.ftp;
  const fontList = h('datalist', { id: 'wb-fonts' }, SITE_FONTS.map((f) => h('option', { value: f })));
  const left = h('div', { class: 'wb-col' },
    section('Template', h('div', { class: 'wb-tpl-cards' }, SITE_TEMPLATES.map((t) => templateCard(t, t.id === config.template)))),
    section('Identity',
      field('Website address (URL)', textInput('site_url', config.site_url, 'https://www.yourname-photo.com')),
      field('Site title', textInput('site_title', config.site_title, 'Your Name Photography')),
      field('Tagline', textInput('tagline', config.tagline, 'Photojournalist — Your City, UK')),
      field('Your name', textInput('photographer_name', config.photographer_name))),
    section('About',
      field('Bio', h('textarea', { name: 'about_text', rows: 6, placeholder: 'Blank line between paragraphs', value: config.about_text })),
      field('Portrait photo', h('div', { class: 'wb-portrait' },
        h('input', { type: 'text', name: 'portrait_path', value: config.portrait_path, placeholder: 'No portrait chosen', readOnly: true }),
        h('button', { class: 'btn', type: 'button', dataset: { action: 'wb-choose-portrait' } }, 'Choose...')))),
    section('Contact',
      field('Email', textInput('contact_email', config.contact_email, '', 'email')),
      field('Phone (optional)', textInput('contact_phone', config.contact_phone))),
    section('Social links',
      h('div', { class: 'wb-socials' }, config.socials.map(socialRow)),
      h('button', { class: 'btn small', type: 'button', dataset: { action: 'wb-add-social' } }, '+ Add social link')));
  const name = config.photographer_name.trim();
  const right = h('div', { class: 'wb-col' },
    section('Galleries',
      h('div', { class: 'wb-hint' }, '(tick to publish — drag rows to set the order on the site)'),
      h('div', { class: 'wb-colls' })),
    section('Appearance',
      field('Accent colour', h('input', { type: 'color', name: 'accent_color', value: colourInputValue(config.accent_color) }), 'Used for highlights throughout the site'),
      field('Heading font', h('input', { type: 'text', name: 'font_heading', value: config.font_heading || SITE_DEFAULTS.fontHeading, list: 'wb-fonts', autocomplete: 'off' })),
      field('Body font', h('input', { type: 'text', name: 'font_body', value: config.font_body || SITE_DEFAULTS.fontBody, list: 'wb-fonts', autocomplete: 'off' })),
      fontList,
      checkbox('show_captions', config.show_captions, 'Show captions under photos'),
      field('Watermark / credit text', textInput('watermark_text', config.watermark_text, `© ${name || 'Your Name'}`))),
    section('FTP upload',
      field('Host', textInput('ftp_host', ftp.host, 'ftp.yourhost.com')),
      field('Port', h('input', { type: 'number', name: 'ftp_port', value: String(ftp.port), min: 0, max: 65535, step: 1 })),
      field('Remote folder', textInput('ftp_remote_dir', ftp.remote_dir, '/httpdocs')),
      field('Username', textInput('ftp_username', ftp.username)),
      field('Password', textInput('ftp_password', ftp.password, '', 'password')),
      checkbox('backup_before_publish', config.backup_before_publish, 'Backup current site before publishing', '(recommended — saved to your catalogue folder)'),
      h('div', { class: 'wb-hint' }, 'SFTP support coming.')),
    h('div', { class: 'wb-buttons' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'wb-save' } }, 'Save settings'),
      h('button', { class: 'btn primary', type: 'button', dataset: { action: 'wb-build' } }, 'Build & Preview'),
      h('button', { class: 'btn danger', type: 'button', dataset: { action: 'wb-publish' } }, 'Publish to website')),
    h('div', { class: `wb-log${logLines.length ? '' : ' hidden'}` }, logLines.map(logLineNode)));
  // The radios of the template cards and the font inputs' suggestions are the form's own.
  return h('form', { class: 'wb-view', autocomplete: 'off', onsubmit: (e) => e.preventDefault() }, left, right);
}

/** Refills each template card's six cells with the preview thumbnails (or empty cells). */
function fillTemplateCards() {
  const thumbs = state.sitePreviewThumbs ?? [];
  for (const card of $$('#content .wb-tpl-card')) {
    $$('.mini-cell', card).forEach((cell, i) => {
      clear(cell);
      if (thumbs[i]) cell.append(h('img', { src: thumbs[i], alt: '', draggable: false }));
      cell.classList.toggle('empty', !thumbs[i]);
    });
  }
}

/**
 * Up to 8 thumbnails of the photographer's own pictures for the template cards and the
 * designer: the newest images of the first gallery, else of the whole catalogue. Asked once per
 * page life; later calls only refill the cards.
 */
export async function loadSitePreviewThumbs() {
  if (state.sitePreviewThumbs) {
    fillTemplateCards();
    return state.sitePreviewThumbs;
  }
  previewThumbsLoad ??= (async () => {
    try {
      const firstId = state.siteConfig?.collection_ids?.[0] ?? null;
      let photos = await invoke('list_photos', previewThumbArgs(firstId));
      if ((!Array.isArray(photos) || photos.length === 0) && firstId !== null) photos = await invoke('list_photos', previewThumbArgs(null));
      const ready = (Array.isArray(photos) ? photos : []).filter((p) => p.thumb_ready).slice(0, 8);
      const urls = await Promise.all(ready.map((p) => thumbFor(p.sha256).catch(() => null)));
      state.sitePreviewThumbs = urls.filter(Boolean);
      if (state.viewMode === 'website') fillTemplateCards();
    } catch (error) {
      log('site preview thumbs failed', error);
    } finally {
      previewThumbsLoad = null;
    }
    return state.sitePreviewThumbs ?? [];
  })();
  return previewThumbsLoad;
}

/** Draws the gallery rows into `list`: ticked ones numbered, in site order, then the others. */
export function buildCollRows(list) {
  if (!list) return;
  if (state.collections.length === 0) {
    clear(list).append(h('div', { class: 'muted wb-colls-empty' }, 'No collections yet — create one and drag photos in first.'));
    return;
  }
  const rows = galleryRows(state.siteConfig.collection_ids, state.collections);
  clear(list).append(...rows.map(({ collection, ticked, position }) => h('label', {
    class: `wb-coll-row${ticked ? ' ticked' : ''}`,
    dataset: { collectionId: String(collection.id) },
  },
  h('input', { type: 'checkbox', class: 'wb-coll-check', checked: ticked }),
  ticked ? h('span', { class: 'wb-coll-pos' }, String(position)) : null,
  h('span', { class: 'wb-coll-name' }, collection.name ?? ''),
  h('span', { class: 'wb-coll-count' }, grouped(collection.count ?? 0)),
  ticked ? h('span', { class: 'wb-coll-grip', title: 'Drag to reorder' }, '⋮⋮') : null)));
}

/** The ticked rows' ids in display order. */
function tickedIds(list) {
  return $$('.wb-coll-row.ticked', list).map((row) => Number(row.dataset.collectionId));
}

/**
 * Wires the gallery list once per form: ticking and unticking, and reordering the ticked rows
 * by dragging them with the primary button. A press that moves less than the drag threshold
 * stays a click (the row's label ticks its box); a drag swaps the row with each neighbour the
 * pointer crosses, and on release the new order becomes the settings' gallery order.
 */
export function wireCollRows(list) {
  buildCollRows(list);
  list.addEventListener('change', (e) => {
    const box = e.target.closest('.wb-coll-check');
    if (!box) return;
    const id = Number(box.closest('.wb-coll-row').dataset.collectionId);
    // The rows still show the order before this change; deleted collections are not among them.
    state.siteConfig.collection_ids = toggleGallery(tickedIds(list), id, box.checked);
    buildCollRows(list);
  });
  let press = null;
  let suppressClick = false;
  list.addEventListener('click', (e) => {
    if (!suppressClick) return;
    e.preventDefault();
    e.stopPropagation();
  }, true);

  const onMove = (e) => {
    if (!press) return;
    if (!press.ghost) {
      if (!isDragStart(e.clientX - press.x, e.clientY - press.y)) return;
      press.ghost = startGhost(press.row, e);
      suppressClick = true;
    }
    press.ghost.style.transform = `translate(${e.clientX - press.x}px, ${e.clientY - press.y}px)`;
    moveDragged(list, press.row, e.clientY);
  };
  const onEnd = () => {
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onEnd);
    window.removeEventListener('pointercancel', onEnd);
    const ended = press;
    press = null;
    if (!ended?.ghost) return;
    ended.ghost.remove();
    ended.row.classList.remove('drag-source');
    state.siteConfig.collection_ids = tickedIds(list);
    buildCollRows(list);
    // The click that ends the press belongs to the drag; later ones are the user's again.
    setTimeout(() => {
      suppressClick = false;
    }, 0);
  };
  list.addEventListener('pointerdown', (e) => {
    const row = e.target.closest('.wb-coll-row.ticked');
    if (!row || e.button !== 0 || e.target.closest('.wb-coll-check')) return;
    press = { row, x: e.clientX, y: e.clientY, ghost: null };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onEnd);
    window.addEventListener('pointercancel', onEnd);
  });
}

function startGhost(row, e) {
  const box = row.getBoundingClientRect();
  const ghost = row.cloneNode(true);
  ghost.classList.add('wb-coll-ghost');
  ghost.style.cssText = `position:fixed;left:${box.left}px;top:${box.top}px;width:${box.width}px;pointer-events:none;z-index:10003`;
  document.body.append(ghost);
  row.classList.add('drag-source');
  e.preventDefault?.();
  return ghost;
}

/** Swaps the dragged row with each neighbour the pointer has crossed, sliding the moved rows. */
function moveDragged(list, row, clientY) {
  // The list is the rows' offset parent, so their layout places (unmoved by the sliding
  // transforms) and the pointer are compared from its top edge.
  const top = list.getBoundingClientRect().top + list.clientTop;
  for (;;) {
    const rows = $$('.wb-coll-row.ticked', list);
    const geometry = rows.map((r) => ({ top: r.offsetTop, height: r.offsetHeight }));
    const index = rows.indexOf(row);
    const target = swapTarget(geometry, index, clientY - top);
    if (target < 0) return;
    const other = rows[target];
    const before = new Map([row, other].map((r) => [r, r.getBoundingClientRect().top]));
    if (target < index) list.insertBefore(row, other);
    else list.insertBefore(other, row);
    for (const [r, was] of before) slide(r, was - r.getBoundingClientRect().top);
    $$('.wb-coll-row.ticked .wb-coll-pos', list).forEach((pos, i) => {
      pos.textContent = String(i + 1);
    });
  }
}

function slide(row, dy) {
  if (!dy) return;
  row.style.transition = 'none';
  row.style.transform = `translateY(${dy}px)`;
  // Read layout so the start position takes effect before the transition to the new place.
  void row.offsetHeight;
  row.style.transition = 'transform 0.18s ease';
  row.style.transform = '';
}

/** The form's values by record key, and the number of social rows; null when it is not shown. */
export function builderFormValues() {
  const root = viewRoot();
  if (!root) return null;
  const values = {};
  for (const el of $$('[name]', root)) {
    if (el.name === 'wb-template') continue;
    values[el.name] = el.type === 'checkbox' ? el.checked : el.value;
  }
  values.socialRows = $$('.wb-social-row', root).length;
  return values;
}

/** The settings record as the form shows it now. */
function readForm() {
  const root = viewRoot();
  const values = builderFormValues();
  return configFromForm({
    template: $('input[name="wb-template"]:checked', root)?.value,
    fields: values,
    socials: $$('.wb-social-row', root).map((row) => ({
      icon: $('.wb-social-icon', row).value,
      name: $('.wb-social-name', row).value,
      url: $('.wb-social-url', row).value,
    })),
    collectionIds: tickedIds($('.wb-colls', root)),
  });
}

/** Puts the designer's choice into the form (saved with it later). */
export function applyDesignerChoice(templateId, { accent, fontHeading, fontBody }) {
  const root = viewRoot();
  const template = templateById(templateId);
  if (!root || !template) return;
  for (const card of $$('.wb-tpl-card', root)) {
    const chosen = card.dataset.templateId === templateId;
    card.classList.toggle('selected', chosen);
    $('.wb-tpl-radio', card).checked = chosen;
  }
  $('[name="accent_color"]', root).value = colourInputValue(accent);
  $('[name="font_heading"]', root).value = fontHeading;
  $('[name="font_body"]', root).value = fontBody;
  setStatus(useTemplateStatus(template));
}

function setStatus(text) {
  if (state.viewMode !== 'website') return;
  $('#counts').textContent = text;
}

function setBusy(busy) {
  for (const el of $$('#content [data-action="wb-build"], #content [data-action="wb-publish"]')) el.disabled = busy;
}

function logLineNode(line) {
  if (line.text !== undefined) return h('div', { class: 'wb-log-line' }, line.text);
  return h('div', { class: 'wb-log-line' }, '[', h('b', null, line.stage), '] ', line.message);
}

function appendLog(line) {
  logLines.push(line);
  const area = $('#content .wb-log');
  if (!area) return;
  area.append(logLineNode(line));
  area.classList.remove('hidden');
  area.scrollTop = area.scrollHeight;
}

/** One "site-progress" event: a log line, and its message in the status line. */
export function onSiteProgress(payload) {
  jobs.progress(SITE_JOB, payload);
  const line = siteProgressLine(payload);
  appendLog(line);
  if (line.message) setStatus(line.message);
}

async function saveSettings() {
  const config = readForm();
  await invoke('save_site_config', { config });
  state.siteConfig = config;
  return config;
}

async function saveClicked() {
  try {
    await saveSettings();
    setStatus('Settings saved.');
  } catch (error) {
    setStatus(`Save failed: ${errorText(error)}`);
  }
}

async function choosePortrait() {
  try {
    const path = await openDialog({
      directory: false,
      multiple: false,
      title: 'Choose a portrait photo',
      filters: [{ name: 'Images', extensions: ['jpg', 'jpeg', 'png', 'webp'] }],
    });
    const input = $('[name="portrait_path"]', viewRoot());
    if (path && input) input.value = String(path);
  } catch (error) {
    log('portrait dialog failed:', error);
  }
}

/**
 * Runs one site job (a build or a publish), unless one runs: with the buttons disabled and
 * `busyText` in the status line, saves the form's settings and runs `step`. A failure of either
 * is told in the status line and the log as `failedText` and the reason.
 */
async function runSiteJob(busyText, failedText, step) {
  if (!jobs.start(SITE_JOB, SITE_JOB_KEY)) return;
  setBusy(true);
  let report = null;
  try {
    setStatus(busyText);
    await saveSettings();
    report = await step();
  } catch (error) {
    const text = `${failedText}: ${errorText(error)}`;
    setStatus(text);
    appendLog({ text });
  } finally {
    jobs.end(SITE_JOB, SITE_JOB_KEY, report);
    setBusy(false);
  }
}

function buildAndPreview() {
  return runSiteJob('Building...', 'Build failed', async () => {
    const report = await invoke('build_site');
    setStatus(buildStatusText(report));
    await invoke('preview_site');
    return report;
  });
}

async function publish() {
  const config = readForm();
  if (!config.ftp.host) {
    setStatus('Fill in the FTP host first.');
    return;
  }
  if (jobs.isRunning(SITE_JOB, SITE_JOB_KEY)) return;
  const ask = publishConfirmation(config);
  if (!await askConfirmCode(ask.title, ask.message, ask.item, ask.destroyText)) return;
  await runSiteJob('Publishing...', 'Publish failed', async () => {
    const report = await invoke('publish_site');
    setStatus(publishStatusText(report));
    appendLog({ text: publishLogText(report) });
    return report;
  });
}
