// Geometry of the equaliser pictures (300 × 210 units): the curve shapes and the
// mapping between a band's values and its draggable node. The curves are
// display shapes that show the direction and place of each band, not the
// filters' true response.

import type { Band, BandKey } from "./eqBands";

export const GRAPH_WIDTH = 300;
export const GRAPH_HEIGHT = 210;
export const CENTRE_Y = 105;
export const GRAPH_GAIN_RANGE = 24;
/** Node rows for +24 dB and -24 dB. */
export const TOP_Y = 24;
export const BOTTOM_Y = 186;

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The shape of each band across x, between 0 (no effect) and 1 (full gain). */
const shapes: Record<BandKey, (band: Band) => (x: number) => number> = {
  low: ({ freq, q }) => {
    const c = ((freq - 20) / 480) * 96;
    const s = 5 + 5 * q;
    return (x) => 1 / (1 + Math.exp((x - c) / s));
  },
  mid: ({ freq, q }) => {
    const c = 70 + ((freq - 200) / 4800) * 160;
    const s = 58 / clamp(q, 0.3, 5) + 18;
    return (x) => Math.exp(-(((x - c) / s) ** 2));
  },
  high: ({ freq, q }) => {
    const c = 204 + ((freq - 2000) / 18000) * 66;
    const s = 5 + 5 * q;
    return (x) => 1 / (1 + Math.exp((c - x) / s));
  },
};

/** SVG path data of one band's curve: "M 0 105.00 L 8 105.00 ..." up to x = 296. */
export function curvePath(key: BandKey, band: Band): string {
  const amplitude = (clamp(band.gainDB, -GRAPH_GAIN_RANGE, GRAPH_GAIN_RANGE) / GRAPH_GAIN_RANGE) * 50;
  const h = shapes[key](band);
  const parts: string[] = [];
  for (let x = 0; x < GRAPH_WIDTH; x += 8) {
    parts.push(`${x === 0 ? "M" : "L"} ${x} ${(CENTRE_Y - amplitude * h(x)).toFixed(2)}`);
  }
  return parts.join(" ");
}

export function gainToY(gainDB: number): number {
  const g = clamp(gainDB, -GRAPH_GAIN_RANGE, GRAPH_GAIN_RANGE);
  return BOTTOM_Y - ((g + GRAPH_GAIN_RANGE) / (2 * GRAPH_GAIN_RANGE)) * (BOTTOM_Y - TOP_Y);
}

export function yToGain(y: number): number {
  return ((BOTTOM_Y - clamp(y, TOP_Y, BOTTOM_Y)) / (BOTTOM_Y - TOP_Y)) * (2 * GRAPH_GAIN_RANGE) - GRAPH_GAIN_RANGE;
}

/** Each band's frequency span and the stretch of the graph its node moves in. */
export const NODE_SPANS: Readonly<Record<BandKey, { f0: number; f1: number; x0: number; x1: number }>> = {
  low: { f0: 20, f1: 800, x0: 18, x1: 102 },
  mid: { f0: 120, f1: 8000, x0: 72, x1: 228 },
  high: { f0: 1200, f1: 20000, x0: 198, x1: 282 },
};

/** Linear on purpose (and unclamped): a value beyond the span sits beyond it. */
export function freqToX(key: BandKey, freq: number): number {
  const { f0, f1, x0, x1 } = NODE_SPANS[key];
  return x0 + ((freq - f0) / (f1 - f0)) * (x1 - x0);
}

export function xToFreq(key: BandKey, x: number): number {
  const { f0, f1, x0, x1 } = NODE_SPANS[key];
  return f0 + ((clamp(x, x0, x1) - x0) / (x1 - x0)) * (f1 - f0);
}

export function nodePosition(key: BandKey, band: Band): { x: number; y: number } {
  return { x: freqToX(key, band.freq), y: gainToY(band.gainDB) };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** A pointer position in graph units, given the graph's box on screen. */
export function pointerToGraph(clientX: number, clientY: number, box: Box): { x: number; y: number } {
  return {
    x: ((clientX - box.left) / box.width) * GRAPH_WIDTH,
    y: ((clientY - box.top) / box.height) * GRAPH_HEIGHT,
  };
}

// Adding 0 turns a rounded -0 into 0, so "-0.0 dB" never shows.
const round1 = (v: number) => Math.round(v * 10) / 10 + 0;

/** The band a node drag to (x, y) in graph units makes; Q is kept. */
export function dragBand(key: BandKey, band: Band, x: number, y: number): Band {
  return { freq: Math.round(xToFreq(key, x)) + 0, gainDB: round1(yToGain(y)), q: band.q };
}
