import { act, render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeLevels } from "../client/mixer";
import { advance, loadedState, useMixerRig } from "../test/mixerRig";
import { manualClock } from "../test/manualClock";
import { PageClock } from "../track/frameClock";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";

const state = (playing: boolean) => loadedState(2, { playing, frames: 48000 }, { frames: 48000, waveform: [0.5] });

let playing: boolean;
let levels: Record<string, unknown>;
let clock: ReturnType<typeof manualClock>;

beforeEach(() => {
  clock = manualClock();
  playing = true;
  levels = { master: 0.5, clip: false, tracks: [{ id: 0, level: 1, solo: true, pan: -0.5 }, { id: 1, level: 0, solo: false, pan: 0 }] };
});
const rig = useMixerRig(() => ({
  "main.MixerService.GetState": () => state(playing),
  "main.MixerService.GetLevels": () => levels,
}));
const levelCalls = () => rig.calls("GetLevels").length;
const meter = (name: string) => screen.getByRole("meter", { name });
// The meters move in the frames of the page's clock, which the test makes.
const frame = () => act(() => clock.frame());
const show = async () => {
  render(
    <PageClock.Provider value={clock.clock}>
      <MixerWindow />
    </PageClock.Provider>,
  );
  await advance(0);
};

describe("levels in the window", () => {
  it("takes the levels the service sends while playing, without asking for them", async () => {
    await show();
    await advance(1000);
    expect(levelCalls()).toBe(0);
    expect(meter("Master level").getAttribute("aria-valuetext")).toBe("silence");
    act(() => rig.fake.emit("levels", levels));
    await frame();
    expect(meter("Master level").getAttribute("aria-valuenow")).toBe("-6");
    expect(meter("Level Stem 0").getAttribute("aria-valuenow")).toBe("0");
  });

  it("reads the levels once as playing ends, and drops a reading sent before the pause", async () => {
    await show();
    act(() => rig.fake.emit("levels", levels));
    await frame();
    playing = false;
    levels = { master: 0, clip: false, tracks: [{ id: 0, level: 0, solo: true, pan: -0.5 }, { id: 1, level: 0, solo: false, pan: 0 }] };
    await advance(100); // the state poll reports the pause
    await advance(0); // the answer
    expect(levelCalls()).toBe(1);
    await frame();
    expect(meter("Master level").getAttribute("aria-valuetext")).toBe("silence");
    // A reading sent while playing that arrives once the pause is known.
    act(() => rig.fake.emit("levels", { master: 1, clip: false, tracks: [{ id: 0, level: 1, solo: true, pan: -0.5 }] }));
    await frame();
    expect(meter("Master level").getAttribute("aria-valuetext")).toBe("silence");
    await advance(2000);
    expect(levelCalls()).toBe(1);
  });

  it("reads the levels once after a load while paused: a load clears solo and pan", async () => {
    playing = false;
    await show();
    await advance(300);
    const before = levelCalls();
    expect(before).toBe(1);
    await advance(0); // the answer's render
    expect(screen.getByRole("button", { name: "Solo Stem 0" }).getAttribute("aria-pressed")).toBe("true");
    levels = { master: 0, clip: false, tracks: [{ id: 0, level: 0, solo: false, pan: 0 }, { id: 1, level: 0, solo: false, pan: 0 }] };
    rig.fake.handlers["main.MixerService.LoadStems"] = () => state(false);
    screen.getByRole("button", { name: "Load Stems" }).click();
    await advance(300);
    await advance(0);
    expect(levelCalls()).toBe(before + 1);
    expect(screen.getByRole("button", { name: "Solo Stem 0" }).getAttribute("aria-pressed")).toBe("false");
  });

  it("hands each strip its meter, solo and pan, and the master its meter and clip light", async () => {
    await show();
    act(() => rig.fake.emit("levels", levels));
    await frame();
    expect(meter("Level Stem 0").getAttribute("aria-valuenow")).toBe("0");
    expect(meter("Level Stem 1").getAttribute("aria-valuetext")).toBe("silence");
    expect(meter("Master level").getAttribute("aria-valuenow")).toBe("-6");
    expect(screen.getByRole("button", { name: "Solo Stem 0" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Solo Stem 1" }).getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByRole("slider", { name: "Pan Stem 0" }) as HTMLInputElement).value).toBe("-0.5");
    expect(screen.getByRole("button", { name: "Clip" }).getAttribute("aria-pressed")).toBe("false");
    act(() => rig.fake.emit("levels", { ...levels, clip: true }));
    expect(screen.getByRole("button", { name: "Clip" }).getAttribute("aria-pressed")).toBe("true");
  });
});

describe("normalizeLevels", () => {
  it.each([
    [null, { master: 0, clip: false, tracks: [] }],
    [{ master: "x", clip: 1, tracks: [{ id: 2, level: -1, solo: 0, pan: 7 }, 5] }, { master: 0, clip: true, tracks: [{ id: 2, level: 0, solo: false, pan: 1 }] }],
    [{ master: 0.25, tracks: [{ id: 0, level: 0.5, solo: true, pan: -0.25 }] }, { master: 0.25, clip: false, tracks: [{ id: 0, level: 0.5, solo: true, pan: -0.25 }] }],
  ])("%j", (input, want) => {
    expect(normalizeLevels(input)).toEqual(want);
  });
});
