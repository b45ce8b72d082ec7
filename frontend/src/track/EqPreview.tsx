import type { Ref } from "preact";
import { memo } from "./memo";
import type { Bands } from "./eqBands";
import { CENTRE_Y, GRAPH_HEIGHT, GRAPH_WIDTH } from "./eqGraph";
import { EqCurves } from "./EqCurves";

interface Props {
  bands: Bands;
  modified: boolean;
  open: boolean;
  dialogId: string;
  /** The element that names the track: five pictures alike say which is which. */
  describedBy: string;
  buttonRef: Ref<HTMLButtonElement>;
  onToggle(): void;
}

/** The small picture of the track's curve; it opens and closes the dialog. */
export const EqPreview = memo(function EqPreview({ bands, modified, open, dialogId, describedBy, buttonRef, onToggle }: Props) {
  return (
    <button
      ref={buttonRef}
      type="button"
      class={modified ? "eq-mini modified" : "eq-mini"}
      aria-label="Open track EQ"
      aria-describedby={describedBy}
      aria-expanded={open}
      aria-controls={dialogId}
      onClick={onToggle}
    >
      <svg class="eq-mini-graph" viewBox={`0 0 ${GRAPH_WIDTH} ${GRAPH_HEIGHT}`} aria-hidden="true">
        <line class="eq-mini-grid" x1={0} y1={CENTRE_Y} x2={GRAPH_WIDTH} y2={CENTRE_Y} />
        <EqCurves bands={bands} />
      </svg>
    </button>
  );
});
