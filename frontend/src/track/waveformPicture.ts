/**
 * How a waveform is painted on its canvas: the overview's 640 × 100 drawing
 * (see waveformGeometry) stretched over the canvas both ways, as the track's
 * shape rather than a picture. Background, loop, marker, then the bars on top,
 * those the marker has reached lit. Kept apart from the canvas so what a
 * position paints can be checked without one.
 *
 * A canvas repaints as a picture: when a rendering update repaints the box
 * around everything that moved (the meters, the readout, the markers), the
 * waveforms under it cost WebKit a copy of their pixels, where 256 drawn
 * shapes a strip cost it their drawing again.
 */
import type { LoopView } from "./loopRange";
import { WAVE_HEIGHT, WAVE_WIDTH, type Bar } from "./waveformGeometry";

export const WAVE_COLOURS = {
  background: "#030712f5",
  edge: "#38bdf81a",
  loop: "#fbbf241f",
  loopEdge: "#fbbf2466",
  looping: "#fbbf2438",
  loopingEdge: "#fbbf24d9",
  marker: "#f87171f2",
  bar: "#475569b3",
  activeBar: "#22d3eef2",
} as const;

const CORNER = 18;
const BAR_CORNER = 2;
const MARKER_TOP = 6;
const MARKER_BOTTOM = 94;
/** The marker's width in the drawing's units; the loop's lines are this many CSS pixels. */
const MARKER_WIDTH = 2;
const LOOP_LINE_CSS_PIXELS = 2;

export interface WaveformPicture {
  bars: readonly Bar[];
  /** The leading bars drawn lit. */
  active: number;
  /** The marker's x in the drawing's units. */
  markerX: number;
  loop: LoopView | null;
}

/** The canvas's size in device pixels and device pixels per CSS pixel. */
export interface CanvasSize {
  width: number;
  height: number;
  ratio: number;
}

/** What of a 2D context the painter uses (so a test can record it). */
export type WaveformContext = Pick<
  CanvasRenderingContext2D,
  | "save"
  | "restore"
  | "setTransform"
  | "beginPath"
  | "rect"
  | "clip"
  | "clearRect"
  | "roundRect"
  | "fill"
  | "stroke"
  | "moveTo"
  | "lineTo"
  | "fillStyle"
  | "strokeStyle"
  | "lineWidth"
>;

/**
 * The columns of device pixels from `from` to `to` (drawing units, either
 * order) that a move of the marker between them repaints: the marker's width
 * on both sides and the bars it lit or put out, whole.
 */
export function markerColumns(from: number, to: number, bars: readonly Bar[], size: CanvasSize) {
  const slot = bars.length > 0 ? WAVE_WIDTH / bars.length : WAVE_WIDTH;
  const left = Math.min(from, to) - MARKER_WIDTH - slot;
  const right = Math.max(from, to) + MARKER_WIDTH + slot;
  const scale = size.width / WAVE_WIDTH;
  const x = Math.max(0, Math.floor(left * scale) - 1);
  return { x, width: Math.min(size.width, Math.ceil(right * scale) + 1) - x };
}

/**
 * Paints `picture` over the canvas, or only over the device pixel columns
 * `columns` (what lies outside them stays as it was).
 */
export function paintWaveform(
  context: WaveformContext,
  picture: WaveformPicture,
  size: CanvasSize,
  columns: { x: number; width: number } | null = null,
) {
  const { width, height, ratio } = size;
  if (!(width > 0 && height > 0)) return;
  const sx = width / WAVE_WIDTH;
  const sy = height / WAVE_HEIGHT;
  const first = columns?.x ?? 0;
  const span = columns?.width ?? width;
  context.save();
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.beginPath();
  context.rect(first, 0, span, height);
  context.clip();
  context.clearRect(first, 0, span, height);

  // In the drawing's units from here, stretched as the overview is.
  context.setTransform(sx, 0, 0, sy, 0, 0);
  context.beginPath();
  context.roundRect(0, 0, WAVE_WIDTH, WAVE_HEIGHT, CORNER);
  context.fillStyle = WAVE_COLOURS.background;
  context.fill();
  context.strokeStyle = WAVE_COLOURS.edge;
  context.lineWidth = 1;
  context.stroke();

  const loop = picture.loop;
  if (loop) {
    const x = loop.start * WAVE_WIDTH;
    context.beginPath();
    if (loop.end !== null) {
      context.rect(x, 0, Math.max(1, (loop.end - loop.start) * WAVE_WIDTH), WAVE_HEIGHT);
      context.fillStyle = loop.looping ? WAVE_COLOURS.looping : WAVE_COLOURS.loop;
      context.fill();
    } else {
      context.moveTo(x, 0);
      context.lineTo(x, WAVE_HEIGHT);
    }
    // The loop's lines keep their width in pixels however the drawing stretches.
    context.setTransform(1, 0, 0, 1, 0, 0);
    context.strokeStyle = loop.looping || loop.end === null ? WAVE_COLOURS.loopingEdge : WAVE_COLOURS.loopEdge;
    context.lineWidth = LOOP_LINE_CSS_PIXELS * ratio;
    context.stroke();
    context.setTransform(sx, 0, 0, sy, 0, 0);
  }

  context.beginPath();
  context.moveTo(picture.markerX, MARKER_TOP);
  context.lineTo(picture.markerX, MARKER_BOTTOM);
  context.strokeStyle = WAVE_COLOURS.marker;
  context.lineWidth = MARKER_WIDTH;
  context.stroke();

  // The bars in the columns, lit and unlit each as one shape. A corner is
  // rounded as far as the bar allows each way, as a drawn rectangle's is.
  const left = first / sx;
  const right = (first + span) / sx;
  for (const lit of [true, false]) {
    context.beginPath();
    picture.bars.forEach((bar, i) => {
      if (i < picture.active !== lit || bar.x > right || bar.x + bar.width < left) return;
      const corner = { x: Math.min(BAR_CORNER, bar.width / 2), y: Math.min(BAR_CORNER, bar.height / 2) };
      context.roundRect(bar.x, bar.y, bar.width, bar.height, [corner]);
    });
    context.fillStyle = lit ? WAVE_COLOURS.activeBar : WAVE_COLOURS.bar;
    context.fill();
  }
  context.restore();
}
