import { createContext } from "preact";

/** The loop as the waveforms draw it: its ends as fractions of the track. */
export interface LoopView {
  start: number;
  end: number;
  looping: boolean;
}

export interface TrackLoopSource {
  /** null while the loop is not set. */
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

/** The loop's ends as fractions of `frames`; null when it is not set. */
export function loopView(
  loop: { start: number | null; end: number | null; looping: boolean },
  frames: number,
): LoopView | null {
  if (loop.start === null || loop.end === null || !(frames > 0) || loop.end <= loop.start) return null;
  return { start: loop.start / frames, end: loop.end / frames, looping: loop.looping };
}
