import { act, fireEvent, render, screen, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Track } from "../client/mixer";
import { deferred } from "../test/fakeBridge";
import { advance, trackState, useMixerRig } from "../test/mixerRig";
import { SongLength, TrackProgress, createProgress } from "./progress";
import { PageClock } from "./frameClock";
import { manualClock } from "../test/manualClock";
import { copiedColumns, paintedWaveforms, stubCanvases } from "../test/waveformCanvas";

vi.mock("./waveformPicture", async (importOriginal) => {
  const { recordingPainter } = await import("../test/waveformCanvas");
  return recordingPainter(await importOriginal());
});
import { TrackStrip } from "./TrackStrip";
import { focusKind, shortcutFor } from "../window/shortcuts";

const makeTrack = (extra: Partial<Track> = {}): Track =>
  trackState(3, { name: "Drums", path: "/stems/Drums.wav", frames: 48000, waveform: [], ...extra });

const answer = (tracks: Partial<Track>[] = []) => ({
  ready: true,
  playing: false,
  sampleRate: 48000,
  frames: 48000,
  position: 0,
  tracks: tracks.map((t) => makeTrack(t)),
});

const ok = () => answer([{}]);
const rig = useMixerRig(() => ({
  "main.MixerService.SetTrackMute": ([, muted]) => answer([{ muted: muted as boolean }]),
  "main.MixerService.SetTrackGain": ok,
  "main.MixerService.SetLowShelf": ok,
  "main.MixerService.SetMidPeak": ok,
  "main.MixerService.SetHighShelf": ok,
}));

const calls = (method: string) => rig.calls(method).map(([, args]) => args);
const bandCalls = () =>
  rig.fake.call.mock.calls.filter(([name]) => /Shelf|Peak/.test(name)).map(([name, args]) => [name.split(".").pop(), ...args]);

function setup(extra: Partial<Track> = {}, progress = 0, pending = false) {
  const handlers = { onSeek: vi.fn(), onPatchTrack: vi.fn(), setError: vi.fn() };
  const position = createProgress(progress);
  const clock = manualClock();
  const props = (t: Partial<Track>, pend: boolean) => (
    <PageClock.Provider value={clock.clock}>
      <TrackProgress.Provider value={position}>
        <TrackStrip track={makeTrack(t)} pending={pend} {...handlers} />
      </TrackProgress.Provider>
    </PageClock.Provider>
  );
  const utils = render(props(extra, pending));
  // A new position, drawn in the clock's next frame unless `drawn` is false.
  const rerender = (t: Partial<Track>, p = progress, pend = pending, drawn = true) => {
    act(() => position.set(p));
    utils.rerender(props(t, pend));
    if (drawn) act(() => clock.frame());
  };
  return { ...utils, ...handlers, rerender, clock };
}

const box = (left: number, top: number, width: number, height: number) =>
  ({ left, top, width, height, right: left + width, bottom: top + height, x: left, y: top, toJSON() {} }) as DOMRect;

const openDialog = () => {
  fireEvent.click(screen.getByRole("button", { name: "Open track EQ" }));
  return screen.getByRole("dialog");
};

const slider = (dialog: HTMLElement, band: string, label: string) =>
  within(within(dialog).getByRole("group", { name: band })).getByRole("slider", { name: label }) as HTMLInputElement;

describe("strip layout", () => {
  it("has the rail, the waveform, the name and gain, and the picture, in order", () => {
    const { container } = setup();
    const card = container.querySelector("article")!;
    const rail = screen.getByRole("button", { name: "Mute Drums" });
    expect(rail.title).toBe("Mute");
    const waveform = screen.getByRole("button", { name: "Seek within track" });
    const name = screen.getByRole("heading", { name: "Drums" });
    expect(name.title).toBe("/stems/Drums.wav");
    const gain = screen.getByRole("slider", { name: "Gain" }) as HTMLInputElement;
    expect([gain.id, gain.min, gain.max, gain.step, gain.value]).toEqual(["gain-3", "0", "2", "0.01", "1"]);
    expect(container.querySelector(".gain-header")!.textContent).toBe("Gain 1.00x");
    const eq = screen.getByRole("button", { name: "Open track EQ" });
    expect([eq.getAttribute("aria-expanded"), eq.getAttribute("aria-controls")]).toEqual(["false", "eq-3"]);
    // WebKit reports a button with a popup as a combo box; assistive technology must find a button.
    expect(eq.hasAttribute("aria-haspopup")).toBe(false);
    expect(eq.querySelectorAll("path")).toHaveLength(3); // one curve per band
    // In reading order: the rail, the waveform, the name, the gain, the picture.
    const order = [rail, waveform, name, gain, eq];
    for (let i = 1; i < order.length; i++) {
      expect(order[i - 1].compareDocumentPosition(order[i]) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    }
    expect(order.every((part) => card.contains(part))).toBe(true);
  });

  it("shows a muted track's rail as an unmute switch", () => {
    setup({ muted: true });
    const rail = screen.getByRole("button", { name: "Unmute Drums" });
    expect(rail.title).toBe("Unmute");
  });

  it("disables mute and gain while the window is busy, never the waveform", () => {
    setup({}, 0, true);
    const disabled = (role: string, name: string) => (screen.getByRole(role, { name }) as HTMLButtonElement).disabled;
    expect(disabled("button", "Mute Drums")).toBe(true);
    expect(disabled("slider", "Gain")).toBe(true);
    expect(disabled("button", "Seek within track")).toBe(false);
    expect(disabled("button", "Open track EQ")).toBe(false);
  });
});

describe("waveform", () => {
  // Each strip's canvas measures 64 device pixels by 10; what the strip asks
  // the painter to paint is recorded.
  beforeEach(() => stubCanvases(64, 10));
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });
  const lastPicture = () => paintedWaveforms.at(-1)!.picture;
  const shown = () => [lastPicture().markerX, lastPicture().active];

  it("draws one flat bar for an empty overview", () => {
    setup({ waveform: [] });
    expect(lastPicture().bars.map((b) => [b.height, b.width])).toEqual([[3, 409.6]]);
  });

  it("marks the bars up to the position lit and puts the marker there, on the whole canvas", () => {
    setup({ waveform: Array(256).fill(0.5) }, 0.5);
    expect(shown()).toEqual([320, 129]);
    expect(paintedWaveforms.at(-1)!.columns).toBeNull();
    expect(paintedWaveforms.at(-1)!.size).toEqual({ width: 64, height: 10, ratio: 1 });
    expect(copiedColumns.at(-1)).toEqual({ x: 0, width: 64 });
  });

  it("moves the marker by its step of device pixels and lights the bars with it", () => {
    // 64 device pixels across 640 units: the marker steps by two pixels, 20
    // units; the bars' slots are 2.5 units wide.
    const waveform = Array(256).fill(0.5);
    const { rerender } = setup({ waveform }, 0);
    // Progress 0.02 is 12.8 units in, nearest to the step at 20, which has
    // passed nine bar edges.
    rerender({ waveform }, 0.02);
    expect(shown()).toEqual([20, 9]);
    // 28.8 units in: still nearest to 20, so nothing is painted.
    const paints = paintedWaveforms.length;
    rerender({ waveform }, 0.045);
    expect(paintedWaveforms).toHaveLength(paints);
    rerender({ waveform }, 0.047);
    expect(shown()).toEqual([40, 17]);
  });

  it("repaints and shows only the columns the marker crossed, in a frame of the page's clock", () => {
    const waveform = Array(256).fill(0.5);
    const { rerender, clock } = setup({ waveform }, 0.25);
    // From a quarter to 0.3: 160 to 200 units, 16 to 20 device pixels.
    const paints = paintedWaveforms.length;
    rerender({ waveform }, 0.3, false, false);
    expect(paintedWaveforms).toHaveLength(paints);
    act(() => clock.frame());
    const move = paintedWaveforms.at(-1)!;
    expect(move.picture.markerX).toBe(200);
    const columns = move.columns!;
    expect(columns.x).toBeLessThanOrEqual(16 - 1);
    expect(columns.x + columns.width).toBeGreaterThanOrEqual(20 + 1);
    expect(columns.width).toBeLessThan(10);
    expect(copiedColumns.at(-1)).toEqual(columns);
  });

  it("marks the bars of a new overview from the current position", () => {
    const { rerender } = setup({ waveform: Array(8).fill(0.5) }, 0.5);
    rerender({ waveform: Array(16).fill(0.25) }, 0.5);
    expect(lastPicture().bars).toHaveLength(16);
    expect(lastPicture().active).toBe(9);
    expect(paintedWaveforms.at(-1)!.columns).toBeNull();
  });

  it.each([
    ["far left", -30, 0],
    ["left edge", 100, 0],
    ["middle", 200, 0.5],
    ["right edge", 300, 1],
    ["far right", 420, 1],
  ])("a press at the %s seeks to fraction %d", (_, x, fraction) => {
    const { onSeek } = setup();
    const shell = screen.getByRole("button", { name: "Seek within track" });
    vi.spyOn(shell, "getBoundingClientRect").mockReturnValue(box(100, 0, 200, 78));
    fireEvent.pointerDown(shell, { clientX: x, clientY: 10 });
    expect(onSeek.mock.calls).toEqual([[fraction]]);
  });

  it("ignores a press while the waveform has no width", () => {
    const { onSeek } = setup();
    const shell = screen.getByRole("button", { name: "Seek within track" });
    vi.spyOn(shell, "getBoundingClientRect").mockReturnValue(box(100, 0, 0, 78));
    fireEvent.pointerDown(shell, { clientX: 100 });
    expect(onSeek).not.toHaveBeenCalled();
  });

  it("seeks from the keyboard in steps, to the start and to the end", () => {
    const { onSeek } = setup({}, 0.5);
    const shell = screen.getByRole("button", { name: "Seek within track" });
    for (const key of ["ArrowRight", "ArrowLeft", "Home", "End", "a"]) fireEvent.keyDown(shell, { key });
    expect(onSeek.mock.calls.map(([f]) => f.toFixed(2))).toEqual(["0.55", "0.45", "0.00", "1.00"]);
  });

  // A press on the waveform focuses it; Space there has nothing to press.
  it("leaves Space to the window's play and pause, and keeps its own keys", () => {
    setup({}, 0.5);
    const shell = screen.getByRole("button", { name: "Seek within track" });
    const key = (k: string) => ({ key: k, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, repeat: false });
    expect(shortcutFor({ ...key(" "), defaultPrevented: false }, focusKind(shell), false)).toEqual({ kind: "play-pause" });
    for (const k of ["ArrowLeft", "ArrowRight", "Home"]) {
      expect(fireEvent.keyDown(shell, { key: k })).toBe(false); // answered by the waveform
      expect(shortcutFor({ ...key(k), defaultPrevented: false }, focusKind(shell), false)).toBeNull();
    }
  });
});

describe("mute", () => {
  it("asks for the opposite setting and patches the window with the answer", async () => {
    const { onPatchTrack, setError } = setup();
    fireEvent.click(screen.getByRole("button", { name: "Mute Drums" }));
    expect(setError).toHaveBeenCalledWith(null);
    expect(calls("SetTrackMute")).toEqual([[3, true]]);
    await advance(0);
    expect(onPatchTrack.mock.calls).toEqual([[3, { muted: true }]]);
  });

  it("patches nothing when the answer lacks the track, and shows a failure", async () => {
    const { onPatchTrack, setError } = setup({ muted: true });
    rig.fake.handlers["main.MixerService.SetTrackMute"] = () => answer([{ id: 7 }]);
    fireEvent.click(screen.getByRole("button", { name: "Unmute Drums" }));
    await advance(0);
    expect(calls("SetTrackMute")).toEqual([[3, false]]);
    expect(onPatchTrack).not.toHaveBeenCalled();

    rig.fake.handlers["main.MixerService.SetTrackMute"] = () => {
      throw new Error("track 3 not found");
    };
    fireEvent.click(screen.getByRole("button", { name: "Unmute Drums" }));
    await advance(0);
    expect(setError).toHaveBeenLastCalledWith("Error: track 3 not found");
  });
});

describe("gain", () => {
  const gainSlider = () => screen.getByRole("slider", { name: "Gain" }) as HTMLInputElement;
  const move = (el: HTMLInputElement, v: number) => fireEvent.input(el, { target: { value: String(v) } });

  it("sends a drag once, on release, and keeps polls from moving it meanwhile", async () => {
    const { onPatchTrack, setError, rerender, container } = setup();
    const el = gainSlider();
    fireEvent.pointerDown(el);
    for (const v of [1.1, 1.25, 1.4, 1.5]) move(el, v);
    expect(onPatchTrack.mock.calls.map(([, f]) => f.gain)).toEqual([1.1, 1.25, 1.4, 1.5]);
    // A poll still reports the old gain: the held slider stays where the pointer is.
    rerender({ gain: 1 });
    expect(el.value).toBe("1.5");
    expect(container.querySelector(".gain-value")!.textContent).toBe("1.50x");
    expect(calls("SetTrackGain")).toEqual([]);

    fireEvent.pointerUp(window);
    expect(calls("SetTrackGain")).toEqual([[3, 1.5]]);
    expect(setError).toHaveBeenCalledWith(null);
    expect(onPatchTrack).toHaveBeenLastCalledWith(3, { gain: 1.5 });

    // Let go and taken by the engine, the slider follows the window's state again.
    await advance(0);
    rerender({ gain: 0.8 });
    expect(el.value).toBe("0.8");
    fireEvent.pointerUp(window);
    expect(calls("SetTrackGain")).toHaveLength(1);
  });

  it("keeps the released value on screen until the engine has it, then follows the engine", async () => {
    const answerGain = deferred();
    rig.fake.handlers["main.MixerService.SetTrackGain"] = () => answerGain.promise;
    const { onPatchTrack, rerender } = setup();
    const el = gainSlider();
    fireEvent.pointerDown(el);
    move(el, 0);
    fireEvent.pointerUp(window);
    expect(calls("SetTrackGain")).toEqual([[3, 0]]);
    // A poll sent before the release answers afterwards, with the engine's old gain.
    rerender({ gain: 1 });
    expect(el.value).toBe("0");
    answerGain.resolve(answer([{ gain: 0 }]));
    await advance(0);
    expect(onPatchTrack).toHaveBeenLastCalledWith(3, { gain: 0 });
    rerender({ gain: 0 });
    expect(el.value).toBe("0");
    // From now on the engine's state rules again.
    rerender({ gain: 0.7 });
    expect(el.value).toBe("0.7");
  });

  // WebKit focuses the slider during the press, and the focus may come and go
  // (the window losing and regaining it) while the pointer is still down.
  it.each([
    ["focus after the press", ["pointerdown", "focus", "input", "pointerup"]],
    ["focus lost and regained mid-drag", ["pointerdown", "focus", "input", "blur", "focus", "input", "pointerup"]],
    ["focus lost mid-drag", ["pointerdown", "focus", "input", "blur", "input", "pointerup"]],
  ])("sends one drag once, on release, with the value shown, when %s", async (_, events) => {
    const { container, rerender } = setup();
    const el = gainSlider();
    const values = [0.4, 0];
    for (let round = 0; round < 4; round++) {
      const moves = round % 2 === 0 ? [...values] : [0.6, 1];
      rig.fake.call.mockClear();
      for (const event of events) {
        if (event === "pointerdown") fireEvent.pointerDown(el);
        else if (event === "pointerup") fireEvent.pointerUp(window);
        else if (event === "input") move(el, moves.shift()!);
        else if (event === "focus") act(() => el.focus());
        else act(() => el.blur());
        if (event !== "pointerup") expect(calls("SetTrackGain")).toEqual([]);
      }
      const shown = Number(el.value);
      expect(container.querySelector(".gain-value")!.textContent).toBe(`${shown.toFixed(2)}x`);
      expect(calls("SetTrackGain")).toEqual([[3, shown]]);
      await advance(0);
      // Let go, the slider shows what the engine reports.
      rerender({ gain: shown });
      rerender({ gain: 0.25 });
      expect(el.value).toBe("0.25");
      rerender({ gain: shown });
    }
  });

  // Each step of the keys is heard as it is made, while the slider keeps the focus.
  it("sends keyboard steps at once, one call at a time, the last of those made meanwhile", async () => {
    const answers: ReturnType<typeof deferred>[] = [];
    rig.fake.handlers["main.MixerService.SetTrackGain"] = () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    };
    const { rerender, container, onPatchTrack } = setup();
    // A poll moved the gain before the user took the slider: that is where it starts.
    rerender({ gain: 0.8 });
    const el = gainSlider();
    act(() => el.focus());
    expect(container.querySelector(".gain-value")!.textContent).toBe("0.80x");
    move(el, 0.79);
    expect(calls("SetTrackGain")).toEqual([[3, 0.79]]);
    move(el, 0.78);
    move(el, 0.77);
    expect(calls("SetTrackGain")).toEqual([[3, 0.79]]);
    // A poll sent before the steps still carries the old gain.
    rerender({ gain: 0.8 });
    expect([el.value, container.querySelector(".gain-value")!.textContent]).toEqual(["0.77", "0.77x"]);
    answers[0].resolve(answer([{ gain: 0.79 }]));
    await advance(0);
    expect(calls("SetTrackGain")).toEqual([[3, 0.79], [3, 0.77]]);
    expect(onPatchTrack).not.toHaveBeenLastCalledWith(3, { gain: 0.79 });
    answers[1].resolve(answer([{ gain: 0.77 }]));
    await advance(0);
    expect(onPatchTrack).toHaveBeenLastCalledWith(3, { gain: 0.77 });
    // Leaving the slider sends what it shows once more, unchanged.
    act(() => el.blur());
    expect(calls("SetTrackGain")).toEqual([[3, 0.79], [3, 0.77], [3, 0.77]]);
  });

  it("sends a value set from outside without focus or pointer, once", () => {
    setup();
    const el = gainSlider();
    move(el, 0.5);
    fireEvent.change(el, { target: { value: "0.5" } });
    fireEvent.change(el, { target: { value: "0.5" } });
    expect(calls("SetTrackGain")).toEqual([[3, 0.5]]);
  });

  it("shows a failed send in the error line", async () => {
    rig.fake.handlers["main.MixerService.SetTrackGain"] = () => Promise.reject(new Error("track 3 not found"));
    const { setError } = setup();
    const el = gainSlider();
    fireEvent.pointerDown(el);
    move(el, 1.5);
    fireEvent.pointerUp(window);
    await advance(0);
    expect(setError).toHaveBeenLastCalledWith("Error: track 3 not found");
  });
});

describe("equaliser dialog", () => {
  it("opens as a labelled modal dialog with the focus inside, and a new strip is flat", async () => {
    setup();
    const dialog = openDialog();
    expect(dialog.id).toBe("eq-3");
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect(screen.getByRole("dialog", { name: "Track EQ" })).toBe(dialog);
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Close EQ" }));
    expect(screen.getByRole("button", { name: "Open track EQ" }).getAttribute("aria-expanded")).toBe("true");
    // The chip is a status region, so a screen reader finds and reads it.
    const chip = within(dialog).getByRole("status", { name: "Track EQ" });
    expect(chip.textContent).toBe("Flat");
    const reset = within(dialog).getByRole("button", { name: "Reset" });
    expect([reset.textContent, reset.title]).toEqual(["Reset", "EQ already flat"]);
    expect((reset as HTMLButtonElement).disabled).toBe(true);
    const presets = within(dialog).getAllByRole("button", { pressed: true });
    expect(presets.map((p) => p.getAttribute("aria-label"))).toEqual(["Flat"]);
    expect(dialog.querySelector(".eq-modal-subhead")!.textContent).toContain("Drums");
    await advance(200);
    expect(bandCalls()).toEqual([]);
  });

  it("shows the preset cards with label, description and tooltip", () => {
    setup();
    const dialog = openDialog();
    const cards = within(dialog).getAllByRole("button", { pressed: false });
    expect(cards.map((c) => [c.getAttribute("aria-label"), c.textContent, c.title])).toEqual([
      ["Bass Boost", "Bass BoostDeeper lows", "Deeper lows"],
      ["Warmth", "WarmthFuller body", "Fuller body"],
      ["Vocal Presence", "Vocal PresenceClearer mids", "Clearer mids"],
      ["Air", "AirBrighter top", "Brighter top"],
    ]);
  });

  it("has the graph's lines, curves and nodes, and three band panels", () => {
    setup();
    const dialog = openDialog();
    const graph = dialog.querySelector("svg.eq-graph")!;
    expect([...graph.querySelectorAll("line")].map((l) => [l.getAttribute("class"), l.getAttribute("y1")])).toEqual([
      ["eq-grid-line", "105"],
      ["eq-grid-line faint", "24"],
      ["eq-grid-line faint", "186"],
    ]);
    expect([...graph.querySelectorAll("circle")].map((c) => [c.getAttribute("class"), c.getAttribute("r")])).toEqual([
      ["eq-node low", "5"],
      ["eq-node mid active", "6"],
      ["eq-node high", "5"],
    ]);
    const panels = [...dialog.querySelectorAll(".eq-band")];
    expect(panels.map((p) => p.querySelector(".eq-band-header")!.textContent)).toEqual([
      "Low Shelf",
      "Mid Peak",
      "High Shelf",
    ]);
    expect(panels.map((p) => [...p.querySelectorAll(".eq-slider")].map((r) => r.textContent))).toEqual([
      ["Freq120 Hz", "Gain0.0 dB", "Q0.70"],
      ["Freq1.0 kHz", "Gain0.0 dB", "Q1.20"],
      ["Freq8.0 kHz", "Gain0.0 dB", "Q0.70"],
    ]);
    const ranges = (band: string) =>
      ["Freq", "Gain", "Q"].map((l) => {
        const s = slider(dialog, band, l);
        return `${s.min}..${s.max}/${s.step}`;
      });
    expect(ranges("Low Shelf")).toEqual(["20..800/1", "-24..24/0.1", "0.2..4/0.01"]);
    expect(ranges("Mid Peak")).toEqual(["120..8000/1", "-24..24/0.1", "0.2..8/0.01"]);
    expect(ranges("High Shelf")).toEqual(["1200..20000/1", "-24..24/0.1", "0.2..4/0.01"]);
  });

  it("sends a run of small slider steps once, with the last values, 50 ms after the last step", async () => {
    setup();
    const dialog = openDialog();
    const gain = slider(dialog, "Mid Peak", "Gain");
    for (const v of [0.1, 0.2, 0.3, 0.4, 0.5]) {
      fireEvent.input(gain, { target: { value: String(v) } });
      await advance(30);
    }
    expect(bandCalls()).toEqual([]);
    await advance(19);
    expect(bandCalls()).toEqual([]);
    await advance(1);
    expect(bandCalls()).toEqual([["SetMidPeak", 3, 1000, 0.5, 1.2]]);
    await advance(500);
    expect(bandCalls()).toHaveLength(1);
  });

  it("sends each band on its own timer and makes the moved band the focus", async () => {
    setup();
    const dialog = openDialog();
    fireEvent.input(slider(dialog, "Low Shelf", "Freq"), { target: { value: "200" } });
    await advance(40);
    fireEvent.input(slider(dialog, "High Shelf", "Q"), { target: { value: "1.5" } });
    expect(dialog.querySelector(".eq-node.high")!.getAttribute("class")).toBe("eq-node high active");
    await advance(10);
    expect(bandCalls()).toEqual([["SetLowShelf", 3, 200, 0, 0.7]]);
    await advance(40);
    expect(bandCalls()).toEqual([
      ["SetLowShelf", 3, 200, 0, 0.7],
      ["SetHighShelf", 3, 8000, 0, 1.5],
    ]);
  });

  it("shows what the user set even where the engine will clamp it", async () => {
    setup();
    const dialog = openDialog();
    const q = slider(dialog, "Mid Peak", "Q");
    fireEvent.input(q, { target: { value: "8" } });
    expect(q.parentElement!.querySelector("output")!.textContent).toBe("8.00");
    await advance(50);
    expect(bandCalls()).toEqual([["SetMidPeak", 3, 1000, 0, 8]]);
  });

  it("sends the bands that are not at their defaults again when asked, and nothing for a flat strip", async () => {
    const handlers = { onSeek: vi.fn(), onPatchTrack: vi.fn(), setError: vi.fn() };
    const strip = (resendEq: number) => (
      <TrackStrip track={makeTrack({})} resendEq={resendEq} pending={false} {...handlers} />
    );
    const { rerender } = render(strip(0));
    rerender(strip(1));
    await advance(50);
    expect(bandCalls()).toEqual([]);
    fireEvent.input(slider(openDialog(), "Mid Peak", "Gain"), { target: { value: "3" } });
    await advance(50);
    rig.fake.call.mockClear();
    rerender(strip(2));
    await advance(50);
    expect(bandCalls()).toEqual([["SetMidPeak", 3, 1000, 3, 1.2]]);
  });

  it("applies a preset with one call per changed band, and Reset sends them back", async () => {
    const { setError, container } = setup();
    const dialog = openDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "Bass Boost" }));
    expect(setError).toHaveBeenLastCalledWith(null);
    await advance(50);
    expect(bandCalls()).toEqual([
      ["SetLowShelf", 3, 90, 8, 0.8],
      ["SetMidPeak", 3, 350, -2.5, 1.1],
      ["SetHighShelf", 3, 9000, 1.5, 0.7],
    ]);
    expect(within(dialog).getByRole("button", { name: "Bass Boost" }).getAttribute("aria-pressed")).toBe("true");
    expect(within(dialog).getByRole("button", { name: "Flat" }).getAttribute("aria-pressed")).toBe("false");
    const chip = within(dialog).getByRole("status", { name: "Track EQ" });
    expect(chip.textContent).toBe("Modified");
    expect(container.querySelector(".eq-mini")!.className).toBe("eq-mini modified");
    expect(dialog.querySelector(".eq-node.low")!.getAttribute("class")).toBe("eq-node low active");
    const reset = within(dialog).getByRole("button", { name: "Reset" });
    expect([reset.title, (reset as HTMLButtonElement).disabled]).toEqual(["Reset EQ to default", false]);

    rig.fake.call.mockClear();
    fireEvent.click(reset);
    await advance(50);
    expect(bandCalls()).toEqual([
      ["SetLowShelf", 3, 120, 0, 0.7],
      ["SetMidPeak", 3, 1000, 0, 1.2],
      ["SetHighShelf", 3, 8000, 0, 0.7],
    ]);
    // The same region changes its text, which is what gets announced.
    expect(within(dialog).getByRole("status", { name: "Track EQ" })).toBe(chip);
    expect(chip.textContent).toBe("Flat");
    expect(dialog.querySelector(".eq-node.mid")!.getAttribute("class")).toBe("eq-node mid active");
    expect(container.querySelector(".eq-mini")!.className).toBe("eq-mini");
  });

  it("sends only the bands a preset changes", async () => {
    setup();
    const dialog = openDialog();
    for (const [label, value] of [
      ["Freq", "90"],
      ["Gain", "8"],
      ["Q", "0.8"],
    ]) {
      fireEvent.input(slider(dialog, "Low Shelf", label), { target: { value } });
    }
    await advance(50);
    rig.fake.call.mockClear();
    fireEvent.click(within(dialog).getByRole("button", { name: "Bass Boost" }));
    await advance(50);
    expect(bandCalls().map(([name]) => name)).toEqual(["SetMidPeak", "SetHighShelf"]);
    rig.fake.call.mockClear();
    fireEvent.click(within(dialog).getByRole("button", { name: "Bass Boost" }));
    await advance(50);
    expect(bandCalls()).toEqual([]);
  });

  it("shows a failed band send in the error line", async () => {
    rig.fake.handlers["main.MixerService.SetMidPeak"] = () => {
      throw new Error("track 3 not found");
    };
    const { setError } = setup();
    fireEvent.input(slider(openDialog(), "Mid Peak", "Gain"), { target: { value: "3" } });
    await advance(50);
    expect(setError).toHaveBeenLastCalledWith("Error: track 3 not found");
  });

  it("drags a node with the pointer anywhere in the window until release", async () => {
    setup();
    const dialog = openDialog();
    const graph = dialog.querySelector("svg.eq-graph") as SVGSVGElement;
    // Drawn at twice its size, 40 px in from the window's corner.
    vi.spyOn(graph, "getBoundingClientRect").mockReturnValue(box(40, 40, 600, 420));
    const at = (x: number, y: number) => ({ clientX: 40 + 2 * x, clientY: 40 + 2 * y });
    const low = dialog.querySelector(".eq-node.low")!;
    const shown = () => ["Freq", "Gain"].map((l) => slider(dialog, "Low Shelf", l).parentElement!.querySelector("output")!.textContent);

    fireEvent.pointerDown(low, at(18, 105));
    expect(low.getAttribute("class")).toBe("eq-node low active");
    expect(shown()).toEqual(["20 Hz", "0.0 dB"]);
    fireEvent.pointerMove(window, at(60, 24));
    expect(shown()).toEqual(["410 Hz", "24.0 dB"]);
    // Far outside the graph: held to the band's stretch and to ±24 dB.
    fireEvent.pointerMove(window, { clientX: -500, clientY: 2000 });
    expect(shown()).toEqual(["20 Hz", "-24.0 dB"]);
    fireEvent.pointerUp(window);
    fireEvent.pointerMove(window, at(102, 105));
    expect(shown()).toEqual(["20 Hz", "-24.0 dB"]);
    expect(bandCalls()).toEqual([]);
    await advance(50);
    // The engine will apply 40 Hz; the page keeps showing and sending 20 Hz.
    expect(bandCalls()).toEqual([["SetLowShelf", 3, 20, -24, 0.7]]);
    expect(low.getAttribute("cx")).toBe("18");
  });

  it("closes on a press on the darkened area, not on the dialog itself", () => {
    setup();
    const dialog = openDialog();
    fireEvent.pointerDown(dialog);
    fireEvent.pointerDown(within(dialog).getByText("Presets"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    fireEvent.pointerDown(document.querySelector(".eq-modal-overlay")!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each([
    ["the Close button", () => fireEvent.click(screen.getByRole("button", { name: "Close EQ" }))],
    ["Escape", () => fireEvent.keyDown(document.activeElement!, { key: "Escape" })],
  ])("closes with %s, keeps the bands and gives the focus back to the picture", async (_, close) => {
    setup();
    fireEvent.click(within(openDialog()).getByRole("button", { name: "Air" }));
    close();
    expect(screen.queryByRole("dialog")).toBeNull();
    const preview = screen.getByRole("button", { name: "Open track EQ" });
    expect(document.activeElement).toBe(preview);
    expect(preview.getAttribute("aria-expanded")).toBe("false");
    expect(within(openDialog()).getByRole("button", { name: "Air" }).getAttribute("aria-pressed")).toBe("true");
  });

  it("keeps Tab inside the dialog", () => {
    setup();
    const dialog = openDialog();
    const close = within(dialog).getByRole("button", { name: "Close EQ" });
    const last = slider(dialog, "High Shelf", "Q");
    fireEvent.keyDown(close, { key: "Tab", shiftKey: true });
    expect(document.activeElement).toBe(last);
    fireEvent.keyDown(last, { key: "Tab" });
    expect(document.activeElement).toBe(close);
  });

  it("starts flat again, sending nothing, when another load puts a new file under the id", async () => {
    const { rerender } = setup();
    const dialog = openDialog();
    fireEvent.click(within(dialog).getByRole("button", { name: "Warmth" }));
    await advance(50);
    fireEvent.input(slider(dialog, "Mid Peak", "Gain"), { target: { value: "6" } });
    rig.fake.call.mockClear();
    rerender({ path: "/other/Bass.wav", name: "Bass" });
    await advance(100);
    expect(bandCalls()).toEqual([]);
    expect(screen.getByRole("dialog").querySelector(".eq-modified-chip")!.textContent).toBe("Flat");
    // Polls of the same session keep what the user set.
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Air" }));
    rerender({ path: "/other/Bass.wav", name: "Bass", gain: 0.5 });
    expect(screen.getByRole("dialog").querySelector(".eq-modified-chip")!.textContent).toBe("Modified");
  });
});

describe("what assistive technology hears", () => {
  // The description as assistive technology puts it together from the
  // elements the control points at, hidden ones included.
  const computeAccessibleDescription = (element: Element) =>
    (element.getAttribute("aria-describedby") ?? "")
      .split(" ")
      .map((id) => document.getElementById(id)?.textContent ?? "")
      .join(" ");
  const described = (role: string, name: string) => computeAccessibleDescription(screen.getByRole(role, { name }));

  it("describes the controls named without the track by the track's name", () => {
    setup();
    expect(described("slider", "Gain")).toBe("Drums");
    expect(described("button", "Open track EQ")).toBe("Drums");
    // The names stay as they are.
    expect(screen.getAllByRole("slider", { name: "Gain" })).toHaveLength(1);
  });

  it("describes each waveform by its track and its position, which follows the marker", () => {
    const position = createProgress(0);
    const strip = (id: number, name: string) => (
      <TrackStrip
        track={makeTrack({ id, name, frames: 225 * 48000 })}
        pending={false}
        onSeek={vi.fn()}
        onPatchTrack={vi.fn()}
        setError={vi.fn()}
      />
    );
    render(
      <TrackProgress.Provider value={position}>
        <SongLength.Provider value={{ frames: 225 * 48000, sampleRate: 48000 }}>
          {strip(0, "Drums")}
          {strip(1, "Bass")}
        </SongLength.Provider>
      </TrackProgress.Provider>,
    );
    const waves = screen.getAllByRole("button", { name: "Seek within track" });
    expect(waves.map((w) => computeAccessibleDescription(w))).toEqual(["Drums 0:00 of 3:45", "Bass 0:00 of 3:45"]);
    act(() => position.set(83.5 / 225));
    expect(waves.map((w) => computeAccessibleDescription(w))).toEqual(["Drums 1:23 of 3:45", "Bass 1:23 of 3:45"]);
    // The words are kept out of sight: the name is the control's own.
    expect(waves.map((w) => w.getAttribute("aria-label"))).toEqual(["Seek within track", "Seek within track"]);
    expect(document.getElementById("track-0-position")?.hidden).toBe(true);
  });

  it("gives the texts shown in capitals as written, with the capitals drawn from a copy", () => {
    setup();
    const label = document.querySelector(".gain-header label")!;
    expect(label.textContent).toBe("Gain");
    expect(label.querySelector("[data-capitals]")?.getAttribute("data-capitals")).toBe("Gain");
    const dialog = openDialog();
    const chip = dialog.querySelector(".eq-modified-chip")!;
    expect(chip.textContent).toBe("Flat");
    expect(chip.querySelector("[data-capitals]")?.getAttribute("data-capitals")).toBe("Flat");
    expect(within(dialog).getByRole("button", { name: "Reset" }).textContent).toBe("Reset");
    expect(within(dialog).getByRole("button", { name: "Close EQ" }).textContent).toBe("Close");
    fireEvent.click(within(dialog).getByRole("button", { name: "Bass Boost" }));
    expect(chip.textContent).toBe("Modified");
    expect(chip.querySelector("[data-capitals]")?.getAttribute("data-capitals")).toBe("Modified");
    expect([...dialog.querySelectorAll(".eq-slider label")].map((l) => l.textContent)).toEqual(
      Array(3).fill(["Freq", "Gain", "Q"]).flat(),
    );
  });
});
