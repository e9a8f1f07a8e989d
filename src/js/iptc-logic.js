// The IPTC editor's field table and its form logic. Pure: the editor view renders the table and
// hands the raw input values here.

export const IPTC_GROUPS = [
  {
    title: 'Image Content',
    fields: [
      { key: 'caption', label: 'Description / Caption', kind: 'multi' },
      { key: 'alt_text', label: 'Alt Text', kind: 'line' },
      { key: 'caption_writer', label: 'Description Writer', kind: 'line' },
      { key: 'headline', label: 'Headline', kind: 'line' },
      { key: 'title', label: 'Title / Object Name', kind: 'line' },
      { key: 'keywords', label: 'Keywords', kind: 'list', hint: 'Comma-separated' },
      { key: 'persons_shown', label: 'Persons Shown', kind: 'line' },
      { key: 'trans_ref', label: 'Trans Ref / Job ID', kind: 'line' },
      { key: 'instructions', label: 'Special Instructions', kind: 'multi' },
    ],
  },
  {
    title: 'Image Rights',
    fields: [
      { key: 'byline', label: 'Creator / Photographer (By-line)', kind: 'line' },
      { key: 'byline_title', label: "Creator's Job Title", kind: 'line' },
      { key: 'credit', label: 'Credit', kind: 'line' },
      { key: 'source', label: 'Source', kind: 'line' },
      { key: 'copyright', label: 'Copyright', kind: 'line' },
      { key: 'rights_url', label: 'Copyright URL', kind: 'line' },
      { key: 'rights_usage', label: 'Rights Usage Terms', kind: 'multi' },
    ],
  },
  {
    title: 'Event & Location',
    fields: [
      { key: 'event', label: 'Event', kind: 'line' },
      { key: 'date_created', label: 'Date Created', kind: 'line', hint: 'YYYYMMDD or free text' },
      { key: 'time_created', label: 'Time Created', kind: 'line', hint: 'HHMMSS±HHMM' },
      { key: 'sub_location', label: 'Sub-location', kind: 'line' },
      { key: 'city', label: 'City', kind: 'line' },
      { key: 'province', label: 'State / Province', kind: 'line' },
      { key: 'country', label: 'Country', kind: 'line' },
      { key: 'country_code', label: 'ISO Country Code', kind: 'line' },
    ],
  },
];

export const IPTC_FIELDS = IPTC_GROUPS.flatMap((g) => g.fields);

/** The text an input shows for a stored value: lists joined with ", ", absent as empty. */
export function fieldText(value) {
  if (value === null || value === undefined) return '';
  if (Array.isArray(value)) return value.join(', ');
  return String(value);
}

/** A typed list such as keywords: split at commas, each part trimmed, empty parts dropped. */
export function listFromText(text) {
  return text.split(',').map((s) => s.trim()).filter((s) => s !== '');
}

/**
 * The field map of the form: for each field in table order its trimmed value, empty ones left
 * out; keywords split at commas, each trimmed, empty parts dropped.
 */
export function readFields(values) {
  const out = {};
  for (const f of IPTC_FIELDS) {
    const raw = String(values[f.key] ?? '').trim();
    if (raw === '') continue;
    if (f.kind === 'list') {
      const list = listFromText(raw);
      if (list.length) out[f.key] = list;
    } else {
      out[f.key] = raw;
    }
  }
  return out;
}

/** A stored IPTC JSON text as a field map; absent, invalid or non-object JSON gives {}. */
export function parseIptc(text) {
  if (!text) return {};
  try {
    const value = typeof text === 'string' ? JSON.parse(text) : text;
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

/** The file's full path for "Copy full path": root, separator, relative path. */
export function fullPath(source, relativePath) {
  if (!source) return relativePath;
  const root = String(source.root_path ?? '');
  const sep = root.includes('\\') ? '\\' : '/';
  return root.endsWith(sep) ? root + relativePath : root + sep + relativePath;
}
