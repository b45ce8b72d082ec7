import { describe, expect, it } from "vitest";
import { meterPicture } from "./meterPicture";

describe("meter picture", () => {
  it.each([
    // level, peak, height, device pixel ratio → lit, peak mark's top
    [0, null, 80, 1, 0, null],
    [1, 1, 80, 1, 80, 0],
    [0.5, 0.75, 80, 1, 40, 20],
    [0.5, 0.75, 160, 2, 80, 40],
    // A mark at the very bottom stays whole inside the canvas.
    [0, 0, 80, 1, 0, 78],
    [0, 0, 160, 2, 0, 156],
    // Out of range fractions are held to the scale.
    [1.5, 2, 80, 1, 80, 0],
    [-1, null, 80, 1, 0, null],
  ])("level %s, peak %s on %s px at ratio %s lights %s px, mark at %s", (level, peak, height, ratio, lit, top) => {
    expect(meterPicture(level, peak, height, ratio)).toEqual({ lit, peakTop: top });
  });
});
