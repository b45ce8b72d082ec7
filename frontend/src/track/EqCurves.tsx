import { memo } from "./memo";
import { BAND_KEYS } from "./eqBands";
import type { Bands } from "./eqBands";
import { curvePath } from "./eqGraph";

/** The three band curves, as drawn in both the small picture and the dialog. */
export const EqCurves = memo(function EqCurves({ bands }: { bands: Bands }) {
  return (
    <g>
      {BAND_KEYS.map((key) => (
        <path key={key} class={`eq-curve eq-curve-${key}`} d={curvePath(key, bands[key])} />
      ))}
    </g>
  );
});
