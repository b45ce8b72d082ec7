import { act, cleanup, render } from "@testing-library/preact";
import { h } from "preact";
import { afterEach, describe, expect, it } from "vitest";
import { TrackProgress, createProgress, useProgress } from "./progress";

afterEach(cleanup);

describe("progress seen by a waveform", () => {
  it("redraws only when what is drawn of it changes, and shows the latest value then", () => {
    const position = createProgress(0);
    const seen: number[] = [];
    function Tenths() {
      seen.push(useProgress((p) => Math.floor(p * 10)));
      return null;
    }
    render(h(TrackProgress.Provider, { value: position }, h(Tenths, null)));
    for (const p of [0.01, 0.05, 0.09]) act(() => position.set(p));
    expect(seen).toEqual([0]);
    act(() => position.set(0.12));
    act(() => position.set(0.13));
    act(() => position.set(0.05));
    expect(seen).toEqual([0, 0.12, 0.05]);
  });

});
