// The caption editor: writes the same caption fields into every selected photo at once, with
// variables resolved per photo, a live preview for the first one, saved templates (shared with
// the IPTC editor) and a choice between overwriting and filling only empty fields.

import { state } from './app.js';
import { invoke } from './bridge.js';
import { askText, tamberModal } from './dialogs.js';
import { h, clear, wireActions } from './dom.js';
import { errorText } from './format.js';
import { loadPhotosForSelected } from './library.js';
import {
  CAPTION_VARS, CAPTION_FIELDS, readCaptionTemplate, insertAtCaret, fieldsFromTemplate, applyResultText, photosText, debounce,
} from './caption-logic.js';

const EMPTY_PREVIEW = 'Type something to see it resolved.';
const PREVIEW_DELAY_MS = 200;
const CLOSE_AFTER_APPLY_MS = 1600;

/** Opens the editor on the grid's selection, in selection order. */
export async function openCaptionEditor() {
  const photoIds = [...state.selectedPhotoIds];
  if (photoIds.length === 0) {
    window.alert('Select the photos you want to caption first.');
    return null;
  }
  const templates = await invoke('list_iptc_templates').then((t) => (Array.isArray(t) ? t : []), () => []);

  const inputs = Object.fromEntries(CAPTION_FIELDS.map(([key, , multiline]) => [key, multiline
    ? h('textarea', { name: key, rows: 3, spellcheck: false })
    : h('input', { type: 'text', name: key, autocomplete: 'off', spellcheck: false })]));
  let lastFocused = null;
  for (const el of Object.values(inputs)) {
    el.addEventListener('focus', () => {
      lastFocused = el;
    });
  }

  const templateSelect = h('select', { class: 'ce-template' },
    h('option', { value: '' }, '— start from blank —'),
    templates.map((t, i) => h('option', { value: String(i) }, t.name ?? '')));
  const overwrite = h('input', { type: 'checkbox', checked: true });
  const preview = h('div', { class: 'ce-preview-body' }, EMPTY_PREVIEW);
  const status = h('span', { class: 'ce-status' });
  const apply = h('button', { class: 'btn primary', type: 'button', dataset: { action: 'ce-apply' } },
    `Apply to ${photosText(photoIds.length)}`);

  const body = h('div', { class: 'caption-editor' },
    h('div', { class: 'ce-templates' }, templateSelect,
      h('button', { class: 'btn small', type: 'button', dataset: { action: 'ce-save-template' } }, 'Save as…')),
    h('div', { class: 'ce-vars' }, 'Variables: ',
      CAPTION_VARS.map(([token, tip]) => h('code', { class: 'ce-token', title: tip, dataset: { action: 'ce-token', token } }, token)),
      '\u00a0— click to insert. Fields can reference each other, e.g. ', h('code', {}, '{headline}'), ' inside the caption.'),
    h('div', { class: 'ce-fields' },
      CAPTION_FIELDS.map(([key, label]) => h('label', { class: 'ce-field' }, h('span', { class: 'ce-label' }, label), inputs[key]))),
    h('label', { class: 'ce-overwrite' }, overwrite, ' Overwrite existing values (unticked: only fill empty fields)'),
    h('div', { class: 'ce-preview' }, h('div', { class: 'ce-preview-head' }, 'Preview — first selected photo'), preview),
    h('div', { class: 'ce-foot' }, apply, status));
  const modal = tamberModal(`Caption editor — ${photosText(photoIds.length)}`, body, 720);

  const values = () => Object.fromEntries(Object.entries(inputs).map(([key, el]) => [key, el.value]));
  let previewRun = 0;
  const refreshPreview = debounce(async () => {
    const run = ++previewRun;
    const template = readCaptionTemplate(values());
    if (Object.keys(template).length === 0) {
      clear(preview).append(EMPTY_PREVIEW);
      return;
    }
    let resolved;
    try {
      resolved = await invoke('caption_preview', { photoId: photoIds[0], templateJson: JSON.stringify(template) });
    } catch (error) {
      if (run === previewRun) clear(preview).append(errorText(error));
      return;
    }
    if (run !== previewRun) return;  // a later preview is on its way
    clear(preview).append(...Object.entries(resolved ?? {}).map(([key, value]) =>
      h('div', { class: 'ce-preview-line' }, h('span', { class: 'muted' }, key), ': ',
        Array.isArray(value) ? value.join(', ') : String(value ?? ''))));
  }, PREVIEW_DELAY_MS);
  body.addEventListener('input', (e) => {
    if (e.target.closest('.ce-fields')) refreshPreview();
  });

  templateSelect.addEventListener('change', () => {
    const chosen = templates[Number(templateSelect.value)];
    if (templateSelect.value === '' || !chosen) return;
    const fields = fieldsFromTemplate(chosen.fields_json);
    if (!fields) return;
    for (const [key, el] of Object.entries(inputs)) el.value = fields[key];
    refreshPreview();
  });

  const actions = {
    'ce-token': (el, e) => {
      e.preventDefault();
      const field = lastFocused ?? inputs.caption;
      const { value, caret } = insertAtCaret(field.value, field.selectionStart, field.selectionEnd, el.dataset.token);
      field.value = value;
      field.focus();
      field.setSelectionRange(caret, caret);
      refreshPreview();
    },
    'ce-save-template': async () => {
      const name = await askText('Save caption template', 'Template name:', '', 'Save');
      if (name === null || name.trim() === '') return;
      try {
        await invoke('save_iptc_template', { name: name.trim(), fieldsJson: JSON.stringify(readCaptionTemplate(values())) });
        status.textContent = `Template "${name.trim()}" saved.`;
      } catch (error) {
        status.textContent = `Save failed: ${errorText(error)}`;
      }
    },
    'ce-apply': async () => {
      const template = readCaptionTemplate(values());
      if (Object.keys(template).length === 0) {
        status.textContent = 'Nothing to apply — fill at least one field.';
        return;
      }
      apply.disabled = true;
      status.textContent = `Writing ${photoIds.length}…`;
      let result;
      try {
        result = await invoke('caption_apply', { photoIds, templateJson: JSON.stringify(template), overwrite: overwrite.checked });
      } catch (error) {
        apply.disabled = false;
        status.textContent = errorText(error);
        return;
      }
      status.textContent = applyResultText(result);
      loadPhotosForSelected();
      setTimeout(() => modal.close(), CLOSE_AFTER_APPLY_MS);
    },
  };
  // A token is inserted where the caret was: pressing on it must not take the field's focus.
  body.addEventListener('mousedown', (e) => {
    if (e.target.closest('.ce-token')) e.preventDefault();
  });
  wireActions(body, actions);
  return modal;
}
