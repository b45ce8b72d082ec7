import { describe, expect, it } from "vitest";
import { curvePath, dragBand, freqToX, gainToY, pointerToGraph, xToFreq, yToGain } from "./eqGraph";
import type { BandKey } from "./eqBands";
import { activeBarCount, drawnMarkerX, markerX, waveformBars } from "./waveformGeometry";
import { seekFraction } from "./seekFraction";
import { loopView } from "./loopRange";

/** The point of a path at x, as its text "x y". */
function pointAt(path: string, x: number): string {
  const m = path.match(new RegExp(`(?:^M|L) ${x} (-?\\d+\\.\\d\\d)(?: |$)`));
  return m ? `${x} ${m[1]}` : "missing";
}

describe("curve paths", () => {
  it("writes a flat band as 38 points on the centre line", () => {
    const xs = Array.from({ length: 38 }, (_, i) => i * 8);
    const expected = xs.map((x, i) => `${i === 0 ? "M" : "L"} ${x} 105.00`).join(" ");
    for (const key of ["low", "mid", "high"] as BandKey[]) {
      expect(curvePath(key, { freq: 1000, gainDB: 0, q: 1 })).toBe(expected);
    }
  });

  // Expected values worked out from the shape formulas independently of the code.
  it.each([
    ["low", { freq: 120, gainDB: 24, q: 0.7 }, 0, "0 59.34"],
    ["low", { freq: 120, gainDB: 24, q: 0.7 }, 16, "16 74.22"],
    ["low", { freq: 120, gainDB: 24, q: 0.7 }, 296, "296 105.00"],
    ["mid", { freq: 1700, gainDB: -12, q: 1.2 }, 120, "120 130.00"],
    ["mid", { freq: 1700, gainDB: 24, q: 8 }, 128, "128 58.52"],
    ["high", { freq: 8000, gainDB: 24, q: 0.7 }, 296, "296 55.01"],
    ["high", { freq: 8000, gainDB: -6, q: 0.7 }, 200, "200 105.56"],
    // Beyond ±24 dB the curve stops growing.
    ["mid", { freq: 1700, gainDB: 40, q: 1.2 }, 120, "120 55.00"],
  ] as [BandKey, { freq: number; gainDB: number; q: number }, number, string][])(
    "%s %o at x = %i gives %s",
    (key, band, x, point) => {
      expect(pointAt(curvePath(key, band), x)).toBe(point);
    },
  );

  it("holds the mid peak's width to Q 5 at most", () => {
    const at = (q: number) => curvePath("mid", { freq: 1700, gainDB: 12, q });
    expect(at(8)).toBe(at(5));
    expect(at(4)).not.toBe(at(5));
  });
});

describe("node mapping", () => {
  it.each([
    [24, 24],
    [-24, 186],
    [0, 105],
    [-12, 145.5],
    [30, 24],
    [-99, 186],
  ])("gain %d dB sits at y %d", (gain, y) => {
    expect(gainToY(gain)).toBeCloseTo(y, 9);
  });

  it.each([
    [24, 24],
    [186, -24],
    [105, 0],
    [145.5, -12],
    [0, 24],
    [300, -24],
  ])("y %d reads as %d dB", (y, gain) => {
    expect(yToGain(y)).toBeCloseTo(gain, 9);
  });

  it.each([
    ["low", 20, 18],
    ["low", 800, 102],
    ["low", 410, 60],
    ["low", 1190, 144],
    ["mid", 120, 72],
    ["mid", 8000, 228],
    ["high", 1200, 198],
    ["high", 20000, 282],
  ] as [BandKey, number, number][])("%s at %d Hz sits at x %d (not held to its stretch)", (key, f, x) => {
    expect(freqToX(key, f)).toBeCloseTo(x, 9);
  });

  it.each([
    ["low", 0, 20],
    ["low", 60, 410],
    ["low", 300, 800],
    ["mid", 300, 8000],
    ["mid", 72, 120],
    ["high", 240, 10600],
    ["high", 0, 1200],
  ] as [BandKey, number, number][])("%s at x %d reads as %d Hz (held to its stretch)", (key, x, f) => {
    expect(xToFreq(key, x)).toBeCloseTo(f, 9);
  });

  it("rounds a drag to whole hertz and tenths of a decibel and keeps Q", () => {
    expect(dragBand("low", { freq: 120, gainDB: 0, q: 0.8 }, 18.3, 100)).toEqual({ freq: 23, gainDB: 1.5, q: 0.8 });
    // A drag that lands a hair below 0 dB shows 0.0, never -0.0.
    expect(Object.is(dragBand("mid", { freq: 1000, gainDB: 0, q: 1 }, 150, 105.1).gainDB, 0)).toBe(true);
  });

  it("maps a pointer into graph units across a stretched box", () => {
    expect(pointerToGraph(250, 160, { left: 100, top: 20, width: 600, height: 420 })).toEqual({ x: 75, y: 70 });
  });
});

describe("waveform bars", () => {
  it.each([
    ["an empty overview", [], 0, { x: 115.2, y: 48.5, width: 409.6, height: 3 }],
    ["256 values, a full one", Array(256).fill(1), 10, { x: 25.45, y: 28, width: 1.6, height: 44 }],
    ["256 values, a quiet one", Array(256).fill(0.01), 0, { x: 0.45, y: 48.5, width: 1.6, height: 3 }],
    ["1024 values keep bars 1 wide", Array(1024).fill(0.5), 1, { x: 0.7375, y: 39, width: 1, height: 22 }],
  ])("%s: bar %i", (_, values, i, bar) => {
    const bars = waveformBars(values as number[]);
    expect(bars).toHaveLength(Math.max(1, (values as number[]).length));
    const b = bars[i];
    for (const k of ["x", "y", "width", "height"] as const) expect(b[k]).toBeCloseTo(bar[k], 9);
  });

  it.each([
    [256, 0.5, 129],
    [256, 0, 1],
    [256, -0.1, 0],
    [256, 1, 256],
    [256, 1.5, 256],
    [256, NaN, 0],
    [1, 0, 1],
    [3, 1 / 3, 2],
    [10, 0.3, 4],
    [10, 0.7, 8],
    [10, 0.1 * 3, 4],
    [10, 0.29999999, 3],
  ])("%i bars at progress %d: %i active", (n, progress, active) => {
    expect(activeBarCount(n, progress)).toBe(active);
  });

  it.each([
    [0.5, 320],
    [0, 0],
    [1, 640],
    [-1, 0],
    [2, 640],
    [NaN, 0],
  ])("marker at progress %d sits at x %d", (progress, x) => {
    expect(markerX(progress)).toBe(x);
  });

  // 640 units over 1280 device pixels: the marker's step of two pixels is a unit.
  it.each([
    ["an unknown width", 100.3, 0, 100.3],
    ["on a step", 101, 1280, 101],
    ["on a single pixel between steps", 100.5, 1280, 101],
    ["below the middle of a step", 100.4, 1280, 100],
    ["at the right end", 639.9, 1280, 640],
    ["a drawing narrower than the units", 101.9, 320, 100],
    ["from the middle of a wide step", 102, 320, 104],
  ])("the drawn marker with %s", (_, x, pixels, drawn) => {
    expect(drawnMarkerX(x, pixels)).toBeCloseTo(drawn, 9);
  });
});

describe("seek fraction", () => {
  const box = { left: 100, width: 200 };
  it.each([
    [100, 0],
    [300, 1],
    [200, 0.5],
    [40, 0],
    [999, 1],
  ])("a press at x %d seeks to %d", (x, fraction) => {
    expect(seekFraction(x, box)).toBe(fraction);
  });

  it("does nothing on a box without width", () => {
    expect(seekFraction(10, { left: 0, width: 0 })).toBeNull();
  });
});

describe("the loop as the waveforms draw it", () => {
  it.each([
    // what the service answered, song frames, what is drawn
    ["no loop", { start: null, end: null, looping: false }, 1000, null],
    ["a start alone", { start: 250, end: null, looping: false }, 1000, { start: 0.25, end: null, looping: false }],
    ["a start at the song's start", { start: 0, end: null, looping: false }, 1000, { start: 0, end: null, looping: false }],
    ["both ends", { start: 250, end: 750, looping: false }, 1000, { start: 0.25, end: 0.75, looping: false }],
    ["both ends, looping", { start: 0, end: 1000, looping: true }, 1000, { start: 0, end: 1, looping: true }],
    ["an end without a start", { start: null, end: 750, looping: false }, 1000, null],
    ["an end not after the start", { start: 750, end: 750, looping: false }, 1000, null],
    ["a start with nothing loaded", { start: 250, end: null, looping: false }, 0, null],
  ])("%s", (_, loop, frames, drawn) => {
    expect(loopView(loop, frames)).toEqual(drawn);
  });
});
