import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, installFakeBridge } from "../test/fakeBridge";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";
import { empty, loaded } from "../test/mixerStates";

type TempoAnswer = { speed: number; key: number };
let fake: ReturnType<typeof installFakeBridge>;
// The service's speed and key, changed and refused as the service does.
let tempo: TempoAnswer;

beforeEach(() => {
  vi.useFakeTimers();
  tempo = { speed: 1, key: 0 };
  fake = installFakeBridge({
    "main.MixerService.GetState": () => loaded,
    "main.MixerService.GetLoop": () => ({ start: null, end: null, looping: false }),
    "main.MixerService.GetTempo": () => tempo,
    "main.MixerService.SetSpeed": ([factor]) => {
      if (!((factor as number) >= 0.25 && (factor as number) <= 2)) throw new Error("speed must be from 0.25 to 2");
      return (tempo = { ...tempo, speed: factor as number });
    },
    "main.MixerService.SetKey": ([key]) => {
      if (!((key as number) >= -12 && (key as number) <= 12)) throw new Error("key must be from -12 to 12 semitones");
      return (tempo = { ...tempo, key: key as number });
    },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.corvane;
});

const settle = () =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(0);
  });
const calls = (method: string) => fake.call.mock.calls.filter(([name]) => name === `main.MixerService.${method}`);
const sent = (method: string) => calls(method).map(([, args]) => (args as unknown[])[0]);
const slider = (name: string) => screen.getByRole("slider", { name }) as HTMLInputElement;
const shown = (name: string) => [slider(name).value, slider(name).getAttribute("aria-valuetext")];
const errorLine = () => document.querySelector(".error")?.textContent ?? null;

async function show() {
  render(<MixerWindow />);
  await settle();
}

/** A step of the arrow keys on a focused slider: the element moves, then tells. */
async function step(name: string, value: number) {
  const el = slider(name);
  el.focus();
  fireEvent.input(el, { target: { value: String(value) } });
  fireEvent.change(el);
  await settle();
}

const key = async (k: string, init: KeyboardEventInit = {}, target: Element = document.activeElement ?? document.body) => {
  fireEvent.keyDown(target, { key: k, ...init });
  await settle();
};

describe("the speed and key controls", () => {
  it.each<[string, TempoAnswer, string[], string[], string[]]>([
    ["the song as it is", { speed: 1, key: 0 }, ["100", "100 %"], ["0", "0 semitones"], ["0", "0 cents"]],
    ["slower and lower", { speed: 0.75, key: -2 }, ["75", "75 %"], ["-2", "-2 semitones"], ["0", "0 cents"]],
    ["slowest, a semitone up", { speed: 0.25, key: 1 }, ["25", "25 %"], ["1", "+1 semitone"], ["0", "0 cents"]],
    ["fastest, a cent down", { speed: 2, key: -0.01 }, ["200", "200 %"], ["0", "0 semitones"], ["-1", "-1 cent"]],
    ["cents past half a semitone", { speed: 1.333, key: 2.7 }, ["133", "133 %"], ["3", "+3 semitones"], ["-30", "-30 cents"]],
    ["cents below", { speed: 0.9, key: -2.3 }, ["90", "90 %"], ["-2", "-2 semitones"], ["-30", "-30 cents"]],
    ["an octave up", { speed: 1, key: 12 }, ["100", "100 %"], ["12", "+12 semitones"], ["0", "0 cents"]],
  ])("show what the service answers: %s", async (_, answer, speed, semitones, cents) => {
    tempo = answer;
    await show();
    expect([shown("Speed"), shown("Key"), shown("Fine tune")]).toEqual([speed, semitones, cents]);
  });

  it("are sliders over their ranges in whole steps, described, with a reset button on the key 0", async () => {
    await show();
    const ranges = ["Speed", "Key", "Fine tune"].map((name) => {
      const el = slider(name);
      expect(el.getAttribute("title")).not.toBe("");
      return [el.min, el.max, el.step];
    });
    expect(ranges).toEqual([
      ["25", "200", "1"],
      ["-12", "12", "1"],
      ["-50", "50", "1"],
    ]);
    const reset = screen.getByRole("button", { name: "Reset speed and key" });
    expect(reset.getAttribute("aria-keyshortcuts")).toBe("0");
    expect(reset.tabIndex).toBe(0);
    // Beside the transport, whose own buttons they are not.
    expect(reset.closest(".transport")).not.toBeNull();
    expect(screen.getByRole("group", { name: "Speed and key" }).contains(slider("Speed"))).toBe(true);
  });

  it("work before any stems are loaded", async () => {
    fake.handlers["main.MixerService.GetState"] = () => empty;
    await show();
    await step("Speed", 70);
    expect(sent("SetSpeed")).toEqual([0.7]);
    expect(shown("Speed")).toEqual(["70", "70 %"]);
  });
});

describe("what the sliders send", () => {
  it.each<[string, string, number, string, number]>([
    ["Speed", "Speed", 95, "SetSpeed", 0.95],
    ["Key", "Key", -2, "SetKey", -2],
    ["Fine tune", "Fine tune", 10, "SetKey", 0.1],
  ])("a key step on %s is sent at once", async (_, name, value, method, argument) => {
    await show();
    await step(name, value);
    expect(sent(method)).toEqual([argument]);
  });

  it.each<[string, number, string, number, number]>([
    // The key's two sliders are one key: each sends the sum with the other's value.
    ["cents added to the semitones", -2, "Fine tune", 10, -1.9],
    ["semitones keep the cents", -1.9, "Key", -3, -2.9],
    ["cents below", 3, "Fine tune", -50, 2.5],
    ["cents past the top end stop at +12", 12, "Fine tune", 20, 12],
    ["cents past the bottom end stop at -12", -12, "Fine tune", -5, -12],
    ["semitones to the end keep it in range", 0.4, "Key", 12, 12],
  ])("%s", async (_, start, name, value, key) => {
    tempo = { speed: 1, key: start };
    await show();
    await step(name, value);
    expect(sent("SetKey")).toEqual([key]);
    expect(shown("Fine tune")[0]).toBe(String(Math.round(key * 100) - Math.round(key) * 100));
  });

  it("sends one call at a time: steps made meanwhile go as one, the last, and the slider keeps them", async () => {
    await show();
    const answers: ReturnType<typeof deferred>[] = [];
    const setSpeed = fake.handlers["main.MixerService.SetSpeed"];
    fake.handlers["main.MixerService.SetSpeed"] = (args) => {
      const d = deferred();
      answers.push(d);
      return d.promise.then(() => setSpeed(args));
    };
    await step("Speed", 99);
    await step("Speed", 98);
    await step("Speed", 97);
    expect(sent("SetSpeed")).toEqual([0.99]);
    expect(shown("Speed")).toEqual(["97", "97 %"]);
    answers[0].resolve(undefined);
    await settle();
    expect(sent("SetSpeed")).toEqual([0.99, 0.97]);
    expect(shown("Speed")).toEqual(["97", "97 %"]);
    answers[1].resolve(undefined);
    await settle();
    expect(shown("Speed")).toEqual(["97", "97 %"]);
  });

  it("an answer about the speed does not undo a key changed meanwhile", async () => {
    await show();
    const answer = deferred();
    // Answered after the key's call, with the key as it stood before it.
    fake.handlers["main.MixerService.SetSpeed"] = ([f]) => answer.promise.then(() => ({ speed: f, key: 0 }));
    await step("Speed", 90);
    await step("Key", -2);
    answer.resolve(undefined);
    await settle();
    expect([shown("Speed"), shown("Key")]).toEqual([
      ["90", "90 %"],
      ["-2", "-2 semitones"],
    ]);
  });

  it("a drag is sent once, when the pointer lets go, wherever it is then", async () => {
    await show();
    const el = slider("Speed");
    fireEvent.pointerDown(el);
    fireEvent.input(el, { target: { value: "150" } });
    fireEvent.input(el, { target: { value: "160" } });
    fireEvent.change(el);
    await settle();
    expect(sent("SetSpeed")).toEqual([]);
    expect(shown("Speed")).toEqual(["160", "160 %"]);
    fireEvent.pointerUp(window);
    await settle();
    expect(sent("SetSpeed")).toEqual([1.6]);
    fireEvent.pointerUp(window);
    await settle();
    expect(sent("SetSpeed")).toEqual([1.6]);
    expect(shown("Speed")).toEqual(["160", "160 %"]);
  });

  it("a value set by assistive technology, with no focus and no pointer, is sent once", async () => {
    await show();
    const el = slider("Speed");
    el.value = "75";
    fireEvent.input(el);
    fireEvent.change(el);
    await settle();
    expect(sent("SetSpeed")).toEqual([0.75]);
    expect(shown("Speed")).toEqual(["75", "75 %"]);
  });

  it.each<[string, string, number, string, string]>([
    ["Speed", "SetSpeed", 50, "speed must be from 0.25 to 2", "100"],
    ["Key", "SetKey", -2, "key must be from -12 to 12 semitones", "0"],
  ])("a refused change of %s shows the error line and the slider goes back", async (name, method, value, message, before) => {
    fake.handlers[`main.MixerService.${method}`] = () => {
      throw new Error(message);
    };
    await show();
    await step(name, value);
    expect(errorLine()).toBe(`Error: ${message}`);
    expect(slider(name).value).toBe(before);
    // The next change clears it.
    fake.handlers[`main.MixerService.${method}`] = () => tempo;
    await step(name, value + 1);
    expect(errorLine()).toBeNull();
  });
});

describe("reset and the keys", () => {
  it.each<[string, () => Promise<void>]>([
    ["the button", async () => {
      fireEvent.click(screen.getByRole("button", { name: "Reset speed and key" }));
      await settle();
    }],
    ["the key 0", () => key("0", {}, document.body)],
    ["the key 0 on a slider", async () => {
      slider("Key").focus();
      await key("0");
    }],
  ])("%s puts back the song's own speed and key", async (_, reset) => {
    tempo = { speed: 0.7, key: -2.3 };
    await show();
    await reset();
    expect([sent("SetSpeed"), sent("SetKey")]).toEqual([[1], [0]]);
    expect([shown("Speed"), shown("Key"), shown("Fine tune")]).toEqual([
      ["100", "100 %"],
      ["0", "0 semitones"],
      ["0", "0 cents"],
    ]);
  });

  it.each<[string, number, [string, KeyboardEventInit][], number[]]>([
    ["- slows by 5 %", 1, [["-", {}]], [0.95]],
    ["+ and = speed up by 5 %", 1, [["+", {}], ["=", {}]], [1.05, 1.1]],
    ["with Shift by 1 %", 1, [["_", { shiftKey: true }], ["+", { shiftKey: true }], ["+", { shiftKey: true }]], [0.99, 1, 1.01]],
    ["from the speed shown, to whole percent", 0.733, [["-", {}]], [0.68]],
    ["held within 25 %", 0.27, [["-", {}], ["-", { repeat: true }]], [0.25]],
    ["held within 200 %", 1.98, [["+", {}], ["=", {}]], [2]],
  ])("%s", async (_, speed, presses, factors) => {
    tempo = { speed, key: 0 };
    await show();
    for (const [k, init] of presses) await key(k, init, document.body);
    expect(sent("SetSpeed")).toEqual(factors);
  });

  it("keys step on from a speed not yet answered; on the Speed slider too", async () => {
    await show();
    const answer = deferred();
    fake.handlers["main.MixerService.SetSpeed"] = ([f]) => answer.promise.then(() => (tempo = { ...tempo, speed: f as number }));
    slider("Speed").focus();
    await key("-");
    await key("-", { repeat: true });
    await key("-", { repeat: true });
    expect(sent("SetSpeed")).toEqual([0.95]);
    expect(shown("Speed")).toEqual(["85", "85 %"]);
    answer.resolve(undefined);
    await settle();
    expect(sent("SetSpeed")).toEqual([0.95, 0.85]);
    expect(shown("Speed")).toEqual(["85", "85 %"]);
  });

  it("leave keys typed into a text field, and those of a dialog, alone", async () => {
    await show();
    const field = document.createElement("input");
    document.body.appendChild(field);
    field.focus();
    await key("-", {}, field);
    await key("0", {}, field);
    field.remove();
    await key("?", { shiftKey: true }, document.body);
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    await key("+", {}, dialog.querySelector("button")!);
    expect([sent("SetSpeed"), sent("SetKey")]).toEqual([[], []]);
  });
});

describe("after a load", () => {
  const opened = { state: loaded, loop: { start: null, end: null, looping: false }, bands: [] };

  it.each<[string, () => Promise<void>]>([
    ["Load Stems", async () => {
      fake.handlers["main.MixerService.LoadStems"] = () => loaded;
      fireEvent.click(screen.getByRole("button", { name: "Load Stems" }));
      await settle();
    }],
    ["a drop or the command line", async () => {
      fake.emit("stems-opened", { state: loaded });
      await settle();
    }],
    ["Open Mix", async () => {
      fake.handlers["main.MixerService.OpenMix"] = () => opened;
      fireEvent.click(screen.getByRole("button", { name: "Open Mix" }));
      await settle();
    }],
  ])("%s: the controls show what the service then holds", async (_, load) => {
    await show();
    // A mix sets them; a load keeps them (the service answers whichever it is).
    tempo = { speed: 0.8, key: -1.25 };
    await load();
    expect([shown("Speed"), shown("Key"), shown("Fine tune")]).toEqual([
      ["80", "80 %"],
      ["-1", "-1 semitone"],
      ["-25", "-25 cents"],
    ]);
  });

  it("a read made before a change does not undo the change when it returns late", async () => {
    await show();
    const late = deferred();
    fake.handlers["main.MixerService.GetTempo"] = () => late.promise;
    fake.emit("stems-opened", { state: loaded });
    await settle();
    await key("-", {}, document.body);
    late.resolve({ speed: 1, key: 0 });
    await settle();
    expect(shown("Speed")).toEqual(["95", "95 %"]);
  });

  it("a failed read keeps what is shown", async () => {
    tempo = { speed: 0.5, key: 0 };
    await show();
    fake.handlers["main.MixerService.GetTempo"] = () => Promise.reject(new Error("no engine"));
    fake.emit("stems-opened", { state: loaded });
    await settle();
    expect(shown("Speed")).toEqual(["50", "50 %"]);
    expect(errorLine()).toBeNull();
  });
});
