import { describe, expect, it } from "vitest";
import { noTaps, tap } from "./tapTempo";

/** The tempo after taps at these times (milliseconds). */
const tapped = (times: number[]) => times.reduce(tap, noTaps).bpm;

describe("tap tempo", () => {
  it.each<[string, number[], number | null]>([
    ["one tap is no tempo yet", [1000], null],
    ["two taps half a second apart", [0, 500], 120],
    ["the average of three intervals", [0, 500, 1100, 1500], 120],
    ["only the last four taps count", [0, 1000, 1500, 2000, 2500], 120],
    ["a pause past the slowest beat starts again", [0, 500, 2600, 3000], 150],
    ["a beat faster than the fastest is held to it", [0, 100, 200], 300],
    ["rounded to whole beats per minute", [0, 700], 86],
    ["a clock that went back starts again", [5000, 4000, 4600], 100],
  ])("%s", (_, times, bpm) => {
    expect(tapped(times)).toBe(bpm);
  });
});
