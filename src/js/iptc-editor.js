// The IPTC editor: the caption fields of one photo at a time, stepping through the grid list,
// with a large preview, the IPTC clipboard and saved templates. Saving writes the fields into
// the file and the catalogue through save_iptc.

import { state, log } from './app.js';
import { invoke } from './bridge.js';
import { h, icon, clear, releaseFocus, wireActions } from './dom.js';
import { askText, askChoice } from './dialogs.js';
import { errorText, extensionOf, humanBytes, shortDate } from './format.js';
import { IPTC_GROUPS, IPTC_FIELDS, readFields, parseIptc, fieldText, fullPath } from './iptc-logic.js';
import { cachedThumb } from './grid.js';

// What each button of the editor does, by its data-action (wired on the editor's card).
const actions = {
  'close-editor': () => current?.closeAsking(),
  'clear-fields': () => current?.clearAll(),
  'copy-fields': () => current?.copy(),
  'paste-fields': () => current?.paste(),
  'toggle-templates': () => current?.toggleTemplates(),
  'load-template': (el) => current?.loadTemplate(Number(el.dataset.templateIndex)),
  'delete-template': (el) => current?.deleteTemplate(Number(el.closest('.tpl-row').dataset.templateIndex)),
  'save-template': () => current?.saveTemplate(),
  'previous-photo': () => current?.go(-1),
  'next-photo': () => current?.go(1),
  'save-and-previous': () => current?.saveAndGo(-1),
  'save-and-next': () => current?.saveAndGo(1),
  'save-fields': () => current?.save(),
};

// What each item of the preview's menu does, for the photo the menu was opened on.
const previewMenuActions = {
  'reveal-original': (p) => invoke('reveal_original', { photoId: p.id }),
  'open-original': (p) => invoke('open_original', { photoId: p.id }),
  'copy-filename': (p) => navigator.clipboard.writeText(p.filename ?? ''),
  'copy-full-path': (p) => navigator.clipboard.writeText(fullPath(state.sources.find((s) => s.id === p.source_id), p.relative_path ?? '')),
};

// The open editor: {list, index, close, and the actions above}, or null.
let current = null;
// The fields copied with Copy, for Paste into this or a later photo's editor (null: none yet).
let iptcClipboard = null;

export function openInfo(photo, options = {}) {
  if (current) current.close();
  const standalone = Boolean(options.standalone);
  const list = standalone ? [photo] : state.photos;
  const editor = { list, index: Math.max(0, list.findIndex((p) => p.id === photo?.id)) };
  // The form as last loaded or saved (read as a save would): leaving with other fields asks.
  let savedFields = '';
  current = editor;

  const title = h('div', { class: 'card-title' });
  const pos = h('div', { class: 'v-pos' });
  const closeBtn = h('button', { class: 'icon-btn', type: 'button', title: 'Close (Esc)', dataset: { action: 'close-editor' } }, '×');
  const meta = h('div', { class: 'iptc-meta' });
  const inputs = {};
  const form = h('div', { class: 'iptc-form' }, IPTC_GROUPS.map((g) => h('fieldset', { class: 'iptc-group' },
    h('legend', null, g.title),
    g.fields.map((f) => {
      const input = f.kind === 'multi'
        ? h('textarea', { rows: 3, dataset: { key: f.key }, spellcheck: true })
        : h('input', { type: 'text', dataset: { key: f.key }, autocomplete: 'off' });
      inputs[f.key] = input;
      return h('label', { class: `iptc-field${f.kind === 'multi' ? ' wide' : ''}` },
        h('span', { class: 'iptc-label' }, f.label), input, f.hint ? h('span', { class: 'iptc-hint' }, f.hint) : null);
    }))));
  const preview = h('div', { class: 'iptc-preview' });
  const status = h('div', { class: 'iptc-status' }, 'Edits save to the JPEG on disk (IPTC APP13) + local catalogue.');
  const btn = (label, tip, action, cls = 'btn') => h('button', { class: cls, type: 'button', title: tip, dataset: { action } }, label);
  const dropdown = h('div', { class: 'tpl-dropdown hidden' });
  const loadBtn = btn('Load ▾', 'Load a saved template', 'toggle-templates');
  const pasteBtn = btn('Paste', '', 'paste-fields');
  const toolbar = h('div', { class: 'iptc-toolbar' },
    btn('Clear', 'Clear all fields', 'clear-fields'),
    btn('Copy', 'Copy IPTC to clipboard', 'copy-fields'),
    pasteBtn,
    h('span', { class: 'tpl-wrap' }, loadBtn, dropdown),
    btn('Save as…', 'Save current fields as a template', 'save-template'),
    status,
    h('span', { class: 'spacer' }),
    btn('‹', 'Previous — no save (PageUp)', 'previous-photo'),
    btn('›', 'Next — no save (PageDown)', 'next-photo'),
    btn('‹ Save & Prev', 'Save & previous (Alt+←)', 'save-and-previous'),
    btn('Save & Next ›', 'Save & next (Alt+→)', 'save-and-next'),
    btn('Save', 'Save (Ctrl+S)', 'save-fields', 'btn primary'));
  const card = h('div', { class: 'iptc-card' },
    h('div', { class: 'card-head' }, title, pos, closeBtn),
    h('div', { class: 'iptc-columns' }, h('div', { class: 'iptc-left' }, meta, form), preview),
    toolbar);
  const backdrop = h('div', { class: 'viewer-backdrop' }, card);
  releaseFocus();
  document.body.append(backdrop);

  const photoNow = () => editor.list[editor.index];
  const setStatus = (text, cls = '') => {
    status.className = `iptc-status ${cls}`.trim();
    status.textContent = text;
  };

  function refreshPaste() {
    const n = iptcClipboard ? Object.keys(iptcClipboard).length : 0;
    pasteBtn.disabled = !iptcClipboard;
    pasteBtn.title = iptcClipboard ? `Paste ${n} field(s)` : 'Nothing on the IPTC clipboard yet — hit Copy first';
  }

  function fill(fields) {
    for (const f of IPTC_FIELDS) inputs[f.key].value = fieldText(fields[f.key]);
  }

  function readForm() {
    const values = {};
    for (const f of IPTC_FIELDS) values[f.key] = inputs[f.key].value;
    return readFields(values);
  }

  function load(i) {
    if (i < 0 || i >= editor.list.length) return;
    editor.index = i;
    const p = photoNow();
    title.textContent = `IPTC · ${p.filename ?? ''}`;
    pos.textContent = `${i + 1} of ${editor.list.length}`;
    clear(meta).append(
      h('span', null, h('b', null, 'Captured '), shortDate(p.taken_at)),
      h('span', null, h('b', null, 'Dimensions '), `${p.width ?? '?'} × ${p.height ?? '?'}`),
      h('span', null, h('b', null, 'Size '), humanBytes(p.size_bytes)));
    fill(parseIptc(p.iptc_json));
    savedFields = JSON.stringify(readForm());
    loadPreview(p);
  }

  async function loadPreview(p) {
    if (p.is_video) {
      clear(preview).append(h('div', { class: 'placeholder big' }, icon('play', 'ph-icon'), h('span', null, extensionOf(p.filename)), h('span', { class: 'muted' }, humanBytes(p.size_bytes))));
      return;
    }
    const cached = cachedThumb(p.sha256);
    clear(preview).append(cached ? h('img', { src: cached, alt: '' }) : h('div', { class: 'muted' }, 'Loading…'));
    try {
      const url = await invoke('original_data_url', { photoId: p.id });
      if (current === editor && photoNow() === p) clear(preview).append(h('img', { src: url, alt: '' }));
    } catch (error) {
      log('preview failed', error);
    }
  }

  async function save() {
    const p = photoNow();
    const fields = readForm();
    const text = JSON.stringify(fields);
    setStatus('Saving…');
    try {
      await invoke('save_iptc', { photoId: p.id, iptcJson: text });
    } catch (error) {
      setStatus(`Save failed: ${errorText(error)}`, 'error');
      return false;
    }
    p.iptc_json = text;
    if (current === editor && photoNow() === p) savedFields = text;
    const inGrid = state.photos.find((x) => x.id === p.id);
    if (inGrid) inGrid.iptc_json = text;
    setStatus(`Saved ✓  ${p.filename ?? ''}`, 'ok');
    return true;
  }

  /**
   * Runs `then` once the current photo's edits are saved or given up: with unsaved changes the
   * user chooses to save them, discard them or stay (a failed save stays too).
   */
  async function leave(then) {
    if (JSON.stringify(readForm()) === savedFields) return then();
    const p = photoNow();
    const choice = await askChoice('Unsaved changes',
      `The IPTC fields of ${p.filename ?? 'this photo'} were changed but not saved.`,
      [{ label: 'Stay', value: 'stay' }, { label: 'Discard', value: 'discard', kind: 'danger-outline' }, { label: 'Save', value: 'save', kind: 'primary' }],
      'stay');
    if (current !== editor || photoNow() !== p) return undefined;
    if (choice === 'stay') return undefined;
    if (choice === 'save' && !(await save())) return undefined;
    return then();
  }

  function go(step) {
    const i = editor.index + step;
    if (standalone || i < 0 || i >= editor.list.length) return;
    leave(() => load(i));
  }

  async function saveAndGo(step) {
    // Saving already keeps the edits: the next photo follows without a question.
    if (!(await save())) return;
    const i = editor.index + step;
    if (!standalone && i >= 0 && i < editor.list.length) load(i);
  }

  function clearAll() {
    if (!window.confirm('Clear all fields for the current photo?\n(Nothing is saved until you hit Save.)')) return;
    fill({});
  }

  function copy() {
    iptcClipboard = readForm();
    refreshPaste();
    setStatus(`Copied ${Object.keys(iptcClipboard).length} field(s) to IPTC clipboard.`);
  }

  function paste() {
    if (!iptcClipboard) return;
    fill(iptcClipboard);
    setStatus(`Pasted ${Object.keys(iptcClipboard).length} field(s). Hit Save to persist.`);
  }

  async function toggleTemplates() {
    if (!dropdown.classList.contains('hidden')) {
      dropdown.classList.add('hidden');
      return;
    }
    await fillTemplates();
  }

  // The templates the dropdown lists, in its order.
  let shownTemplates = [];

  async function fillTemplates() {
    let templates;
    try {
      templates = await invoke('list_iptc_templates');
    } catch (error) {
      setStatus(`Load failed: ${errorText(error)}`, 'error');
      return;
    }
    clear(dropdown);
    shownTemplates = Array.isArray(templates) ? templates : [];
    if (shownTemplates.length === 0) {
      dropdown.append(h('div', { class: 'tpl-empty' }, 'No templates yet. Hit ', h('b', null, 'Save as…'), ' to create one.'));
    } else {
      shownTemplates.forEach((t, i) => dropdown.append(h('div', {
        class: 'tpl-row', title: `Last updated ${t.updated_at ?? ''}`, dataset: { action: 'load-template', templateIndex: String(i) },
      },
      h('span', null, t.name ?? ''),
      h('button', { class: 'row-del', type: 'button', title: 'Delete template', dataset: { action: 'delete-template' } }, '×'))));
    }
    dropdown.classList.remove('hidden');
  }

  function loadTemplate(i) {
    const t = shownTemplates[i];
    dropdown.classList.add('hidden');
    if (!t) return;
    try {
      const fields = JSON.parse(t.fields_json);
      if (!fields || typeof fields !== 'object' || Array.isArray(fields)) throw new Error('template fields are not an object');
      fill(fields);
      setStatus(`Loaded template "${t.name}" — hit Save to persist.`);
    } catch (error) {
      setStatus(`Load failed: ${errorText(error)}`, 'error');
    }
  }

  async function deleteTemplate(i) {
    const t = shownTemplates[i];
    if (!t || !window.confirm('Delete this template?')) return;
    try {
      await invoke('delete_iptc_template', { id: t.id });
    } catch (error) {
      setStatus(`Delete failed: ${errorText(error)}`, 'error');
    }
    await fillTemplates();
  }

  async function saveTemplate() {
    const name = await askText('Save IPTC template', 'Template name:', '', 'Save');
    if (!name || !name.trim()) return;
    try {
      await invoke('save_iptc_template', { name: name.trim(), fieldsJson: JSON.stringify(readForm()) });
      setStatus(`Template "${name.trim()}" saved.`);
    } catch (error) {
      setStatus(`Save template failed: ${errorText(error)}`, 'error');
    }
  }

  // Preview menu: reveal, open, copy the name or the full path.
  let menu = null;
  const closeMenu = () => {
    menu?.cleanup();
    menu = null;
  };
  preview.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    closeMenu();
    const p = photoNow();
    const item = (label, action) => h('button', { class: 'menu-item', type: 'button', dataset: { action } }, label);
    const el = h('div', { class: 'photo-menu', role: 'menu' },
      h('div', { class: 'menu-head' }, p.filename ?? ''),
      item('Show in Explorer', 'reveal-original'),
      item('Open in default app', 'open-original'),
      h('div', { class: 'menu-sep' }),
      item('Copy filename', 'copy-filename'),
      item('Copy full path', 'copy-full-path'));
    // The menu's own actions table, for the photo it was opened on; the menu closes first.
    el.addEventListener('click', async (ev) => {
      const target = ev.target.closest('[data-action]');
      const action = target && Object.hasOwn(previewMenuActions, target.dataset.action) ? previewMenuActions[target.dataset.action] : null;
      if (!action) return;
      closeMenu();
      try {
        await action(p);
      } catch (error) {
        log('editor context action failed', error);
      }
    });
    document.body.append(el);
    const r = el.getBoundingClientRect();
    el.style.left = `${Math.max(0, e.clientX + r.width > window.innerWidth ? e.clientX - r.width : e.clientX)}px`;
    el.style.top = `${Math.max(0, e.clientY + r.height > window.innerHeight ? e.clientY - r.height : e.clientY)}px`;
    const onDown = (ev) => {
      if (!el.contains(ev.target)) closeMenu();
    };
    const onEsc = (ev) => {
      if (ev.key === 'Escape') {
        ev.stopPropagation();
        closeMenu();
      }
    };
    const timer = setTimeout(() => {
      document.addEventListener('mousedown', onDown, true);
      document.addEventListener('keydown', onEsc, true);
    }, 80);
    menu = {
      cleanup() {
        clearTimeout(timer);
        document.removeEventListener('mousedown', onDown, true);
        document.removeEventListener('keydown', onEsc, true);
        el.remove();
      },
    };
  });

  const onDocDown = (e) => {
    if (!dropdown.classList.contains('hidden') && !dropdown.contains(e.target) && !loadBtn.contains(e.target)) dropdown.classList.add('hidden');
  };
  const onKey = (e) => {
    if (document.querySelector('.dialog-backdrop')) return; // a prompt above the editor owns the keys
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 's') {
      e.preventDefault();
      save();
    } else if (e.altKey && e.key === 'ArrowLeft') {
      e.preventDefault();
      saveAndGo(-1);
    } else if (e.altKey && e.key === 'ArrowRight') {
      e.preventDefault();
      saveAndGo(1);
    } else if (e.key === 'PageUp') {
      e.preventDefault();
      go(-1);
    } else if (e.key === 'PageDown') {
      e.preventDefault();
      go(1);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      closeAsking();
    }
  };
  editor.close = () => {
    closeMenu();
    document.removeEventListener('keydown', onKey);
    document.removeEventListener('mousedown', onDocDown);
    backdrop.remove();
    if (current === editor) current = null;
  };
  // Closing from the editor's own controls asks about unsaved changes; close() itself does not.
  const closeAsking = () => leave(() => editor.close());
  Object.assign(editor, { clearAll, copy, paste, toggleTemplates, loadTemplate, deleteTemplate, saveTemplate, go, saveAndGo, save, closeAsking });
  document.addEventListener('keydown', onKey);
  document.addEventListener('mousedown', onDocDown);
  wireActions(card, actions);
  refreshPaste();
  load(editor.index);
  return editor;
}
