// The ingest dialog's pure logic: the sub-folder pattern, the line that shows where the copies
// will land, the counts line, the default picks and the saved profiles. No DOM, no bridge.

import { humanBytes } from './format.js';

export const DEFAULT_PATTERN = '{YYYY}-{MM}-{DD}_{HH}{mm}';
export const INGEST_KEYS = {
  profiles: 'bcx-ingest-profiles',
  lastProfile: 'bcx-ingest-last-profile',
  dest: 'bcx-ingest-dest',
  subfolder: 'bcx-ingest-subfolder',
  skipDupes: 'bcx-ingest-skipdupes',
  tile: 'bcx-ingest-tile',
};
export const TILE_SIZES = { min: 100, max: 280, step: 20, fallback: 150 };
export const THUMB_WORKERS = 8;

const two = (n) => String(n).padStart(2, '0');

/** Every token of the pattern replaced by the local date and time of `now`. */
export function expandIngestTokens(pattern, now = new Date()) {
  return String(pattern ?? '')
    .replaceAll('{YYYY}', String(now.getFullYear()).padStart(4, '0'))
    .replaceAll('{MM}', two(now.getMonth() + 1))
    .replaceAll('{DD}', two(now.getDate()))
    .replaceAll('{HH}', two(now.getHours()))
    .replaceAll('{mm}', two(now.getMinutes()))
    .replaceAll('{ss}', two(now.getSeconds()));
}

/** The sub-folder a run uses: the trimmed pattern (the default when empty), expanded. */
export function subfolderFor(pattern, now = new Date()) {
  const trimmed = String(pattern ?? '').trim();
  return expandIngestTokens(trimmed || DEFAULT_PATTERN, now);
}

/** "Will land in: " + destination + separator + expanded pattern ("…" without a destination). */
export function landingLine(dest, pattern, now = new Date()) {
  const root = String(dest ?? '').trim();
  if (!root) return `Will land in: …${expandIngestTokens(String(pattern ?? '').trim() || DEFAULT_PATTERN, now)}`;
  const separator = root.includes('\\') ? '\\' : '/';
  return `Will land in: ${root}${separator}${expandIngestTokens(String(pattern ?? '').trim() || DEFAULT_PATTERN, now)}`;
}

/** The counts line over the candidates and the set of picked paths. */
export function countsLine(candidates, picked) {
  const total = candidates.reduce((sum, c) => sum + (Number(c.size_bytes) || 0), 0);
  const dupes = candidates.filter((c) => c.duplicate).length;
  return `${candidates.length} files · ${humanBytes(total)} · ${candidates.length - dupes} new · `
    + `${dupes} suspected duplicate${dupes === 1 ? '' : 's'} · ${picked.size} selected`;
}

/** The paths picked by default: every candidate, less the duplicates when they are skipped. */
export function defaultPicks(candidates, skipDuplicates) {
  return new Set(candidates.filter((c) => !(skipDuplicates && c.duplicate)).map((c) => c.path));
}

/** The paths of the candidates that are not suspected duplicates. */
export function newOnly(candidates) {
  return new Set(candidates.filter((c) => !c.duplicate).map((c) => c.path));
}

/** The picked paths in the order of the tiles. */
export function pickedFiles(candidates, picked) {
  return candidates.filter((c) => picked.has(c.path)).map((c) => c.path);
}

/** The stored profiles: an array of {name, dest, sub, tpl}; anything else reads as none. */
export function readProfiles(text) {
  try {
    const list = JSON.parse(text ?? '[]');
    return Array.isArray(list) ? list.filter((p) => p && typeof p.name === 'string') : [];
  } catch {
    return [];
  }
}

/** The list with `profile` saved: one of the same (trimmed) name is replaced, the new one last. */
export function saveProfile(list, profile) {
  const name = String(profile.name).trim();
  return [...list.filter((p) => p.name !== name), { ...profile, name }];
}

export function removeProfile(list, name) {
  return list.filter((p) => p.name !== name);
}

/** The status line of a running copy from its last progress event. */
export function copyStatus(progress) {
  const done = Number(progress?.done) || 0;
  const total = Number(progress?.total) || 0;
  if (done < total) return `Copying ${done + 1}/${total} — ${progress.current ?? ''}`;
  return 'Finishing…';
}

/** The status line once the copy answered. */
export function copyResult(report) {
  if (report.cancelled) return `Cancelled — ${report.copied} copied before stopping`;
  return `${report.copied} ingested${report.failed ? `, ${report.failed} failed` : ''} ✓`;
}

/** The tile size stored, within its range and on its steps. */
export function storedTileSizeOf(text) {
  const n = Number(text);
  if (!Number.isFinite(n) || n < TILE_SIZES.min || n > TILE_SIZES.max || n % TILE_SIZES.step !== 0) {
    return TILE_SIZES.fallback;
  }
  return n;
}

/** The folder picker's note: how many media files lie directly in the folder. */
export function mediaHereNote(count) {
  const n = Number(count) || 0;
  return n ? `${n} photo${n === 1 ? '' : 's'} directly in this folder` : '';
}
