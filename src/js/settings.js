// The settings dialog: where the catalogue lives and its size (moved to another folder or back
// to the default, after which the application restarts), the scan drive profile, updates with
// their release notes, the helper tools, the online service's pairing, and the version. Every
// text from the backend or the update host goes into the page as text.

import { invoke, getVersion } from './bridge.js';
import { h, clear, wireActions, releaseFocus } from './dom.js';
import { tamberModal, pickFolder } from './dialogs.js';
import { openTamberPairDialog } from './tamber.js';
import { humanBytes, errorText } from './format.js';
import { log, say, localStore } from './app.js';
import { STORAGE, readStored, writeStored } from './state.js';
import { parseReleaseNotes, updateCardModel, friendlyUpdateError } from './settings-logic.js';

const TOOL_HINTS = {
  exiftool: { reason: 'RAW previews and caption write-back are disabled', command: 'sudo apt install libimage-exiftool-perl' },
  ffmpeg: { reason: 'video thumbnails are disabled', command: 'sudo apt install ffmpeg' },
};

const DRIVE_PROFILES = [
  ['auto', 'Fast — full parallel (SSD)'],
  ['hdd', 'Gentle — reduced parallelism (spinning HDD / NAS)'],
];

function section(title, ...children) {
  return h('section', { class: 'settings-section' }, h('h3', { class: 'settings-heading' }, title), ...children);
}

/** A busy card over the whole window while the catalogue moves; answers its remover. */
function showBusy(title, detail) {
  const card = h('div', { class: 'busy-card', role: 'status', dataset: { role: 'settings-busy' } },
    h('div', { class: 'busy-spinner' }), h('div', { class: 'busy-title' }, title), h('div', { class: 'busy-detail' }, detail));
  const backdrop = h('div', { class: 'viewer-backdrop dialog-backdrop busy-backdrop', style: 'z-index:1000' }, card);
  document.body.append(backdrop);
  return () => backdrop.remove();
}

function locationSection(info) {
  const custom = !info.is_default;
  return section('Catalogue location',
    h('div', { class: 'settings-path', dataset: { role: 'catalogue-path' } }, info.path ?? ''),
    h('div', { class: 'settings-line', dataset: { role: 'catalogue-size' } },
      custom ? h('span', { class: 'note-accent' }, 'Custom location') : 'Default location',
      ' · ', h('b', {}, humanBytes(info.total_bytes)), ' total',
      ` (SQLite ${humanBytes(info.db_bytes)}, thumbnails ${humanBytes(info.thumbs_bytes)})`),
    h('div', { class: 'settings-buttons' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-move' } }, 'Change location…'),
      custom ? h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-reset' } }, 'Reset to default') : null));
}

function scanningSection() {
  const stored = readStored(localStore(), STORAGE.scanMode) === 'hdd' ? 'hdd' : 'auto';
  const select = h('select', { dataset: { role: 'scan-mode' } },
    DRIVE_PROFILES.map(([value, label]) => h('option', { value, selected: value === stored }, label)));
  select.addEventListener('change', () => writeStored(localStore(), STORAGE.scanMode, select.value));
  return section('Scanning',
    h('label', { class: 'settings-line' }, 'Drive profile ', select),
    h('div', { class: 'settings-note' },
      'Gentle mode limits how many files are read at once. Slower on SSDs, far kinder to spinning drives. Applies to the next scan you start.'));
}

async function fillHelperTools(row) {
  let tools;
  try {
    tools = await invoke('helper_tools');
  } catch (error) {
    row.replaceChildren(`Unavailable: ${errorText(error)}`);
    return;
  }
  row.replaceChildren(...Object.entries(TOOL_HINTS).map(([name, hint]) => {
    const path = tools?.[name];
    return path
      ? h('div', { class: 'tool-line', dataset: { tool: name, found: 'true' } },
        h('span', { class: 'tool-ok' }, '✓'), ' ', name, ' — ', h('code', { class: 'mono' }, path))
      : h('div', { class: 'tool-line', dataset: { tool: name, found: 'false' } },
        h('span', { class: 'tool-warn' }, '⚠'), ' ', name, ' missing — ', hint.reason, '. Install: ', h('code', {}, hint.command));
  }));
}

async function fillServiceRow(row) {
  row.replaceChildren('Loading…');
  let status;
  try {
    status = await invoke('tamber_status');
  } catch (error) {
    row.replaceChildren(`Status unavailable: ${errorText(error)}`);
    return;
  }
  const notConnected = () => row.replaceChildren('Not connected. ',
    h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-service-connect' } }, 'Connect…'));
  if (!status?.paired) {
    notConnected();
    return;
  }
  const email = typeof status.email === 'string' && status.email ? status.email : 'account';
  row.replaceChildren('Connected as ', h('b', {}, email), status.plan ? ` (${status.plan})` : '', ' ',
    h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-service-disconnect' } }, 'Disconnect'));
}

function showUpdateError(status, error) {
  const friendly = friendlyUpdateError(errorText(error));
  status.replaceChildren(h('b', { class: friendly.tone === 'accent' ? 'note-accent' : 'danger-text' }, friendly.title),
    h('div', { class: 'settings-note' }, friendly.detail));
}

function updateCard(info, entries) {
  const model = updateCardModel(info, entries);
  const notes = (items) => items.length ? h('ul', {}, items.map((n) => h('li', {}, n))) : h('div', { class: 'settings-note' }, 'No notes.');
  return [
    h('div', { class: 'update-badge' }, 'Update available'),
    h('div', { class: 'update-versions' }, model.from, ' → ', h('b', {}, model.to)),
    h('div', { class: 'settings-heading' }, "What's new"),
    model.summary ? h('div', { class: 'settings-note', dataset: { role: 'update-summary' } }, model.summary) : null,
    h('div', { class: 'update-notes', dataset: { role: 'update-notes' } },
      model.blocks.map((b) => h('div', { class: `update-entry${b.tag === 'installed' ? ' is-installed' : ''}` },
        h('div', { class: 'update-entry-head' }, h('b', {}, b.title), b.date ? ` ${b.date} ` : ' ', h('span', { class: `update-tag tag-${b.tag}` }, b.tag)),
        notes(b.notes))),
      model.blocks.length ? null : (model.unavailable ? h('div', { class: 'settings-note' }, 'Release notes unavailable.') : notes(model.ownNotes))),
    h('div', { class: 'settings-buttons' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-update-later' } }, 'Later'),
      h('button', { class: 'btn primary', type: 'button', dataset: { action: 'settings-update-install' } }, 'Install & restart')),
    h('div', { class: 'settings-note', hidden: true, dataset: { role: 'update-progress' } }),
  ];
}

/**
 * The release notes from the update host, parsed; none when they cannot be had. The backend
 * fetches them the way it fetches the update itself (verified HTTPS from the update host, with
 * a cache-busting time), since the page may not reach other hosts.
 */
async function fetchReleaseNotes(installedVersion) {
  try {
    return parseReleaseNotes(await invoke('updater_release_notes'), installedVersion);
  } catch (error) {
    log('RELEASES.md fetch failed', error);
    return [];
  }
}

/** Opens the settings dialog (menu items "Settings…" and "Change Catalogue Location…"). */
export async function openSettings() {
  let info;
  try {
    info = await invoke('catalogue_info');
  } catch (error) {
    say(`Failed to read catalogue info: ${errorText(error)}`);
    return;
  }
  releaseFocus();
  const checkButton = h('button', { class: 'btn', type: 'button', dataset: { action: 'settings-update-check' } }, 'Check for updates');
  const updateStatus = h('div', { class: 'settings-line', dataset: { role: 'update-status' } });
  const card = h('div', { class: 'update-card', hidden: true, dataset: { role: 'update-card' } });
  const tools = h('div', { dataset: { role: 'helper-tools' } }, 'Checking…');
  const service = h('div', { dataset: { role: 'service-row' } });
  const version = h('span', { dataset: { role: 'app-version' } }, '');
  const body = h('div', { class: 'settings-body' },
    locationSection(info),
    scanningSection(),
    section('Updates', h('div', { class: 'settings-buttons' }, checkButton), updateStatus, card),
    section('Helper tools', tools),
    section('BrivellaHub Tamber', service),
    section('About',
      h('div', {}, 'Brivella Cresk Desktop v', version),
      h('div', { class: 'settings-note' }, 'Native local catalogue for photojournalists.'),
      h('div', { class: 'settings-note' }, 'Files stay in place on your source drives — the catalogue only stores an index + thumbnails.')));
  const modal = tamberModal('Settings', body, 640);
  modal.overlay.dataset.role = 'settings';
  getVersion().then((v) => { version.textContent = String(v); }, () => { version.textContent = '?'; });
  fillHelperTools(tools);
  fillServiceRow(service);

  let offered = null;
  const cardButtons = () => card.querySelectorAll('[data-action^="settings-update-"]');
  const enableCardButtons = (enabled) => cardButtons().forEach((b) => { b.disabled = !enabled; });
  wireActions(modal.overlay, {
    'settings-move': async () => {
      const path = await pickFolder('Pick a folder to hold the catalogue');
      if (!path) return;
      const total = humanBytes(info.total_bytes);
      if (!window.confirm(`Move the catalogue to:\n\n${path}\n\nTotal to copy: ${total}\nThe app will restart automatically when done.\n\nContinue?`)) return;
      modal.close();
      const removeBusy = showBusy('Moving catalogue…', `${total} to copy. App will restart when done.`);
      try {
        await invoke('move_catalogue', { newPath: path });
      } catch (error) {
        removeBusy();
        say(`Move failed: ${errorText(error)}`);
      }
    },
    'settings-reset': async () => {
      if (!window.confirm('Move the catalogue back to the default location?\n\nThe app will restart automatically.')) return;
      modal.close();
      const removeBusy = showBusy('Moving catalogue back…', '');
      try {
        await invoke('reset_catalogue_location');
      } catch (error) {
        removeBusy();
        say(`Reset failed: ${errorText(error)}`);
      }
    },
    'settings-update-check': async () => {
      checkButton.disabled = true;
      updateStatus.replaceChildren('Checking…');
      card.hidden = true;
      clear(card);
      try {
        offered = await invoke('updater_check');
      } catch (error) {
        showUpdateError(updateStatus, error);
        checkButton.disabled = false;
        return;
      }
      if (!offered?.available) {
        updateStatus.replaceChildren(`You're on the latest version (v${offered?.current_version || '?'}).`);
        checkButton.disabled = false;
        return;
      }
      const entries = await fetchReleaseNotes(offered.current_version);
      updateStatus.replaceChildren();
      card.replaceChildren(...updateCard(offered, entries).filter(Boolean));
      card.hidden = false;
    },
    'settings-update-later': () => {
      card.hidden = true;
      checkButton.disabled = false;
    },
    'settings-update-install': async () => {
      const progress = card.querySelector('[data-role="update-progress"]');
      enableCardButtons(false);
      progress.hidden = false;
      progress.replaceChildren('Downloading & installing… the app will restart when done.');
      try {
        await invoke('updater_install');
        progress.replaceChildren('Install complete — please restart the app.');
      } catch (error) {
        progress.replaceChildren(`Install failed: ${errorText(error)}`);
        enableCardButtons(true);
      }
    },
    'settings-service-connect': () => openTamberPairDialog(async () => {
      let status = null;
      try {
        status = await invoke('tamber_status');
      } catch {
        status = null;
      }
      if (status?.paired) fillServiceRow(service);
    }),
    'settings-service-disconnect': async () => {
      await invoke('tamber_unpair').catch(() => {});
      service.replaceChildren('Not connected.');
    },
  });
}
