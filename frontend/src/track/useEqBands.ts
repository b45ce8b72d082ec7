// A strip's equaliser bands and their sending. Each band that changes is sent
// on its own once it has been left alone for a short while, so a slider or
// node drag sends when the movement pauses rather than on every step.

import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";
import { SetHighShelf, SetLowShelf, SetMidPeak } from "../client/mixer";
import { errorText } from "../client/errorText";
import { BAND_KEYS, DEFAULT_BANDS, DEFAULT_FOCUS, changedBands } from "./eqBands";
import { dragBand } from "./eqGraph";
import type { Band, BandKey, Bands } from "./eqBands";

export const SEND_DELAY_MS = 50;

const senders: Record<BandKey, (id: number, freq: number, gainDB: number, q: number) => Promise<unknown>> = {
  low: SetLowShelf,
  mid: SetMidPeak,
  high: SetHighShelf,
};

export interface EqBands {
  bands: Bands;
  focus: BandKey;
  /** Replaces the bands and the focus band; every band that changed is sent. */
  update(bands: Bands, focus: BandKey): void;
  /** Sets one field of one band and makes it the focus band. */
  setField(key: BandKey, field: keyof Band, value: number): void;
  /** Moves a band's node to (x, y) in graph units and makes it the focus band. */
  moveNode(key: BandKey, x: number, y: number): void;
}

/**
 * `loadKey` names the loaded session the track belongs to: when it changes
 * the bands go back to `initial` without sending anything, because the
 * engine starts every newly loaded track flat, or, for an opened mix, with
 * the bands the mix gave it (`initial`). A change of `resend` sends every
 * band that is not at its default again.
 */
export function useEqBands(
  trackId: number,
  loadKey: string,
  setError: (text: string | null) => void,
  resend = 0,
  initial: Bands = DEFAULT_BANDS,
): EqBands {
  const [, rerender] = useReducer((n: number, _: void) => n + 1, 0);
  // The bands live in a ref so that a burst of pointer events, each building on
  // the previous one, never reads a value that has not been rendered yet.
  const state = useRef({ bands: initial, focus: DEFAULT_FOCUS, loadKey });
  const timers = useRef<Partial<Record<BandKey, ReturnType<typeof setTimeout>>>>({});
  const latest = useRef({ trackId, setError });
  latest.current = { trackId, setError };

  const cancelAll = () => {
    for (const key of BAND_KEYS) clearTimeout(timers.current[key]);
    timers.current = {};
  };

  if (state.current.loadKey !== loadKey) {
    // A pending send belongs to the old session; it must not reach the new track.
    cancelAll();
    state.current = { bands: initial, focus: DEFAULT_FOCUS, loadKey };
  }

  useEffect(() => cancelAll, []);

  // Built once: everything they touch lives in refs, so the dialog's memoised
  // parts keep the same handlers from render to render.
  const actions = useMemo(() => {
    const schedule = (key: BandKey, band: Band) => {
      clearTimeout(timers.current[key]);
      timers.current[key] = setTimeout(() => {
        delete timers.current[key];
        const { trackId: id, setError: report } = latest.current;
        senders[key](id, band.freq, band.gainDB, band.q).catch((err: unknown) => report(errorText(err)));
      }, SEND_DELAY_MS);
    };
    const update = (bands: Bands, focus: BandKey) => {
      const before = state.current.bands;
      state.current = { ...state.current, bands, focus };
      for (const key of changedBands(before, bands)) schedule(key, bands[key]);
      rerender();
    };
    const setField = (key: BandKey, field: keyof Band, value: number) => {
      const bands = state.current.bands;
      update({ ...bands, [key]: { ...bands[key], [field]: value } }, key);
    };
    const moveNode = (key: BandKey, x: number, y: number) => {
      const bands = state.current.bands;
      update({ ...bands, [key]: dragBand(key, bands[key], x, y) }, key);
    };
    return { update, setField, moveNode, schedule };
  }, []);

  const resent = useRef(resend);
  useEffect(() => {
    if (resent.current === resend) return;
    resent.current = resend;
    const bands = state.current.bands;
    for (const key of changedBands(DEFAULT_BANDS, bands)) actions.schedule(key, bands[key]);
  }, [resend]);

  const { update, setField, moveNode } = actions;
  return { bands: state.current.bands, focus: state.current.focus, update, setField, moveNode };
}
