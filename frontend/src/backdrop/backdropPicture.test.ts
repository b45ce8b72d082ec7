import { describe, expect, it } from "vitest";
import { GLOWS, paintBackdrop, type BackdropContext } from "./backdropPicture";

/** A context that records the gradients made and the rectangles filled with each. */
function recordingContext() {
  const fills: { style: unknown; rect: number[] }[] = [];
  const gradient = (kind: string, args: number[]) => {
    const stops: [number, string][] = [];
    return { kind, args, stops, addColorStop: (at: number, colour: string) => stops.push([at, colour]) };
  };
  const context = {
    fillStyle: null as unknown,
    createLinearGradient: (...args: number[]) => gradient("linear", args),
    createRadialGradient: (...args: number[]) => gradient("radial", args),
    fillRect(...rect: number[]) {
      fills.push({ style: context.fillStyle, rect });
    },
  };
  return { context: context as unknown as BackdropContext, fills };
}

type Recorded = { kind: string; args: number[]; stops: [number, string][] };

describe("page backdrop", () => {
  it("fills the page with the vertical gradient, then each glow over the whole of its reach", () => {
    const { context, fills } = recordingContext();
    paintBackdrop(context, 1600, 1200);
    const [base, ...glows] = fills.map((f) => ({ ...(f.style as Recorded), rect: f.rect }));
    expect(base.kind).toBe("linear");
    expect(base.args).toEqual([0, 0, 0, 1200]);
    expect(base.rect).toEqual([0, 0, 1600, 1200]);
    // The page's farthest corner is 2000 pixels from either top corner.
    expect(glows.map((g) => [g.args, g.rect])).toEqual([
      [[1600, 0, 0, 1600, 0, 440], [1160, 0, 440, 440]],
      [[0, 0, 0, 0, 0, 600], [0, 0, 600, 600]],
    ]);
  });

  it("fades each glow to its own colour unlit, never through black", () => {
    const { context, fills } = recordingContext();
    paintBackdrop(context, 800, 600);
    const glows = fills.slice(1).map((f) => (f.style as Recorded).stops);
    expect(glows).toEqual(
      GLOWS.map(({ rgb: [r, g, b], alpha }) => [
        [0, `rgba(${r}, ${g}, ${b}, ${alpha})`],
        [1, `rgba(${r}, ${g}, ${b}, 0)`],
      ]),
    );
  });

  it("paints nothing on a canvas of no size", () => {
    const { context, fills } = recordingContext();
    paintBackdrop(context, 0, 600);
    expect(fills).toEqual([]);
  });
});
