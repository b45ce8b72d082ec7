// Geometry of the waveform overview in its 640 × 100 drawing: one bar per
// value, centred on the middle line, and the position marker.

export const WAVE_WIDTH = 640;
export const WAVE_HEIGHT = 100;
const MID_Y = 50;
const BAR_SCALE = 44;
const MIN_BAR_HEIGHT = 3;

export interface Bar {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** Bars for the overview's values; an empty overview still draws one flat bar. */
export function waveformBars(values: readonly number[]): Bar[] {
  const drawn = values.length > 0 ? values : [0];
  const n = drawn.length;
  const slot = WAVE_WIDTH / n;
  const width = Math.max(1, 0.64 * slot);
  return drawn.map((v, i) => {
    const height = Math.max(MIN_BAR_HEIGHT, v * BAR_SCALE);
    return { x: i * slot + 0.18 * slot, y: MID_Y - height / 2, width, height };
  });
}

/**
 * How many leading bars are active, i.e. how many i in 0..n-1 have
 * i / n ≤ progress. Counted from the definition, not from progress × n, so that
 * rounding never moves the edge by a bar; the bars of a track only change when
 * this count does.
 */
export function activeBarCount(n: number, progress: number): number {
  if (!(progress >= 0)) return 0;
  let k = Math.min(n, Math.max(0, Math.floor(progress * n) + 1));
  while (k > 0 && (k - 1) / n > progress) k--;
  while (k < n && k / n <= progress) k++;
  return k;
}

/** The marker's x: the progress, held within the track, across the drawing. */
export function markerX(progress: number): number {
  const p = Number.isFinite(progress) ? Math.min(1, Math.max(0, progress)) : 0;
  return p * WAVE_WIDTH;
}

/**
 * The device pixels the drawn marker moves by. While a three-minute track
 * plays in a strip about 1000 pixels wide the marker moves a pixel every
 * 0.18 s; each move widens the box that the page's next rendering update
 * repaints to the markers' column. Two at a time halves those wide updates and
 * stays within the marker's own width (2 units, some three pixels there), so
 * it still glides rather than jumps.
 */
export const MARKER_STEP_PIXELS = 2;

/**
 * The marker's x as drawn in a drawing `devicePixels` wide: `x` moved to the
 * nearest multiple of MARKER_STEP_PIXELS device pixels, so that it changes
 * only when what the screen shows does, and by a step. Unchanged when the
 * width is not known.
 */
export function drawnMarkerX(x: number, devicePixels: number): number {
  if (!(devicePixels > 0)) return x;
  const step = (MARKER_STEP_PIXELS * WAVE_WIDTH) / devicePixels;
  return Math.min(WAVE_WIDTH, Math.round(x / step) * step);
}
