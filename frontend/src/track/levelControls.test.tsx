import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { MixLevels } from "../client/mixer";
import { deferred, installFakeBridge } from "../test/fakeBridge";
import { manualClock } from "../test/manualClock";
import { TrackLevels, createLevels, type LevelStore } from "./levels";
import { SoloButton } from "./SoloButton";
import { PanControl } from "./PanControl";
import { LevelMeter } from "./LevelMeter";
import { MasterMeter } from "../window/MasterMeter";
import { METER_BACKGROUND, PEAK_COLOUR } from "./meterPicture";
import { FRAME_MS, PageClock } from "./frameClock";
import { PEAK_HOLD_MS } from "./meterScale";

const reading = (extra: Partial<MixLevels> = {}, track: Record<string, unknown> = {}) => ({
  master: 0,
  clip: false,
  tracks: [{ id: 3, level: 0, solo: false, pan: 0, ...track }],
  ...extra,
});

let fake: ReturnType<typeof installFakeBridge>;
let store: LevelStore;
let setError: ReturnType<typeof vi.fn<(text: string | null) => void>>;

beforeEach(() => {
  store = createLevels();
  setError = vi.fn<(text: string | null) => void>();
  fake = installFakeBridge({
    "main.MixerService.SetTrackSolo": ([, solo]) => reading({}, { solo }),
    "main.MixerService.SetTrackPan": ([, pan]) => reading({}, { pan }),
    "main.MixerService.ResetClip": () => reading({ clip: false }),
  });
});

afterEach(() => {
  cleanup();
  delete window.corvane;
});

const withLevels = (node: preact.ComponentChildren) =>
  render(<TrackLevels.Provider value={store}>{node}</TrackLevels.Provider>);
const calls = (method: string) =>
  fake.call.mock.calls.filter(([name]) => name === `main.MixerService.${method}`).map(([, args]) => args);
const settle = () => act(() => new Promise<void>((resolve) => setTimeout(resolve, 0)));
const take = (levels: ReturnType<typeof reading>) => act(() => store.set(levels));

describe("solo", () => {
  it("toggles through the engine and shows the pressed state it answers", async () => {
    withLevels(<SoloButton id={3} name="Drums" setError={setError} />);
    const button = screen.getByRole("button", { name: "Solo Drums" });
    expect(button.getAttribute("aria-pressed")).toBe("false");
    fireEvent.click(button);
    await settle();
    expect(calls("SetTrackSolo")).toEqual([[3, true]]);
    expect(button.getAttribute("aria-pressed")).toBe("true");
    // A reading after a new load (which clears solo) puts it out.
    await take(reading({}, { solo: false }));
    expect(button.getAttribute("aria-pressed")).toBe("false");
  });

  it("reports a refusal in the error line", async () => {
    fake.handlers["main.MixerService.SetTrackSolo"] = () => {
      throw new Error("track 3 not found");
    };
    withLevels(<SoloButton id={3} name="Drums" setError={setError} />);
    fireEvent.click(screen.getByRole("button", { name: "Solo Drums" }));
    await settle();
    expect(setError).toHaveBeenLastCalledWith("Error: track 3 not found");
  });
});

describe("pan", () => {
  const slider = () => screen.getByRole("slider", { name: "Pan Drums" }) as HTMLInputElement;

  it("spans full left to full right and sends each move", async () => {
    withLevels(<PanControl id={3} name="Drums" setError={setError} />);
    expect([slider().min, slider().max, slider().value]).toEqual(["-1", "1", "0"]);
    expect(slider().getAttribute("aria-valuetext")).toBe("C");
    fireEvent.input(slider(), { target: { value: "-0.5" } });
    await settle();
    expect(calls("SetTrackPan")).toEqual([[3, -0.5]]);
    expect(slider().value).toBe("-0.5");
    expect(slider().getAttribute("aria-valuetext")).toBe("L 50");
  });

  it.each([
    ["a double click", (el: HTMLElement) => fireEvent.dblClick(el)],
    ["Delete", (el: HTMLElement) => fireEvent.keyDown(el, { key: "Delete" })],
  ])("returns to the centre on %s", async (_, gesture) => {
    await take(reading({}, { pan: 0.75 }));
    withLevels(<PanControl id={3} name="Drums" setError={setError} />);
    expect(slider().value).toBe("0.75");
    gesture(slider());
    await settle();
    expect(calls("SetTrackPan")).toEqual([[3, 0]]);
    expect(slider().value).toBe("0");
  });

  it("sends moves made while a call is out as one, the last", async () => {
    const first = deferred();
    fake.handlers["main.MixerService.SetTrackPan"] = ([, pan]) =>
      pan === 0.1 ? first.promise : reading({}, { pan });
    withLevels(<PanControl id={3} name="Drums" setError={setError} />);
    for (const v of ["0.1", "0.2", "0.3", "0.4"]) fireEvent.input(slider(), { target: { value: v } });
    await settle();
    expect(calls("SetTrackPan")).toEqual([[3, 0.1]]);
    // A poll asked before the answer carries the old pan; the slider keeps the move.
    await take(reading({}, { pan: 0 }));
    expect(slider().value).toBe("0.4");
    first.resolve(reading({}, { pan: 0.1 }));
    await settle();
    expect(calls("SetTrackPan")).toEqual([[3, 0.1], [3, 0.4]]);
    expect(slider().value).toBe("0.4");
  });
});

describe("meters", () => {
  const meter = (name: string) => screen.getByRole("meter", { name });
  const HEIGHT = 80;
  // The page's clock, its frames made by the test, a period apart on the meters' time.
  let clock: ReturnType<typeof manualClock>;
  let now: number;
  const frame = () =>
    act(() => {
      now += FRAME_MS;
      clock.frame();
    });
  const frames = async (n: number) => {
    for (let i = 0; i < n; i++) await frame();
  };
  const drumsMeter = () =>
    withLevels(
      <PageClock.Provider value={clock.clock}>
        <LevelMeter label="Level Drums" pick={(l) => l.tracks[0]?.level ?? 0} />
      </PageClock.Provider>,
    );

  // The canvas as the meter last painted it: device pixels lit from the bottom
  // and the peak mark's top (jsdom has no canvas, so a recording one stands in).
  let painted: { lit: number; peakTop: number | null; paints: number };
  beforeEach(() => {
    clock = manualClock();
    now = 1000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    painted = { lit: 0, peakTop: null, paints: 0 };
    vi.spyOn(HTMLCanvasElement.prototype, "clientWidth", "get").mockReturnValue(6);
    vi.spyOn(HTMLCanvasElement.prototype, "clientHeight", "get").mockReturnValue(HEIGHT);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
      const canvas = this;
      const context = {
        canvas,
        fillStyle: "" as unknown,
        createLinearGradient: () => ({ addColorStop() {} }),
        fillRect(_x: number, y: number, _w: number, h: number) {
          if (y === 0 && context.fillStyle === METER_BACKGROUND) {
            painted = { lit: canvas.height - h, peakTop: null, paints: painted.paints + 1 };
          } else if (context.fillStyle === PEAK_COLOUR) painted.peakTop = y;
        },
      };
      return context as unknown as CanvasRenderingContext2D;
    } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  });
  afterEach(() => vi.restoreAllMocks());

  it("shows the track's peak in dBFS, holds the highest and empties on silence", async () => {
    drumsMeter();
    const el = meter("Level Drums");
    expect(el.getAttribute("aria-valuetext")).toBe("silence");
    expect([el.getAttribute("aria-valuemin"), el.getAttribute("aria-valuemax")]).toEqual(["-60", "0"]);
    expect(painted).toMatchObject({ lit: 0, peakTop: null });
    await take(reading({}, { level: 1 }));
    await frame();
    expect(el.getAttribute("aria-valuenow")).toBe("0");
    expect(el.getAttribute("aria-valuetext")).toBe("0.0 dBFS");
    expect(painted).toMatchObject({ lit: HEIGHT, peakTop: 0 });
    await take(reading({}, { level: 0.5 }));
    await frame();
    // Falling takes time: the bar comes down towards -6 dB, the mark stays at the top.
    expect(Number(el.getAttribute("aria-valuenow"))).toBeGreaterThanOrEqual(-6);
    expect(painted.lit).toBeGreaterThanOrEqual(Math.round(HEIGHT * 0.9));
    expect(painted.peakTop).toBe(0);
    await take(reading({}, { level: 0 }));
    await frame();
    expect(el.getAttribute("aria-valuetext")).toBe("silence");
    expect(painted).toMatchObject({ lit: 0, peakTop: null });
  });

  it("draws in the next frame of the page's clock, with its other moving parts", async () => {
    drumsMeter();
    const readout = vi.fn();
    clock.clock.request(readout, readout);
    await take(reading({}, { level: 1 }));
    expect(painted.lit).toBe(0);
    expect(readout).not.toHaveBeenCalled();
    await frame();
    expect(readout).toHaveBeenCalledTimes(1);
    expect(painted).toMatchObject({ lit: HEIGHT, peakTop: 0 });
  });

  it("shows the highest reading since the frame before, and silence as soon as it comes", async () => {
    drumsMeter();
    await take(reading({}, { level: 1 }));
    await take(reading({}, { level: 0.01 }));
    await frame();
    expect(meter("Level Drums").getAttribute("aria-valuenow")).toBe("0");
    expect(painted).toMatchObject({ lit: HEIGHT, peakTop: 0 });
    await take(reading({}, { level: 1 }));
    await take(reading({}, { level: 0 }));
    await frame();
    expect(meter("Level Drums").getAttribute("aria-valuetext")).toBe("silence");
    expect(painted).toMatchObject({ lit: 0, peakTop: null });
  });

  it("falls towards the last reading and drops its peak mark with no reading after it", async () => {
    drumsMeter();
    await take(reading({}, { level: 1 }));
    await frame();
    // -20 dBFS, and then nothing more: readings come only when they change.
    await take(reading({}, { level: 0.1 }));
    await frames(PEAK_HOLD_MS / FRAME_MS + 10);
    expect(meter("Level Drums").getAttribute("aria-valuenow")).toBe("-20");
    expect(painted.lit).toBe(Math.round(HEIGHT * (40 / 60)));
    expect(painted.peakTop).toBe(HEIGHT - Math.round(HEIGHT * (40 / 60)));
    // Settled: the clock is not asked for more frames.
    expect(clock.waiting()).toBe(false);
  });

  it("paints nothing and writes nothing for a reading that changes no step of the drawing", async () => {
    drumsMeter();
    await take(reading({}, { level: 0.5 }));
    await frames(PEAK_HOLD_MS / FRAME_MS + 2);
    const paints = painted.paints;
    const changes: MutationRecord[] = [];
    const observer = new MutationObserver((records) => changes.push(...records));
    observer.observe(document.body, { attributes: true, childList: true, subtree: true });
    await take(reading({}, { level: 0.5001 }));
    await frame();
    await take(reading({}, { level: 0.5001 }));
    await frame();
    observer.disconnect();
    expect(changes).toEqual([]);
    expect(painted.paints).toBe(paints);
  });

  it("lights the clip light until it is pressed", async () => {
    withLevels(
      <PageClock.Provider value={clock.clock}>
        <MasterMeter setError={setError} />
      </PageClock.Provider>,
    );
    expect(meter("Master level")).toBeTruthy();
    const light = screen.getByRole("button", { name: "Clip" });
    expect(light.getAttribute("aria-pressed")).toBe("false");
    await take(reading({ master: 1, clip: true }));
    expect(light.getAttribute("aria-pressed")).toBe("true");
    expect(light.classList.contains("lit")).toBe(true);
    await frame();
    expect(meter("Master level").getAttribute("aria-valuenow")).toBe("0");
    fireEvent.click(light);
    await settle();
    expect(calls("ResetClip")).toEqual([[]]);
    expect(light.getAttribute("aria-pressed")).toBe("false");
  });
});
