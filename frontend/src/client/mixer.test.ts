import { afterEach, describe, expect, it } from "vitest";
import * as mixer from "./mixer";
import { initialMixerState, normalizeMixerState } from "./mixer";
import { installFakeBridge } from "../test/fakeBridge";

afterEach(() => {
  delete window.corvane;
});

describe("mixer wrappers", () => {
  const cases: [string, () => Promise<unknown>, unknown[]][] = [
    ["GetState", () => mixer.GetState(), []],
    ["LoadStems", () => mixer.LoadStems(), []],
    ["Play", () => mixer.Play(), []],
    ["Pause", () => mixer.Pause(), []],
    ["Stop", () => mixer.Stop(), []],
    ["Seek", () => mixer.Seek(4800), [4800]],
    ["ExportMix", () => mixer.ExportMix(), []],
    ["SetTrackMute", () => mixer.SetTrackMute(2, true), [2, true]],
    ["SetTrackGain", () => mixer.SetTrackGain(1, 0.25), [1, 0.25]],
    ["SetLowShelf", () => mixer.SetLowShelf(0, 120, -3.5, 0.7), [0, 120, -3.5, 0.7]],
    ["SetMidPeak", () => mixer.SetMidPeak(3, 1000, 6, 1.2), [3, 1000, 6, 1.2]],
    ["SetHighShelf", () => mixer.SetHighShelf(1, 8000, 2, 0.9), [1, 8000, 2, 0.9]],
  ];

  it.each(cases)("%s calls main.MixerService.%s with its arguments in order", async (name, run, args) => {
    const fake = installFakeBridge({ [`main.MixerService.${name}`]: () => ({ ready: 1, frames: "5" }) });
    await run();
    expect(fake.call).toHaveBeenCalledTimes(1);
    expect(fake.call).toHaveBeenCalledWith(`main.MixerService.${name}`, args);
  });

  it.each(cases.filter(([name]) => name !== "ExportMix"))("%s hands back the normalised state", async (name, run) => {
    installFakeBridge({ [`main.MixerService.${name}`]: () => ({ ready: 1, frames: "5" }) });
    expect(await run()).toEqual({ ...initialMixerState, ready: true, frames: 5 });
  });

  it.each([
    ["a path", "/home/u/mix.wav"],
    ["a cancelled dialog", ""],
  ])("ExportMix hands back the raw result for %s", async (_, raw) => {
    installFakeBridge({ "main.MixerService.ExportMix": () => raw });
    expect(await mixer.ExportMix()).toBe(raw);
  });

  it.each(cases)("%s passes a rejection through unchanged", async (name, run) => {
    const err = new Error("track 7 not found");
    installFakeBridge({
      [`main.MixerService.${name}`]: () => {
        throw err;
      },
    });
    await expect(run()).rejects.toBe(err);
  });
});

describe("normalizeMixerState", () => {
  const cases: [string, unknown, Partial<mixer.MixerState>][] = [
    ["an absent value", undefined, {}],
    ["null", null, {}],
    ["a text", "ready", {}],
    ["truthy ready and a numeric text", { ready: 1, frames: "10" }, { ready: true, frames: 10 }],
    ["falsy flags", { ready: 0, playing: "" }, {}],
    ["null numbers", { sampleRate: null, frames: null, position: null }, {}],
    [
      "a full state",
      { ready: true, playing: true, sampleRate: 48000, frames: 96000, position: 123 },
      { ready: true, playing: true, sampleRate: 48000, frames: 96000, position: 123 },
    ],
    ["a text that is no number", { position: "later" }, {}],
    ["tracks given as an object", { tracks: { 0: { id: 0 } } }, {}],
  ];

  it.each(cases)("of %s", (_, input, expected) => {
    expect(normalizeMixerState(input)).toEqual({ ...initialMixerState, ...expected });
  });

  it("keeps every key of a track and gives a missing waveform an empty one", () => {
    const input = {
      ready: true,
      tracks: [
        { id: 0, name: "Bass", path: "/a/Bass.wav", muted: false, gain: 1, frames: 10, waveform: null, extra: "x" },
        { id: 1, name: "Drums", waveform: [0.5, 1] },
        { id: 2, name: "Keys", waveform: "no" },
      ],
    };
    const out = normalizeMixerState(input);
    expect(out.tracks).toEqual([
      { id: 0, name: "Bass", path: "/a/Bass.wav", muted: false, gain: 1, frames: 10, waveform: [], extra: "x" },
      { id: 1, name: "Drums", waveform: [0.5, 1] },
      { id: 2, name: "Keys", waveform: [] },
    ]);
    // Shallow copies: the page never edits what the bridge handed it.
    expect(out.tracks[0]).not.toBe(input.tracks[0]);
    expect(input.tracks[0].waveform).toBeNull();
  });
});
