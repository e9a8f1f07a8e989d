// The photo viewer: one photo of the grid list large, with a filmstrip, key navigation, wheel
// zoom and drag pan for stills, streamed video, PDF pages and 360° panoramas. Answers that
// arrive after the viewer moved to another photo are dropped.

import { state, log, say } from './app.js';
import { invoke } from './bridge.js';
import { h, icon, clear, releaseFocus, wireActions, loadScript } from './dom.js';
import { errorText, extensionOf, humanBytes, shortDate } from './format.js';
import { isPdf } from './selection.js';
import { zoomToward, toggleZoom, panBy } from './zoom-logic.js';
import { thumbFor, cachedThumb } from './grid.js';

// What each button of the viewer does, by its data-action (wired on the viewer's card).
const actions = {
  'close-viewer': () => current?.close(),
  'previous-photo': () => current?.showAt(current.index - 1),
  'next-photo': () => current?.showAt(current.index + 1),
  'show-photo': (el) => current?.showAt(Number(el.dataset.index)),
  'reveal-original': () => shownPhotoCommand('reveal_original', 'Reveal failed: '),
  'open-original': () => shownPhotoCommand('open_original', 'Open failed: '),
};

// The open viewer: {list, index, body, panorama, showAt, close}, or null.
let current = null;

function shownPhotoCommand(command, prefix) {
  const photo = current?.list[current.index];
  if (photo) invoke(command, { photoId: photo.id }).catch((e) => say(prefix + errorText(e)));
}

export function openViewer(photo) {
  if (current) current.close();
  const list = state.photos;
  const start = Math.max(0, list.findIndex((p) => p.id === photo?.id));
  const name = h('div', { class: 'card-title v-name' });
  const pos = h('div', { class: 'v-pos' });
  const closeBtn = h('button', { class: 'icon-btn', type: 'button', title: 'Close (Esc)', dataset: { action: 'close-viewer' } }, '×');
  const body = h('div', { class: 'v-body' }, 'Loading…');
  const prev = h('button', { class: 'v-arrow prev', type: 'button', title: 'Previous (←)', dataset: { action: 'previous-photo' } }, '‹');
  const next = h('button', { class: 'v-arrow next', type: 'button', title: 'Next (→)', dataset: { action: 'next-photo' } }, '›');
  const size = h('span', { class: 'v-size' });
  const date = h('span', { class: 'v-date' });
  const strip = h('div', { class: 'filmstrip' });
  const card = h('div', { class: 'viewer-card' },
    h('div', { class: 'card-head' }, name, pos, closeBtn),
    h('div', { class: 'v-stage' }, prev, body, next),
    h('div', { class: 'v-foot' }, size, date),
    strip);
  const backdrop = h('div', { class: 'viewer-backdrop viewer' }, card);
  releaseFocus();
  document.body.append(backdrop);

  const viewer = { list, index: start, body, panorama: null };
  current = viewer;

  const cells = list.map((p, i) => {
    const cell = h('button', { class: 'film-cell', type: 'button', title: p.filename ?? '', dataset: { action: 'show-photo', index: String(i) } });
    if (p.thumb_ready && p.sha256) {
      const img = h('img', { alt: '', draggable: false });
      cell.append(img);
      thumbFor(p.sha256).then((url) => {
        img.src = url;
      }, () => {});
    } else if (p.is_video) {
      cell.append(icon('play'));
    } else {
      cell.append(h('span', { class: 'muted' }, 'n/a'));
    }
    return cell;
  });
  strip.append(...cells);

  const stillShowing = (photo0) => current === viewer && viewer.list[viewer.index] === photo0;

  function destroyPanorama() {
    try {
      viewer.panorama?.destroy?.();
    } catch {
      // the panorama library cleans up on its own when it cannot
    }
    viewer.panorama = null;
  }

  function showAt(i) {
    if (i < 0 || i >= viewer.list.length) return;
    viewer.index = i;
    const photo0 = viewer.list[i];
    destroyPanorama();
    name.textContent = photo0.filename ?? '';
    pos.textContent = `${i + 1} of ${viewer.list.length}`;
    size.textContent = `${photo0.width ?? '?'} × ${photo0.height ?? '?'} · ${humanBytes(photo0.size_bytes)}`;
    date.textContent = shortDate(photo0.taken_at || photo0.imported_at);
    cells.forEach((c, k) => c.classList.toggle('current', k === i));
    cells[i]?.scrollIntoView({ behavior: 'smooth', inline: 'center', block: 'nearest' });
    clear(body).append('Loading…');
    card.classList.toggle('pdf', isPdf(photo0));
    if (isPdf(photo0)) showPdf(photo0);
    else if (photo0.corrupt) showCorrupt(photo0);
    else if (photo0.is_video) showVideo(photo0);
    else showStill(photo0);
  }

  /**
   * The address `command` answers for the photo shown; null once the viewer has moved on, or
   * when the command fails, which the viewer then shows as `failure(error)`.
   */
  async function addressOf(photo0, command, failure) {
    try {
      const url = await invoke(command, { photoId: photo0.id });
      return stillShowing(photo0) ? url : null;
    } catch (error) {
      if (stillShowing(photo0)) clear(body).append(failure(error));
      return null;
    }
  }

  async function showPdf(photo0) {
    const url = await addressOf(photo0, 'media_url', (error) =>
      h('div', { class: 'v-message' }, h('div', { class: 'v-file' }, photo0.filename ?? ''), h('div', { class: 'error-text' }, `Could not open: ${errorText(error)}`)));
    if (url === null) return;
    // The web view's own PDF display, streamed from the local server.
    clear(body).append(h('iframe', { class: 'pdf-frame', src: url, title: photo0.filename ?? '' }));
  }

  function showCorrupt(photo0) {
    clear(body).append(h('div', { class: 'v-message corrupt' },
      icon('warn', 'big-warn'),
      h('div', { class: 'v-file' }, photo0.filename ?? ''),
      h('p', null, "This file is corrupt — its content reads as empty (all zeros), usually from an interrupted copy. The name and size survived but the data didn't. Check your cards or backups for an intact copy."),
      h('button', { class: 'btn', type: 'button', dataset: { action: 'reveal-original' } }, 'Show in Explorer')));
  }

  async function showVideo(photo0) {
    const ext = extensionOf(photo0.filename);
    let poster = cachedThumb(photo0.sha256) ?? null;
    if (!poster && photo0.thumb_ready) {
      try {
        poster = await thumbFor(photo0.sha256);
      } catch {
        poster = null;
      }
    }
    if (!stillShowing(photo0)) return;
    let url = null;
    try {
      url = await invoke('media_url', { photoId: photo0.id });
    } catch {
      url = null;
    }
    if (!stillShowing(photo0)) return;
    const openButton = (cls) => h('button', { class: `btn ${cls}`, type: 'button', dataset: { action: 'open-original' } }, 'Open in system player');
    const fallback = () => {
      if (!stillShowing(photo0)) return;
      const picture = poster
        ? h('div', { class: 'poster' }, h('img', { src: poster, alt: '' }), h('span', { class: 'poster-play' }, icon('play')))
        : h('div', { class: 'poster placeholder-video' }, icon('play', 'ph-icon'), h('span', null, ext));
      clear(body).append(h('div', { class: 'v-message' },
        picture,
        h('div', { class: 'v-file' }, photo0.filename ?? ''),
        h('div', { class: 'muted' }, `${ext} · ${humanBytes(photo0.size_bytes)}`),
        openButton('primary'),
        h('div', { class: 'muted small' }, "This video's format needs your OS player.")));
    };
    if (!url) {
      fallback();
      return;
    }
    const video = h('video', { class: 'v-video', controls: true, autoplay: true, playsInline: true });
    if (poster) video.poster = poster;
    video.addEventListener('error', fallback);
    video.src = url;
    clear(body).append(h('div', { class: 'v-video-wrap' }, video, openButton('')));
  }

  async function showStill(photo0) {
    const url = await addressOf(photo0, 'original_data_url', (error) =>
      h('div', { class: 'error-text' }, `Failed to load: ${errorText(error)}`));
    if (url === null) return;
    // The panorama viewer's library is loaded when a panorama is first shown.
    if (photo0.is_360) {
      await loadScript('vendor/pannellum/pannellum.js').catch((error) => log('the panorama library failed to load:', error));
      if (!stillShowing(photo0)) return;
    }
    if (photo0.is_360 && window.pannellum) {
      try {
        const holder = h('div', { class: 'pano' });
        clear(body).append(holder);
        viewer.panorama = window.pannellum.viewer(holder, {
          type: 'equirectangular', panorama: url, autoLoad: true, showControls: true,
          showFullscreenCtrl: true, showZoomCtrl: true, compass: false, hfov: 100, minHfov: 30,
          maxHfov: 120, backgroundColor: [11 / 255, 18 / 255, 32 / 255],
        });
        return;
      } catch (error) {
        log('Pannellum init failed, falling back to flat', error);
      }
    }
    showFlat(photo0, url);
  }

  function showFlat(photo0, url) {
    const img = h('img', { class: 'v-img', alt: '', draggable: false });
    img.addEventListener('error', () => {
      if (stillShowing(photo0)) clear(body).append(h('div', { class: 'error-text' }, 'Image failed to load.'));
    });
    img.addEventListener('load', () => {
      if (!stillShowing(photo0)) return;
      const viewport = h('div', { class: 'zoom-viewport' }, img);
      clear(body).append(viewport);
      wireZoom(viewport, img);
    });
    img.src = url;
  }

  function wireZoom(viewport, img) {
    let z = { scale: 1, tx: 0, ty: 0 };
    const apply = (next) => {
      if (!next) return;
      const r = viewport.getBoundingClientRect();
      z = panBy(next, 0, 0, r.width, r.height);
      img.style.transform = `translate(${z.tx}px, ${z.ty}px) scale(${z.scale})`;
      viewport.classList.toggle('zoomed', z.scale > 1);
      viewport.dataset.scale = String(z.scale);
    };
    const offset = (e) => {
      const r = viewport.getBoundingClientRect();
      return [e.clientX - (r.left + r.width / 2), e.clientY - (r.top + r.height / 2), r.width, r.height];
    };
    viewport.addEventListener('wheel', (e) => {
      e.preventDefault();
      const [ox, oy, w, hgt] = offset(e);
      apply(zoomToward(z, e.deltaY < 0 ? 1.2 : 1 / 1.2, ox, oy, w, hgt));
    }, { passive: false });
    viewport.addEventListener('dblclick', (e) => {
      const [ox, oy, w, hgt] = offset(e);
      apply(toggleZoom(z, ox, oy, w, hgt));
    });
    let drag = null;
    viewport.addEventListener('pointerdown', (e) => {
      if (e.button !== 0 || z.scale <= 1) return;
      drag = { x: e.clientX, y: e.clientY };
      viewport.setPointerCapture(e.pointerId);
      viewport.classList.add('dragging');
    });
    viewport.addEventListener('pointermove', (e) => {
      if (!drag) return;
      const r = viewport.getBoundingClientRect();
      const next = panBy(z, e.clientX - drag.x, e.clientY - drag.y, r.width, r.height);
      drag = { x: e.clientX, y: e.clientY };
      apply(next);
    });
    const end = () => {
      drag = null;
      viewport.classList.remove('dragging');
    };
    viewport.addEventListener('pointerup', end);
    viewport.addEventListener('pointercancel', end);
  }

  const onKey = (e) => {
    if (e.defaultPrevented) return;
    const target = { Escape: 'close', ArrowLeft: -1, PageUp: -1, ArrowRight: 1, PageDown: 1, Home: 'first', End: 'last' }[e.key];
    if (target === undefined) return;
    e.preventDefault();
    if (target === 'close') viewer.close();
    else if (target === 'first') showAt(0);
    else if (target === 'last') showAt(viewer.list.length - 1);
    else showAt(viewer.index + target);
  };
  viewer.close = () => {
    destroyPanorama();
    document.removeEventListener('keydown', onKey);
    backdrop.remove();
    if (current === viewer) current = null;
  };
  viewer.showAt = showAt;
  document.addEventListener('keydown', onKey);
  wireActions(card, actions);
  backdrop.addEventListener('click', (e) => {
    if (e.target === backdrop) viewer.close();
  });
  showAt(start);
  return viewer;
}
