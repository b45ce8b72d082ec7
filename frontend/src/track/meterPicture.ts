/**
 * How a level meter is drawn on its canvas, in device pixels: the scale's
 * colours from the bottom up to the level, dark above it, and the peak mark.
 * Kept apart from the canvas so what a reading draws can be checked without one.
 */

/** The scale's colours from the bottom (0) to the top (1). */
export const METER_COLOURS: readonly (readonly [number, string])[] = [
  [0, "#22c55e"],
  [0.7, "#22c55e"],
  [0.88, "#facc15"],
  [1, "#f87171"],
];
export const METER_BACKGROUND = "#030712";
export const PEAK_COLOUR = "#f8fafc";
/** The peak mark's thickness in CSS pixels. */
export const PEAK_CSS_PIXELS = 2;

export interface MeterPicture {
  /** Device pixels lit from the bottom. */
  lit: number;
  /** The peak mark's top, in device pixels from the canvas's top; null when no peak is held. */
  peakTop: number | null;
}

/** What a meter `height` device pixels tall shows for fractions 0 to 1 of its scale. */
export function meterPicture(level: number, peak: number | null, height: number, ratio: number): MeterPicture {
  const lit = Math.round(Math.min(1, Math.max(0, level)) * height);
  if (peak === null) return { lit, peakTop: null };
  const mark = Math.round(PEAK_CSS_PIXELS * ratio);
  const top = height - Math.round(Math.min(1, Math.max(0, peak)) * height);
  return { lit, peakTop: Math.min(Math.max(0, height - mark), top) };
}

export const samePicture = (a: MeterPicture, b: MeterPicture) => a.lit === b.lit && a.peakTop === b.peakTop;

/** Paints `picture` over the whole canvas `context` draws on. */
export function paintMeter(context: CanvasRenderingContext2D, picture: MeterPicture, ratio: number) {
  const { width, height } = context.canvas;
  context.fillStyle = METER_BACKGROUND;
  context.fillRect(0, 0, width, height - picture.lit);
  if (picture.lit > 0) {
    const scale = context.createLinearGradient(0, height, 0, 0);
    for (const [at, colour] of METER_COLOURS) scale.addColorStop(at, colour);
    context.fillStyle = scale;
    context.fillRect(0, height - picture.lit, width, picture.lit);
  }
  if (picture.peakTop !== null) {
    context.fillStyle = PEAK_COLOUR;
    context.fillRect(0, picture.peakTop, width, Math.round(PEAK_CSS_PIXELS * ratio));
  }
}
