import { createContext } from "preact";

/**
 * The position within the tracks, 0 to 1, as the window holds it. Waveforms
 * read it from here rather than through the strips' props: a poll while
 * playing moves the position twenty times a second, and most of those moves
 * change nothing a waveform draws.
 */
export interface ProgressSource {
  get(): number;
  /** Calls `listener` after every change; the result ends the subscription. */
  subscribe(listener: () => void): () => void;
}

export interface SettableProgress extends ProgressSource {
  set(progress: number): void;
}

export function createProgress(initial = 0): SettableProgress {
  let progress = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => progress,
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    set(next) {
      if (Object.is(next, progress)) return;
      progress = next;
      for (const listener of [...listeners]) listener();
    },
  };
}

export const TrackProgress = createContext<ProgressSource>(createProgress(0));


/**
 * The song's length and rate, by which the waveforms tell their position in
 * minutes and seconds. It changes only with a load.
 */
export interface SongLength {
  frames: number;
  sampleRate: number;
}

export const SongLength = createContext<SongLength>({ frames: 0, sampleRate: 0 });
