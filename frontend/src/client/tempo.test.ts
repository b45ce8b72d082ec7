import { describe, expect, it } from "vitest";
import { normalizeTempo } from "./tempo";

describe("a tempo answer in the page's form", () => {
  it.each<[string, unknown, { speed: number; key: number }]>([
    ["as sent", { speed: 0.75, key: -2.3 }, { speed: 0.75, key: -2.3 }],
    ["nothing at all", null, { speed: 1, key: 0 }],
    ["a field missing", { speed: 0.5 }, { speed: 0.5, key: 0 }],
    ["fields of the wrong type", { speed: "fast", key: [1] }, { speed: 1, key: 0 }],
    ["numbers that are not numbers", { speed: Number.NaN, key: Infinity }, { speed: 1, key: 0 }],
    ["values past the ends", { speed: 3, key: -20 }, { speed: 2, key: -12 }],
    ["values before them", { speed: 0.1, key: 13 }, { speed: 0.25, key: 12 }],
  ])("%s", (_, answer, expected) => {
    expect(normalizeTempo(answer)).toEqual(expected);
  });
});
