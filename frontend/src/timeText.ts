// Times as the window writes them: frames of the song at its sample rate shown as
// minutes and seconds ("1:23.4", or "1:23" where tenths would only chatter).

import type { LoopBounds } from "./client/loop";

/**
 * Whole tenths of a second in `frames` at `sampleRate`, rounded down so that a
 * clock never runs ahead of what is heard; 0 when either is unknown. Counted
 * from the frames (an integer times ten) so that a frame on a tenth's edge is
 * never put a tenth early by rounding.
 */
function tenths(frames: number, sampleRate: number): number {
  if (!(sampleRate > 0) || !(frames > 0)) return 0;
  const count = Math.floor((Math.round(frames) * 10) / sampleRate);
  return Number.isFinite(count) ? count : 0;
}

function minutesAndSeconds(wholeSeconds: number): string {
  const minutes = Math.floor(wholeSeconds / 60);
  const seconds = wholeSeconds % 60;
  return `${minutes}:${seconds < 10 ? "0" : ""}${seconds}`;
}

/** "m:ss.t": 83.45 s reads "1:23.4". */
export function clockText(frames: number, sampleRate: number): string {
  const t = tenths(frames, sampleRate);
  return `${minutesAndSeconds(Math.floor(t / 10))}.${t % 10}`;
}

/** "m:ss": 83.45 s reads "1:23". */
export function shortClockText(frames: number, sampleRate: number): string {
  return minutesAndSeconds(Math.floor(tenths(frames, sampleRate) / 10));
}

/** The position, held within the song: a position past its end reads as the end. */
function heldPosition(position: number, frames: number): number {
  return frames > 0 ? Math.min(position, frames) : position;
}

/** The transport's readout: "1:23.4 / 3:45.0", position then length. */
export function readoutText(position: number, frames: number, sampleRate: number): string {
  return `${clockText(heldPosition(position, frames), sampleRate)} / ${clockText(frames, sampleRate)}`;
}

/** The position as a waveform describes it: "1:23 of 3:45". */
export function positionOfLength(position: number, frames: number, sampleRate: number): string {
  return `${shortClockText(heldPosition(position, frames), sampleRate)} of ${shortClockText(frames, sampleRate)}`;
}

/**
 * The loop's ends beside its buttons: "Loop 0:10.0 – 0:30.0", "Loop from 0:10.0"
 * while only the start is set, "" with no loop (or no song to time it by).
 */
export function loopBoundsText(bounds: LoopBounds | null, sampleRate: number): string {
  if (bounds === null || !(sampleRate > 0)) return "";
  const start = clockText(bounds.start, sampleRate);
  return bounds.end === null ? `Loop from ${start}` : `Loop ${start} – ${clockText(bounds.end, sampleRate)}`;
}
