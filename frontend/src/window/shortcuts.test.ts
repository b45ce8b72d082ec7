import { describe, expect, it } from "vitest";
import { focusKind, shortcutFor, type FocusKind, type KeyPress } from "./shortcuts";

const press = (key: string, extra: Partial<KeyPress> = {}): KeyPress => ({
  key,
  shiftKey: false,
  ctrlKey: false,
  altKey: false,
  metaKey: false,
  repeat: false,
  defaultPrevented: false,
  ...extra,
});

describe("which key does what", () => {
  const playPause = { kind: "play-pause" };
  const stop = { kind: "stop" };
  const seek = (seconds: number) => ({ kind: "seek", seconds });
  const list = { kind: "show-shortcuts" };
  const speed = (percent: number) => ({ kind: "speed-step", percent });
  const reset = { kind: "tempo-reset" };
  it.each<[string, KeyPress, FocusKind, boolean, object | null]>([
    ["Space on the page", press(" "), "none", false, playPause],
    ["Space on a slider", press(" "), "slider", false, playPause],
    ["Space in a dialog, off its buttons", press(" "), "slider", true, playPause],
    ["Space on a button presses the button", press(" "), "button", false, null],
    ["Space typed into a field", press(" "), "text", false, null],
    ["Space held down", press(" ", { repeat: true }), "none", false, null],
    ["Home on the page", press("Home"), "none", false, stop],
    ["Home on a button", press("Home"), "button", false, stop],
    ["Home on a slider moves the slider", press("Home"), "slider", false, null],
    ["Home answered by a control", press("Home", { defaultPrevented: true }), "button", false, null],
    ["Home in a dialog", press("Home"), "none", true, null],
    ["Left on the page", press("ArrowLeft"), "none", false, seek(-5)],
    ["Right on the page", press("ArrowRight"), "none", false, seek(5)],
    ["Shift+Left", press("ArrowLeft", { shiftKey: true }), "none", false, seek(-1)],
    ["Shift+Right", press("ArrowRight", { shiftKey: true }), "none", false, seek(1)],
    ["Right held down keeps seeking", press("ArrowRight", { repeat: true }), "none", false, seek(5)],
    ["Right on a button", press("ArrowRight"), "button", false, null],
    ["Right on a slider", press("ArrowRight"), "slider", false, null],
    ["? on the page", press("?", { shiftKey: true }), "none", false, list],
    ["? on a button", press("?", { shiftKey: true }), "button", false, list],
    ["? in a dialog", press("?", { shiftKey: true }), "none", true, null],
    ["? typed into a field", press("?"), "text", false, null],
    ["[ on the page", press("["), "none", false, { kind: "loop-start" }],
    ["] on a button", press("]"), "button", false, { kind: "loop-end" }],
    ["L on the page", press("l"), "none", false, { kind: "loop-toggle" }],
    ["L with Caps Lock on", press("L"), "none", false, { kind: "loop-toggle" }],
    ["Shift+L loops the section heard", press("L", { shiftKey: true }), "none", false, { kind: "loop-section" }],
    ["Shift+L on a button", press("L", { shiftKey: true }), "button", false, { kind: "loop-section" }],
    ["M on the page", press("m"), "none", false, { kind: "add-section" }],
    ["M on a waveform", press("M", { shiftKey: true }), "slider", false, { kind: "add-section" }],
    ["M held down adds one", press("m", { repeat: true }), "none", false, null],
    ["M typed into a field", press("m"), "text", false, null],
    ["1 jumps to the first section", press("1"), "none", false, { kind: "jump-section", index: 0 }],
    ["9 on a button", press("9"), "button", false, { kind: "jump-section", index: 8 }],
    ["1 typed into a field", press("1"), "text", false, null],
    ["1 in a dialog", press("1"), "none", true, null],
    ["Ctrl+1", press("1", { ctrlKey: true }), "none", false, null],
    ["[ typed into a field", press("["), "text", false, null],
    ["] in a dialog", press("]"), "none", true, null],
    ["L held down", press("l", { repeat: true }), "none", false, null],
    ["Ctrl+L", press("l", { ctrlKey: true }), "none", false, null],
    ["Ctrl+Space", press(" ", { ctrlKey: true }), "none", false, null],
    ["Alt+Right", press("ArrowRight", { altKey: true }), "none", false, null],
    ["Meta+Home", press("Home", { metaKey: true }), "none", false, null],
    ["- on the page", press("-"), "none", false, speed(-5)],
    ["+ on the page", press("+"), "none", false, speed(5)],
    ["= on the page", press("="), "none", false, speed(5)],
    // Shift turns "-" into "_" and "=" into "+" on most keyboards; a keypad's keep theirs.
    ["Shift+- typed as _", press("_", { shiftKey: true }), "none", false, speed(-1)],
    ["Shift+= typed as +", press("+", { shiftKey: true }), "none", false, speed(1)],
    ["Shift with the keypad's -", press("-", { shiftKey: true }), "none", false, speed(-1)],
    ["- on a slider (which has no use for it)", press("-"), "slider", false, speed(-5)],
    ["+ on a button", press("+"), "button", false, speed(5)],
    ["- held down keeps stepping", press("-", { repeat: true }), "none", false, speed(-5)],
    ["- typed into a field", press("-"), "text", false, null],
    ["+ in a dialog", press("+"), "none", true, null],
    ["Ctrl+-", press("-", { ctrlKey: true }), "none", false, null],
    ["0 on the page", press("0"), "none", false, reset],
    ["0 on a slider", press("0"), "slider", false, reset],
    ["0 held down", press("0", { repeat: true }), "none", false, null],
    ["0 typed into a field", press("0"), "text", false, null],
    ["0 in a dialog", press("0"), "none", true, null],
    ["C on the page", press("c"), "none", false, { kind: "count-in-toggle" }],
    ["Shift+C on a button", press("C", { shiftKey: true }), "button", false, { kind: "count-in-toggle" }],
    ["C held down", press("c", { repeat: true }), "none", false, null],
    ["C typed into a field", press("c"), "text", false, null],
    ["T on a slider", press("t"), "slider", false, { kind: "tap-tempo" }],
    ["T held down", press("t", { repeat: true }), "none", false, null],
    ["T in a dialog", press("t"), "none", true, null],
    ["another key", press("k"), "none", false, null],
  ])("%s", (_, key, focus, inDialog, expected) => {
    expect(shortcutFor(key, focus, inDialog)).toEqual(expected);
  });
});

describe("where the focus is", () => {
  it.each<[string, string, FocusKind]>([
    ["a button", "<button>x</button>", "button"],
    ["a checkbox", '<input type="checkbox">', "button"],
    ["a toggle by role", '<div role="switch" tabindex="0"></div>', "button"],
    ["a range input", '<input type="range">', "slider"],
    ["a slider by role", '<div role="slider" tabindex="0"></div>', "slider"],
    // A waveform: a button that seeks, and presses nothing on Space.
    ["a seek bar drawn as a button", '<button data-seek-bar aria-label="Seek within track"></button>', "slider"],
    ["a text field", '<input type="text">', "text"],
    ["a number field", '<input type="number">', "text"],
    ["a text area", "<textarea></textarea>", "text"],
    ["a select", "<select></select>", "text"],
    ["a focusable box that is no control", '<div tabindex="-1"></div>', "none"],
  ])("%s", (_, html, kind) => {
    document.body.innerHTML = html;
    expect(focusKind(document.body.firstElementChild)).toBe(kind);
  });

  it("the page itself, or nothing focused", () => {
    expect(focusKind(document.body)).toBe("none");
    expect(focusKind(null)).toBe("none");
  });
});
