import { describe, expect, it } from "vitest";
import { initialMixerState, type MixerState, type Track } from "../client/mixer";
import { isNewSession, mayBeReload, onlyPositionMoved, patchTrack, reconcileState, seekFrame, showIdleStop, statusText } from "./windowState";

const track = (id: number, extra: Partial<Track> = {}): Track => ({
  id,
  name: `T${id}`,
  path: `/s/T${id}.wav`,
  muted: false,
  gain: 1,
  frames: 100,
  waveform: [0.1, 0.5, 0.2],
  ...extra,
});
const state = (extra: Partial<MixerState> = {}): MixerState => ({ ...initialMixerState, ...extra });

describe("statusText", () => {
  it.each([
    [0, 0, "No stems loaded"],
    [0, 2, "No stems loaded"],
    [48000, 3, "48000 Hz • 3 stems"],
    [48000, 1, "48000 Hz • 1 stems"],
    [44100, 0, "44100 Hz • 0 stems"],
  ])("rate %d with %d tracks reads %s", (sampleRate, n, text) => {
    const tracks = Array.from({ length: n }, (_, i) => track(i));
    expect(statusText(state({ sampleRate, tracks }))).toBe(text);
  });
});

describe("showIdleStop", () => {
  it.each([
    [{ ready: true, position: 0 }, false],
    [{ ready: true, position: 1 }, true],
    [{ ready: false, position: 5 }, false],
    [{ ready: true, playing: true, position: 5 }, false],
  ])("%o → %s", (fields, shown) => {
    expect(showIdleStop(state(fields))).toBe(shown);
  });
});

describe("onlyPositionMoved", () => {
  const tracks = [track(0)];
  const playing = state({ ready: true, playing: true, sampleRate: 48000, frames: 100, position: 10, tracks });
  it.each([
    ["the position moves while playing", {}, { position: 20 }, true],
    ["nothing moves while playing", {}, {}, true],
    ["the position moves while paused", { playing: false }, { playing: false, position: 20 }, false],
    ["play stops", {}, { playing: false }, false],
    ["play starts", { playing: false }, {}, false],
    ["a track changes", {}, { position: 20, tracks: [track(0, { muted: true })] }, false],
    ["the length changes", {}, { frames: 200 }, false],
    ["the rate changes", {}, { sampleRate: 44100 }, false],
  ])("%s → %s", (_, before, after, only) => {
    expect(onlyPositionMoved({ ...playing, ...before }, { ...playing, ...after })).toBe(only);
  });
});

describe("seekFrame", () => {
  it.each([
    [0.5, 3, 2], // 1.5 rounds up
    [0.5, 5, 3], // 2.5 rounds up
    [0.49, 3, 1],
    [0, 1000, 0],
    [1, 1000, 1000],
    [0.25, 4, 1],
    [0.3, 0, null],
    [0.3, -4, null],
  ])("fraction %d of %d frames → %s", (fraction, frames, frame) => {
    expect(seekFrame(fraction, frames)).toBe(frame);
  });
});

describe("reconcileState", () => {
  it("keeps the objects of tracks whose fields did not change", () => {
    const prev = state({ ready: true, frames: 100, position: 10, tracks: [track(0), track(1)] });
    const next = state({ ready: true, frames: 100, position: 20, tracks: [track(0), track(1)] });
    const out = reconcileState(prev, next);
    expect(out.position).toBe(20);
    expect(out.tracks).toBe(prev.tracks);
  });

  it("replaces only the track that changed", () => {
    const prev = state({ ready: true, tracks: [track(0), track(1)] });
    const out = reconcileState(prev, state({ ready: true, tracks: [track(0), track(1, { gain: 0.5 })] }));
    expect(out.tracks[0]).toBe(prev.tracks[0]);
    expect(out.tracks[1]).not.toBe(prev.tracks[1]);
    expect(out.tracks[1].gain).toBe(0.5);
  });

  it.each([
    ["a waveform value", track(0, { waveform: [0.1, 0.6, 0.2] })],
    ["a waveform length", track(0, { waveform: [0.1, 0.5] })],
    ["an added key", track(0, { extra: 1 })],
    ["the name", track(0, { name: "Other" })],
  ])("sees a change of %s", (_, changed) => {
    const prev = state({ tracks: [track(0)] });
    expect(reconcileState(prev, state({ tracks: [changed] })).tracks[0]).toBe(changed);
  });

  it("remembers frozen waveforms found equal, and still sees a later change", () => {
    const frozen = (values: number[]) => Object.freeze([...values]) as number[];
    const prev = state({ tracks: [track(0, { waveform: frozen([0.1, 0.5, 0.2]) })] });
    const again = state({ tracks: [track(0, { waveform: frozen([0.1, 0.5, 0.2]) })] });
    expect(reconcileState(prev, again).tracks).toBe(prev.tracks);
    expect(reconcileState(prev, again).tracks).toBe(prev.tracks);
    const changed = track(0, { waveform: frozen([0.1, 0.6, 0.2]) });
    expect(reconcileState(prev, state({ tracks: [changed] })).tracks[0]).toBe(changed);
    // An array the page may still change is compared afresh every time.
    const open = [0.1, 0.5, 0.2];
    const live = state({ tracks: [track(0, { waveform: open })] });
    expect(reconcileState(prev, live).tracks).toBe(prev.tracks);
    open[1] = 0.9;
    expect(reconcileState(prev, live).tracks[0]).toBe(live.tracks[0]);
  });

  it("compares two frozen waveforms value by value only once", () => {
    let reads = 0;
    const counted = (values: number[]) =>
      new Proxy(Object.freeze([...values]), {
        get(target, key, receiver) {
          if (typeof key === "string" && /^\d+$/.test(key)) reads++;
          return Reflect.get(target, key, receiver);
        },
      }) as number[];
    const prev = state({ tracks: [track(0, { waveform: counted([0.1, 0.5, 0.2]) })] });
    const again = state({ tracks: [track(0, { waveform: counted([0.1, 0.5, 0.2]) })] });
    expect(reconcileState(prev, again).tracks).toBe(prev.tracks);
    const firstReads = reads;
    expect(firstReads).toBeGreaterThan(0);
    expect(reconcileState(prev, again).tracks).toBe(prev.tracks);
    expect(reads).toBe(firstReads);
  });

  it("hands back the previous state when nothing changed, so nothing re-renders", () => {
    const prev = state({ ready: true, position: 4, tracks: [track(0)] });
    expect(reconcileState(prev, state({ ready: true, position: 4, tracks: [track(0)] }))).toBe(prev);
  });

  it("follows a new order of the same tracks", () => {
    const prev = state({ tracks: [track(0), track(1)] });
    const out = reconcileState(prev, state({ tracks: [track(1), track(0)] }));
    expect(out.tracks.map((t) => t.id)).toEqual([1, 0]);
    expect(out.tracks[0]).toBe(prev.tracks[1]);
  });
});

describe("patchTrack", () => {
  it("merges fields into one track and leaves the others as they were", () => {
    const prev = state({ tracks: [track(0), track(1)] });
    const out = patchTrack(prev, 1, { muted: true });
    expect(out.tracks[1]).toEqual({ ...track(1), muted: true });
    expect(out.tracks[0]).toBe(prev.tracks[0]);
  });

  it("changes nothing for an unknown id", () => {
    const prev = state({ tracks: [track(0)] });
    expect(patchTrack(prev, 9, { muted: true })).toBe(prev);
  });
});

describe("isNewSession", () => {
  const loaded = state({ ready: true, frames: 100, tracks: [track(0), track(1)] });
  it.each([
    ["other files", loaded, state({ ready: true, tracks: [track(0, { path: "/x.wav" })] }), true],
    ["gains back at their defaults", { ...loaded, tracks: [track(0, { gain: 0.4 }), track(1)] }, loaded, true],
    ["a transport halted at 0 after playing", { ...loaded, playing: true, position: 50 }, loaded, true],
    ["a cancel while stopped at 0", loaded, loaded, false],
    ["a cancel while paused", { ...loaded, position: 50 }, { ...loaded, position: 50 }, false],
    ["a cancel while playing", { ...loaded, playing: true, position: 50 }, { ...loaded, playing: true, position: 70 }, false],
    ["a cancel with nothing loaded", initialMixerState, initialMixerState, false],
  ])("%s → %s", (_, before, answer, expected) => {
    expect(isNewSession(before, reconcileState(before, answer))).toBe(expected);
  });
});

describe("mayBeReload", () => {
  const loaded = state({ ready: true, frames: 100, tracks: [track(0), track(1)] });
  it.each([
    ["stopped at 0 with untouched tracks", loaded, loaded, true],
    ["a gain moved", { ...loaded, tracks: [track(0, { gain: 0.5 }), track(1)] }, { ...loaded, tracks: [track(0, { gain: 0.5 }), track(1)] }, false],
    ["a track muted", { ...loaded, tracks: [track(0, { muted: true }), track(1)] }, { ...loaded, tracks: [track(0, { muted: true }), track(1)] }, false],
    ["paused later on", { ...loaded, position: 50 }, { ...loaded, position: 50 }, false],
    ["playing", { ...loaded, playing: true, position: 5 }, { ...loaded, playing: true, position: 7 }, false],
    ["plainly a new session", loaded, state({ ready: true, tracks: [track(0, { path: "/x.wav" })] }), false],
    ["nothing loaded", initialMixerState, initialMixerState, false],
  ])("%s → %s", (_, before, answer, expected) => {
    expect(mayBeReload(before, reconcileState(before, answer))).toBe(expected);
  });
});
