// The website builder's and template designer's pure logic: the fixed tables (templates, fonts,
// icons, accent swatches), the settings record as the form reads and shows it, the gallery rows
// and their drag order, the texts of the status line and log, and the designer's galleries,
// header order and crop. No DOM and no bridge, so the node tests drive it with plain values.

export const SITE_TEMPLATES = [
  { id: 'mono', name: 'Mono', description: 'Stark black & white masonry' },
  { id: 'editorial', name: 'Editorial', description: 'Newspaper serif — photojournalism' },
  { id: 'noir', name: 'Noir', description: 'Full-bleed dark, cinematic' },
  { id: 'gallery-white', name: 'Gallery White', description: 'Airy white cube gallery' },
  { id: 'frontline', name: 'Frontline', description: 'Bold news ticker + tight grid' },
  { id: 'album', name: 'Album', description: 'Soft serif — weddings & family' },
];

export const SITE_FONTS = [
  'Inter', 'Playfair Display', 'Source Sans 3', 'Cormorant Garamond', 'Jost', 'Montserrat', 'Karla',
  'Archivo', 'Archivo Black', 'Barlow', 'Lora', 'DM Sans', 'Space Grotesk', 'Libre Baskerville',
];

export const SOCIAL_ICONS = ['instagram', 'x', 'linkedin', 'facebook', 'email'];

export const SITE_ACCENTS = ['#F26B1F', '#C9A227', '#B3273E', '#0E7C7B', '#2757C9', '#3E7C3A', '#8E44AD', '#37474F'];

export const SITE_DEFAULTS = {
  template: 'editorial',
  fontHeading: 'Playfair Display',
  fontBody: 'Inter',
  accent: '#F26B1F',
  port: 21,
  remoteDir: '/',
};

// The web-font service the designer's mock-up takes its fonts from: the style sheets of its
// css2 interface. The page's content policy (index.html) allows this host and the host its
// style sheets load the font files from.
export const WEB_FONT_SERVICE = 'https://fonts.googleapis.com';

/** The settings record with the page's defaults for what a stored record leaves out. */
export function siteConfigOrDefaults(stored) {
  const c = stored && typeof stored === 'object' ? stored : {};
  const ftp = c.ftp && typeof c.ftp === 'object' ? c.ftp : {};
  const text = (v) => (typeof v === 'string' ? v : '');
  return {
    template: text(c.template) || SITE_DEFAULTS.template,
    site_url: text(c.site_url),
    site_title: text(c.site_title),
    tagline: text(c.tagline),
    photographer_name: text(c.photographer_name),
    about_text: text(c.about_text),
    portrait_path: text(c.portrait_path),
    contact_email: text(c.contact_email),
    contact_phone: text(c.contact_phone),
    socials: Array.isArray(c.socials) ? c.socials.filter((s) => s && typeof s === 'object') : [],
    accent_color: text(c.accent_color) || SITE_DEFAULTS.accent,
    font_heading: text(c.font_heading) || SITE_DEFAULTS.fontHeading,
    font_body: text(c.font_body) || SITE_DEFAULTS.fontBody,
    show_captions: c.show_captions !== false,
    watermark_text: text(c.watermark_text),
    collection_ids: Array.isArray(c.collection_ids) ? c.collection_ids.filter((id) => Number.isInteger(id)) : [],
    backup_before_publish: c.backup_before_publish !== false,
    ftp: {
      host: text(ftp.host),
      port: Number.isInteger(ftp.port) ? ftp.port : SITE_DEFAULTS.port,
      username: text(ftp.username),
      password: text(ftp.password),
      remote_dir: text(ftp.remote_dir) || SITE_DEFAULTS.remoteDir,
    },
  };
}

/** The value a colour input can show: the colour when it is "#rrggbb", else the default accent. */
export function colourInputValue(colour) {
  return /^#[0-9a-f]{6}$/i.test(String(colour ?? '')) ? String(colour) : SITE_DEFAULTS.accent;
}

/** The FTP port as saved: the number typed, or 21 when that is no number or 0. */
export function portFromInput(text) {
  const raw = String(text ?? '').trim();
  const n = raw === '' ? NaN : Number(raw);
  return Number.isFinite(n) && n !== 0 ? n : SITE_DEFAULTS.port;
}

/**
 * The settings record read from the form's values: `fields` holds each input's text by record
 * key (`ftp_host`, `ftp_port`, … for the FTP ones), `socials` the social rows in order
 * ({icon, name, url}), `collectionIds` the ticked galleries in display order.
 */
export function configFromForm({ template, fields, socials, collectionIds }) {
  const f = fields;
  const text = (key) => String(f[key] ?? '');
  const orDefault = (key, fallback) => (text(key).trim() === '' ? fallback : text(key));
  return {
    template: template || SITE_DEFAULTS.template,
    site_url: text('site_url').trim(),
    site_title: text('site_title'),
    tagline: text('tagline'),
    photographer_name: text('photographer_name'),
    about_text: text('about_text'),
    portrait_path: text('portrait_path'),
    contact_email: text('contact_email'),
    contact_phone: text('contact_phone'),
    socials: socials
      .filter((s) => String(s.url ?? '').trim() !== '')
      .map((s) => ({ name: String(s.name ?? ''), url: String(s.url), icon: String(s.icon || SOCIAL_ICONS[0]) })),
    accent_color: orDefault('accent_color', SITE_DEFAULTS.accent),
    font_heading: orDefault('font_heading', SITE_DEFAULTS.fontHeading),
    font_body: orDefault('font_body', SITE_DEFAULTS.fontBody),
    show_captions: Boolean(f.show_captions),
    watermark_text: text('watermark_text'),
    collection_ids: [...collectionIds],
    backup_before_publish: Boolean(f.backup_before_publish),
    ftp: {
      host: text('ftp_host').trim(),
      port: portFromInput(f.ftp_port),
      username: text('ftp_username'),
      password: text('ftp_password'),
      remote_dir: text('ftp_remote_dir').trim() || SITE_DEFAULTS.remoteDir,
    },
  };
}

/**
 * The gallery rows: first the ticked collections in the settings' order (ids of collections
 * that no longer exist left out), numbered from 1, then every other collection, unticked, in
 * the sidebar's order.
 */
export function galleryRows(collectionIds, collections) {
  const byId = new Map(collections.map((c) => [c.id, c]));
  const seen = new Set();
  const ticked = [];
  for (const id of collectionIds) {
    const c = byId.get(id);
    if (!c || seen.has(id)) continue;
    seen.add(id);
    ticked.push({ collection: c, ticked: true, position: ticked.length + 1 });
  }
  const others = collections.filter((c) => !seen.has(c.id)).map((c) => ({ collection: c, ticked: false, position: null }));
  return [...ticked, ...others];
}

/** The ticked ids after ticking (appended at the end) or unticking (removed) one collection. */
export function toggleGallery(collectionIds, id, ticked) {
  const rest = collectionIds.filter((x) => x !== id);
  return ticked ? [...rest, id] : rest;
}

// How far the pointer moves, in pixels in either direction, before a press becomes a drag.
export const DRAG_THRESHOLD = 6;

export function isDragStart(dx, dy) {
  return Math.abs(dx) >= DRAG_THRESHOLD || Math.abs(dy) >= DRAG_THRESHOLD;
}

/**
 * The ticked row the dragged one swaps with while the pointer is at `y` (rows as {top, height}
 * in display order): a row above the dragged one whose vertical middle the pointer is above, or
 * a row below whose middle it is below. Rows lie in order, so the nearest one is crossed first;
 * it is the one answered (its index), or -1 when none is crossed. Called again after each swap,
 * a fast move past several rows takes them one at a time, and the dragged row ends where the
 * pointer is.
 */
export function swapTarget(rows, draggedIndex, y) {
  const middle = (r) => r.top + r.height / 2;
  const above = draggedIndex - 1;
  if (above >= 0 && y < middle(rows[above])) return above;
  const below = draggedIndex + 1;
  if (below < rows.length && y > middle(rows[below])) return below;
  return -1;
}

/** The ids in display order after the rows at `a` and `b` change places. */
export function swapped(ids, a, b) {
  const out = [...ids];
  [out[a], out[b]] = [out[b], out[a]];
  return out;
}

export function buildStatusText(report) {
  const skipped = Number(report?.skipped) || 0;
  return `Built ${report?.images ?? 0} images across ${report?.galleries ?? 0} galleries${skipped ? ` (${skipped} skipped)` : ''}. Opening preview...`;
}

export function publishStatusText(report) {
  return report?.backed_up_to
    ? `Published ${report.uploaded} files. Backup: ${report.backed_up_to}`
    : `Published ${report?.uploaded ?? 0} files (no backup taken).`;
}

export function publishLogText(report) {
  return `Done. ${report?.uploaded ?? 0} files uploaded.${report?.backed_up_to ? ` Backup at ${report.backed_up_to}` : ''}`;
}

/** The typed-code confirmation before a publish: {title, message, item, destroyText}. */
export function publishConfirmation(config) {
  return {
    title: 'Publish to live website?',
    message: config.backup_before_publish
      ? 'This rebuilds the site fresh, backs up the current remote site to your catalogue folder, DELETES all existing files in the remote folder, then uploads the new build.'
      : 'WARNING: backup is UNTICKED. This will DELETE everything in the remote folder and replace it with the new build — no local copy taken first.',
    item: `${config.ftp.host}${config.ftp.remote_dir}`,
    destroyText: 'Publish',
  };
}

/** The "site-progress" event as the builder shows it: {stage, message}, both texts. */
export function siteProgressLine(payload) {
  return { stage: String(payload?.stage ?? ''), message: String(payload?.message ?? '') };
}

/** The builder's and publisher's one job kind for the job store: one site job runs at a time. */
export const SITE_JOB = {
  name: 'site',
  event: 'site-progress',
  keyOf: () => 'site',
};

export const SITE_JOB_KEY = 'site';

/** The arguments of `list_photos` for the template cards' preview thumbnails. */
export function previewThumbArgs(collectionId) {
  return {
    sourceId: null, setName: null, query: null, dateFrom: null, dateTo: null, fileType: 'image',
    collectionId: collectionId ?? null, minRating: null, colorLabel: null, has360: null, hidden: null,
    sort: 'date-desc', limit: 24, offset: 0,
  };
}

/** The arguments of `list_photos` for one designer gallery. */
export function designerPhotoArgs(collectionId) {
  return {
    sourceId: null, setName: null, query: null, dateFrom: null, dateTo: null, fileType: null,
    collectionId, minRating: null, colorLabel: null, has360: null, hidden: null,
    sort: 'date-desc', limit: 12, offset: 0,
  };
}

// What the designer shows where the builder and the settings leave a value out.
export const DESIGNER_DEFAULTS = {
  title: 'Your Name',
  tagline: 'Photographer — Your City',
  name: 'Your Name',
  about: 'Two decades photographing news, sport and life across the region. Commissions and licensing enquiries welcome.',
};

const firstFilled = (...values) => values.find((v) => typeof v === 'string' && v.trim() !== '');

/**
 * The designer's starting values, each the builder form's current value, else the stored
 * setting, else the default. `form` holds the form's texts by record key and `socialRows` the
 * number of its social rows (null when the form is not on screen).
 */
export function designerStartValues(form, stored) {
  const s = stored ?? {};
  const f = form ?? {};
  const name = firstFilled(f.photographer_name, s.photographer_name) ?? DESIGNER_DEFAULTS.name;
  const socials = f.socialRows ?? (Array.isArray(s.socials) ? s.socials.length : 0);
  return {
    accent: firstFilled(f.accent_color, s.accent_color) ?? SITE_DEFAULTS.accent,
    fontHeading: firstFilled(f.font_heading, s.font_heading) ?? SITE_DEFAULTS.fontHeading,
    fontBody: firstFilled(f.font_body, s.font_body) ?? SITE_DEFAULTS.fontBody,
    title: firstFilled(f.site_title, s.site_title) ?? DESIGNER_DEFAULTS.title,
    tagline: firstFilled(f.tagline, s.tagline) ?? DESIGNER_DEFAULTS.tagline,
    name,
    about: firstParagraph(firstFilled(f.about_text, s.about_text) ?? DESIGNER_DEFAULTS.about),
    watermark: firstFilled(f.watermark_text, s.watermark_text) ?? `© ${name}`,
    socialCount: Math.max(1, socials),
  };
}

/** The text up to its first blank line (CR LF read as LF), trimmed. */
export function firstParagraph(text) {
  return String(text ?? '').replace(/\r\n/g, '\n').split(/\n[ \t]*\n/)[0].trim();
}

/** The portrait placeholder's letter: the name's first character in capitals, "?" without one. */
export function initialOf(name) {
  const first = [...String(name ?? '').trim()][0];
  return first ? first.toUpperCase() : '?';
}

/** The frontline ticker: the tagline in capitals, a bullet between blanks, and again. */
export function tickerText(tagline) {
  const t = String(tagline ?? '').toUpperCase();
  return `${t} • ${t}`;
}

/** The fall-back gallery of the designer: the preview thumbnails with the ids -1, -2, …. */
export function fallbackGallery(previewThumbs) {
  return {
    id: 0,
    name: 'Portfolio',
    coverId: null,
    focus: 30,
    photos: (previewThumbs ?? []).map((url, i) => ({ id: -(i + 1), url })),
  };
}

/** A designer gallery from a collection record and its photos with thumbnails. */
export function designerGallery(collection, photos) {
  const focus = Number(collection.cover_focus);
  return {
    id: collection.id,
    name: String(collection.name ?? ''),
    coverId: collection.cover_photo_id ?? null,
    focus: collection.cover_focus === null || collection.cover_focus === undefined || !Number.isFinite(focus) ? 30 : focus,
    photos,
  };
}

/** The hero picture's address: the first gallery's first photo, else the first preview thumbnail. */
export function heroPicture(galleries, previewThumbs) {
  return galleries[0]?.photos?.[0]?.url ?? previewThumbs?.[0] ?? null;
}

/**
 * A gallery section's layout: the photos with the cover moved to the front when it is among
 * them, the lead (first of that order, or null), the photo marked as header (the cover when it
 * is among the photos, else the lead) and the grid (the next 8).
 */
export function gallerySectionLayout(gallery) {
  const photos = gallery.photos ?? [];
  const coverIndex = gallery.coverId === null || gallery.coverId === undefined ? -1 : photos.findIndex((p) => p.id === gallery.coverId);
  const order = coverIndex > 0 ? [photos[coverIndex], ...photos.filter((_, i) => i !== coverIndex)] : [...photos];
  const lead = order[0] ?? null;
  return {
    order,
    lead,
    selectedId: coverIndex >= 0 ? gallery.coverId : lead?.id ?? null,
    grid: order.slice(1, 9),
  };
}

/** Whether a header pick is stored: only for a real collection and one of its own photos. */
export function isRealPick(gallery, photoId) {
  return gallery.id > 0 && photoId >= 0;
}

/**
 * The crop focus during a drag on the lead image: the start focus minus the pointer's travel
 * as a share of the lead's height times 120, within 0..100 (dragging down shows more of the top).
 */
export function focusAfterDrag(startFocus, startY, y, leadHeight) {
  const height = leadHeight > 0 ? leadHeight : 300;
  const start = Number.isFinite(startFocus) ? startFocus : 30;
  const focus = Math.min(100, Math.max(0, start - ((y - startY) / height) * 120));
  // A thousandth of a per cent is finer than any screen shows; it keeps the stored value plain.
  return Math.round(focus * 1000) / 1000;
}

/** The style-sheet address of one web-font family. */
export function webFontHref(family, service = WEB_FONT_SERVICE) {
  // Blanks become "+"; anything else that could end the family's value is percent-encoded.
  const name = encodeURIComponent(String(family)).replace(/%20/g, '+');
  return `${service}/css2?family=${name}:ital,wght@0,300;0,400;0,700;0,900;1,400&display=swap`;
}

/** A font family as a quoted CSS string. */
export function cssFontFamily(family) {
  return `"${String(family).replace(/[\u0000-\u001f\u007f]/g, ' ').replace(/["\\]/g, '\\$&')}"`;
}

export function templateById(id) {
  return SITE_TEMPLATES.find((t) => t.id === id) ?? null;
}

export function useTemplateStatus(template) {
  return `Template "${template.name}" selected with your colours & fonts — Save settings or Build & Preview.`;
}
