import { memo } from "./memo";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { seekFraction } from "./seekFraction";
import { useProgress } from "./progress";
import { WAVE_HEIGHT, WAVE_WIDTH, activeBarCount, drawnMarkerX, markerX, waveformBars } from "./waveformGeometry";

/** Arrow keys move the position by this share of the track. */
const KEY_STEP = 0.05;

interface BarsProps {
  values: readonly number[];
  active: number;
}

/** The bars change only when the overview or the number of played bars does. */
const WaveformBars = memo(function WaveformBars({ values, active }: BarsProps) {
  const bars = useMemo(() => waveformBars(values), [values]);
  return (
    <g>
      {bars.map((b, i) => (
        <rect
          key={i}
          class={i < active ? "waveform-bar active" : "waveform-bar"}
          x={b.x}
          y={b.y}
          width={b.width}
          height={b.height}
          rx={2}
        />
      ))}
    </g>
  );
});

interface Props {
  values: readonly number[];
  onSeek(fraction: number): void;
}

/**
 * The drawing's width in device pixels, followed as the window resizes; 0
 * until it is known (or where nothing reports it).
 */
function useDevicePixelWidth() {
  const drawing = useRef<SVGSVGElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = drawing.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      setWidth(box.width * (window.devicePixelRatio || 1));
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { drawing, width };
}

/** The track's overview, which shows the position and seeks where it is pressed. */
export function Waveform({ values, onSeek }: Props) {
  const { drawing, width } = useDevicePixelWidth();
  const barCount = Math.max(1, values.length);
  // Drawn to the device pixel it lands on: a poll moves a long track's marker
  // by a fraction of a pixel, and then nothing here changes. The bars light up
  // as the drawn marker reaches them, so they change in the same redraw as the
  // marker and never add one of their own (each redraw of the window costs a
  // few milliseconds, whatever it changes).
  const markerAt = (p: number) => drawnMarkerX(markerX(p), width);
  const shown = markerAt(useProgress(markerAt));

  const onPointerDown = (e: TargetedPointerEvent<HTMLButtonElement>) => {
    const fraction = seekFraction(e.clientX, e.currentTarget.getBoundingClientRect());
    if (fraction !== null) onSeek(fraction);
  };

  // Keyboard users seek in steps from where the marker stands.
  const onKeyDown = (e: TargetedKeyboardEvent<HTMLButtonElement>) => {
    const here = shown / WAVE_WIDTH;
    const target: Record<string, number> = {
      ArrowLeft: here - KEY_STEP,
      ArrowDown: here - KEY_STEP,
      ArrowRight: here + KEY_STEP,
      ArrowUp: here + KEY_STEP,
      Home: 0,
      End: 1,
    };
    if (!(e.key in target)) return;
    e.preventDefault();
    onSeek(Math.min(1, Math.max(0, target[e.key])));
  };

  return (
    <button
      type="button"
      class="waveform-shell"
      aria-label="Seek within track"
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    >
      <svg ref={drawing} class="waveform" viewBox={`0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
        <rect class="waveform-bg" x={0} y={0} width={WAVE_WIDTH} height={WAVE_HEIGHT} rx={18} />
        <line class="waveform-marker" x1={shown} x2={shown} y1={6} y2={94} />
        <WaveformBars values={values} active={activeBarCount(barCount, shown / WAVE_WIDTH)} />
      </svg>
    </button>
  );
}
