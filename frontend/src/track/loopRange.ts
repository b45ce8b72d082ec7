import { createContext } from "preact";
import { loopBounds, type LoopState } from "../client/loop";

/**
 * The loop as the waveforms draw it: its ends as fractions of the track, the
 * end null while only the start is set (drawn as a line at the start).
 */
export interface LoopView {
  start: number;
  end: number | null;
  looping: boolean;
}

export interface TrackLoopSource {
  /** null while there is no loop to draw. */
  view: LoopView | null;
  /** Sets both ends from a Shift+drag, as fractions of the track (either order). */
  select(from: number, to: number): void;
}

/**
 * The loop shared by every waveform. It reaches them through a context, as the
 * position does, so that the strips between the window and their waveforms
 * need not know of it.
 */
export const TrackLoop = createContext<TrackLoopSource>({ view: null, select() {} });

/** The loop's ends as fractions of `frames`; null when there is nothing to draw. */
export function loopView(loop: LoopState, frames: number): LoopView | null {
  const bounds = loopBounds(loop);
  if (bounds === null || !(frames > 0)) return null;
  return {
    start: bounds.start / frames,
    end: bounds.end === null ? null : bounds.end / frames,
    looping: loop.looping,
  };
}
