import { memo } from "./memo";
import { useMemo } from "preact/hooks";
import type { TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { seekFraction } from "./seekFraction";
import { WAVE_HEIGHT, WAVE_WIDTH, activeBarCount, markerX, waveformBars } from "./waveformGeometry";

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
  progress: number;
  onSeek(fraction: number): void;
}

/** The track's overview, which shows the position and seeks where it is pressed. */
export function Waveform({ values, progress, onSeek }: Props) {
  const barCount = Math.max(1, values.length);
  const marker = markerX(progress);

  const onPointerDown = (e: TargetedPointerEvent<HTMLButtonElement>) => {
    const fraction = seekFraction(e.clientX, e.currentTarget.getBoundingClientRect());
    if (fraction !== null) onSeek(fraction);
  };

  // Keyboard users seek in steps from where the marker stands.
  const onKeyDown = (e: TargetedKeyboardEvent<HTMLButtonElement>) => {
    const here = marker / WAVE_WIDTH;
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
      <svg class="waveform" viewBox={`0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
        <rect class="waveform-bg" x={0} y={0} width={WAVE_WIDTH} height={WAVE_HEIGHT} rx={18} />
        <line class="waveform-marker" x1={marker} x2={marker} y1={6} y2={94} />
        <WaveformBars values={values} active={activeBarCount(barCount, progress)} />
      </svg>
    </button>
  );
}
