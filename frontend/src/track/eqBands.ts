// The page's own model of a track's three equaliser bands: the engine never
// reports them back, so the strip keeps them, compares them and offers presets.

export type BandKey = "low" | "mid" | "high";

/** One band, with the keys the engine's band record uses. */
export interface Band {
  freq: number;
  gainDB: number;
  q: number;
}

export type Bands = Readonly<Record<BandKey, Readonly<Band>>>;

export const BAND_KEYS: readonly BandKey[] = ["low", "mid", "high"];

export const DEFAULT_BANDS: Bands = Object.freeze({
  low: Object.freeze({ freq: 120, gainDB: 0, q: 0.7 }),
  mid: Object.freeze({ freq: 1000, gainDB: 0, q: 1.2 }),
  high: Object.freeze({ freq: 8000, gainDB: 0, q: 0.7 }),
});

export const DEFAULT_FOCUS: BandKey = "mid";

/**
 * Bands within these tolerances count as the same setting, so a node dragged
 * back to where it was, or a value that went through rounding, still reads as
 * that preset.
 */
export function alike(a: Band, b: Band): boolean {
  return (
    Math.abs(a.freq - b.freq) <= 0.5 && Math.abs(a.gainDB - b.gainDB) <= 0.05 && Math.abs(a.q - b.q) <= 0.005
  );
}

export function allAlike(a: Bands, b: Bands): boolean {
  return BAND_KEYS.every((key) => alike(a[key], b[key]));
}

export function isModified(bands: Bands): boolean {
  return !allAlike(bands, DEFAULT_BANDS);
}

/** Which bands differ at all between two settings: each of them needs a send. */
export function changedBands(before: Bands, after: Bands): BandKey[] {
  return BAND_KEYS.filter((key) => {
    const a = before[key];
    const b = after[key];
    return a.freq !== b.freq || a.gainDB !== b.gainDB || a.q !== b.q;
  });
}

export function copyBands(bands: Bands): Bands {
  return { low: { ...bands.low }, mid: { ...bands.mid }, high: { ...bands.high } };
}

export interface Preset {
  id: string;
  label: string;
  description: string;
  focus: BandKey;
  bands: Bands;
}

const band = (freq: number, gainDB: number, q: number): Band => ({ freq, gainDB, q });

export const PRESETS: readonly Preset[] = [
  { id: "flat", label: "Flat", description: "Neutral", focus: "mid", bands: DEFAULT_BANDS },
  {
    id: "bass-boost",
    label: "Bass Boost",
    description: "Deeper lows",
    focus: "low",
    bands: { low: band(90, 8, 0.8), mid: band(350, -2.5, 1.1), high: band(9000, 1.5, 0.7) },
  },
  {
    id: "warmth",
    label: "Warmth",
    description: "Fuller body",
    focus: "low",
    bands: { low: band(160, 4, 0.8), mid: band(700, -1.5, 1.1), high: band(10000, -2, 0.7) },
  },
  {
    id: "presence",
    label: "Vocal Presence",
    description: "Clearer mids",
    focus: "mid",
    bands: { low: band(120, -2.5, 0.7), mid: band(2800, 4, 1.6), high: band(10000, 2, 0.7) },
  },
  {
    id: "air",
    label: "Air",
    description: "Brighter top",
    focus: "high",
    bands: { low: band(120, -1.5, 0.7), mid: band(1400, 1.5, 1.2), high: band(12000, 5, 0.7) },
  },
];

export function isPresetActive(preset: Preset, bands: Bands): boolean {
  return allAlike(bands, preset.bands);
}

export interface SliderRange {
  min: number;
  max: number;
  step: number;
}

export interface BandControl {
  key: BandKey;
  title: string;
  freq: SliderRange;
  gainDB: SliderRange;
  q: SliderRange;
}

// The sliders reach further than the engine's clamps on purpose: the page shows
// what the user chose and the engine applies its own limits.
const gainRange: SliderRange = { min: -24, max: 24, step: 0.1 };

export const BAND_CONTROLS: Readonly<Record<BandKey, BandControl>> = {
  low: { key: "low", title: "Low Shelf", freq: { min: 20, max: 800, step: 1 }, gainDB: gainRange, q: { min: 0.2, max: 4, step: 0.01 } },
  mid: { key: "mid", title: "Mid Peak", freq: { min: 120, max: 8000, step: 1 }, gainDB: gainRange, q: { min: 0.2, max: 8, step: 0.01 } },
  high: { key: "high", title: "High Shelf", freq: { min: 1200, max: 20000, step: 1 }, gainDB: gainRange, q: { min: 0.2, max: 4, step: 0.01 } },
};
