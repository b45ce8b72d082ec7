// Tap tempo: the song's tempo from the beat tapped on a button or the key T,
// the average of the intervals between the last four taps.

import { TEMPO_MAX, TEMPO_MIN } from "../client/practice";

/** Taps counted into the average. */
export const TAPS_KEPT = 4;
/** A pause longer than the slowest beat starts a new series of taps. */
export const TAP_SERIES_GAP_MS = 60_000 / TEMPO_MIN;

export interface Taps {
  /** The times of the series' last taps, in milliseconds, oldest first. */
  times: readonly number[];
  /** The tempo they give, whole beats per minute within the range; null after one tap. */
  bpm: number | null;
}

export const noTaps: Taps = Object.freeze({ times: [], bpm: null });

/** The taps after one more at `at` (milliseconds, from any steady clock). */
export function tap(before: Taps, at: number): Taps {
  const last = before.times.at(-1);
  const fresh = last === undefined || at - last > TAP_SERIES_GAP_MS || at <= last;
  const times = fresh ? [at] : [...before.times, at].slice(-TAPS_KEPT);
  if (times.length < 2) return { times, bpm: null };
  const interval = (times[times.length - 1] - times[0]) / (times.length - 1);
  const bpm = Math.round(60_000 / interval);
  return { times, bpm: Math.min(TEMPO_MAX, Math.max(TEMPO_MIN, bpm)) };
}
