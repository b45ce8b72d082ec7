// The window's keyboard shortcuts: which key does what, given where the focus
// is. A key that the focused control answers itself (Space on a button, the
// arrows on a slider, anything typed into a text field) stays with the control.
// A control that seeks, drawn as a button for assistive technology but
// answering only the arrows, Home and End (a waveform), carries
// `data-seek-bar`: it counts as a slider, so Space still plays and pauses.

import { FINE_SPEED_STEP, SPEED_STEP } from "./tempoUnits";

export type Shortcut =
  | { kind: "play-pause" }
  | { kind: "stop" }
  | { kind: "seek"; seconds: number }
  | { kind: "show-shortcuts" }
  | { kind: "loop-start" }
  | { kind: "loop-end" }
  | { kind: "loop-toggle" }
  | { kind: "add-section" }
  | { kind: "loop-section" }
  /** `index` counts from 0: key 1 is the first section. */
  | { kind: "jump-section"; index: number }
  | { kind: "speed-step"; percent: number }
  | { kind: "tempo-reset" }
  | { kind: "count-in-toggle" }
  | { kind: "tap-tempo" };

/** Where the focus is, as far as the shortcuts care. */
export type FocusKind =
  /** on no control: the page itself, or something that only shows */
  | "none"
  /** a control that Space presses (a button, a toggle) */
  | "button"
  /** a control that moves with the arrows, Home and End */
  | "slider"
  /** a control that takes typed text */
  | "text";

const BUTTON_INPUTS = new Set(["button", "submit", "reset", "checkbox", "radio", "image", "color", "file"]);
const BUTTON_ROLES = new Set([
  "button",
  "checkbox",
  "switch",
  "radio",
  "menuitem",
  "menuitemcheckbox",
  "menuitemradio",
  "option",
  "tab",
]);
const SLIDER_ROLES = new Set(["slider", "spinbutton", "scrollbar"]);
const TEXT_ROLES = new Set(["textbox", "searchbox", "combobox"]);

export function focusKind(element: Element | null): FocusKind {
  if (element === null || element === document.body || element === document.documentElement) return "none";
  if (element instanceof HTMLElement && element.isContentEditable) return "text";
  const role = element.getAttribute("role") ?? "";
  if (element instanceof HTMLInputElement) {
    if (element.type === "range") return "slider";
    return BUTTON_INPUTS.has(element.type) ? "button" : "text";
  }
  if (element instanceof HTMLTextAreaElement || element instanceof HTMLSelectElement || TEXT_ROLES.has(role)) {
    return "text";
  }
  if (SLIDER_ROLES.has(role) || element.hasAttribute("data-seek-bar")) return "slider";
  if (element instanceof HTMLButtonElement || element.tagName === "SUMMARY" || BUTTON_ROLES.has(role)) {
    return "button";
  }
  return "none";
}

/** The parts of a key press the shortcuts read (a KeyboardEvent has them all). */
export interface KeyPress {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  repeat: boolean;
  /** A control has already answered the key. */
  defaultPrevented: boolean;
}

export const SEEK_SECONDS = 5;
export const FINE_SEEK_SECONDS = 1;

function speedStep(press: KeyPress): Shortcut {
  const percent = press.shiftKey ? FINE_SPEED_STEP : SPEED_STEP;
  // With Shift, "-" and "=" type "_" and "+" on most keyboards.
  const slower = press.key === "-" || press.key === "_";
  return { kind: "speed-step", percent: slower ? -percent : percent };
}

/**
 * The shortcut a key press asks for, or null. Inside a dialog only Space
 * counts, so the mix can be heard while it is shaped; the other keys belong
 * to the dialog. Held keys repeat only the seeks and the speed's steps.
 */
export function shortcutFor(press: KeyPress, focus: FocusKind, inDialog: boolean): Shortcut | null {
  if (press.ctrlKey || press.altKey || press.metaKey || press.defaultPrevented || focus === "text") return null;
  if (press.key === " " || press.key === "Spacebar") {
    return focus === "button" || press.repeat ? null : { kind: "play-pause" };
  }
  if (inDialog) return null;
  switch (press.key) {
    case "Home":
      return focus === "slider" || press.repeat ? null : { kind: "stop" };
    case "ArrowLeft":
    case "ArrowRight": {
      if (focus !== "none") return null;
      const seconds = press.shiftKey ? FINE_SEEK_SECONDS : SEEK_SECONDS;
      return { kind: "seek", seconds: press.key === "ArrowLeft" ? -seconds : seconds };
    }
    case "?":
      return press.repeat ? null : { kind: "show-shortcuts" };
    case "[":
      return press.repeat ? null : { kind: "loop-start" };
    case "]":
      return press.repeat ? null : { kind: "loop-end" };
    case "l":
    case "L":
      if (press.repeat) return null;
      return press.shiftKey ? { kind: "loop-section" } : { kind: "loop-toggle" };
    case "m":
    case "M":
      return press.repeat ? null : { kind: "add-section" };
    case "-":
    case "_":
    case "+":
    case "=":
      return speedStep(press);
    case "0":
      return press.repeat ? null : { kind: "tempo-reset" };
    case "c":
    case "C":
      return press.repeat ? null : { kind: "count-in-toggle" };
    case "t":
    case "T":
      return press.repeat ? null : { kind: "tap-tempo" };
    default:
      if (/^[1-9]$/.test(press.key) && !press.repeat) return { kind: "jump-section", index: Number(press.key) - 1 };
      return null;
  }
}

/** The shortcuts as the list shows them: keys, then what they do. */
export const SHORTCUT_LIST: readonly (readonly [string, string])[] = [
  ["Space", "Play or pause"],
  ["Home", "Stop and return to the start"],
  ["← / →", `Seek ${SEEK_SECONDS} s back / forward`],
  ["Shift + ← / →", `Seek ${FINE_SEEK_SECONDS} s back / forward`],
  ["[ / ]", "Set the loop's start / end at the position"],
  ["L", "Loop on or off"],
  ["M", "Add a section at the position"],
  ["1 … 9", "Jump to section 1 … 9"],
  ["Shift + L", "Loop the section being heard"],
  ["F2 / Delete", "Rename / remove the focused section"],
  ["- / + (or =)", `Speed ${SPEED_STEP} % slower / faster`],
  ["Shift + - / +", `Speed ${FINE_SPEED_STEP} % slower / faster`],
  ["0", "Speed 100 % and key 0"],
  ["C", "Count-in on or off"],
  ["T", "Tap tempo: the song's tempo is the average of the last four taps"],
  ["Space on a switch", "Count-in, Count-in on every pass, Count-in in export or Speed trainer on or off"],
  ["↑ / ↓ in a field", "Beats, Tempo, From, To, Step or Every one more / less (or type it, then Enter)"],
  ["?", "Show these shortcuts"],
  ["Escape", "Close a dialog"],
];
