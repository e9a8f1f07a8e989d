// Sending photos to the online picture service: the pairing dialog (the user pastes a token
// from the service's website) and the send dialog (a recipient list or typed addresses, a
// subject and message, attach or one ZIP link). The token never passes through the page's
// storage: the backend keeps it.

import { invoke } from './bridge.js';
import { h, wireActions, nextFrame, releaseFocus } from './dom.js';
import { tamberModal } from './dialogs.js';
import { state, say } from './app.js';
import { defaultSubject, photoCount, sendArguments, pairedText, sentText } from './tamber-logic.js';

/** The service's website, where accounts are made and tokens shown. */
export const SERVICE_SITE = 'https://www.brivellahub.com';

/** The photo menu's and the native menu's entry: pairs first when needed, then sends. */
export async function openTamberSend() {
  const ids = [...state.selectedPhotoIds];
  if (!ids.length) {
    say('Select photos first.');
    return;
  }
  let status;
  try {
    status = await invoke('tamber_status');
  } catch (error) {
    say(`Tamber status failed: ${error}`);
    return;
  }
  if (status?.paired) await openTamberSendDialog(ids);
  else openTamberPairDialog(() => openTamberSendDialog(ids));
}

/** The pairing dialog; `onPaired` runs once the service accepted the token. */
export function openTamberPairDialog(onPaired = () => {}) {
  releaseFocus();
  const tokenInput = h('input', { type: 'text', class: 'tamber-token', placeholder: 'Paste token here', spellcheck: false, autocomplete: 'off', dataset: { role: 'tamber-token' } });
  const status = h('div', { class: 'tamber-status', dataset: { role: 'tamber-pair-status' } });
  const body = h('div', { class: 'tamber-pair' },
    h('p', {}, 'Send photos straight from Cresk to your news desks - captions included - using your ',
      h('b', {}, 'BrivellaHub Tamber'), " account's lists and destinations."),
    h('div', { class: 'tamber-links' },
      h('button', { class: 'btn', type: 'button', dataset: { action: 'tamber-register' } }, 'Create a free account'),
      h('button', { class: 'btn', type: 'button', dataset: { action: 'tamber-token-page' } }, 'Open my token page')),
    h('label', {}, 'Paste your Cresk API token:'),
    tokenInput,
    h('div', { class: 'tamber-actions' },
      h('button', { class: 'btn primary', type: 'button', dataset: { action: 'tamber-pair' } }, 'Pair'),
      status));
  const modal = tamberModal('Connect to BrivellaHub', body);
  wireActions(modal.overlay, {
    'tamber-register': () => invoke('open_url', { url: `${SERVICE_SITE}/register?ref=cresk` }).catch(() => {}),
    'tamber-token-page': () => invoke('open_url', { url: `${SERVICE_SITE}/profile#cresk` }).catch(() => {}),
    'tamber-pair': async () => {
      const token = tokenInput.value.trim();
      if (!token) {
        status.textContent = 'Paste the token first.';
        return;
      }
      status.textContent = 'Checking…';
      try {
        const reply = await invoke('tamber_pair', { token });
        status.textContent = pairedText(reply);
        setTimeout(() => {
          modal.close();
          onPaired();
        }, 600);
      } catch (error) {
        status.textContent = String(error);
      }
    },
  });
  nextFrame().then(() => tokenInput.focus());
}

/** The send dialog for these photos (kept even when the selection changes meanwhile). */
export async function openTamberSendDialog(photoIds) {
  releaseFocus();
  let reply;
  try {
    reply = await invoke('tamber_lists');
  } catch (error) {
    say(`Could not load your lists: ${error}`);
    return;
  }
  const lists = Array.isArray(reply?.lists) ? reply.lists : [];
  const n = photoIds.length;
  const subject = h('input', { type: 'text', value: defaultSubject(), dataset: { role: 'tamber-subject' } });
  const listSelect = h('select', { dataset: { role: 'tamber-list' } },
    h('option', { value: '' }, 'Type addresses instead…'),
    lists.map((l) => h('option', { value: String(l.id) }, `${l.name} (${l.count})`)));
  const recipients = h('input', { type: 'text', placeholder: 'desk@paper.example, editor@agency.example', dataset: { role: 'tamber-recipients' } });
  const message = h('textarea', { rows: 3, dataset: { role: 'tamber-message' } });
  const zipped = h('input', { type: 'checkbox', dataset: { role: 'tamber-zip' } });
  const sendButton = h('button', { class: 'btn primary', type: 'button', dataset: { action: 'tamber-send' } }, 'Send');
  const status = h('div', { class: 'tamber-status', dataset: { role: 'tamber-send-status' } });
  const hasVideo = state.photos.some((p) => photoIds.includes(p.id) && p.is_video);
  const body = h('div', { class: 'tamber-send' },
    h('label', {}, 'Subject'), subject,
    h('label', {}, 'Send to'), listSelect, recipients,
    h('label', {}, 'Message (optional)'), message,
    h('label', { class: 'tamber-check' }, zipped, 'Bundle into one ZIP download link (instead of sending each photo)'),
    hasVideo ? h('div', { class: 'hint' }, 'Videos upload as-is; large files can take a while on upload.') : null,
    h('div', { class: 'tamber-actions' }, sendButton, status));
  const modal = tamberModal(`Send ${photoCount(n)} via BrivellaHub`, body);
  listSelect.addEventListener('change', () => {
    recipients.hidden = listSelect.value !== '';
  });
  wireActions(modal.overlay, {
    'tamber-send': async () => {
      const built = sendArguments({
        photoIds, subject: subject.value, listValue: listSelect.value, recipients: recipients.value,
        message: message.value, zipped: zipped.checked,
      });
      if (built.error) {
        status.textContent = built.error;
        return;
      }
      sendButton.disabled = true;
      status.textContent = `Uploading ${photoCount(n)}…`;
      try {
        const answer = await invoke('tamber_send', built.args);
        status.textContent = sentText(answer);
        setTimeout(() => modal.close(), 2500);
      } catch (error) {
        sendButton.disabled = false;
        status.textContent = String(error);
      }
    },
  });
}
