// The template designer: a live mock-up of the one-page site in one template, made of the
// photographer's own photos of the galleries ticked in the builder, with accent swatches and
// font selects that apply at once, a header picker per gallery and a drag that sets the crop of
// each gallery's header. "Use this template" puts the template, accent and fonts into the
// builder's form (saved with it later); header and crop changes are stored at once.
//
// The mock-up only resembles the real site, which the backend renders at build time. Every
// text in it comes from the builder or the catalogue and is placed as text.

import { state, log } from './app.js';
import { invoke } from './bridge.js';
import { h, clear, append, $, $$, releaseFocus, wireActions } from './dom.js';
import { thumbFor } from './grid.js';
import { builderFormValues, applyDesignerChoice, loadSitePreviewThumbs } from './site-builder.js';
import {
  SITE_FONTS, SITE_ACCENTS, templateById, designerStartValues, designerPhotoArgs, designerGallery,
  fallbackGallery, heroPicture, gallerySectionLayout, isRealPick, focusAfterDrag, initialOf,
  tickerText, webFontHref, cssFontFamily, colourInputValue,
} from './site-logic.js';

// Font families whose style sheet the page has asked for, for the page's life.
const fontsLoaded = new Set();
// Set while a designer gathers its photos.
let opening = false;

/** Adds the web font's style sheet of one family to the page, once per page life. */
export function ensureGoogleFont(family) {
  const name = String(family ?? '').trim();
  if (!name || fontsLoaded.has(name)) return;
  fontsLoaded.add(name);
  document.head.append(h('link', { rel: 'stylesheet', href: webFontHref(name), dataset: { webFont: name } }));
}

/**
 * The designer's galleries: one per ticked collection that still exists, in site order, each
 * with the photos of its first listing that have thumbnails; the fall-back "Portfolio" of the
 * preview thumbnails when there are none. Failures only shrink a gallery.
 */
export async function fetchDesignerGalleries() {
  const ids = state.siteConfig?.collection_ids ?? [];
  const galleries = [];
  for (const id of ids) {
    const collection = state.collections.find((c) => c.id === id);
    if (!collection) continue;
    let photos = [];
    try {
      const listed = await invoke('list_photos', designerPhotoArgs(id));
      photos = Array.isArray(listed) ? listed.filter((p) => p.thumb_ready) : [];
    } catch (error) {
      log('designer photos failed:', error);
    }
    const urls = await Promise.all(photos.map((p) => thumbFor(p.sha256).catch(() => null)));
    galleries.push(designerGallery(collection, photos.map((p, i) => ({ id: p.id, url: urls[i] })).filter((p) => p.url)));
  }
  if (galleries.length === 0) galleries.push(fallbackGallery(state.sitePreviewThumbs));
  return galleries;
}

/** Opens the designer over the builder for one of the six templates. */
export async function openTemplateEditor(templateId) {
  const template = templateById(templateId);
  // A second click while the photos load, or on a card behind an open designer, opens nothing.
  if (!template || opening || document.querySelector('.tpe-overlay')) return;
  opening = true;
  let galleries;
  const values = designerStartValues(builderFormValues(), state.siteConfig);
  try {
    await loadSitePreviewThumbs();
    galleries = await fetchDesignerGalleries();
  } finally {
    opening = false;
  }

  const mock = h('div', { class: `tpe tpe-${template.id}` });
  const customColour = h('input', { type: 'color', class: 'tpe-custom', title: 'Custom colour', value: colourInputValue(values.accent) });
  const fontSelect = (current, cls) => h('select', { class: cls },
    (SITE_FONTS.includes(current) ? SITE_FONTS : [current, ...SITE_FONTS]).map((f) => h('option', { value: f, selected: f === current }, f)));
  const headingSelect = fontSelect(values.fontHeading, 'tpe-font-heading');
  const bodySelect = fontSelect(values.fontBody, 'tpe-font-body');
  const swatches = SITE_ACCENTS.map((colour) => h('button', {
    class: `tpe-swatch${colour.toLowerCase() === values.accent.toLowerCase() ? ' selected' : ''}`,
    type: 'button', title: colour, style: `background:${colour}`, dataset: { action: 'tpe-swatch', colour },
  }));
  const rail = h('aside', { class: 'tpe-rail' },
    h('div', { class: 'tpe-rail-head' }, 'Colour scheme'),
    h('div', { class: 'tpe-swatches' }, swatches, customColour),
    h('label', { class: 'tpe-rail-field' }, h('span', { class: 'tpe-rail-head' }, 'Heading font'), headingSelect),
    h('label', { class: 'tpe-rail-field' }, h('span', { class: 'tpe-rail-head' }, 'Body font'), bodySelect),
    h('div', { class: 'tpe-rail-buttons' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'tpe-cancel' } }, 'Cancel'),
      h('button', { class: 'btn primary', type: 'button', dataset: { action: 'tpe-use' } }, 'Use this template')),
    h('div', { class: 'tpe-note' }, 'Changes apply live to the preview. The full site render comes from Build & Preview.'));
  const closeButton = h('button', { class: 'icon-btn', type: 'button', title: 'Close (Esc)', dataset: { action: 'tpe-cancel' } }, '×');
  const card = h('div', { class: 'tpe-card', role: 'dialog' },
    h('div', { class: 'card-head' },
      h('div', { class: 'tpe-title' }, h('b', null, template.name), h('span', { class: 'muted' }, ` — ${template.description}`)),
      closeButton),
    h('div', { class: 'tpe-body' }, h('div', { class: 'tpe-stage' }, mock), rail));
  const overlay = h('div', { class: 'viewer-backdrop dialog-backdrop tpe-overlay', style: 'z-index:10002' }, card);

  const apply = () => {
    ensureGoogleFont(values.fontHeading);
    ensureGoogleFont(values.fontBody);
    mock.style.setProperty('--pa', values.accent);
    mock.style.setProperty('--fh', cssFontFamily(values.fontHeading));
    mock.style.setProperty('--fb', cssFontFamily(values.fontBody));
  };
  const onKey = (e) => {
    if (e.key === 'Escape' && overlay === [...document.querySelectorAll('.dialog-backdrop')].pop()) {
      e.preventDefault();
      close();
    }
  };
  const close = () => {
    document.removeEventListener('keydown', onKey, true);
    overlay.remove();
  };

  wireActions(card, {
    'tpe-swatch': (el) => {
      values.accent = el.dataset.colour;
      for (const s of swatches) s.classList.toggle('selected', s === el);
      customColour.value = colourInputValue(values.accent);
      apply();
    },
    'tpe-cancel': () => close(),
    'tpe-use': () => {
      applyDesignerChoice(template.id, values);
      close();
    },
  });
  customColour.addEventListener('input', () => {
    values.accent = customColour.value;
    for (const s of swatches) s.classList.remove('selected');
    apply();
  });
  headingSelect.addEventListener('change', () => {
    values.fontHeading = headingSelect.value;
    apply();
  });
  bodySelect.addEventListener('change', () => {
    values.fontBody = bodySelect.value;
    apply();
  });

  drawMockup(mock, template, values, galleries);
  apply();
  releaseFocus();
  document.addEventListener('keydown', onKey, true);
  document.body.append(overlay);
}

function drawMockup(mock, template, values, galleries) {
  const hero = heroPicture(galleries, state.sitePreviewThumbs);
  const head = template.id === 'noir' && hero
    ? h('header', { class: 'tpe-hero' },
      h('img', { class: 'tpe-hero-img', src: hero, alt: '', draggable: false }),
      h('div', { class: 'tpe-veil' }),
      h('div', { class: 'tpe-hero-text' },
        h('h1', { class: 'tpe-site-title' }, values.title),
        h('div', { class: 'tpe-tagline' }, values.tagline),
        h('div', { class: 'tpe-rule' })))
    : h('header', { class: 'tpe-head' },
      h('h1', { class: 'tpe-site-title' }, values.title),
      template.id === 'album' ? h('div', { class: 'tpe-flourish' }, '❦') : null,
      h('div', { class: 'tpe-tagline' }, values.tagline));
  const sections = galleries.map(tpeGallerySection);
  append(clear(mock), [
    template.id === 'frontline' ? h('div', { class: 'tpe-ticker' }, tickerText(values.tagline)) : null,
    head,
    h('nav', { class: 'tpe-nav' }, galleries.map((g) => h('span', null, g.name)), h('span', null, 'About'), h('span', null, 'Contact')),
    sections,
    h('section', { class: 'tpe-about' },
      h('h2', null, 'About'),
      h('div', { class: 'tpe-about-row' },
        h('div', { class: 'tpe-portrait' }, initialOf(values.name)),
        h('p', null, values.about))),
    h('section', { class: 'tpe-contact' },
      h('h2', null, 'Contact'),
      h('div', { class: 'tpe-form' },
        h('div', { class: 'tpe-input' }), h('div', { class: 'tpe-input' }), h('div', { class: 'tpe-input tall' }),
        h('div', { class: 'tpe-cta' }, 'Send message')),
      h('div', { class: 'tpe-socials' }, Array.from({ length: Math.min(5, values.socialCount) }, () => h('span', { class: 'tpe-social' })))),
    h('footer', { class: 'tpe-foot' }, `${values.watermark} · ${new Date().getFullYear()}`)]);
}

/** Draws one gallery's section into `el` (anew, with its handlers): picker, lead and grid. */
export function tpeGallerySection(gallery) {
  const el = h('section', { class: 'tpe-gallery' });
  fillGallerySection(el, gallery);
  return el;
}

function fillGallerySection(el, gallery) {
  const layout = gallerySectionLayout(gallery);
  el.dataset.galleryId = String(gallery.id);
  const picker = h('div', { class: 'tpe-picker' },
    h('span', { class: 'tpe-picker-label' }, 'Header image — click to set:'),
    layout.order.map((p) => h('img', {
      class: `tpe-pick${p.id === layout.selectedId ? ' selected' : ''}`,
      src: p.url, alt: '', title: 'Set as section header', draggable: false, dataset: { photoId: String(p.id) },
    })));
  const lead = layout.lead
    ? h('div', { class: 'tpe-lead-wrap' },
      h('img', {
        class: 'tpe-lead', src: layout.lead.url, alt: '', draggable: false,
        title: 'Drag up / down to reposition the crop', style: `object-position:50% ${gallery.focus}%`,
      }),
      h('span', { class: 'tpe-lead-hint' }, '↕ drag to reposition'))
    : null;
  const cells = layout.grid.length
    ? layout.grid.map((p) => h('div', { class: 'tpe-cell' }, h('img', { src: p.url, alt: '', draggable: false })))
    : Array.from({ length: 4 }, () => h('div', { class: 'tpe-cell empty' }));
  append(clear(el), [h('h2', null, gallery.name), picker, lead, h('div', { class: 'tpe-grid' }, cells)]);

  for (const img of $$('.tpe-pick', picker)) {
    img.addEventListener('click', () => pickHeader(el, gallery, Number(img.dataset.photoId)));
  }
  const leadImg = $('.tpe-lead', el);
  if (leadImg) wireCropDrag(leadImg, gallery);
}

async function pickHeader(el, gallery, photoId) {
  if (!isRealPick(gallery, photoId)) return;
  try {
    await invoke('set_collection_cover', { collectionId: gallery.id, photoId });
  } catch (error) {
    log('set_collection_cover failed:', error);
    return;
  }
  const collection = state.collections.find((c) => c.id === gallery.id);
  if (collection) collection.cover_photo_id = photoId;
  gallery.coverId = photoId;
  fillGallerySection(el, gallery);
}

function wireCropDrag(img, gallery) {
  let drag = null;
  img.addEventListener('pointerdown', (e) => {
    if (e.button !== 0) return;
    e.preventDefault();
    img.setPointerCapture?.(e.pointerId);
    drag = {
      startY: e.clientY,
      startFocus: Number.isFinite(gallery.focus) ? gallery.focus : 30,
      height: img.getBoundingClientRect().height || 300,
      focus: gallery.focus,
    };
    img.classList.add('dragging');
  });
  img.addEventListener('pointermove', (e) => {
    if (!drag) return;
    drag.focus = focusAfterDrag(drag.startFocus, drag.startY, e.clientY, drag.height);
    img.style.objectPosition = `50% ${drag.focus}%`;
  });
  const end = async () => {
    if (!drag) return;
    const { focus } = drag;
    drag = null;
    img.classList.remove('dragging');
    gallery.focus = focus;
    const collection = state.collections.find((c) => c.id === gallery.id);
    if (collection) collection.cover_focus = focus;
    if (gallery.id <= 0) return;
    try {
      await invoke('set_collection_cover_focus', { collectionId: gallery.id, focus });
    } catch (error) {
      log('set_collection_cover_focus failed:', error);
    }
  };
  img.addEventListener('pointerup', end);
  img.addEventListener('pointercancel', end);
}
