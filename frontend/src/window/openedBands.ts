import type { OpenedBands } from "../client/loop";
import { BAND_KEYS, DEFAULT_BANDS, type Bands } from "../track/eqBands";

/**
 * The bands a strip starts with after a mix was opened: each band the mix set,
 * and the default for a band it never set (the engine's track has no filter
 * there, as after a load).
 */
export function stripBands(opened: OpenedBands | undefined): Bands | undefined {
  if (!opened) return undefined;
  const bands = { ...DEFAULT_BANDS };
  for (const key of BAND_KEYS) {
    const band = opened[key];
    if (band) bands[key] = Object.freeze({ ...band });
  }
  return Object.freeze(bands);
}
