// The dialog kit: text prompt, danger confirmation, typed-code confirmation and the modal card.
// Each builds an overlay (class viewer-backdrop) on the page body, removes it and its key
// handler when done, and answers a promise.

import { h, nextFrame } from './dom.js';
import { openDialog } from './bridge.js';
import { errorText } from './format.js';

function overlay(level, card) {
  const backdrop = h('div', { class: 'viewer-backdrop dialog-backdrop', style: `z-index:${level}` }, card);
  document.body.append(backdrop);
  return backdrop;
}

function finisher(backdrop, onKey, resolve) {
  let done = false;
  return (value) => {
    if (done) return;
    done = true;
    document.removeEventListener('keydown', onKey, true);
    backdrop.remove();
    resolve(value);
  };
}

/**
 * Shows a prompt card at `level` and wires what every prompt shares: Escape, or a press beside
 * the card, answers `cancelValue`; Enter runs `onEnter` when one is given (and otherwise goes on
 * to the page). Answers the prompt's finish function, which takes the answer once.
 */
function openPrompt(level, card, resolve, cancelValue, onEnter = null) {
  const backdrop = overlay(level, card);
  const onKey = (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      finish(cancelValue);
    } else if (e.key === 'Enter' && onEnter) {
      e.preventDefault();
      e.stopPropagation();
      onEnter();
    }
  };
  const finish = finisher(backdrop, onKey, resolve);
  document.addEventListener('keydown', onKey, true);
  backdrop.addEventListener('mousedown', (e) => {
    if (e.target === backdrop) finish(cancelValue);
  });
  return finish;
}

/** Asks for a line of text: the text as typed (not trimmed), or null when empty or cancelled. */
export function askText(title, message = '', defaultValue = '', okText = 'OK', placeholder = '') {
  return new Promise((resolve) => {
    const input = h('input', { type: 'text', class: 'prompt-input', value: defaultValue ?? '', placeholder, autocomplete: 'off', spellcheck: false });
    const ok = h('button', { class: 'btn primary', type: 'button' }, okText);
    const cancel = h('button', { class: 'btn', type: 'button' }, 'Cancel');
    const card = h('div', { class: 'prompt-card', role: 'dialog' },
      h('div', { class: 'prompt-title' }, title),
      message ? h('div', { class: 'prompt-message' }, message) : null,
      input,
      h('div', { class: 'prompt-buttons' }, cancel, ok));
    const answer = () => finish(input.value === '' ? null : input.value);
    const finish = openPrompt(10000, card, resolve, null, answer);
    ok.addEventListener('click', answer);
    cancel.addEventListener('click', () => finish(null));
    nextFrame().then(() => {
      input.focus();
      input.select();
    });
  });
}

/** Asks before a destructive step: true only for a click on the danger button. */
export function askDanger(title, message = '', okText = 'Delete') {
  return new Promise((resolve) => {
    const ok = h('button', { class: 'btn danger', type: 'button' }, okText);
    const cancel = h('button', { class: 'btn', type: 'button' }, 'Cancel');
    const card = h('div', { class: 'prompt-card', role: 'alertdialog' },
      h('div', { class: 'prompt-title' }, title || 'Are you sure?'),
      message ? h('div', { class: 'prompt-message' }, message) : null,
      h('div', { class: 'prompt-buttons' }, cancel, ok));
    const finish = openPrompt(10000, card, resolve, false);
    ok.addEventListener('click', () => finish(true));
    cancel.addEventListener('click', () => finish(false));
    cancel.focus();
  });
}

/**
 * Asks the user to choose one of several answers, e.g. save, discard or stay. `choices` are
 * {label, value, kind} with kind 'primary', 'danger' or none, shown in the given order; the
 * primary one has the focus, so Enter takes it. Escape or a click beside the card answers
 * `cancelValue`.
 */
export function askChoice(title, message, choices, cancelValue) {
  return new Promise((resolve) => {
    const buttons = choices.map((c) => h('button', { class: `btn${c.kind ? ` ${c.kind}` : ''}`, type: 'button', dataset: { choice: String(c.value) } }, c.label));
    const card = h('div', { class: 'prompt-card', role: 'alertdialog' },
      h('div', { class: 'prompt-title' }, title),
      message ? h('div', { class: 'prompt-message' }, message) : null,
      h('div', { class: 'prompt-buttons' }, buttons));
    const finish = openPrompt(10000, card, resolve, cancelValue);
    buttons.forEach((b, i) => b.addEventListener('click', () => finish(choices[i].value)));
    const primary = choices.findIndex((c) => c.kind === 'primary');
    (buttons[primary] ?? buttons[0])?.focus();
  });
}

/** A fresh four-digit code, uniform over 1000..9999. */
export function confirmationCode() {
  const buf = new Uint32Array(1);
  crypto.getRandomValues(buf);
  return String(1000 + (buf[0] % 9000));
}

/** Asks the user to type a code before an irreversible step; true when confirmed. */
export function askConfirmCode(title, message = '', itemLabel = '', destroyText = 'Delete') {
  return new Promise((resolve) => {
    const code = confirmationCode();
    const input = h('input', { type: 'text', class: 'code-input', inputMode: 'numeric', maxLength: 4, placeholder: '4-digit code', autocomplete: 'off' });
    const ok = h('button', { class: 'btn danger', type: 'button', disabled: true }, destroyText);
    const cancel = h('button', { class: 'btn', type: 'button' }, 'Cancel');
    const card = h('div', { class: 'prompt-card code-card', role: 'alertdialog' },
      h('div', { class: 'prompt-title danger-text' }, title || 'Confirm'),
      message ? h('div', { class: 'prompt-message' }, message) : null,
      itemLabel ? h('div', { class: 'code-item' }, itemLabel) : null,
      h('div', { class: 'code-line' }, 'To confirm, type this code:', h('span', { class: 'code-value' }, code)),
      input,
      h('div', { class: 'prompt-buttons' }, cancel, ok));
    const matches = () => input.value.trim() === code;
    const accept = () => {
      if (matches()) finish(true);
    };
    const finish = openPrompt(10001, card, resolve, false, accept);
    input.addEventListener('input', () => {
      ok.disabled = !matches();
    });
    ok.addEventListener('click', accept);
    cancel.addEventListener('click', () => finish(false));
    nextFrame().then(() => input.focus());
  });
}

/**
 * The modal card of the larger dialogs: a head with the title and "×", and a scrolling body
 * holding the given node. Answers {overlay, body, close}; Escape or "×" close it.
 */
export function tamberModal(title, bodyNode, maxWidth = 560) {
  const body = h('div', { class: 'modal-body' }, bodyNode);
  const closeButton = h('button', { class: 'icon-btn', type: 'button', title: 'Close (Esc)' }, '×');
  const card = h('div', { class: 'modal-card', style: `max-width:${Number(maxWidth) || 560}px` },
    h('div', { class: 'card-head' }, h('div', { class: 'card-title' }, title), closeButton),
    body);
  const backdrop = overlay(1000, card);
  // Escape closes only the topmost overlay: a card or prompt opened over this one takes it.
  const onKey = (e) => {
    if (e.key === 'Escape' && backdrop === [...document.querySelectorAll('.dialog-backdrop')].pop()) {
      e.preventDefault();
      close();
    }
  };
  const close = finisher(backdrop, onKey, () => {});
  document.addEventListener('keydown', onKey, true);
  closeButton.addEventListener('click', () => close());
  return { overlay: backdrop, body, close };
}

/**
 * The native dialog for choosing one folder: its path, or null when cancelled. A dialog that
 * cannot be shown is told as "Folder picker failed: " and the reason, and answers null.
 */
export async function pickFolder(title) {
  try {
    return (await openDialog({ directory: true, multiple: false, title })) || null;
  } catch (error) {
    window.alert(`Folder picker failed: ${errorText(error)}`);
    return null;
  }
}
