// Wheel zoom and pan of the viewer's flat image. Pure: the viewer applies the answers as a CSS
// transform (translation, then scale).

export const MIN_SCALE = 1;
export const MAX_SCALE = 8;

export function clampTranslation(z, width, height) {
  const mx = (width * (z.scale - 1)) / 2;
  const my = (height * (z.scale - 1)) / 2;
  return {
    scale: z.scale,
    tx: Math.max(-mx, Math.min(mx, z.tx)),
    ty: Math.max(-my, Math.min(my, z.ty)),
  };
}

/**
 * Zooms by `factor` toward the point (ox, oy), given as the offset from the viewport's centre,
 * keeping that point in place. Answers the new zoom, or null when the scale would not change.
 */
export function zoomToward(z, factor, ox, oy, width, height) {
  const next = Math.min(MAX_SCALE, Math.max(MIN_SCALE, z.scale * factor));
  if (next === z.scale) return null;
  let tx = ox - ((ox - z.tx) * next) / z.scale;
  let ty = oy - ((oy - z.ty) * next) / z.scale;
  if (next === 1) {
    tx = 0;
    ty = 0;
  }
  return clampTranslation({ scale: next, tx, ty }, width, height);
}

/** Double-click: back to 1 when zoomed, else 2.5 times toward the pointer. */
export function toggleZoom(z, ox, oy, width, height) {
  if (z.scale > 1) return { scale: 1, tx: 0, ty: 0 };
  return zoomToward(z, 2.5, ox, oy, width, height) ?? z;
}

export function panBy(z, dx, dy, width, height) {
  return clampTranslation({ scale: z.scale, tx: z.tx + dx, ty: z.ty + dy }, width, height);
}
