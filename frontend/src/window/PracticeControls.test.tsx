import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge } from "../test/fakeBridge";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";
import { loadedState } from "../test/mixerRig";

const loaded = loadedState(2, { frames: 48000 }, { frames: 48000 });
import { defaultPractice, type PracticeState } from "../client/practice";

let fake: ReturnType<typeof installFakeBridge>;
// The service's settings, changed and refused as the service does.
let practice: PracticeState;

const within = (v: unknown, min: number, max: number) => typeof v === "number" && v >= min && v <= max;
const whole = (v: unknown, min: number, max: number) => within(v, min, max) && Number.isInteger(v);

beforeEach(() => {
  vi.useFakeTimers();
  practice = structuredClone(defaultPractice) as PracticeState;
  fake = installFakeBridge({
    "main.MixerService.GetState": () => loaded,
    "main.MixerService.GetLoop": () => ({ start: null, end: null, looping: false }),
    "main.MixerService.GetTempo": () => ({ speed: 1, key: 0 }),
    "main.MixerService.GetPractice": () => practice,
    "main.MixerService.SetSongTempo": ([bpm]) => {
      if (!within(bpm, 30, 300)) throw new Error("tempo must be from 30 to 300 bpm");
      return (practice = { ...practice, tempo: bpm as number });
    },
    "main.MixerService.SetCountIn": ([on, beats, everyPass, inExport]) => {
      if (!whole(beats, 1, 8)) throw new Error("count-in beats must be a whole number from 1 to 8");
      return (practice = { ...practice, countIn: { on, beats, everyPass, inExport } as PracticeState["countIn"] });
    },
    "main.MixerService.SetTrainer": ([on, from, to, step, every]) => {
      if (!within(from, 25, 200)) throw new Error("trainer's from speed must be from 25 to 200 %");
      if (!whole(every, 1, 16)) throw new Error("trainer's passes per step must be a whole number from 1 to 16");
      return (practice = { ...practice, trainer: { on, from, to, step, every } as PracticeState["trainer"] });
    },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.restoreAllMocks();
  delete window.corvane;
});

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const calls = (method: string) => fake.call.mock.calls.filter(([name]) => name === `main.MixerService.${method}`);
const sent = (method: string) => calls(method).map(([, args]) => args);
const toggle = (name: string) => screen.getByRole("switch", { name }) as HTMLButtonElement;
const field = (name: string) => screen.getByRole("spinbutton", { name }) as HTMLInputElement;
const errorLine = () => document.querySelector(".error")?.textContent ?? null;
const noticeLine = () => document.querySelector(".notice")?.textContent ?? null;

async function show() {
  render(<MixerWindow />);
  await settle();
}

/** A value typed into a field and committed (Enter), as a user does. */
async function type(name: string, value: string) {
  const el = field(name);
  el.focus();
  fireEvent.input(el, { target: { value } });
  fireEvent.keyDown(el, { key: "Enter" });
  await settle();
}

const key = async (k: string, target: Element = document.activeElement ?? document.body) => {
  fireEvent.keyDown(target, { key: k });
  await settle();
};

describe("the count-in and speed trainer controls", () => {
  it("show the service's settings under their names, each switch with its state", async () => {
    practice = {
      tempo: 96.5,
      countIn: { on: true, beats: 3, everyPass: false, inExport: true },
      trainer: { on: true, from: 70, to: 100, step: 5, every: 2 },
    };
    await show();
    const switches = ["Count-in", "Count-in on every pass", "Count-in in export", "Speed trainer"];
    expect(switches.map((name) => toggle(name).getAttribute("aria-checked"))).toEqual(["true", "false", "true", "true"]);
    const fields = ["Beats", "Tempo", "From", "To", "Step", "Every"];
    expect(fields.map((name) => field(name).value)).toEqual(["3", "96.5", "70", "100", "5", "2"]);
    expect(fields.map((name) => [field(name).min, field(name).max])).toEqual([
      ["1", "8"],
      ["30", "300"],
      ["25", "200"],
      ["25", "200"],
      ["1", "25"],
      ["1", "16"],
    ]);
    const tap = screen.getByRole("button", { name: "Tap tempo" });
    expect(tap.getAttribute("aria-keyshortcuts")).toBe("T");
    expect(toggle("Count-in").getAttribute("aria-keyshortcuts")).toBe("C");
    // Every control says what it does.
    for (const el of [...switches.map(toggle), ...fields.map((n) => field(n).parentElement!), tap]) {
      expect(el.getAttribute("title")).toMatch(/\w/);
    }
  });

  it.each<[string, () => Promise<void>, string, unknown[]]>([
    ["Count-in on", async () => void fireEvent.click(toggle("Count-in")), "SetCountIn", [true, 4, false, false]],
    ["every pass", async () => void fireEvent.click(toggle("Count-in on every pass")), "SetCountIn", [false, 4, true, false]],
    ["in export", async () => void fireEvent.click(toggle("Count-in in export")), "SetCountIn", [false, 4, false, true]],
    ["Beats typed", () => type("Beats", "6"), "SetCountIn", [false, 6, false, false]],
    ["Tempo typed", () => type("Tempo", "92.5"), "SetSongTempo", [92.5]],
    ["Speed trainer on", async () => void fireEvent.click(toggle("Speed trainer")), "SetTrainer", [true, 80, 100, 10, 1]],
    ["From", () => type("From", "60"), "SetTrainer", [false, 60, 100, 10, 1]],
    ["To", () => type("To", "120"), "SetTrainer", [false, 80, 120, 10, 1]],
    ["Step", () => type("Step", "2.5"), "SetTrainer", [false, 80, 100, 2.5, 1]],
    ["Every", () => type("Every", "4"), "SetTrainer", [false, 80, 100, 10, 4]],
  ])("%s sends its whole part at once", async (_, act, method, args) => {
    await show();
    await act();
    await settle();
    expect(sent(method)).toEqual([args]);
  });

  it("send the last of quick changes of one part, none undoing another", async () => {
    const answer = deferred<PracticeState>();
    const countIn = fake.handlers["main.MixerService.SetCountIn"];
    fake.handlers["main.MixerService.SetCountIn"] = (args) => {
      const now = countIn(args) as PracticeState;
      return calls("SetCountIn").length === 1 ? answer.promise.then(() => now) : now;
    };
    await show();
    fireEvent.click(toggle("Count-in"));
    fireEvent.click(toggle("Count-in on every pass"));
    fireEvent.click(toggle("Count-in in export"));
    await settle();
    // Shown as asked while the first call is out.
    expect(toggle("Count-in in export").getAttribute("aria-checked")).toBe("true");
    answer.resolve(practice);
    await settle();
    expect(sent("SetCountIn")).toEqual([
      [true, 4, false, false],
      [true, 4, true, true],
    ]);
    expect(["Count-in", "Count-in on every pass", "Count-in in export"].map((n) => toggle(n).getAttribute("aria-checked"))).toEqual([
      "true",
      "true",
      "true",
    ]);
  });

  it.each<[string, string, string, string]>([
    ["Tempo", "400", "tempo must be from 30 to 300 bpm", "120"],
    ["Tempo", "", "tempo must be from 30 to 300 bpm", "120"],
    ["Beats", "2.5", "count-in beats must be a whole number from 1 to 8", "4"],
    ["From", "10", "trainer's from speed must be from 25 to 200 %", "80"],
    ["Every", "1.5", "trainer's passes per step must be a whole number from 1 to 16", "1"],
  ])("a refused %s of %j shows the message and keeps the value it had", async (name, value, message, kept) => {
    await show();
    await type(name, value);
    await settle();
    expect(errorLine()).toBe(`Error: ${message}`);
    expect(field(name).value).toBe(kept);
  });

  it("take C for the count-in and T for tap tempo, and leave both to a field being typed into", async () => {
    let now = 10_000;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    await show();
    await key("c", document.body);
    expect(sent("SetCountIn")).toEqual([[true, 4, false, false]]);
    for (const at of [10_000, 10_600, 11_200, 11_800]) {
      now = at;
      await key("t", document.body);
    }
    // 600 ms a beat: one tempo once two taps give it, the same again not sent.
    expect(sent("SetSongTempo")).toEqual([[100]]);
    expect(field("Tempo").value).toBe("100");
    now = 12_300;
    fireEvent.click(screen.getByRole("button", { name: "Tap tempo" }));
    await settle();
    // The last four taps: 600, 600 and 500 ms apart.
    expect(sent("SetSongTempo").at(-1)).toEqual([106]);

    field("Beats").focus();
    await key("c");
    await key("t");
    expect(sent("SetCountIn")).toHaveLength(1);
    expect(sent("SetSongTempo")).toHaveLength(2);
  });

  it("take the speed the trainer moves to from the event, and tell it while the trainer is on", async () => {
    await show();
    fake.emit("tempo", { speed: 0.9, key: 0 });
    await settle();
    const speed = screen.getByRole("slider", { name: "Speed" }) as HTMLInputElement;
    expect(speed.getAttribute("aria-valuetext")).toBe("90 %");
    expect(noticeLine()).toBeNull();

    fireEvent.click(toggle("Speed trainer"));
    await settle();
    fake.emit("tempo", { speed: 1.05, key: -1 });
    await settle();
    expect(speed.getAttribute("aria-valuetext")).toBe("105 %");
    expect(noticeLine()).toBe("Speed trainer at 105 %");
    expect(document.querySelector('[role="status"]')!.contains(document.querySelector(".notice"))).toBe(true);
  });

  it("read the settings again after Open Mix", async () => {
    fake.handlers["main.MixerService.OpenMix"] = () => {
      practice = { ...practice, tempo: 140, trainer: { ...practice.trainer, on: true } };
      return { state: loaded, loop: { start: null, end: null, looping: false }, bands: [] };
    };
    await show();
    fireEvent.click(screen.getByRole("button", { name: "Open Mix" }));
    await settle();
    expect(field("Tempo").value).toBe("140");
    expect(toggle("Speed trainer").getAttribute("aria-checked")).toBe("true");
  });
});
