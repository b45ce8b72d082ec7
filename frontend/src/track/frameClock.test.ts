import { describe, expect, it } from "vitest";
import { FRAME_MS, createFrameClock } from "./frameClock";

/** A clock on a time the test sets: waits and frames run when the test says so. */
function clockRig() {
  let now = 0;
  const timers: { at: number; run: () => void }[] = [];
  const frames: (() => void)[] = [];
  const clock = createFrameClock({
    after: (ms, run) => timers.push({ at: now + ms, run }),
    atFrame: (run) => frames.push(run),
    now: () => now,
  });
  const drawn: string[] = [];
  const draw = (what: string) => () => drawn.push(what);
  // Time passes; due waits end; `shown` windows run the frames they asked for.
  const pass = (ms: number, shown = true) => {
    now += ms;
    for (const timer of timers.filter((t) => t.at <= now)) {
      timers.splice(timers.indexOf(timer), 1);
      timer.run();
    }
    if (shown) for (const run of frames.splice(0)) run();
  };
  return { clock, drawn, draw, pass, waits: () => timers.length + frames.length };
}

describe("frame clock", () => {
  it("draws every part that asked in one frame, the first at once", () => {
    const { clock, drawn, draw, pass } = clockRig();
    clock.request("readout", draw("readout"));
    clock.request("marker 1", draw("marker 1"));
    clock.request("meter", draw("meter"));
    expect(drawn).toEqual([]);
    pass(0);
    expect(drawn).toEqual(["readout", "marker 1", "meter"]);
  });

  it("makes at most one frame a period, with all that asked meanwhile", () => {
    const { clock, drawn, draw, pass } = clockRig();
    clock.request("readout", draw("readout"));
    pass(0);
    clock.request("meter", draw("meter"));
    pass(FRAME_MS / 2);
    clock.request("marker", draw("marker"));
    pass(FRAME_MS / 2 - 1);
    expect(drawn).toEqual(["readout"]);
    pass(1);
    expect(drawn).toEqual(["readout", "meter", "marker"]);
  });

  it("keeps only a drawer's last request, none of a cancelled one, and draws a request from a frame in the next", () => {
    const { clock, drawn, draw, pass } = clockRig();
    clock.request("readout", draw("old readout"));
    clock.request("readout", draw("readout"));
    clock.request("marker", draw("marker"));
    clock.cancel("marker");
    clock.request("meter", () => {
      drawn.push("meter");
      clock.request("meter", draw("meter falling"));
    });
    pass(0);
    expect(drawn).toEqual(["readout", "meter"]);
    pass(FRAME_MS);
    expect(drawn).toEqual(["readout", "meter", "meter falling"]);
  });

  it("makes a frame that is due when the position comes, with it, and only a due one", () => {
    const { clock, drawn, draw, pass } = clockRig();
    clock.request("readout", draw("readout 1"));
    pass(0);
    clock.request("readout", draw("readout 2"));
    pass(FRAME_MS / 2);
    clock.tick();
    pass(0);
    expect(drawn).toEqual(["readout 1"]);
    // A poll's answer a little before the frame's time: the frame comes with it.
    pass(FRAME_MS / 2 - 5);
    clock.request("readout", draw("readout 3"));
    clock.tick();
    pass(0);
    expect(drawn).toEqual(["readout 1", "readout 3"]);
  });

  it("waits longer on its own while the position comes, and no longer once it stops", () => {
    const { clock, drawn, draw, pass } = clockRig();
    clock.tick();
    clock.request("meter", draw("meter 1"));
    pass(0);
    clock.tick();
    clock.request("meter", draw("meter 2"));
    pass(FRAME_MS + 10);
    expect(drawn).toEqual(["meter 1"]);
    pass(50);
    expect(drawn).toEqual(["meter 1", "meter 2"]);
    // No poll for a while (the song ended): the period alone.
    pass(2 * FRAME_MS);
    clock.request("meter", draw("meter 3"));
    pass(0);
    expect(drawn).toEqual(["meter 1", "meter 2", "meter 3"]);
  });

  it("waits for one frame at a time while the window is hidden, and draws once it shows", () => {
    const { clock, drawn, draw, pass, waits } = clockRig();
    for (let i = 0; i < 10; i++) {
      clock.request("readout", draw(`readout ${i}`));
      pass(FRAME_MS, false);
    }
    expect(waits()).toBe(1);
    expect(drawn).toEqual([]);
    pass(0);
    expect(drawn).toEqual(["readout 9"]);
  });
});
