import { render, screen } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { normalizeLevels } from "../client/mixer";
import { advance, loadedState, useMixerRig } from "../test/mixerRig";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";

const state = (playing: boolean) => loadedState(2, { playing, frames: 48000 }, { frames: 48000, waveform: [0.5] });

let playing: boolean;
let levels: Record<string, unknown>;

beforeEach(() => {
  playing = true;
  levels = { master: 0.5, clip: false, tracks: [{ id: 0, level: 1, solo: true, pan: -0.5 }, { id: 1, level: 0, solo: false, pan: 0 }] };
});
const rig = useMixerRig(() => ({
  "main.MixerService.GetState": () => state(playing),
  "main.MixerService.GetLevels": () => levels,
}));
const levelCalls = () => rig.calls("GetLevels").length;

describe("levels in the window", () => {
  it("reads the levels twenty times a second while playing, once as playing ends, not while paused", async () => {
    render(<MixerWindow />);
    await advance(0);
    const before = levelCalls();
    await advance(1000);
    expect(levelCalls() - before).toBeGreaterThanOrEqual(20);

    playing = false;
    levels = { master: 0, clip: false, tracks: [{ id: 0, level: 0, solo: true, pan: -0.5 }, { id: 1, level: 0, solo: false, pan: 0 }] };
    const playingCalls = levelCalls();
    await advance(100); // the state poll reports the pause
    expect(levelCalls() - playingCalls).toBeLessThanOrEqual(3);
    expect(screen.getByRole("meter", { name: "Master level" }).getAttribute("aria-valuetext")).toBe("silence");
    const paused = levelCalls();
    await advance(2000);
    expect(levelCalls()).toBe(paused);
  });

  it("reads the levels once after a load while paused: a load clears solo and pan", async () => {
    playing = false;
    render(<MixerWindow />);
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
    render(<MixerWindow />);
    await advance(0);
    await advance(300);
    expect(screen.getByRole("meter", { name: "Level Stem 0" }).getAttribute("aria-valuenow")).toBe("0");
    expect(screen.getByRole("meter", { name: "Level Stem 1" }).getAttribute("aria-valuetext")).toBe("silence");
    expect(screen.getByRole("meter", { name: "Master level" }).getAttribute("aria-valuenow")).toBe("-6");
    expect(screen.getByRole("button", { name: "Solo Stem 0" }).getAttribute("aria-pressed")).toBe("true");
    expect(screen.getByRole("button", { name: "Solo Stem 1" }).getAttribute("aria-pressed")).toBe("false");
    expect((screen.getByRole("slider", { name: "Pan Stem 0" }) as HTMLInputElement).value).toBe("-0.5");
    expect(screen.getByRole("button", { name: "Clip" }).getAttribute("aria-pressed")).toBe("false");
    levels = { ...levels, clip: true };
    await advance(100);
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
