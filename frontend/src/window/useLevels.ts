import { useMemo } from "preact/hooks";
import { GetLevels } from "../client/mixer";
import { createLevels, type LevelStore } from "../track/levels";
import { usePolling } from "./usePolling";

/**
 * The window's levels: read twenty times a second while playing (the meters),
 * four times a second otherwise (silent meters, and the solo and pan a new
 * load has cleared).
 */
export function useLevels(ready: boolean, playing: boolean): LevelStore {
  const store = useMemo(() => createLevels(), []);
  usePolling(
    ready,
    playing,
    ({ levels, askedAt }) => store.set(levels, askedAt),
    () => {
      const askedAt = store.version();
      return GetLevels().then((levels) => ({ levels, askedAt }));
    },
  );
  return store;
}
