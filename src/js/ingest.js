// The ingest dialog: pick a card or folder, see its files with thumbnails and duplicate marks,
// pick what to import, choose where (a destination, a dated sub-folder pattern, an IPTC
// template, or a saved profile of the three), copy, then catalogue the copies and show them.

import { invoke, listen } from './bridge.js';
import { h, clear, wireActions, releaseFocus } from './dom.js';
import { askText, tamberModal } from './dialogs.js';
import { state, jobs, localStore, say, log } from './app.js';
import { readStored, writeStored } from './state.js';
import { pickFolder } from './folder-picker.js';
import { refreshSources, renderCollections } from './sidebar.js';
import {
  DEFAULT_PATTERN, INGEST_KEYS, TILE_SIZES, THUMB_WORKERS, landingLine, subfolderFor, countsLine,
  defaultPicks, newOnly, pickedFiles, readProfiles, saveProfile, removeProfile, copyStatus,
  copyResult, storedTileSizeOf,
} from './ingest-logic.js';

/** The ingest copy as a job of the page's job store: one at a time in the whole page. */
export const INGEST_JOB = { name: 'ingest', event: 'ingest-progress', keyOf: () => 'ingest' };

export async function openIngestDialog() {
  releaseFocus();
  const store = localStore();
  let templates = [];
  try {
    templates = await invoke('list_iptc_templates');
  } catch {
    templates = [];
  }

  let candidates = [];
  let picked = new Set();
  let skipped = new Set();
  let thumbRun = { stop: true };

  const selectedSource = state.sources.find((s) => s.id === state.selectedSourceId);
  const sourceLabel = h('span', { class: 'ingest-source', dataset: { role: 'ingest-source' } }, 'Nothing selected yet');
  const skipBox = h('input', { type: 'checkbox', dataset: { role: 'ingest-skip-dupes' }, checked: readStored(store, INGEST_KEYS.skipDupes) !== '0' });
  const countsEl = h('div', { class: 'ingest-counts', dataset: { role: 'ingest-counts' } });
  const tileSize = storedTileSizeOf(readStored(store, INGEST_KEYS.tile));
  const slider = h('input', { type: 'range', min: TILE_SIZES.min, max: TILE_SIZES.max, step: TILE_SIZES.step, value: String(tileSize), title: 'Thumbnail size' });
  const grid = h('div', { class: 'ingest-grid', dataset: { role: 'ingest-grid' }, style: `--ingest-tile:${tileSize}px` });
  const candidateArea = h('div', { class: 'ingest-candidates', hidden: true },
    h('div', { class: 'ingest-pickbar' }, countsEl,
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ingest-pick-all' } }, 'All'),
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ingest-pick-new' } }, 'New only'),
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ingest-pick-none' } }, 'None'),
      slider),
    grid);
  const profileSelect = h('select', { dataset: { role: 'ingest-profile' } });
  const destInput = h('input', { type: 'text', class: 'ingest-dest', dataset: { role: 'ingest-dest' }, placeholder: 'Destination folder (inside a source)', spellcheck: false,
    value: readStored(store, INGEST_KEYS.dest) || selectedSource?.root_path || '' });
  const patternInput = h('input', { type: 'text', dataset: { role: 'ingest-pattern' }, spellcheck: false,
    value: readStored(store, INGEST_KEYS.subfolder) || DEFAULT_PATTERN });
  const landing = h('div', { class: 'ingest-landing', dataset: { role: 'ingest-landing' } });
  const templateSelect = h('select', { dataset: { role: 'ingest-template' } },
    h('option', { value: '' }, 'None'),
    templates.map((t) => h('option', { value: String(t.id) }, t.name)));
  const runButton = h('button', { class: 'btn primary', type: 'button', disabled: true, dataset: { action: 'ingest-run' } }, 'Ingest');
  const cancelButton = h('button', { class: 'btn', type: 'button', hidden: true, dataset: { action: 'ingest-cancel' } }, 'Cancel');
  const status = h('div', { class: 'ingest-status', dataset: { role: 'ingest-status' } });

  const body = h('div', { class: 'ingest-dialog' },
    h('div', { class: 'ingest-row' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ingest-choose-source' } }, 'Choose card / folder…'),
      sourceLabel,
      h('label', { class: 'ingest-check' }, skipBox, "Don't import suspected duplicates")),
    candidateArea,
    h('div', { class: 'ingest-field' }, h('label', {}, 'Ingest profile'), profileSelect,
      h('button', { class: 'btn', type: 'button', title: 'Save current destination + subfolder + template as a reusable profile', dataset: { action: 'ingest-save-profile' } }, 'Save as…'),
      h('button', { class: 'btn', type: 'button', title: 'Delete selected profile', dataset: { action: 'ingest-delete-profile' } }, '✕')),
    h('div', { class: 'ingest-field' }, h('label', {}, 'Ingest into'), destInput,
      h('button', { class: 'btn', type: 'button', dataset: { action: 'ingest-browse-dest' } }, 'Browse…')),
    h('div', { class: 'ingest-field' }, h('label', {}, 'Subfolder name'),
      h('span', { class: 'hint' }, 'tokens: {YYYY} {MM} {DD} {HH} {mm} {ss}'), patternInput),
    landing,
    h('div', { class: 'ingest-field' }, h('label', {}, 'Apply IPTC caption template'), templateSelect),
    h('div', { class: 'ingest-actions' }, runButton, cancelButton, status));
  const modal = tamberModal('Ingest from card or folder', body, 960);
  modal.overlay.classList.add('ingest-overlay');

  const updateLanding = () => {
    landing.textContent = landingLine(destInput.value, patternInput.value);
  };
  const running = () => jobs.isRunning(INGEST_JOB, 'ingest');
  const updateCounts = () => {
    countsEl.textContent = countsLine(candidates, picked);
    runButton.disabled = running() || picked.size === 0 || !destInput.value.trim();
  };
  const markTiles = () => {
    for (const tile of grid.children) {
      tile.classList.toggle('picked', picked.has(tile.dataset.path));
      tile.classList.toggle('skipped', skipped.has(tile.dataset.path));
    }
    updateCounts();
  };
  const applyDefaultPicks = () => {
    picked = defaultPicks(candidates, skipBox.checked);
    skipped = new Set(candidates.filter((c) => !picked.has(c.path)).map((c) => c.path));
    markTiles();
  };

  let profiles = readProfiles(readStored(store, INGEST_KEYS.profiles));
  const rebuildProfiles = (chosen) => {
    clear(profileSelect).append(h('option', { value: '' }, '— no profile —'),
      ...profiles.map((p) => h('option', { value: p.name, selected: p.name === chosen }, p.name)));
  };
  const applyProfile = (name) => {
    const profile = profiles.find((p) => p.name === name);
    if (!profile) return;
    destInput.value = profile.dest ?? '';
    patternInput.value = profile.sub || DEFAULT_PATTERN;
    const tpl = String(profile.tpl ?? '');
    if ([...templateSelect.options].some((o) => o.value === tpl)) templateSelect.value = tpl;
    updateLanding();
    updateCounts();
  };
  const lastProfile = readStored(store, INGEST_KEYS.lastProfile);
  rebuildProfiles(lastProfile);
  if (lastProfile) applyProfile(lastProfile);
  updateLanding();

  function drawTiles() {
    clear(grid);
    for (const c of candidates) {
      const picture = h('div', { class: 'ingest-pic' }, c.is_video ? '🎬' : c.is_pdf ? '📄' : null);
      grid.append(h('div', {
        class: `ingest-tile${c.duplicate ? ' dup' : ''}`,
        title: c.duplicate ? `${c.filename} — already in catalogue (name+size match)` : c.filename,
        dataset: { path: c.path },
      }, picture, h('span', { class: 'ingest-check-mark' }, '✓'),
      c.duplicate ? h('span', { class: 'ingest-dup' }, 'DUP') : null,
      h('div', { class: 'ingest-name' }, c.filename)));
    }
  }

  function loadThumbs() {
    const run = { stop: false };
    thumbRun = run;
    const queue = [...grid.children].filter((tile, i) => !candidates[i].is_video && !candidates[i].is_pdf);
    const worker = async () => {
      while (!run.stop && queue.length) {
        const tile = queue.shift();
        try {
          const url = await invoke('ingest_thumb', { path: tile.dataset.path });
          if (run.stop) return;
          const pic = tile.querySelector('.ingest-pic');
          clear(pic).append(h('img', { src: url, alt: '' }));
        } catch {
          // The tile keeps its empty picture.
        }
      }
    };
    for (let i = 0; i < THUMB_WORKERS; i++) worker();
  }

  grid.addEventListener('click', (e) => {
    const tile = e.target.closest('.ingest-tile');
    if (!tile) return;
    const path = tile.dataset.path;
    if (picked.has(path)) picked.delete(path);
    else picked.add(path);
    skipped.delete(path);
    markTiles();
  });
  skipBox.addEventListener('change', () => {
    writeStored(store, INGEST_KEYS.skipDupes, skipBox.checked ? '1' : '0');
    applyDefaultPicks();
  });
  slider.addEventListener('input', () => {
    grid.style.setProperty('--ingest-tile', `${slider.value}px`);
    writeStored(store, INGEST_KEYS.tile, slider.value);
  });
  destInput.addEventListener('input', () => {
    updateLanding();
    updateCounts();
  });
  patternInput.addEventListener('input', updateLanding);
  profileSelect.addEventListener('change', () => {
    writeStored(store, INGEST_KEYS.lastProfile, profileSelect.value);
    applyProfile(profileSelect.value);
  });

  wireActions(modal.overlay, {
    'ingest-choose-source': async () => {
      const path = await pickFolder('Pick the card or folder to ingest from');
      if (!path) return;
      sourceLabel.textContent = `${path} — scanning…`;
      thumbRun.stop = true;
      try {
        candidates = await invoke('ingest_preview', { sourceDir: path });
      } catch (error) {
        say(`Scan failed: ${error}`);
        return;
      }
      sourceLabel.textContent = path;
      drawTiles();
      candidateArea.hidden = false;
      applyDefaultPicks();
      loadThumbs();
    },
    'ingest-pick-all': () => {
      picked = new Set(candidates.map((c) => c.path));
      skipped.clear();
      markTiles();
    },
    'ingest-pick-new': () => {
      picked = newOnly(candidates);
      markTiles();
    },
    'ingest-pick-none': () => {
      picked = new Set();
      markTiles();
    },
    'ingest-save-profile': async () => {
      const name = await askText('Save ingest profile', 'Name this profile (destination + subfolder pattern + caption template):', '', 'Save');
      if (!name || !name.trim()) return;
      profiles = saveProfile(profiles, { name, dest: destInput.value.trim(), sub: patternInput.value.trim(), tpl: templateSelect.value });
      writeStored(store, INGEST_KEYS.profiles, JSON.stringify(profiles));
      writeStored(store, INGEST_KEYS.lastProfile, name.trim());
      rebuildProfiles(name.trim());
    },
    'ingest-delete-profile': () => {
      const name = profileSelect.value;
      if (!name) return;
      profiles = removeProfile(profiles, name);
      writeStored(store, INGEST_KEYS.profiles, JSON.stringify(profiles));
      if (readStored(store, INGEST_KEYS.lastProfile) === name) writeStored(store, INGEST_KEYS.lastProfile, '');
      rebuildProfiles('');
    },
    'ingest-browse-dest': async () => {
      const path = await pickFolder('Where should the ingested photos live?', destInput.value.trim() || null, true);
      if (!path) return;
      destInput.value = path;
      updateLanding();
      updateCounts();
    },
    'ingest-cancel': () => {
      jobs.markCancelling(INGEST_JOB, 'ingest');
      invoke('ingest_cancel').catch(() => {});
      cancelButton.disabled = true;
      cancelButton.textContent = 'Cancelling…';
    },
    'ingest-run': () => runIngest(),
  });

  async function runIngest() {
    if (!jobs.start(INGEST_JOB, 'ingest')) return;
    const files = pickedFiles(candidates, picked);
    const destRoot = destInput.value.trim();
    const subfolder = subfolderFor(patternInput.value);
    const templateId = templateSelect.value ? Number(templateSelect.value) : null;
    writeStored(store, INGEST_KEYS.dest, destRoot);
    writeStored(store, INGEST_KEYS.subfolder, patternInput.value.trim());
    runButton.disabled = true;
    cancelButton.hidden = false;
    cancelButton.disabled = false;
    cancelButton.textContent = 'Cancel';
    let unlisten = () => {};
    try {
      unlisten = await listen(INGEST_JOB.event, (e) => {
        jobs.progress(INGEST_JOB, e.payload);
        status.textContent = copyStatus(e.payload);
      });
    } catch (error) {
      log('ingest-progress unavailable:', error);
    }
    let report;
    try {
      report = await invoke('ingest_run', { files, destRoot, subfolder, templateId });
    } catch (error) {
      unlisten();
      jobs.end(INGEST_JOB, 'ingest');
      cancelButton.hidden = true;
      status.textContent = `Failed: ${error}`;
      updateCounts();
      return;
    }
    unlisten();
    jobs.end(INGEST_JOB, 'ingest');
    cancelButton.hidden = true;
    cancelButton.disabled = false;
    status.textContent = copyResult(report);
    updateCounts();
    if (report.cancelled) return;
    status.textContent = `Cataloguing ${report.copied}…`;
    let sourceId;
    try {
      sourceId = await invoke('ingest_index', { paths: report.paths, destRoot: report.dest || destRoot });
    } catch (error) {
      say(`Catalogue failed: ${error}`);
      modal.close();
      return;
    }
    thumbRun.stop = true;
    modal.close();
    state.selectedSourceId = sourceId;
    state.selectedSetName = null;
    // The sources are listed anew, which also loads the new source's photos.
    await refreshSources();
    renderCollections();
  }
}
