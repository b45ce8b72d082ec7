import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { emptyState, loadedState, settle, useMixerRig } from "../test/mixerRig";
import { lastPictures, stubCanvases } from "../test/waveformCanvas";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));
vi.mock("../track/waveformPicture", async (importOriginal) => {
  const { recordingPainter } = await import("../test/waveformCanvas");
  return recordingPainter(await importOriginal());
});

import { MixerWindow } from "./MixerWindow";

const FRAMES = 48000;
const loaded = loadedState(2, { frames: FRAMES }, { frames: FRAMES });
const empty = emptyState;

type LoopAnswer = { start: number | null; end: number | null; looping: boolean };
let loop: LoopAnswer;
let engine: Record<string, unknown>;

beforeEach(() => {
  stubCanvases();
  loop = { start: null, end: null, looping: false };
  engine = loaded;
});
const answer = (change: (args: unknown[]) => void) => (args: unknown[]) => {
  change(args);
  return loop;
};
const rig = useMixerRig(() => ({
  "main.MixerService.GetState": () => engine,
  "main.MixerService.GetLoop": () => loop,
  "main.MixerService.SetLoopStart": answer(() => (loop = { ...loop, start: 12000 })),
  "main.MixerService.SetLoopEnd": answer(() => (loop = { ...loop, end: 24000 })),
  "main.MixerService.SetLooping": answer(([on]) => (loop = { ...loop, looping: on as boolean })),
  "main.MixerService.SetLoop": answer(([start, end]) => (loop = { ...loop, start: start as number, end: end as number })),
  "main.MixerService.ExportLoop": () => "/out/loop.wav",
  "main.MixerService.LoadStems": () => {
    loop = { start: null, end: null, looping: false };
    return engine;
  },
}));
const calls = rig.calls;
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

// The loop as each waveform last painted it, in the drawing's units: a start on
// its own as a line, a loop as a range.
const drawnLoops = () => lastPictures().map((p) => p.loop);
const startLines = () => drawnLoops().flatMap((l) => (l && l.end === null ? [l.start * 640] : []));
const ranges = () => drawnLoops().flatMap((l) => (l && l.end !== null ? [[l.start * 640, (l.end - l.start) * 640]] : []));
const loopingRanges = () => drawnLoops().filter((l) => l?.looping);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const press = async (key: string, target: Element = document.body) => {
  fireEvent.keyDown(target, { key });
  await settle();
};

async function show() {
  render(<MixerWindow />);
  await settle();
}

describe("loop controls", () => {
  it("set the ends with the buttons and with [ and ], and turn looping on and off with L", async () => {
    await show();
    expect(button("Export Loop").disabled).toBe(true);
    expect(button("Loop").disabled).toBe(true);
    expect(button("Loop").getAttribute("aria-pressed")).toBe("false");

    fireEvent.click(button("Loop start"));
    await settle();
    await press("]");
    expect(calls("SetLoopStart")).toHaveLength(1);
    expect(calls("SetLoopEnd")).toHaveLength(1);
    expect(button("Export Loop").disabled).toBe(false);

    await press("l");
    expect(calls("SetLooping").at(-1)?.[1]).toEqual([true]);
    expect(button("Loop").getAttribute("aria-pressed")).toBe("true");
    await press("L");
    expect(calls("SetLooping").at(-1)?.[1]).toEqual([false]);
    expect(button("Loop").getAttribute("aria-pressed")).toBe("false");
    await press("[");
    expect(calls("SetLoopStart")).toHaveLength(2);
  });

  it("show the ends as times and a start set on its own, on every waveform", async () => {
    await show();
    const bounds = () => document.querySelector(".loop-bar .loop-bounds");
    // Announced as it changes; empty while there is no loop.
    expect(bounds()?.closest("[aria-live]")).not.toBeNull();
    expect(bounds()?.textContent).toBe("");
    expect(startLines()).toEqual([]);

    await press("[");
    expect(bounds()?.textContent).toBe("Loop from 0:00.2");
    expect(startLines()).toEqual([160, 160]);
    expect(ranges()).toEqual([]);
    expect(button("Loop").disabled).toBe(true);

    await press("]");
    expect(bounds()?.textContent).toBe("Loop 0:00.2 – 0:00.5");
    expect(startLines()).toEqual([]);
    expect(ranges()).toEqual([
      [160, 160],
      [160, 160],
    ]);

    // A start past the end begins a new loop there: the old end is gone.
    rig.fake.handlers["main.MixerService.SetLoopStart"] = () => (loop = { start: 36000, end: null, looping: false });
    await press("[");
    expect(bounds()?.textContent).toBe("Loop from 0:00.7");
    expect(startLines()).toEqual([480, 480]);
    expect(ranges()).toEqual([]);
    expect(button("Loop").disabled).toBe(true);

    fireEvent.click(button("Load Stems"));
    await settle();
    expect(bounds()?.textContent).toBe("");
    expect(startLines()).toEqual([]);
  });

  it("leave keys typed into a text field or with a modifier alone, and do nothing before a load", async () => {
    engine = empty;
    await show();
    await press("[");
    expect(calls("SetLoopStart")).toHaveLength(0);
    cleanup();
    engine = loaded;
    await show();
    const field = document.createElement("input");
    document.body.appendChild(field);
    field.focus();
    await press("[", field);
    fireEvent.keyDown(document.body, { key: "l", ctrlKey: true });
    await settle();
    expect(calls("SetLoopStart")).toHaveLength(0);
    expect(calls("SetLooping")).toHaveLength(0);
    field.remove();
  });

  it("show a refusal in the error line and keep the loop", async () => {
    rig.fake.handlers["main.MixerService.SetLoopEnd"] = () => {
      throw new Error("loop must be at least 0.1 s long");
    };
    await show();
    await press("]");
    expect(document.querySelector(".error")?.textContent).toBe("Error: loop must be at least 0.1 s long");
    expect(button("Export Loop").disabled).toBe(true);
  });

  it("export the loop through its own action and tell where it went", async () => {
    loop = { start: 100, end: 9000, looping: false };
    await show();
    fireEvent.click(button("Export Loop"));
    await settle();
    expect(calls("ExportLoop")).toHaveLength(1);
    expect(document.querySelector(".notice")?.textContent).toBe("Exported loop to /out/loop.wav");
  });

  it("forget the loop when stems are loaded", async () => {
    loop = { start: 100, end: 9000, looping: true };
    await show();
    expect(loopingRanges()).toHaveLength(2);
    fireEvent.click(button("Load Stems"));
    await settle();
    expect(ranges()).toHaveLength(0);
    expect(button("Export Loop").disabled).toBe(true);
  });
});

describe("the loop on the waveforms", () => {
  const box = { left: 100, top: 0, width: 200, height: 78, right: 300, bottom: 78, x: 100, y: 0, toJSON() {} };

  it("is drawn on every waveform where it lies", async () => {
    loop = { start: 12000, end: 36000, looping: false };
    await show();
    expect(ranges()).toEqual([
      [160, 320],
      [160, 320],
    ]);
    expect(loopingRanges()).toHaveLength(0);
  });

  it("is set by a Shift+drag, in either direction, which does not seek", async () => {
    await show();
    const shell = screen.getAllByRole("button", { name: "Seek within track" })[1];
    vi.spyOn(shell, "getBoundingClientRect").mockReturnValue(box as DOMRect);
    fireEvent.pointerDown(shell, { clientX: 250, shiftKey: true, pointerId: 1 });
    fireEvent.pointerMove(shell, { clientX: 180, pointerId: 1 });
    // The selection shows while it is dragged.
    expect(drawnLoops().map((l) => l && l.start * 640)).toEqual([null, 256]);
    fireEvent.pointerUp(shell, { clientX: 150, pointerId: 1 });
    await settle();
    expect(calls("SetLoop").at(-1)?.[1]).toEqual([12000, 36000]);
    expect(calls("Seek")).toHaveLength(0);
    expect(ranges()).toHaveLength(2);
  });
});

describe("mix files", () => {
  const opened = {
    state: { ...loaded, tracks: loaded.tracks.map((t) => ({ ...t, path: `/mix/${t.id}.wav`, gain: 0.5 })) },
    loop: { start: 4800, end: 9600, looping: true },
    bands: [
      { low: { freq: 90, gainDB: 8, q: 0.8 }, mid: null, high: null },
      { low: null, mid: null, high: null },
    ],
  };

  it("save through the save dialog and tell where the mix went", async () => {
    rig.fake.handlers["main.MixerService.SaveMix"] = () => "/songs/a.corvane-mix.json";
    await show();
    fireEvent.click(button("Save Mix"));
    await settle();
    expect(document.querySelector(".notice")?.textContent).toBe("Saved mix to /songs/a.corvane-mix.json");
  });

  it("open: the strips start with the mix's bands and send nothing, and the loop is shown", async () => {
    rig.fake.handlers["main.MixerService.OpenMix"] = () => {
      engine = opened.state;
      return opened;
    };
    await show();
    fireEvent.click(button("Open Mix"));
    await settle();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(500);
    });
    const previews = [...document.querySelectorAll(".eq-mini")];
    expect(previews.map((p) => p.classList.contains("modified"))).toEqual([true, false]);
    expect(calls("SetLowShelf")).toHaveLength(0);
    expect(calls("SetMidPeak")).toHaveLength(0);
    expect(button("Loop").getAttribute("aria-pressed")).toBe("true");
    expect(loopingRanges()).toHaveLength(2);
    expect(document.querySelector(".track-side-name")?.getAttribute("title")).toBe("/mix/0.wav");
  });

  it("a cancelled dialog or a refusal leaves the window as it was", async () => {
    loop = { start: 100, end: 9000, looping: false };
    await show();
    rig.fake.handlers["main.MixerService.OpenMix"] = () => null;
    fireEvent.click(button("Open Mix"));
    await settle();
    expect(document.querySelector(".error")).toBeNull();
    rig.fake.handlers["main.MixerService.OpenMix"] = () => {
      throw new Error("stem /a.wav has changed since the mix was saved");
    };
    fireEvent.click(button("Open Mix"));
    await settle();
    expect(document.querySelector(".error")?.textContent).toBe("Error: stem /a.wav has changed since the mix was saved");
    expect(document.querySelector(".track-side-name")?.getAttribute("title")).toBe("/s/0.wav");
    expect(ranges()).toHaveLength(2);
    expect(button("Export Loop").disabled).toBe(false);
  });
});
