// The online service dialogs' pure logic: what a send asks the backend, and the texts shown.

/** "Photos · YYYY-MM-DD" with today's date in UTC. */
export function defaultSubject(now = new Date()) {
  return `Photos · ${now.toISOString().slice(0, 10)}`;
}

export function photoCount(n) {
  return `${n} photo${n === 1 ? '' : 's'}`;
}

/**
 * The arguments of tamber_send from the dialog's values, or {error} with the text to show.
 * `listValue` is the list select's value ('' for typed addresses).
 */
export function sendArguments({ photoIds, subject, listValue, recipients, message, zipped }) {
  const trimmedSubject = String(subject ?? '').trim();
  if (!trimmedSubject) return { error: 'Subject is required.' };
  const listId = listValue ? Number(listValue) : null;
  const addresses = String(recipients ?? '').trim();
  if (listId === null && !addresses) return { error: 'Pick a list or type at least one address.' };
  const text = String(message ?? '').trim();
  return {
    args: {
      photoIds,
      listId,
      recipients: listId === null ? addresses : null,
      subject: trimmedSubject,
      message: text ? text : null,
      deliveryMode: zipped ? 'zipped_link' : 'attach',
    },
  };
}

/** What the pairing shows once paired. */
export function pairedText(reply) {
  const email = reply?.user?.email;
  return `Paired as ${typeof email === 'string' && email ? email : 'account'} ✓`;
}

/** What a send shows once the service took it. */
export function sentText(reply) {
  return typeof reply?.message === 'string' && reply.message ? reply.message : 'Send queued ✓';
}
