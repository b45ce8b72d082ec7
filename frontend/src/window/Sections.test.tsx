import { cleanup, fireEvent, render, screen, within } from "@testing-library/preact";
import { options, type VNode } from "preact";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, serviceCalls } from "../test/fakeBridge";
import { settle } from "../test/settle";
import { SectionMarksView } from "../track/SectionMarks";

vi.mock("../footer/AppFooter", () => ({ AppFooter: () => <footer class="app-footer" /> }));

import { MixerWindow } from "./MixerWindow";

// 10 s at 48000 Hz: a tenth is 4800 frames.
const FRAMES = 480000;
const loaded = (extra: Record<string, unknown> = {}) => ({
  ready: true,
  playing: false,
  sampleRate: 48000,
  frames: FRAMES,
  position: 0,
  tracks: [0, 1].map((id) => ({ id, name: `Stem ${id}`, path: `/s/${id}.wav`, muted: false, gain: 1, frames: FRAMES, waveform: [0.2, 0.4] })),
  ...extra,
});

type Section = { name: string; start: number };
let fake: ReturnType<typeof installFakeBridge>;
let engine: Record<string, unknown>;
let sections: Section[];
let loop: { start: number | null; end: number | null; looping: boolean };

// A service that keeps its sections as the native one does, enough for the page.
beforeEach(() => {
  vi.useFakeTimers();
  engine = loaded();
  sections = [];
  loop = { start: null, end: null, looping: false };
  const answer = () => ({ sections });
  fake = installFakeBridge({
    "main.MixerService.GetState": () => engine,
    "main.MixerService.GetLoop": () => loop,
    "main.MixerService.GetSections": answer,
    "main.MixerService.AddSection": () => {
      const start = engine.position as number;
      let n = 1;
      while (sections.some((s) => s.name === `Section ${n}`)) n++;
      sections = [...sections, { name: `Section ${n}`, start }].sort((a, b) => a.start - b.start);
      return answer();
    },
    "main.MixerService.RenameSection": ([index, name]) => {
      if (name === "") throw new Error("a section's name cannot be empty");
      sections = sections.map((s, i) => (i === index ? { ...s, name: name as string } : s));
      return answer();
    },
    "main.MixerService.RemoveSection": ([index]) => {
      sections = sections.filter((_, i) => i !== index);
      return answer();
    },
    "main.MixerService.LoopSection": ([index]) => {
      const i = index as number;
      loop = { start: sections[i].start, end: sections[i + 1]?.start ?? FRAMES, looping: true };
      return loop;
    },
    "main.MixerService.Seek": ([frame]) => (engine = { ...engine, position: frame }),
    "main.MixerService.Play": () => engine,
    "main.MixerService.LoadStems": () => {
      sections = [];
      return engine;
    },
  });
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
  delete window.corvane;
});

const calls = (method: string) => serviceCalls(fake, method);
const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const press = async (key: string, init: KeyboardEventInit = {}, target: Element = document.body) => {
  fireEvent.keyDown(target, { key, ...init });
  await settle();
};
const notice = () => document.querySelector("[role=status] .notice")?.textContent;
const error = () => document.querySelector("[role=alert] .error")?.textContent;
const listed = () =>
  [...document.querySelectorAll(".section-jump")].map((b) => [
    b.textContent,
    document.getElementById(b.getAttribute("aria-describedby") ?? "")?.textContent,
  ]);

async function show(start: Section[] = []) {
  sections = start;
  render(<MixerWindow />);
  await settle();
}

async function addAt(frame: number, how: "key" | "button") {
  engine = { ...engine, position: frame };
  await settle();
  if (how === "key") await press("m");
  else {
    fireEvent.click(button("Add section"));
    await settle();
  }
}

describe("sections", () => {
  it("are added at the position by M and by the button, listed with their start and length, and told", async () => {
    await show();
    expect(button("Add section").getAttribute("aria-keyshortcuts")).toBe("M");
    expect(button("Loop section").disabled).toBe(true);
    await addAt(96000, "key");
    expect(notice()).toBe("Added Section 1 at 0:02.0");
    await addAt(48000, "button");
    expect(notice()).toBe("Added Section 2 at 0:01.0");
    expect(calls("AddSection")).toHaveLength(2);
    expect(listed()).toEqual([
      ["Section 2", "0:01.0, 0:01.0 long"],
      ["Section 1", "0:02.0, 0:08.0 long"],
    ]);
    expect(within(screen.getByRole("list", { name: "Sections" })).getAllByRole("listitem")).toHaveLength(2);
    expect(button("Section 2").getAttribute("aria-keyshortcuts")).toBe("1");
  });

  it("are drawn on every waveform, with their names on the first strip only", async () => {
    await show([
      { name: "Intro", start: 0 },
      { name: "Verse", start: 120000 },
    ]);
    const strips = [...document.querySelectorAll(".track-card")];
    expect(strips).toHaveLength(2);
    for (const strip of strips) {
      expect([...strip.querySelectorAll<HTMLElement>(".section-line")].map((l) => l.style.left)).toEqual(["0%", "25%"]);
      expect(strip.querySelector(".section-marks")?.getAttribute("aria-hidden")).toBe("true");
    }
    // Each name is cut short where the next section begins.
    const names = [...strips[0].querySelectorAll<HTMLElement>(".section-name")];
    expect(names.map((n) => [n.textContent, n.style.left, n.style.maxWidth])).toEqual([
      ["Intro", "0%", "25%"],
      ["Verse", "25%", "75%"],
    ]);
    expect(strips[1].querySelectorAll(".section-name")).toHaveLength(0);
  });

  it("are renamed in place: Enter keeps, Escape cancels, a refused name keeps the old one", async () => {
    await show([{ name: "Section 1", start: 48000 }]);
    button("Section 1").focus();
    await press("F2", {}, button("Section 1"));
    const field = screen.getByRole("textbox", { name: "Name of Section 1" }) as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    // Keys typed into the name are the name's, not the window's.
    await press("m", {}, field);
    expect(calls("AddSection")).toHaveLength(0);
    field.value = "Chorus";
    await press("Escape", {}, field);
    expect(calls("RenameSection")).toHaveLength(0);
    expect(document.activeElement).toBe(button("Section 1"));

    fireEvent.click(button("Rename Section 1"));
    await settle();
    const again = screen.getByRole("textbox", { name: "Name of Section 1" }) as HTMLInputElement;
    again.value = "Chorus";
    await press("Enter", {}, again);
    expect(calls("RenameSection").at(-1)?.[1]).toEqual([0, "Chorus"]);
    expect(listed()).toEqual([["Chorus", "0:01.0, 0:09.0 long"]]);
    expect(notice()).toBe("Renamed Section 1 to Chorus");
    expect(document.activeElement).toBe(button("Chorus"));

    await press("F2", {}, button("Chorus"));
    const emptied = screen.getByRole("textbox", { name: "Name of Chorus" }) as HTMLInputElement;
    emptied.value = "";
    await press("Enter", {}, emptied);
    expect(error()).toBe("Error: a section's name cannot be empty");
    expect(listed()).toEqual([["Chorus", "0:01.0, 0:09.0 long"]]);
    expect(screen.queryByRole("textbox")).toBeNull();
  });

  it("are removed by their button and by Delete, the keyboard going on from the next one", async () => {
    await show([
      { name: "A", start: 0 },
      { name: "B", start: 48000 },
      { name: "C", start: 96000 },
    ]);
    fireEvent.click(button("Remove section B"));
    await settle();
    expect(calls("RemoveSection").at(-1)?.[1]).toEqual([1]);
    expect(notice()).toBe("Removed B");
    button("A").focus();
    await press("Delete", {}, button("A"));
    expect(listed().map(([name]) => name)).toEqual(["C"]);
    expect(document.activeElement).toBe(button("C"));
    await press("Delete", {}, button("C"));
    expect(listed()).toEqual([]);
    expect(document.activeElement).toBe(button("Add section"));
  });

  it("jump to their start when pressed and by the keys 1 to 9", async () => {
    await show([
      { name: "Intro", start: 0 },
      { name: "Verse", start: 120000 },
    ]);
    fireEvent.click(button("Verse"));
    await settle();
    expect(calls("Seek").at(-1)?.[1]).toEqual([120000]);
    await press("1");
    expect(calls("Seek").at(-1)?.[1]).toEqual([0]);
    await press("3");
    expect(calls("Seek")).toHaveLength(2);
  });

  it("loop by their buttons and the one heard by Shift+L, which is refused before the first", async () => {
    await show([
      { name: "Intro", start: 48000 },
      { name: "Verse", start: 120000 },
    ]);
    fireEvent.click(button("Loop Verse"));
    await settle();
    expect(calls("LoopSection").at(-1)?.[1]).toEqual([1]);
    expect(button("Loop").getAttribute("aria-pressed")).toBe("true");
    expect(document.querySelector(".loop-bounds")?.textContent).toBe("Loop 0:02.5 – 0:10.0");

    engine = { ...engine, position: 100000 };
    fireEvent.click(button("Play"));
    await settle();
    await press("L", { shiftKey: true });
    expect(calls("LoopSection").at(-1)?.[1]).toEqual([0]);
    expect(document.querySelector(".loop-bounds")?.textContent).toBe("Loop 0:01.0 – 0:02.5");

    engine = { ...engine, position: 1000 };
    fireEvent.click(button("Play"));
    await settle();
    await press("L", { shiftKey: true });
    expect(calls("LoopSection")).toHaveLength(2);
    expect(error()).toBe("Error: no section starts at or before the position");
  });

  it("are cleared by a load and told when a mix brings them", async () => {
    await show([{ name: "Intro", start: 0 }]);
    fireEvent.click(button("Load Stems"));
    await settle();
    expect(listed()).toEqual([]);
    expect(document.querySelectorAll(".section-line")).toHaveLength(0);

    sections = [{ name: "Outro", start: 48000 }];
    fake.emit("stems-opened", { state: loaded() });
    await settle();
    expect(listed().map(([name]) => name)).toEqual(["Outro"]);

    fake.handlers["main.MixerService.OpenMix"] = () => {
      sections = [
        { name: "Intro", start: 0 },
        { name: "Solo", start: 240000 },
      ];
      return { state: loaded({ tracks: [] }), loop, bands: [] };
    };
    fireEvent.click(button("Open Mix"));
    await settle();
    expect(listed().map(([name]) => name)).toEqual(["Intro", "Solo"]);
    expect(notice()).toBe("Sections: Intro 0:00.0, Solo 0:05.0");
  });
});

describe("the sections' marks", () => {
  let renders = 0;
  let before: typeof options.diffed;
  beforeEach(() => {
    renders = 0;
    before = options.diffed;
    options.diffed = (vnode: VNode) => {
      if (vnode.type === SectionMarksView) renders++;
      before?.(vnode);
    };
  });
  afterEach(() => {
    options.diffed = before;
  });

  it("are drawn when the sections change and never on a poll", async () => {
    await show([{ name: "Intro", start: 0 }]);
    fireEvent.click(button("Play"));
    engine = { ...engine, playing: true };
    await settle();
    const drawn = renders;
    expect(drawn).toBeGreaterThan(0);
    // Polls while playing: the position moves, and once a track's gain changes
    // too, which draws the window again.
    for (let i = 1; i <= 20; i++) {
      engine = { ...engine, position: i * 4800 };
      if (i === 10) engine = { ...engine, tracks: (engine.tracks as object[]).map((t) => ({ ...t, gain: 0.5 })) };
      await settle(50);
    }
    expect(calls("GetState").length).toBeGreaterThan(15);
    expect(document.querySelector(".track-card")).not.toBeNull();
    expect(renders).toBe(drawn);

    await addAt(240000, "key");
    expect(renders).toBeGreaterThan(drawn);
  });
});
