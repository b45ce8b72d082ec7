import { describe, expect, it } from "vitest";
import { DEFAULT_BANDS, PRESETS, alike, changedBands, isModified, isPresetActive } from "./eqBands";
import type { Band, Bands } from "./eqBands";
import { formatFrequency, formatGainDB, formatGainFactor, formatQ } from "./valueDisplay";

const base: Band = { freq: 1000, gainDB: 0, q: 1.2 };

describe("alike bands", () => {
  it.each([
    ["the same band", {}, true],
    ["0.5 Hz apart", { freq: 1000.5 }, true],
    ["0.6 Hz apart", { freq: 1000.6 }, false],
    ["0.05 dB apart", { gainDB: 0.05 }, true],
    ["0.06 dB apart", { gainDB: -0.06 }, false],
    ["Q 0.004 apart", { q: 1.204 }, true],
    ["Q 0.01 apart", { q: 1.21 }, false],
  ])("%s: %s", (_, change, expected) => {
    expect(alike(base, { ...base, ...change })).toBe(expected);
  });
});

describe("presets", () => {
  it("lists the five presets in order", () => {
    expect(PRESETS.map((p) => [p.id, p.label, p.description, p.focus])).toEqual([
      ["flat", "Flat", "Neutral", "mid"],
      ["bass-boost", "Bass Boost", "Deeper lows", "low"],
      ["warmth", "Warmth", "Fuller body", "low"],
      ["presence", "Vocal Presence", "Clearer mids", "mid"],
      ["air", "Air", "Brighter top", "high"],
    ]);
  });

  it("marks exactly the preset that the bands match, within the tolerances", () => {
    const nearBass: Bands = { ...PRESETS[1].bands, low: { freq: 90.4, gainDB: 8.04, q: 0.8 } };
    const active = (bands: Bands) => PRESETS.filter((p) => isPresetActive(p, bands)).map((p) => p.id);
    expect(active(DEFAULT_BANDS)).toEqual(["flat"]);
    expect(active(nearBass)).toEqual(["bass-boost"]);
    expect(active({ ...DEFAULT_BANDS, mid: { ...DEFAULT_BANDS.mid, gainDB: 0.1 } })).toEqual([]);
  });

  it("counts the bands as modified unless all three are alike to the defaults", () => {
    expect(isModified(DEFAULT_BANDS)).toBe(false);
    expect(isModified({ ...DEFAULT_BANDS, high: { freq: 8000.4, gainDB: 0.04, q: 0.704 } })).toBe(false);
    expect(isModified({ ...DEFAULT_BANDS, high: { freq: 8000, gainDB: 0.1, q: 0.7 } })).toBe(true);
  });

  it("names each band whose values differ at all", () => {
    const bass = PRESETS[1].bands;
    expect(changedBands(DEFAULT_BANDS, bass)).toEqual(["low", "mid", "high"]);
    expect(changedBands(DEFAULT_BANDS, { ...DEFAULT_BANDS, mid: { ...DEFAULT_BANDS.mid } })).toEqual([]);
    expect(changedBands(bass, { ...bass, high: { ...bass.high, q: 0.71 } })).toEqual(["high"]);
  });
});

describe("value displays", () => {
  it.each([
    [formatFrequency, 20, "20 Hz"],
    [formatFrequency, 120, "120 Hz"],
    [formatFrequency, 999.4, "999 Hz"],
    [formatFrequency, 1000, "1.0 kHz"],
    [formatFrequency, 1250, "1.3 kHz"],
    [formatFrequency, 12000, "12.0 kHz"],
    [formatGainDB, -2.5, "-2.5 dB"],
    [formatGainDB, 0, "0.0 dB"],
    [formatGainDB, 24, "24.0 dB"],
    [formatQ, 0.7, "0.70"],
    [formatQ, 8, "8.00"],
    [formatGainFactor, 1, "1.00x"],
    [formatGainFactor, 1.5, "1.50x"],
    [formatGainFactor, 0, "0.00x"],
  ])("%o(%d) shows %s", (format, value, text) => {
    expect(format(value)).toBe(text);
  });
});
