import { useEffect, useRef } from "preact/hooks";
import type { TargetedPointerEvent } from "preact";
import { memo } from "./memo";
import { BAND_KEYS } from "./eqBands";
import type { BandKey, Bands } from "./eqBands";
import { BOTTOM_Y, CENTRE_Y, GRAPH_HEIGHT, GRAPH_WIDTH, TOP_Y, nodePosition, pointerToGraph } from "./eqGraph";
import { EqCurves } from "./EqCurves";

interface Props {
  bands: Bands;
  focus: BandKey;
  /** A node was pressed or dragged to (x, y) in graph units. */
  onMoveNode(key: BandKey, x: number, y: number): void;
}

/** The dialog's graph: curves, guide lines and a draggable node per band. */
export const CurveGraph = memo(function CurveGraph({ bands, focus, onMoveNode }: Props) {
  const svg = useRef<SVGSVGElement>(null);
  const endDrag = useRef<(() => void) | null>(null);

  useEffect(() => () => endDrag.current?.(), []);

  const follow = (key: BandKey, e: PointerEvent) => {
    const box = svg.current?.getBoundingClientRect();
    if (!box || !(box.width > 0) || !(box.height > 0)) return;
    const { x, y } = pointerToGraph(e.clientX, e.clientY, box);
    onMoveNode(key, x, y);
  };

  // Once a node is pressed it follows the pointer anywhere in the window until
  // the button is let go, like a captured pointer.
  const onNodeDown = (key: BandKey, e: TargetedPointerEvent<SVGCircleElement>) => {
    e.preventDefault();
    e.stopPropagation();
    endDrag.current?.();
    follow(key, e);
    const move = (ev: PointerEvent) => follow(key, ev);
    const stop = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", stop);
      window.removeEventListener("pointercancel", stop);
      endDrag.current = null;
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", stop);
    window.addEventListener("pointercancel", stop);
    endDrag.current = stop;
  };

  return (
    <svg
      ref={svg}
      class="eq-graph"
      viewBox={`0 0 ${GRAPH_WIDTH} ${GRAPH_HEIGHT}`}
      role="img"
      aria-label="EQ curve"
    >
      <line class="eq-grid-line" x1={0} y1={CENTRE_Y} x2={GRAPH_WIDTH} y2={CENTRE_Y} />
      <line class="eq-grid-line faint" x1={0} y1={TOP_Y} x2={GRAPH_WIDTH} y2={TOP_Y} />
      <line class="eq-grid-line faint" x1={0} y1={BOTTOM_Y} x2={GRAPH_WIDTH} y2={BOTTOM_Y} />
      <EqCurves bands={bands} />
      {BAND_KEYS.map((key) => {
        const { x, y } = nodePosition(key, bands[key]);
        const active = key === focus;
        return (
          <circle
            key={key}
            class={`eq-node ${key}${active ? " active" : ""}`}
            data-band={key}
            cx={x}
            cy={y}
            r={active ? 6 : 5}
            onPointerDown={(e) => onNodeDown(key, e)}
          />
        );
      })}
    </svg>
  );
});
