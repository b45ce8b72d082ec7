import { describe, expect, it } from "vitest";
import { WAVE_COLOURS, markerColumns, paintWaveform, type WaveformContext, type WaveformPicture } from "./waveformPicture";
import { waveformBars } from "./waveformGeometry";

/** A context that records what is painted: each fill and stroke with its shapes, style and width. */
function recordingContext() {
  const painted: { op: string; style: unknown; width?: number; shapes: unknown[] }[] = [];
  const log: string[] = [];
  let shapes: unknown[] = [];
  const context = {
    fillStyle: "" as unknown,
    strokeStyle: "" as unknown,
    lineWidth: 1,
    save: () => log.push("save"),
    restore: () => log.push("restore"),
    setTransform: (...m: number[]) => log.push(`transform ${m.join(",")}`),
    beginPath: () => (shapes = []),
    rect: (...r: number[]) => shapes.push(["rect", ...r]),
    roundRect: (...r: unknown[]) => shapes.push(["roundRect", ...r]),
    moveTo: (...p: number[]) => shapes.push(["moveTo", ...p]),
    lineTo: (...p: number[]) => shapes.push(["lineTo", ...p]),
    clip: () => log.push(`clip ${JSON.stringify(shapes)}`),
    clearRect: (...r: number[]) => log.push(`clear ${r.join(",")}`),
    fill: () => painted.push({ op: "fill", style: context.fillStyle, shapes }),
    stroke: () => painted.push({ op: "stroke", style: context.strokeStyle, width: context.lineWidth, shapes }),
  };
  return { context: context as unknown as WaveformContext, painted, log };
}

const size = { width: 1280, height: 200, ratio: 2 };
const picture = (extra: Partial<WaveformPicture> = {}): WaveformPicture => ({
  bars: waveformBars(Array(8).fill(0.5)),
  active: 3,
  markerX: 240,
  loop: null,
  ...extra,
});

describe("waveform picture", () => {
  it("paints the background, the marker, then the bars on top, those reached lit", () => {
    const { context, painted, log } = recordingContext();
    paintWaveform(context, picture(), size);
    expect(log.slice(0, 4)).toEqual(["save", "transform 1,0,0,1,0,0", `clip [["rect",0,0,1280,200]]`, "clear 0,0,1280,200"]);
    expect(log).toContain("transform 2,0,0,2,0,0");
    expect(painted.map((p) => [p.op, p.style])).toEqual([
      ["fill", WAVE_COLOURS.background],
      ["stroke", WAVE_COLOURS.edge],
      ["stroke", WAVE_COLOURS.marker],
      ["fill", WAVE_COLOURS.activeBar],
      ["fill", WAVE_COLOURS.bar],
    ]);
    expect(painted[2].shapes).toEqual([
      ["moveTo", 240, 6],
      ["lineTo", 240, 94],
    ]);
    expect([painted[3].shapes.length, painted[4].shapes.length]).toEqual([3, 5]);
  });

  it("rounds a bar's corners as far as the bar allows each way", () => {
    const { context, painted } = recordingContext();
    const bars = [
      { x: 10, y: 40, width: 1.6, height: 20 },
      { x: 20, y: 48.5, width: 6, height: 3 },
    ];
    paintWaveform(context, picture({ bars, active: 0 }), size);
    expect(painted.at(-1)!.shapes).toEqual([
      ["roundRect", 10, 40, 1.6, 20, [{ x: 0.8, y: 2 }]],
      ["roundRect", 20, 48.5, 6, 3, [{ x: 2, y: 1.5 }]],
    ]);
  });

  it.each([
    ["a loop", { start: 0.25, end: 0.5, looping: false }, WAVE_COLOURS.loop, WAVE_COLOURS.loopEdge, [["rect", 160, 0, 160, 100]]],
    ["a loop playing", { start: 0.25, end: 0.5, looping: true }, WAVE_COLOURS.looping, WAVE_COLOURS.loopingEdge, [["rect", 160, 0, 160, 100]]],
    ["a start on its own", { start: 0.25, end: null, looping: false }, null, WAVE_COLOURS.loopingEdge, [["moveTo", 160, 0], ["lineTo", 160, 100]]],
  ])("paints %s under the marker, its lines two CSS pixels wide", (_, loop, fill, edge, shapes) => {
    const { context, painted } = recordingContext();
    paintWaveform(context, picture({ loop }), size);
    const drawn = painted.slice(2, -3);
    expect(drawn.map((p) => [p.op, p.style])).toEqual([...(fill ? [["fill", fill]] : []), ["stroke", edge]]);
    expect(drawn.at(-1)!.width).toBe(4);
    expect(drawn.at(-1)!.shapes).toEqual(shapes);
  });

  it("repaints only the columns asked for, with the bars that reach into them", () => {
    const { context, painted, log } = recordingContext();
    // Columns 400 to 480 are units 200 to 240: they reach into bar 2 (174.4 to
    // 225.6 units, lit) alone.
    paintWaveform(context, picture(), size, { x: 400, width: 80 });
    expect(log).toContain(`clip [["rect",400,0,80,200]]`);
    expect(log).toContain("clear 400,0,80,200");
    expect(painted.slice(-2).map((p) => p.shapes.length)).toEqual([1, 0]);
  });

  it("paints nothing on a canvas of no size", () => {
    const { context, painted, log } = recordingContext();
    paintWaveform(context, picture(), { width: 0, height: 200, ratio: 1 });
    expect([painted, log]).toEqual([[], []]);
  });

  it.each([
    ["forward", 100, 140],
    ["back", 140, 100],
  ])("a marker moved %s repaints the columns between, its width and a bar slot on either side", (_, from, to) => {
    const bars = waveformBars(Array(64).fill(0.5));
    // 2 device pixels a unit; slots 10 units wide; the marker 2 units wide.
    expect(markerColumns(from, to, bars, size)).toEqual({ x: 175, width: 130 });
  });

  it("keeps the columns on the canvas", () => {
    const bars = waveformBars(Array(64).fill(0.5));
    expect(markerColumns(0, 4, bars, size)).toEqual({ x: 0, width: 33 });
    expect(markerColumns(636, 640, bars, size)).toEqual({ x: 1247, width: 33 });
  });
});
