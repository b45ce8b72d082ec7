import { describe, expect, it } from "vitest";
import { FALL_DB_PER_SECOND, PEAK_HOLD_MS, meterFraction, meterLevel, meterText, nextMeter, restingMeter, toDBFS } from "./meterScale";
import { formatPan } from "./valueDisplay";

describe("meter scale", () => {
  it.each([
    [1, 0, "0.0 dBFS", 1],
    [0.5, -6, "-6.0 dBFS", 0.9],
    [0.001, -60, "silence", 0],
    [0, -60, "silence", 0],
    [2, 0, "0.0 dBFS", 1], // above full scale: the top
  ])("peak %f reads %f dBFS", (peak, level, text, fraction) => {
    expect(meterLevel(toDBFS(peak))).toBe(level);
    expect(meterText(meterLevel(toDBFS(peak)))).toBe(text);
    expect(meterFraction(meterLevel(toDBFS(peak)))).toBeCloseTo(fraction, 10);
  });

  it("rises at once, falls at its rate and holds its peak", () => {
    const loud = nextMeter(restingMeter(), 1, 1000, 950);
    expect(loud).toEqual({ shown: 0, peak: 0, peakAt: 1000 });
    const falling = nextMeter(loud, 0.1, 1100, 1000);
    expect(falling.shown).toBe(-FALL_DB_PER_SECOND / 10);
    expect(falling.peak).toBe(0);
    const afterHold = nextMeter(falling, 0.1, 1000 + PEAK_HOLD_MS, 1100);
    expect(afterHold.peak).toBe(afterHold.shown);
    expect(nextMeter(afterHold, 0, 1200 + PEAK_HOLD_MS, 1000 + PEAK_HOLD_MS)).toEqual(restingMeter());
  });

  it.each([
    [0, "C"],
    [-1, "L 100"],
    [0.5, "R 50"],
    [-0.004, "C"],
  ])("pan %f reads %s", (pan, text) => {
    expect(formatPan(pan)).toBe(text);
  });
});
