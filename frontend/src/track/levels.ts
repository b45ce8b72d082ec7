import { createContext } from "preact";
import { useContext, useLayoutEffect, useRef, useState } from "preact/hooks";
import { silentLevels, type MixLevels } from "../client/mixer";

/**
 * The engine's last levels reading (meters, solo and pan of every track), as
 * the window holds it. Meters draw from here outside the page's rendering,
 * and solo and pan controls re-render only when their own value changes: the
 * readings arrive twenty times a second while playing.
 */
export interface LevelStore {
  get(): MixLevels;
  /**
   * Takes a reading. With `askedAt` (the `version()` when it was asked for),
   * a reading taken meanwhile, such as the answer to a solo or pan call, wins:
   * a poll asked before it carries the settings from before.
   */
  set(levels: MixLevels, askedAt?: number): void;
  /** Counts the readings taken. */
  version(): number;
  /** Calls `listener` after every reading; the result ends the subscription. */
  subscribe(listener: () => void): () => void;
}

export function createLevels(initial: MixLevels = silentLevels): LevelStore {
  let levels = initial;
  let taken = 0;
  const listeners = new Set<() => void>();
  return {
    get: () => levels,
    version: () => taken,
    set(next, askedAt) {
      if (askedAt !== undefined && askedAt !== taken) return;
      levels = next;
      taken++;
      for (const listener of [...listeners]) listener();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

export const TrackLevels = createContext<LevelStore>(createLevels());

/** One value of the levels; its component re-renders only when it changes. */
export function useLevelsValue<T>(pick: (levels: MixLevels) => T): T {
  const store = useContext(TrackLevels);
  const latestPick = useRef(pick);
  latestPick.current = pick;
  const [value, setValue] = useState(() => pick(store.get()));
  useLayoutEffect(() => {
    const update = () => {
      const next = latestPick.current(store.get());
      setValue((prev) => (Object.is(prev, next) ? prev : next));
    };
    update();
    return store.subscribe(update);
  }, [store]);
  return value;
}

/** The reading of track `id`, if the levels have one. */
export const trackLevel = (levels: MixLevels, id: number) => levels.tracks.find((t) => t.id === id);
