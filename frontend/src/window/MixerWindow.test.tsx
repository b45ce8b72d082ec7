import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { deferred } from "../test/fakeBridge";
import { advance, emptyState as empty, loadedState as loaded, settle, trackState as track, useMixerRig } from "../test/mixerRig";
import { manualClock } from "../test/manualClock";
import { PageClock } from "../track/frameClock";
import type { ProgressSource } from "../track/progress";
import type { TrackStripProps } from "./trackStrip";

// The strip is replaced by a probe that records what the window hands it and
// how often it was created afresh; its slider waits for actions as the gain does.
const strips = vi.hoisted(() => ({
  props: new Map<number, TrackStripProps>(),
  progress: new Map<number, ProgressSource>(),
  mounts: 0,
}));
vi.mock("./trackStrip", async () => {
  const { useContext, useEffect } = await import("preact/hooks");
  const { TrackProgress } = await import("../track/progress");
  return {
    TrackStrip(props: TrackStripProps) {
      strips.props.set(props.track.id, props);
      strips.progress.set(props.track.id, useContext(TrackProgress));
      useEffect(() => {
        strips.mounts++;
      }, []);
      return (
        <article data-testid={`strip-${props.track.id}`}>
          {props.track.name}
          <input type="range" aria-label={`Gain ${props.track.name}`} disabled={props.pending} />
        </article>
      );
    },
  };
});
vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow, emptyText } from "./MixerWindow";

let engine: Record<string, unknown>;
// The page's clock, its frames made by the test.
let clock: ReturnType<typeof manualClock>;

beforeEach(() => {
  strips.props.clear();
  strips.progress.clear();
  strips.mounts = 0;
  engine = { ...empty };
  clock = manualClock();
});
const rig = useMixerRig(() => ({ "main.MixerService.GetState": () => engine }));
const calls = rig.calls;

async function show(state: Record<string, unknown> = empty) {
  engine = state;
  render(
    <PageClock.Provider value={clock.clock}>
      <MixerWindow />
    </PageClock.Provider>,
  );
  await settle();
}

const button = (name: string) => screen.queryByRole("button", { name });

describe("layout", () => {
  it("shows the empty window before any stems", async () => {
    await show();
    expect(document.querySelector(".app-shell > .panel > .hero .hero-copy .eyebrow")?.textContent).toBe("Corvane");
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Stem-first workflow");
    const logo = screen.getByAltText("Corvane logo");
    expect(logo.getAttribute("src")).toBe("/logo.png");
    expect(document.querySelector(".tracks > .empty")?.textContent).toBe(emptyText);
    expect(emptyText).toBe('No stems loaded yet. Use "Load Stems" to select matching WAV files.');
    expect(document.querySelector(".status > p")?.textContent).toBe("No stems loaded");
    expect(document.querySelector(".app-shell > .app-footer")).not.toBeNull();
    expect(document.querySelector(".error")).toBeNull();
    expect(document.querySelector(".notice")).toBeNull();
  });

  it("shows one strip per track, in order, and the status", async () => {
    await show(loaded(3));
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 3 stems");
    expect([...document.querySelectorAll(".tracks > article")].map((e) => e.textContent)).toEqual([
      "Stem 0",
      "Stem 1",
      "Stem 2",
    ]);
    expect(document.querySelector(".empty")).toBeNull();
  });
});

describe("transport buttons", () => {
  // Visible buttons, in order, as "text" or "text (disabled)"; icon buttons by accessible name.
  const shown = () =>
    [...document.querySelectorAll(".transport > button")].map((b) => {
      const name = b.getAttribute("aria-label") ?? b.textContent;
      return (b as HTMLButtonElement).disabled ? `${name} (disabled)` : name;
    });

  it.each([
    ["nothing loaded", empty, ["Load Stems", "Export WAV (disabled)", "Play (disabled)"]],
    ["loaded, at frame 0", loaded(1), ["Load Stems", "Export WAV", "Play"]],
    ["paused later on", loaded(1, { position: 2 }), ["Load Stems", "Export WAV", "Play", "Stop"]],
    ["playing", loaded(1, { playing: true, position: 1 }), ["Load Stems", "Export WAV", "Pause", "Stop"]],
    ["playing at frame 0", loaded(1, { playing: true }), ["Load Stems", "Export WAV", "Pause", "Stop"]],
  ])("%s", async (_, state, expected) => {
    await show(state);
    expect(shown()).toEqual(expected);
  });

  it("names and tooltips of the icon buttons", async () => {
    await show(loaded(1, { playing: true }));
    const table = [...document.querySelectorAll(".transport > button")].map((b) => [
      b.textContent,
      b.getAttribute("aria-label"),
      b.getAttribute("title"),
    ]);
    expect(table).toEqual([
      ["Load Stems", null, null],
      ["Export WAV", null, null],
      ["❚❚", "Pause", "Pause"],
      ["■", "Stop", "Stop"],
    ]);
    cleanup();
    await show(loaded(1, { position: 1 }));
    expect(button("Play")?.textContent).toBe("▶");
  });

  it.each([
    ["playing", loaded(1, { playing: true, position: 1 })],
    ["paused", loaded(1, { position: 1 })],
  ])("disables every transport button while an action is pending (%s)", async (_, state) => {
    await show(state);
    const load = deferred();
    rig.fake.handlers["main.MixerService.LoadStems"] = () => load.promise;
    fireEvent.click(button("Load Stems")!);
    await settle();
    const all = [...document.querySelectorAll<HTMLButtonElement>(".transport > button")];
    expect(all.length).toBeGreaterThan(2);
    expect(all.every((b) => b.disabled)).toBe(true);
    expect(strips.props.get(0)?.pending).toBe(true);
    load.resolve(state);
    await settle();
    expect(button("Load Stems")!.hasAttribute("disabled")).toBe(false);
    expect(strips.props.get(0)?.pending).toBe(false);
  });
});

describe("window actions", () => {
  it.each([
    ["Load Stems", "LoadStems"],
    ["Play", "Play"],
  ])("%s replaces the state with the answer", async (name, method) => {
    await show(loaded(1));
    rig.fake.handlers[`main.MixerService.${method}`] = () => loaded(3, { playing: method === "Play" });
    fireEvent.click(button(name)!);
    await settle();
    expect(calls(method)).toHaveLength(1);
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 3 stems");
  });

  it.each([
    ["Pause", "Pause", loaded(1, { playing: true, position: 1 })],
    ["Stop", "Stop", loaded(1, { playing: true, position: 1 })],
    ["Stop", "Stop", loaded(1, { position: 2 })],
  ])("%s calls %s", async (name, method, state) => {
    await show(state);
    rig.fake.handlers[`main.MixerService.${method}`] = () => loaded(1);
    fireEvent.click(button(name)!);
    await settle();
    expect(calls(method)).toHaveLength(1);
    expect(button("Play")).not.toBeNull();
  });

  it("stems dropped on the window or named on the command line load as Load Stems does", async () => {
    await show(loaded(1));
    const mounted = strips.mounts;
    rig.fake.emit("stems-opened", { state: loaded(3) });
    await settle();
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 3 stems");
    expect(strips.mounts).toBe(mounted + 3); // fresh strips, as after a load
    rig.fake.emit("stems-opened", { error: 'only WAV stems can be loaded: "/tmp/notes.txt"' });
    await settle();
    expect(document.querySelector(".error")?.textContent).toBe(
      'Error: only WAV stems can be loaded: "/tmp/notes.txt"',
    );
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 3 stems");
    expect(calls("LoadStems")).toHaveLength(0);
  });

  // A stem that cannot be loaded reads the same in the error line whichever
  // way it came: the dialog's call rejects, a drop or the command line
  // arrive as an event (the command line's as the window starts, before its
  // first state).
  const message = 'cannot read "/m/bass.wav": not a RIFF/WAVE file';
  it.each<[string, () => Promise<void>]>([
    [
      "the Load Stems dialog",
      async () => {
        await show(loaded(1));
        rig.fake.handlers["main.MixerService.LoadStems"] = () => Promise.reject(new Error(message));
        fireEvent.click(button("Load Stems")!);
      },
    ],
    [
      "a drop on the window",
      async () => {
        await show(loaded(1));
        rig.fake.emit("stems-opened", { error: message });
      },
    ],
    [
      "the command line",
      async () => {
        engine = empty;
        render(<MixerWindow />);
        rig.fake.emit("stems-opened", { error: message });
      },
    ],
  ])("a load that fails through %s shows the error line alike", async (_, fail) => {
    await fail();
    await settle();
    expect(screen.getByRole("alert").textContent).toBe(`Error: ${message}`);
    expect(document.querySelector(".notice")).toBeNull();
  });

  it("shows a failure as text and keeps the state; the next action clears it", async () => {
    await show(loaded(2));
    rig.fake.handlers["main.MixerService.Play"] = () => {
      throw new Error("audio device busy");
    };
    fireEvent.click(button("Play")!);
    await settle();
    expect(document.querySelector("p.error")?.textContent).toBe("Error: audio device busy");
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 2 stems");
    rig.fake.handlers["main.MixerService.LoadStems"] = () => loaded(2);
    fireEvent.click(button("Load Stems")!);
    await settle();
    expect(document.querySelector(".error")).toBeNull();
  });

  it("a failed start shows its error; a failed poll never does", async () => {
    rig.fake.handlers["main.MixerService.GetState"] = () => Promise.reject(new Error("no engine"));
    render(<MixerWindow />);
    await settle();
    expect(document.querySelector("p.error")?.textContent).toBe("Error: no engine");
    cleanup();

    rig.fake.handlers["main.MixerService.GetState"] = () => engine;
    await show(loaded(1));
    const started = calls("GetState").length;
    rig.fake.handlers["main.MixerService.GetState"] = () => Promise.reject(new Error("poll failed"));
    await advance(1000);
    expect(calls("GetState")).toHaveLength(started + 4);
    expect(document.querySelector(".error")).toBeNull();
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 1 stems");
  });
});

describe("export", () => {
  it.each([
    ["a saved file", () => "/home/u/mix.wav", ".notice", "Exported mix to /home/u/mix.wav"],
    ["a cancelled dialog", () => "", null, null],
    [
      "a failure",
      () => Promise.reject(new Error("load stems before exporting")),
      ".error",
      "Error: load stems before exporting",
    ],
  ])("%s", async (_, answer, shownClass, text) => {
    await show(loaded(1));
    // A leftover message from before must go when the export starts.
    rig.fake.handlers["main.MixerService.Play"] = () => Promise.reject(new Error("old"));
    fireEvent.click(button("Play")!);
    await settle();
    const exporting = deferred();
    rig.fake.handlers["main.MixerService.ExportMix"] = () => exporting.promise.then(answer);
    fireEvent.click(button("Export WAV")!);
    await settle();
    expect(document.querySelector(".error")).toBeNull();
    expect(button("Export WAV")!.hasAttribute("disabled")).toBe(true);
    exporting.resolve(undefined);
    await settle();
    expect(button("Export WAV")!.hasAttribute("disabled")).toBe(false);
    const messages = [...document.querySelectorAll(".error, .notice")].map((e) => [`.${e.className}`, e.textContent]);
    expect(messages).toEqual(shownClass ? [[shownClass, text]] : []);
    expect(document.querySelector(".status > p")?.textContent).toBe("48000 Hz • 1 stems");
  });
});

describe("polling", () => {
  it("is off while nothing is loaded", async () => {
    await show();
    await advance(2000);
    expect(calls("GetState")).toHaveLength(1);
  });

  it("ticks every 250 ms when idle, the first one period after start", async () => {
    await show(loaded(1));
    await advance(249);
    expect(calls("GetState")).toHaveLength(1);
    await advance(1);
    expect(calls("GetState")).toHaveLength(2);
    await advance(500);
    expect(calls("GetState")).toHaveLength(4);
  });

  it("switches to 50 ms on an answer that reports playing and back on one that does not", async () => {
    await show(loaded(1));
    engine = loaded(1, { playing: true, position: 1 });
    await advance(250); // this poll brings the news
    const atSwitch = calls("GetState").length;
    await advance(49);
    expect(calls("GetState")).toHaveLength(atSwitch);
    await advance(1);
    expect(calls("GetState")).toHaveLength(atSwitch + 1);
    await advance(100);
    expect(calls("GetState")).toHaveLength(atSwitch + 3);
    expect(button("Pause")).not.toBeNull();

    engine = loaded(1, { position: 2 });
    await advance(50);
    const atStop = calls("GetState").length;
    await advance(200);
    expect(calls("GetState")).toHaveLength(atStop);
    await advance(50);
    expect(calls("GetState")).toHaveLength(atStop + 1);
  });

  it("keeps at most one poll in flight", async () => {
    await show(loaded(1, { playing: true }));
    const answer = deferred();
    rig.fake.handlers["main.MixerService.GetState"] = () => answer.promise;
    await advance(1000);
    expect(calls("GetState")).toHaveLength(2);
    answer.resolve(loaded(1, { playing: true, position: 2 }));
    await settle();
    rig.fake.handlers["main.MixerService.GetState"] = () => loaded(1, { playing: true, position: 2 });
    await advance(50);
    expect(calls("GetState")).toHaveLength(3);
  });

  it("drops the answer of a polling that a change of playing stopped", async () => {
    await show(loaded(1));
    const stale = deferred();
    rig.fake.handlers["main.MixerService.GetState"] = () => stale.promise;
    await advance(250);
    rig.fake.handlers["main.MixerService.Play"] = () => loaded(1, { playing: true, position: 1 });
    fireEvent.click(button("Play")!);
    await settle();
    expect(button("Pause")).not.toBeNull();
    stale.resolve(loaded(1)); // taken before play: must not stop the transport on screen
    await settle();
    expect(button("Pause")).not.toBeNull();
  });

  it("stops for good when an answer says nothing is loaded", async () => {
    await show(loaded(1));
    engine = empty;
    await advance(250);
    const n = calls("GetState").length;
    await advance(2000);
    expect(calls("GetState")).toHaveLength(n);
  });

  it("moves the strips' progress", async () => {
    await show(loaded(1, { frames: 200, playing: true, tracks: [track(0, { frames: 200 })] }));
    expect(strips.progress.get(0)!.get()).toBe(0);
    engine = loaded(1, { frames: 200, playing: true, position: 50, tracks: [track(0, { frames: 200 })] });
    await advance(50);
    expect(strips.progress.get(0)!.get()).toBe(0.25);
  });

  it("keeps the polled position when a strip patches its track during play", async () => {
    await show(loaded(2, { playing: true }));
    engine = loaded(2, { playing: true, position: 2 });
    await advance(50);
    act(() => strips.props.get(1)!.onPatchTrack(1, { muted: true }));
    expect(strips.props.get(1)!.track.muted).toBe(true);
    expect(strips.progress.get(1)!.get()).toBeCloseTo(2 / 3);
  });

  it("shows the stop button of a pause reached after position-only polls", async () => {
    await show(loaded(1, { playing: true }));
    engine = loaded(1, { playing: true, position: 2 });
    await advance(100);
    rig.fake.handlers["main.MixerService.Pause"] = () => loaded(1, { position: 2 });
    fireEvent.click(button("Pause")!);
    await settle();
    expect(button("Play")).not.toBeNull();
    expect(button("Stop")).not.toBeNull();
  });
});

describe("what the strips get", () => {
  it.each([
    [0.5, 3, 2],
    [0, 3, 0],
    [1, 3, 3],
  ])("a seek at %d of %d frames asks for frame %d", async (fraction, frames, frame) => {
    await show(loaded(1, { frames }));
    rig.fake.handlers["main.MixerService.Seek"] = () => loaded(1, { frames, position: frame });
    act(() => strips.props.get(0)!.onSeek(fraction));
    await settle();
    expect(calls("Seek")).toEqual([["main.MixerService.Seek", [frame]]]);
  });

  it("a seek with no frames does nothing", async () => {
    await show(loaded(1, { frames: 0 }));
    act(() => strips.props.get(0)!.onSeek(0.5));
    await settle();
    expect(calls("Seek")).toHaveLength(0);
  });

  it("a seek runs while another action is pending", async () => {
    await show(loaded(1));
    rig.fake.handlers["main.MixerService.LoadStems"] = () => new Promise(() => {});
    rig.fake.handlers["main.MixerService.Seek"] = () => loaded(1, { position: 2 });
    fireEvent.click(button("Load Stems")!);
    act(() => strips.props.get(0)!.onSeek(0.6));
    await settle();
    expect(calls("Seek")).toHaveLength(1);
    expect(button("Load Stems")!.hasAttribute("disabled")).toBe(true);
  });

  it("the patch handler merges fields into one track, without a native call", async () => {
    await show(loaded(2));
    const callsBefore = rig.fake.call.mock.calls.length;
    act(() => strips.props.get(1)!.onPatchTrack(1, { gain: 1.5 }));
    expect(strips.props.get(1)!.track.gain).toBe(1.5);
    expect(strips.props.get(0)!.track.gain).toBe(1);
    expect(rig.fake.call.mock.calls.length).toBe(callsBefore);
  });

  it("the error setter sets and clears the error line", async () => {
    await show(loaded(1));
    act(() => strips.props.get(0)!.setError("Error: track 0 not found"));
    expect(document.querySelector("p.error")?.textContent).toBe("Error: track 0 not found");
    act(() => strips.props.get(0)!.setError(null));
    expect(document.querySelector(".error")).toBeNull();
  });

  it("a new load starts every strip afresh; a cancelled one keeps them", async () => {
    await show(loaded(2, { position: 1 }));
    expect(strips.mounts).toBe(2);
    rig.fake.handlers["main.MixerService.LoadStems"] = () => loaded(2, { position: 1 }); // cancelled
    fireEvent.click(button("Load Stems")!);
    await settle();
    expect(strips.mounts).toBe(2);
    rig.fake.handlers["main.MixerService.LoadStems"] = () => loaded(2); // same files, loaded again
    fireEvent.click(button("Load Stems")!);
    await settle();
    expect(strips.mounts).toBe(4);
  });

  it("a load that may have brought the same files again has the strips resend their equalisers", async () => {
    await show(loaded(2));
    expect(strips.props.get(0)!.resendEq).toBe(0);
    rig.fake.handlers["main.MixerService.LoadStems"] = () => loaded(2); // a reload, or a cancel: alike
    fireEvent.click(button("Load Stems")!);
    await settle();
    expect([strips.mounts, strips.props.get(0)!.resendEq, strips.props.get(1)!.resendEq]).toEqual([2, 1, 1]);
    engine = loaded(2, { position: 1 });
    await advance(250);
    rig.fake.handlers["main.MixerService.LoadStems"] = () => loaded(2, { position: 1 }); // plainly a cancel
    fireEvent.click(button("Load Stems")!);
    await settle();
    expect([strips.mounts, strips.props.get(0)!.resendEq]).toEqual([2, 1]);
  });
});

describe("keyboard", () => {
  it("every transport control is a real, focusable button", async () => {
    await show(loaded(1, { position: 1 }));
    const buttons = document.querySelectorAll<HTMLButtonElement>(".transport > button");
    expect(buttons.length).toBe(4); // load, export, play and the idle stop
    for (const b of buttons) {
      expect(b.tagName).toBe("BUTTON");
      expect(b.getAttribute("type")).toBe("button");
      expect(b.tabIndex).toBe(0);
    }
  });
});

describe("time readout", () => {
  const minute = 60 * 48000;
  const readout = () => screen.getByRole("timer", { name: "Position" });

  it("reads 0:00.0 / 0:00.0 with nothing loaded", async () => {
    await show();
    expect(readout().textContent).toBe("0:00.0 / 0:00.0");
  });

  it("follows the position while playing", async () => {
    const playing = (position: number) =>
      loaded(2, { playing: true, frames: 3 * minute, position, tracks: [track(0), track(1)] });
    await show(playing(0));
    expect(readout().textContent).toBe("0:00.0 / 3:00.0");
    engine = playing(83.45 * 48000);
    await advance(50);
    // The readout changes in the next frame of the page's clock.
    expect(readout().textContent).toBe("0:00.0 / 3:00.0");
    act(() => clock.frame());
    expect(readout().textContent).toBe("1:23.4 / 3:00.0");
    rig.fake.handlers["main.MixerService.Pause"] = () => loaded(2, { frames: 3 * minute, position: 90 * 48000 });
    fireEvent.click(button("Pause")!);
    await settle();
    act(() => clock.frame());
    expect(readout().textContent).toBe("1:30.0 / 3:00.0");
  });
});

describe("shortcuts", () => {
  const minute = 60 * 48000;
  const key = (k: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
    act(() => {
      target.dispatchEvent(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }));
    });

  it("Space plays and pauses, like the buttons, and not while an action runs", async () => {
    await show(loaded(1));
    rig.fake.handlers["main.MixerService.Play"] = () => loaded(1, { playing: true, position: 1 });
    rig.fake.handlers["main.MixerService.Pause"] = () => loaded(1, { position: 2 });
    await key(" ");
    await settle();
    expect(calls("Play")).toHaveLength(1);
    await key(" ");
    await settle();
    expect(calls("Pause")).toHaveLength(1);
    rig.fake.handlers["main.MixerService.LoadStems"] = () => new Promise(() => {});
    fireEvent.click(button("Load Stems")!);
    await key(" ");
    await settle();
    expect(calls("Play")).toHaveLength(1);
  });

  it("Space on a button is the button's own, and does nothing with nothing loaded", async () => {
    await show();
    await key(" ");
    expect(calls("Play")).toHaveLength(0);
    cleanup();
    await show(loaded(1));
    const load = button("Load Stems")!;
    load.focus();
    await key(" ", {}, load);
    expect(calls("Play")).toHaveLength(0);
  });

  it("Home stops from a later place, and only then", async () => {
    await show(loaded(1));
    await key("Home");
    expect(calls("Stop")).toHaveLength(0);
    cleanup();
    await show(loaded(1, { position: 2 }));
    rig.fake.handlers["main.MixerService.Stop"] = () => loaded(1);
    await key("Home");
    await settle();
    expect(calls("Stop")).toHaveLength(1);
    expect(button("Stop")).toBeNull();
  });

  it.each([
    ["ArrowRight", {}, 10 * 48000 + 5 * 48000],
    ["ArrowLeft", {}, 10 * 48000 - 5 * 48000],
    ["ArrowRight", { shiftKey: true }, 10 * 48000 + 48000],
    ["ArrowLeft", { shiftKey: true }, 10 * 48000 - 48000],
  ])("%s %o seeks from the position heard", async (k, init, frame) => {
    await show(loaded(1, { playing: true, frames: minute }));
    engine = loaded(1, { playing: true, frames: minute, position: 10 * 48000 });
    await advance(50);
    rig.fake.handlers["main.MixerService.Seek"] = ([f]) => loaded(1, { playing: true, frames: minute, position: f });
    await key(k, init);
    await settle();
    expect(calls("Seek")).toEqual([["main.MixerService.Seek", [frame]]]);
  });

  it("steps on from a seek not yet answered, and stops at the ends", async () => {
    await show(loaded(1, { frames: 12 * 48000, position: 2 * 48000 }));
    const answers: ReturnType<typeof deferred>[] = [];
    rig.fake.handlers["main.MixerService.Seek"] = () => {
      const d = deferred();
      answers.push(d);
      return d.promise;
    };
    await key("ArrowRight");
    await key("ArrowRight", { repeat: true });
    await key("ArrowRight", { repeat: true });
    expect(calls("Seek").map(([, [f]]) => f)).toEqual([7 * 48000, 12 * 48000, 12 * 48000]);
    answers.forEach((a) => a.resolve(loaded(1, { frames: 12 * 48000, position: 12 * 48000 })));
    await settle();
    await key("ArrowLeft");
    await key("ArrowLeft");
    await key("ArrowLeft");
    expect(calls("Seek").slice(3).map(([, [f]]) => f)).toEqual([7 * 48000, 2 * 48000, 0]);
  });

  it("arrows on a control stay with the control", async () => {
    await show(loaded(1, { frames: minute }));
    const load = button("Load Stems")!;
    load.focus();
    await key("ArrowRight", {}, load);
    expect(calls("Seek")).toHaveLength(0);
  });

  it('"?" lists the shortcuts in a dialog that Escape closes, giving the focus back', async () => {
    await show(loaded(1));
    const load = button("Load Stems")!;
    load.focus();
    await key("?", { shiftKey: true }, load);
    await settle();
    const dialog = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    expect([...dialog.querySelectorAll("dt")].map((e) => e.textContent)).toEqual([
      "Space",
      "Home",
      "← / →",
      "Shift + ← / →",
      "[ / ]",
      "L",
      "M",
      "1 … 9",
      "Shift + L",
      "F2 / Delete",
      "- / + (or =)",
      "Shift + - / +",
      "0",
      "C",
      "T",
      "Space on a switch",
      "↑ / ↓ in a field",
      "?",
      "Escape",
    ]);
    expect(dialog.querySelector("dd")?.textContent).toBe("Play or pause");
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Close" }));
    // The list's own keys are its own: no shortcut runs behind it.
    await key(" ", {}, document.activeElement!);
    expect(calls("Play")).toHaveLength(0);
    await key("Escape", {}, document.activeElement!);
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(load);
  });

  it("the list's Close button closes it too", async () => {
    await show();
    await key("?");
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await settle();
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});

describe("focus through a window action", () => {
  // WebKit takes the focus from a button while it is disabled; jsdom does not,
  // and blurs only what could take the focus.
  const pressLosingFocus = async (b: HTMLButtonElement) => {
    b.focus();
    fireEvent.click(b);
    await settle();
    expect(b.disabled).toBe(true);
    b.disabled = false;
    b.blur();
    b.disabled = true;
  };

  it.each<[string, string, Record<string, unknown>, unknown]>([
    ["Play", "Pause", loaded(1), loaded(1, { playing: true, position: 1 })],
    ["Pause", "Play", loaded(1, { playing: true, position: 1 }), loaded(1, { position: 2 })],
    ["Stop", "Play", loaded(1, { position: 2 }), loaded(1)], // the stop button goes away at the start
    ["Load Stems", "Load Stems", loaded(1), loaded(2)],
    // Their file dialogs, cancelled here, take the keyboard while they are open.
    ["Open Mix", "Open Mix", loaded(1), null],
    ["Save Mix", "Save Mix", loaded(1), ""],
    ["Export Loop", "Export Loop", loaded(1), ""],
  ])("after %s it is on %s", async (name, focused, before, after) => {
    rig.fake.handlers["main.MixerService.GetLoop"] = () => ({ start: 0, end: 2, looping: false });
    await show(before);
    const answer = deferred();
    rig.fake.handlers[`main.MixerService.${name.replace(" ", "")}`] = () => answer.promise;
    await pressLosingFocus(button(name) as HTMLButtonElement);
    expect(document.activeElement).toBe(document.body);
    answer.resolve(after);
    await settle();
    expect(document.activeElement).toBe(button(focused));
  });

  it("stays where the user moved it meanwhile", async () => {
    await show(loaded(1));
    const answer = deferred();
    rig.fake.handlers["main.MixerService.Play"] = () => answer.promise;
    await pressLosingFocus(button("Play") as HTMLButtonElement);
    const elsewhere = document.createElement("button");
    document.body.append(elsewhere);
    elsewhere.focus();
    answer.resolve(loaded(1, { playing: true, position: 1 }));
    await settle();
    expect(document.activeElement).toBe(elsewhere);
    elsewhere.remove();
  });

  it("a shortcut from a strip's slider gives the focus back to it", async () => {
    await show(loaded(1));
    const answer = deferred();
    rig.fake.handlers["main.MixerService.Play"] = () => answer.promise;
    const gain = screen.getByRole("slider", { name: "Gain Stem 0" }) as HTMLInputElement;
    gain.focus();
    await act(() => {
      gain.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
    });
    expect(calls("Play")).toHaveLength(1);
    expect(gain.disabled).toBe(true);
    gain.disabled = false;
    gain.blur();
    gain.disabled = true;
    answer.resolve(loaded(1, { playing: true, position: 1 }));
    await settle();
    expect(document.activeElement).toBe(gain);
  });

  it("a shortcut leaves the focus where it was", async () => {
    await show(loaded(1));
    rig.fake.handlers["main.MixerService.Play"] = () => loaded(1, { playing: true, position: 1 });
    await act(() => {
      document.body.dispatchEvent(new KeyboardEvent("keydown", { key: " ", bubbles: true, cancelable: true }));
    });
    await settle();
    expect(calls("Play")).toHaveLength(1);
    expect(document.activeElement).toBe(document.body);
  });
});

describe("messages for assistive technology", () => {
  it("announces the error line and the notice line", async () => {
    await show(loaded(1));
    rig.fake.handlers["main.MixerService.ExportMix"] = () => "/home/u/mix.wav";
    fireEvent.click(button("Export WAV")!);
    await settle();
    expect(screen.getByRole("status").querySelector("p.notice")?.textContent).toBe("Exported mix to /home/u/mix.wav");
    rig.fake.handlers["main.MixerService.Play"] = () => Promise.reject(new Error("audio device busy"));
    fireEvent.click(button("Play")!);
    await settle();
    expect(screen.getByRole("alert").querySelector("p.error")?.textContent).toBe("Error: audio device busy");
    // Both regions stay in the page, empty, so the next message is announced.
    expect(screen.getByRole("status").childElementCount).toBe(0);
  });
});
