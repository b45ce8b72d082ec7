import { useEffect, useMemo, useRef } from "preact/hooks";
import { GetLevels, onLevels } from "../client/mixer";
import { createLevels, type LevelStore } from "../track/levels";

/**
 * The window's levels. While playing, the mixer service sends them as they
 * change (the meters, solo and pan); a reading that arrives once the window
 * knows playing has ended was taken before, and is dropped. Otherwise they
 * change only with what the page does itself (a solo or pan call answers the
 * levels) or with a load, which clears solo and pan: they are read once as
 * playing ends (the meters fall to silence) and once after each load
 * (`session` changes).
 */
export function useLevels(ready: boolean, playing: boolean, session: unknown): LevelStore {
  const store = useMemo(() => createLevels(), []);
  const taking = useRef(false);
  taking.current = ready && playing;
  // Subscribed for the window's life, so that the bridge holds no reading back
  // for a later subscriber.
  useEffect(
    () =>
      onLevels((levels) => {
        if (taking.current) store.set(levels);
      }),
    [store],
  );
  useEffect(() => {
    if (!ready || playing) return;
    let stopped = false;
    const askedAt = store.version();
    GetLevels().then(
      (levels) => {
        if (!stopped) store.set(levels, askedAt);
      },
      () => {},
    );
    return () => {
      stopped = true;
    };
  }, [ready, playing, session, store]);
  return store;
}
