// The settings dialog's pure logic: release notes, version order, the update card's contents
// and the friendly texts of update errors. Everything here answers plain data; the dialog puts
// every text into the page as text, since release notes and error texts come from the update
// host.

/**
 * The platform this build is for, as update texts name it: the page ships inside the Linux
 * build, so this is fixed when it is built rather than guessed from the web view's user agent.
 */
export const BUILD_PLATFORM = 'Linux';

/** The host that serves the update manifest and the release notes (RELEASES.md). */
export const UPDATE_HOST = 'updates.brivellacresk.app';

/** Compares "1.2.10" with "1.2.9" part by part as numbers: negative when a is older. */
export function compareSemver(a, b) {
  const pa = String(a ?? '').split('.');
  const pb = String(b ?? '').split('.');
  for (let i = 0; i < 3; i++) {
    const diff = (parseInt(pa[i], 10) || 0) - (parseInt(pb[i], 10) || 0);
    if (diff !== 0) return diff < 0 ? -1 : 1;
  }
  return 0;
}

const ENTRY_HEADING = /^## (\d+\.\d+\.\d+)[ \t]*[-–—][ \t]*(\d{4}-\d{2}-\d{2})?[ \t]*$/;
// Any heading of a version, with or without its dash, ends the notes above it.
const VERSION_HEADING = /^##[ \t]*\d/;

/**
 * The entries of a release-notes file, newest first, at most `max`: {version, date, body,
 * installed}, installed when the version is not newer than `installedVersion`.
 */
export function parseReleaseNotes(markdown, installedVersion, max = 8) {
  const entries = [];
  let current = null;
  for (const line of String(markdown ?? '').split(/\r?\n/)) {
    if (VERSION_HEADING.test(line)) {
      const match = ENTRY_HEADING.exec(line);
      current = match ? { version: match[1], date: match[2] ?? '', lines: [] } : null;
      if (current) entries.push(current);
    } else if (current) {
      current.lines.push(line);
    }
  }
  return entries
    .map(({ version, date, lines }) => ({
      version,
      date,
      body: lines.join('\n').trim(),
      installed: compareSemver(version, installedVersion) <= 0,
    }))
    .sort((a, b) => compareSemver(b.version, a.version))
    .slice(0, max);
}

/** A release's notes as list items: split at semicolons and line breaks, trimmed, no empties. */
export function splitNotes(text) {
  return String(text ?? '')
    .split(/;\s*|\r?\n/)
    .map((part) => part.trim())
    .filter(Boolean);
}

const versions = (n, word) => `${n} ${word} version${n === 1 ? '' : 's'}`;

/**
 * What the update card shows for the update information and the parsed entries: the versions,
 * the summary line (empty when nothing is to install), the blocks of entries (to install
 * first) or, without entries, the update's own notes.
 */
export function updateCardModel(info, entries) {
  const toInstall = entries.filter((e) => !e.installed);
  const installed = entries.filter((e) => e.installed);
  let summary = '';
  if (toInstall.length) {
    summary = `${versions(toInstall.length, 'new')} to install`;
    if (installed.length) summary += ` — and ${versions(installed.length, 'recent')} you already have below for context`;
    summary += '.';
  }
  const ownNotes = splitNotes(info?.body);
  return {
    from: `v${info?.current_version || '?'}`,
    to: `v${info?.version ?? ''}`,
    summary,
    blocks: [...toInstall, ...installed].map((e) => ({
      title: `v${e.version}`,
      date: e.date,
      tag: e.installed ? 'installed' : 'new',
      notes: splitNotes(e.body),
    })),
    ownNotes: entries.length ? [] : ownNotes,
    unavailable: !entries.length && !ownNotes.length,
  };
}

/**
 * The friendly form of an update error: {tone: 'accent' | 'danger', title, detail}, by words
 * in the text, in this order: no package for this platform, a signature that did not verify,
 * an unreachable host; otherwise the text itself.
 */
export function friendlyUpdateError(error, platform = BUILD_PLATFORM, host = UPDATE_HOST) {
  const text = String(error ?? '');
  const lower = text.toLowerCase();
  const has = (...words) => words.some((w) => lower.includes(w));
  if (has('fallback platforms', 'no target found')) {
    return {
      tone: 'accent',
      title: `Cooking up the ${platform} build 👨🍳`,
      detail: `The Windows release is out but the ${platform} version is still baking on the build server. Check back in a few minutes.`,
    };
  }
  if (lower.includes('signature') && lower.includes('verif')) {
    return {
      tone: 'danger',
      title: 'Signature check failed.',
      detail: "The downloaded update didn't verify — probably a transient CDN issue. Try again in a minute.",
    };
  }
  if (has('network', 'failed to fetch', 'timeout', 'connect', 'resolve', 'dns')) {
    return { tone: 'danger', title: `Can't reach ${host}.`, detail: 'Check your internet connection and try again.' };
  }
  return { tone: 'danger', title: 'Check failed.', detail: text };
}
