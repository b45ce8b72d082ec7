import { describe, expect, it } from "vitest";
import { defaultPractice, normalizePractice, type PracticeState } from "./practice";

const d = defaultPractice;

describe("a practice answer in the page's form", () => {
  it.each<[string, unknown, PracticeState]>([
    [
      "as sent",
      { tempo: 92.5, countIn: { on: true, beats: 3, everyPass: true, inExport: false }, trainer: { on: true, from: 60, to: 110, step: 2.5, every: 4 } },
      { tempo: 92.5, countIn: { on: true, beats: 3, everyPass: true, inExport: false }, trainer: { on: true, from: 60, to: 110, step: 2.5, every: 4 } },
    ],
    ["nothing at all", null, d],
    ["parts missing", { tempo: 90 }, { ...d, tempo: 90 }],
    ["fields of the wrong type", { tempo: "fast", countIn: { on: 1, beats: "4" }, trainer: [] }, d],
    [
      "values past the ends",
      { tempo: 500, countIn: { beats: 12 }, trainer: { from: 10, to: 300, step: 40, every: 0 } },
      { tempo: 300, countIn: { ...d.countIn, beats: 8 }, trainer: { ...d.trainer, from: 25, to: 200, step: 25, every: 1 } },
    ],
  ])("%s", (_, answer, expected) => {
    expect(normalizePractice(answer)).toEqual(expected);
  });
});
