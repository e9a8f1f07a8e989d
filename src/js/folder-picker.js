// The page's own folder picker: drives on the left, one folder's sub-folders with their media
// counts on the right, and (when allowed) a new folder made in place. Answers a path or null.

import { invoke } from './bridge.js';
import { h, clear, wireActions, nextFrame } from './dom.js';
import { askText, tamberModal } from './dialogs.js';
import { localStore, say } from './app.js';
import { readStored, writeStored } from './state.js';
import { mediaHereNote } from './ingest-logic.js';

const LAST_FOLDER = 'bcx-fp-last';

/** Opens the picker; resolves the chosen folder's path, or null when closed without one. */
export async function pickFolder(title = 'Choose a folder', startPath = null, allowNewFolder = false) {
  let drives = [];
  try {
    drives = await invoke('list_drives');
  } catch {
    drives = [];
  }
  return new Promise((resolve) => {
    let current = '';
    let parent = null;
    let marked = null;
    let resolved = false;

    const pathInput = h('input', { type: 'text', class: 'fp-path', spellcheck: false, autocomplete: 'off', dataset: { role: 'fp-path' } });
    const list = h('div', { class: 'fp-list', dataset: { role: 'fp-list' } });
    const note = h('div', { class: 'fp-note', dataset: { role: 'fp-note' } });
    const driveColumn = h('div', { class: 'fp-drives' },
      drives.map((d) => h('div', { class: 'fp-drive', title: d.path, dataset: { action: 'fp-open-drive', path: d.path } },
        `${d.removable ? '💽 ' : ''}${d.label}`)));
    const body = h('div', { class: 'fp' }, h('div', { class: 'fp-body' },
      driveColumn,
      h('div', { class: 'fp-main' },
        h('div', { class: 'fp-bar' },
          h('button', { class: 'btn', type: 'button', title: 'Up one folder', dataset: { action: 'fp-up' } }, '↑'),
          pathInput,
          allowNewFolder ? h('button', { class: 'btn', type: 'button', dataset: { action: 'fp-new-folder' } }, 'New folder') : null),
        list)),
      h('div', { class: 'fp-foot' },
        h('button', { class: 'btn primary', type: 'button', dataset: { action: 'fp-select' } }, 'Select this folder'),
        h('button', { class: 'btn', type: 'button', dataset: { action: 'fp-cancel' } }, 'Cancel'),
        note));
    const modal = tamberModal(title, body, 900);
    modal.overlay.classList.add('folder-picker');

    const finish = (value) => {
      if (resolved) return;
      resolved = true;
      observer.disconnect();
      modal.close();
      resolve(value);
    };
    // Escape and "×" remove the overlay: that is a cancel.
    const observer = new MutationObserver(() => {
      if (!modal.overlay.isConnected) finish(null);
    });
    observer.observe(document.body, { childList: true });

    // Only the folder asked for last is shown: a slow listing answered late must not replace it.
    // A path typed while a listing was on its way is kept, not overwritten by the listing's path.
    let latestOpen = 0;
    let typedSinceOpen = false;
    async function open(path) {
      const ticket = ++latestOpen;
      typedSinceOpen = false;
      clear(list).append(h('div', { class: 'fp-empty' }, 'Loading…'));
      let listing;
      try {
        listing = await invoke('list_dirs', { path });
      } catch (error) {
        if (ticket === latestOpen) clear(list).append(h('div', { class: 'fp-error' }, String(error)));
        return;
      }
      if (ticket !== latestOpen) return;
      current = listing.path;
      parent = listing.parent;
      marked = null;
      if (!typedSinceOpen) pathInput.value = current;
      writeStored(localStore(), LAST_FOLDER, current);
      note.textContent = mediaHereNote(listing.media_here);
      clear(list);
      if (!listing.dirs.length) list.append(h('div', { class: 'fp-empty' }, 'No subfolders here.'));
      for (const dir of listing.dirs) {
        list.append(h('div', { class: 'fp-row', title: dir.path, dataset: { path: dir.path } },
          h('span', { class: 'fp-icon' }, dir.has_subdirs ? '📁' : '📂'),
          h('span', { class: 'fp-name' }, dir.name),
          dir.media_count ? h('span', { class: 'fp-count' }, String(dir.media_count)) : null));
      }
    }

    list.addEventListener('click', (e) => {
      const row = e.target.closest('.fp-row');
      if (!row) return;
      for (const other of list.querySelectorAll('.fp-row.marked')) other.classList.remove('marked');
      row.classList.add('marked');
      marked = row.dataset.path;
    });
    list.addEventListener('dblclick', (e) => {
      const row = e.target.closest('.fp-row');
      if (row) open(row.dataset.path);
    });
    pathInput.addEventListener('input', () => {
      typedSinceOpen = true;
    });
    pathInput.addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        open(pathInput.value.trim());
      }
    });
    wireActions(modal.overlay, {
      'fp-open-drive': (el) => open(el.dataset.path),
      'fp-up': () => {
        if (parent) open(parent);
      },
      'fp-new-folder': async () => {
        const name = await askText('New folder', 'Folder name:', '', 'Create');
        if (!name || !name.trim()) return;
        try {
          const made = await invoke('create_dir', { parent: current, name: name.trim() });
          await open(made);
        } catch (error) {
          say(`Create failed: ${error}`);
        }
      },
      'fp-select': () => finish(marked || pathInput.value.trim() || current || null),
      'fp-cancel': () => finish(null),
    });

    const start = startPath || readStored(localStore(), LAST_FOLDER) || drives[0]?.path || '';
    if (start) open(start);
    nextFrame().then(() => pathInput.focus());
  });
}
