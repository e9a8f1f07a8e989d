// Small DOM helpers. Every text from the catalogue, the disk or the user goes into the page as a
// text node (h() children and textContent); markup strings are used only for the fixed icons.

/**
 * Creates an element. Props: class, dataset, style (fixed CSS only), on<event> handlers, and
 * properties or attributes; children are nodes or texts (texts become text nodes).
 */
export function h(tag, props, ...children) {
  const el = document.createElement(tag);
  for (const [key, value] of Object.entries(props ?? {})) {
    if (value === null || value === undefined || value === false) continue;
    if (key === 'class') el.className = value;
    else if (key === 'dataset') Object.assign(el.dataset, value);
    else if (key === 'style') el.style.cssText = value;
    else if (key.startsWith('on') && typeof value === 'function') el.addEventListener(key.slice(2), value);
    else if (key in el && typeof value !== 'string') el[key] = value;
    else if (key === 'title' || key === 'value' || key === 'placeholder' || key === 'type') el[key] = value;
    else el.setAttribute(key, value === true ? '' : value);
  }
  append(el, children);
  return el;
}

export function append(el, children) {
  for (const child of children.flat(Infinity)) {
    if (child === null || child === undefined || child === false) continue;
    el.append(child instanceof Node ? child : String(child));
  }
  return el;
}

export function clear(el) {
  while (el.firstChild) el.removeChild(el.firstChild);
  return el;
}

/**
 * Loads one of the page's own classic scripts (a library under vendor/) once, when it is first
 * needed rather than at start: the promise of the first call for `src` is kept, so later calls
 * wait for the same load. Rejects naming the file when it cannot be loaded.
 */
export function loadScript(src) {
  let loading = scriptLoads.get(src);
  if (!loading) {
    loading = new Promise((resolve, reject) => {
      const script = h('script', { src });
      script.addEventListener('load', () => resolve());
      script.addEventListener('error', () => reject(new Error(`${src} could not be loaded`)));
      document.head.append(script);
    });
    scriptLoads.set(src, loading);
  }
  return loading;
}

const scriptLoads = new Map();

export const $ = (selector, root = document) => root.querySelector(selector);
export const $$ = (selector, root = document) => [...root.querySelectorAll(selector)];

const ICONS = {
  pin: '<path d="M12 22s7-6.2 7-12a7 7 0 1 0-14 0c0 5.8 7 12 7 12z"/><circle cx="12" cy="10" r="2.6"/>',
  globe: '<circle cx="12" cy="12" r="9"/><path d="M3 12h18M12 3a14 14 0 0 1 0 18M12 3a14 14 0 0 0 0 18"/>',
  folder: '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/>',
  play: '<path d="M8 5v14l11-7z" fill="currentColor" stroke="none"/>',
  doc: '<path d="M7 3h7l5 5v13H7z"/><path d="M14 3v5h5"/>',
  info: '<circle cx="12" cy="12" r="9"/><path d="M12 11v6M12 7.5v.5"/>',
  expand: '<path d="M4 10V4h6M20 14v6h-6M4 4l6 6M20 20l-6-6"/>',
  rotl: '<path d="M4 11a8 8 0 1 1 2.3 5.7"/><path d="M4 5v6h6"/>',
  rotr: '<path d="M20 11a8 8 0 1 0-2.3 5.7"/><path d="M20 5v6h-6"/>',
  eyeoff: '<path d="M3 3l18 18M10.6 6.1A9.8 9.8 0 0 1 12 6c5.5 0 9 6 9 6a16 16 0 0 1-3 3.6M6.4 6.4C4.2 7.9 3 10 3 12c0 0 3.5 6 9 6 1.6 0 3-.4 4.3-1.1"/>',
  warn: '<path d="M12 3l10 18H2z"/><path d="M12 10v5M12 18v.5"/>',
  search: '<circle cx="11" cy="11" r="7"/><path d="M20 20l-4-4"/>',
  rescan: '<path d="M20 12a8 8 0 1 1-2.3-5.7"/><path d="M20 4v5h-5"/>',
};

/** A fixed inline icon by name. */
export function icon(name, cls = '') {
  const span = document.createElement('span');
  span.className = `icon ${cls}`.trim();
  span.setAttribute('aria-hidden', 'true');
  span.append(iconSvg(name).cloneNode(true));
  return span;
}

// Each icon's markup is parsed once; a grid of 500 tiles then clones 2,000 icons instead of
// parsing them.
const iconSvgs = new Map();

function iconSvg(name) {
  let svg = iconSvgs.get(name);
  if (!svg) {
    const holder = document.createElement('span');
    // Fixed markup from the table above, never data.
    holder.innerHTML = `<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${ICONS[name] ?? ''}</svg>`;
    svg = holder.firstChild;
    iconSvgs.set(name, svg);
  }
  return svg;
}

/**
 * Takes the keyboard focus from the page behind a newly opened overlay, so that its keys reach
 * the overlay: a search box left focused would otherwise take Escape and the arrows for itself.
 */
export function releaseFocus() {
  const active = document.activeElement;
  if (active && active !== document.body && typeof active.blur === 'function') active.blur();
}

/**
 * Wires a view's actions table on its root element: a click runs the handler named by the
 * `data-action` of the innermost such element under the root, as handler(element, event).
 * Names the table does not hold are left to the view that drew them.
 */
export function wireActions(root, actions) {
  root.addEventListener('click', (e) => {
    const el = e.target.closest?.('[data-action]');
    if (!el || !root.contains(el)) return;
    const action = Object.hasOwn(actions, el.dataset.action) ? actions[el.dataset.action] : null;
    if (action) action(el, e);
  });
}

export function nextFrame() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}
