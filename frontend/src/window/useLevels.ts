import { useEffect, useMemo } from "preact/hooks";
import { GetLevels } from "../client/mixer";
import { createLevels, type LevelStore } from "../track/levels";
import { usePolling } from "./usePolling";

/**
 * The window's levels: read twenty times a second while playing (the meters).
 * Otherwise they change only with what the page does itself (a solo or pan
 * call answers the levels) or with a load, which clears solo and pan: they are
 * read once as playing ends (the meters fall to silence) and once after each
 * load (`session` changes), and not polled while nothing plays.
 */
export function useLevels(ready: boolean, playing: boolean, session: unknown): LevelStore {
  const store = useMemo(() => createLevels(), []);
  usePolling(
    ready && playing,
    true,
    ({ levels, askedAt }) => store.set(levels, askedAt),
    () => {
      const askedAt = store.version();
      return GetLevels().then((levels) => ({ levels, askedAt }));
    },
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
