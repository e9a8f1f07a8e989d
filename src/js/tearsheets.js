// The tearsheets dialog: where pictures were published and whether the use was paid. Lists the
// records with owed and paid totals per currency, changes their payment status, adds and edits
// them, shows their PDF or screenshot, opens their pages and links them to photos or image
// addresses. Every stored text goes into the page as text.

import { state } from './app.js';
import { invoke, openDialog } from './bridge.js';
import { askDanger, tamberModal } from './dialogs.js';
import { h, clear, wireActions } from './dom.js';
import { errorText } from './format.js';
import { currencyOf, tsMoney, tsTotals, totalsText, tsFormValues, withoutNulls } from './tearsheets-logic.js';

const STATUSES = ['unpaid', 'invoiced', 'paid'];
const CURRENCIES = ['GBP', 'USD', 'EUR'];

/** The web or mail address through the system's opener; refused schemes and failures are quiet. */
function openAddress(url) {
  invoke('open_url', { url }).catch(() => {});
}

/** Opens the dialog from the menu item "Tearsheets…". */
export function openTearsheets() {
  const content = h('div', { class: 'ts-dialog' }, 'Loading…');
  const modal = tamberModal('Tearsheets', content, 920);
  let rows = [];

  const rowOf = (el) => rows.find((r) => String(r.id) === el.closest('[data-id]')?.dataset.id);

  const actions = {
    'ts-add-print': () => tsForm(null, 'print', render),
    'ts-add-online': () => tsForm(null, 'online', render),
    'ts-view': (el) => viewAttachment(rowOf(el)),
    'ts-page': (el) => openAddress(rowOf(el).url),
    'ts-edit': (el) => {
      const row = rowOf(el);
      tsForm(row, row.kind, render);
    },
    'ts-delete': (el) => deleteRow(rowOf(el)),
    'ts-links': (el) => toggleLinks(rowOf(el), el.closest('.ts-item').querySelector('.ts-links')),
  };
  wireActions(content, actions);
  content.addEventListener('change', (e) => {
    const select = e.target.closest('select.ts-status');
    if (select) setStatus(rowOf(select), select.value);
  });

  async function render() {
    try {
      rows = await invoke('tearsheet_list');
    } catch (error) {
      clear(content).append(`Failed: ${errorText(error)}`);
      return;
    }
    const totals = tsTotals(rows);
    const head = h('div', { class: 'ts-head' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ts-add-print' } }, '+ Print (PDF)'),
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ts-add-online' } }, '+ Online (URL)'),
      h('div', { class: 'ts-totals' },
        'Owed: ', h('b', { class: 'ts-owed' }, totalsText(totals.owed)),
        ' · Paid: ', h('b', { class: 'ts-paid' }, totalsText(totals.paid))));
    const list = rows.length === 0
      ? h('div', { class: 'muted ts-empty' }, 'No tearsheets yet. Add the first PDF or online usage above.')
      : h('div', { class: 'ts-list' }, rows.map(rowNode));
    clear(content).append(head, list);
  }

  function rowNode(row) {
    const paid = row.status === 'paid';
    const status = h('select', { class: 'ts-status' },
      STATUSES.map((s) => h('option', { value: s, selected: row.status === s }, s)));
    return h('div', { class: 'ts-item', dataset: { id: String(row.id) } },
      h('div', { class: 'ts-row' },
        h('span', { class: `ts-badge ${row.kind === 'print' ? 'print' : 'online'}` }, row.kind === 'print' ? 'PRINT' : 'ONLINE'),
        h('div', { class: 'ts-title' },
          h('b', {}, row.title ?? ''),
          row.publication ? h('span', { class: 'muted' }, ` · ${row.publication}`) : null),
        h('span', { class: 'muted ts-date' }, row.published_at ?? ''),
        status,
        h('span', { class: `ts-money${paid ? ' paid' : ''}` }, tsMoney(row.fee, currencyOf(row))),
        paid && row.paid_at ? h('span', { class: 'muted ts-paid-at' }, `paid ${row.paid_at}`) : null,
        h('div', { class: 'ts-buttons' },
          row.has_file ? h('button', { class: 'btn small', type: 'button', dataset: { action: 'ts-view' } }, 'View') : null,
          row.url ? h('button', { class: 'btn small', type: 'button', title: row.url, dataset: { action: 'ts-page' } }, 'Page ↗') : null,
          h('button', { class: 'btn small', type: 'button', dataset: { action: 'ts-links' } }, `${row.linked ?? 0} linked ▾`),
          h('button', { class: 'btn small', type: 'button', dataset: { action: 'ts-edit' } }, 'Edit'),
          h('button', { class: 'btn small danger-outline', type: 'button', title: 'Delete', dataset: { action: 'ts-delete' } }, '✕'))),
      h('div', { class: 'ts-links', hidden: true }));
  }

  async function setStatus(row, status) {
    try {
      await invoke('tearsheet_update', { id: row.id, status });
    } catch (error) {
      window.alert(`Update failed: ${errorText(error)}`);
    }
    await render();
  }

  async function deleteRow(row) {
    const sure = await askDanger('Delete tearsheet?',
      'This removes the record and its stored PDF/screenshot. Photos stay untouched.', 'Delete');
    if (!sure) return;
    try {
      await invoke('tearsheet_delete', { id: row.id });
    } catch (error) {
      window.alert(errorText(error));
    }
    await render();
  }

  async function toggleLinks(row, box) {
    if (!box.hidden) {
      box.hidden = true;
      return;
    }
    box.hidden = false;
    await fillLinks(row, box);
  }

  async function fillLinks(row, box) {
    const items = await invoke('tearsheet_items', { id: row.id }).catch(() => []);
    const unlink = (item) => async () => {
      await invoke('tearsheet_unlink', { linkId: item.id }).catch(() => {});
      await refreshRow(row, box);
    };
    const lines = items.length === 0
      ? [h('div', { class: 'muted' }, 'Nothing linked yet.')]
      : items.map((item) => h('div', { class: 'ts-link' },
        item.photo_id !== null && item.photo_id !== undefined
          ? h('span', {}, `📷 ${item.filename || `photo #${item.photo_id}`}`)
          : [h('span', {}, `🔗 ${item.image_url ?? ''}`),
            h('button', { class: 'btn small', type: 'button', title: 'Open', onclick: () => openAddress(item.image_url) }, '↗')],
        h('button', { class: 'btn small danger-outline', type: 'button', title: 'Unlink', onclick: unlink(item) }, '✕')));
    const selected = [...state.selectedPhotoIds];
    const linkSelected = h('button', {
      class: 'btn small', type: 'button', disabled: selected.length === 0,
      onclick: async () => {
        try {
          await invoke('tearsheet_link_photos', { id: row.id, photoIds: selected });
        } catch (error) {
          window.alert(errorText(error));
        }
        await refreshRow(row, box);
      },
    }, `Link selected photos (${selected.length})`);
    const address = h('input', { type: 'text', class: 'ts-url-input', placeholder: 'https://example.com/photo.jpg' });
    const addUrl = h('button', {
      class: 'btn small', type: 'button',
      onclick: async () => {
        const imageUrl = address.value.trim();
        if (imageUrl === '') return;
        try {
          await invoke('tearsheet_add_image_url', { id: row.id, imageUrl });
        } catch (error) {
          window.alert(errorText(error));
        }
        await refreshRow(row, box);
      },
    }, 'Add URL');
    clear(box).append(...lines, h('div', { class: 'ts-link-tools' }, linkSelected, address, addUrl));
  }

  /** After a link changes: the row's count from a fresh list, its box open with fresh items. */
  async function refreshRow(row, box) {
    const fresh = await invoke('tearsheet_list').catch(() => null);
    const now = fresh?.find((r) => r.id === row.id);
    if (now) {
      Object.assign(row, now);
      const button = box.closest('.ts-item').querySelector('[data-action="ts-links"]');
      button.textContent = `${now.linked ?? 0} linked ▾`;
    }
    await fillLinks(row, box);
  }

  render();
  return modal;
}

async function viewAttachment(row) {
  let url;
  try {
    url = await invoke('tearsheet_file_url', { id: row.id });
  } catch {
    return;
  }
  const print = row.kind === 'print';
  const node = print
    ? h('iframe', { class: 'ts-pdf pdf-frame', src: url, title: row.title ?? '' })
    : h('img', { class: 'ts-shot', src: url, alt: row.title ?? '' });
  const modal = tamberModal(print ? 'Tearsheet PDF' : 'Screenshot', node, 980);
  modal.body.style.maxHeight = 'none';
}

/** The add or edit form; `onSaved` runs after a save and after a failed create. */
export function tsForm(row, kind, onSaved) {
  const editing = !!row;
  const field = (label, input) => h('label', { class: 'ts-field' }, h('span', { class: 'ts-label' }, label), input);
  const input = (name, placeholder, value) =>
    h('input', { type: 'text', name, placeholder, value: value ?? '', autocomplete: 'off' });
  const inputs = {
    title: input('title', 'e.g. Riverside flood spread', row?.title),
    publication: input('publication', 'e.g. Sunday Times', row?.publication),
    publishedAt: input('publishedAt', 'YYYY-MM-DD', row?.published_at),
    url: kind === 'online' ? input('url', 'https://…', row?.url) : null,
    fee: input('fee', '120.00', row?.fee === null || row?.fee === undefined ? '' : String(row.fee)),
    currency: h('select', { name: 'currency' },
      CURRENCIES.map((c) => h('option', { value: c, selected: currencyOf(row) === c }, c))),
    notes: h('textarea', { name: 'notes', rows: 2 }, row?.notes ?? ''),
  };
  let attachPath = null;
  const note = h('span', { class: 'muted ts-attach-note' },
    kind === 'print' ? 'Required' : 'Optional — snip the page and attach it');
  const attach = editing ? null : h('div', { class: 'ts-attach' },
    h('button', {
      class: 'btn', type: 'button',
      onclick: async () => {
        const options = kind === 'print'
          ? { title: 'Pick the PDF', filters: [{ name: 'PDF', extensions: ['pdf'] }] }
          : { title: 'Pick the screenshot image', filters: [{ name: 'Images', extensions: ['png', 'jpg', 'jpeg', 'webp'] }] };
        const picked = await openDialog(options).catch(() => null);
        if (typeof picked !== 'string' || picked === '') return;
        attachPath = picked;
        note.textContent = picked.split(/[\\/]/).pop();
      },
    }, kind === 'print' ? 'Attach PDF…' : 'Attach screenshot…'),
    note);
  const status = h('div', { class: 'ts-form-status' });
  const save = h('button', { class: 'btn primary', type: 'button' }, editing ? 'Save' : 'Add');
  const body = h('div', { class: 'ts-form' },
    field('Title', inputs.title),
    field('Publication', inputs.publication),
    field('Published date', inputs.publishedAt),
    inputs.url ? field('Page URL', inputs.url) : null,
    field('Fee', h('div', { class: 'ts-fee' }, inputs.fee, inputs.currency)),
    field('Notes', inputs.notes),
    attach,
    h('div', { class: 'ts-form-foot' }, save, status));
  const title = editing ? 'Edit tearsheet' : kind === 'print' ? 'Add print tearsheet' : 'Add online usage';
  const modal = tamberModal(title, body, 560);

  save.addEventListener('click', async () => {
    const fields = Object.fromEntries(Object.entries(inputs).filter(([, el]) => el).map(([k, el]) => [k, el.value]));
    const read = tsFormValues({ kind, editing, attachPath, fields });
    if (read.error) {
      status.textContent = read.error;
      return;
    }
    save.disabled = true;
    try {
      if (editing) {
        await invoke('tearsheet_update', withoutNulls({ id: row.id, ...read.values }));
      } else {
        await invoke('tearsheet_create', withoutNulls({ kind, attachPath, ...read.values }));
      }
    } catch (error) {
      status.textContent = errorText(error);
      save.disabled = false;
      // A create whose attachment could not be copied may have left its record: the list
      // shows it, so the user sees it before adding again.
      if (!editing) onSaved?.();
      return;
    }
    modal.close();
    onSaved?.();
  });
  return modal;
}
