import { memo } from "./memo";
import { useContext, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { seekFraction } from "./seekFraction";
import { SongLength, TrackProgress } from "./progress";
import { useProgressText } from "./progressText";
import { trackNameId, trackPositionId } from "./trackIds";
import { positionOfLength } from "../timeText";
import { TrackLoop } from "./loopRange";
import { SectionMarks } from "./SectionMarks";
import { pageTurns } from "./paintTurns";
import { WAVE_HEIGHT, WAVE_WIDTH, activeBarCount, drawnMarkerX, markerX, waveformBars } from "./waveformGeometry";

/** Arrow keys move the position by this share of the track. */
const KEY_STEP = 0.05;

/**
 * The bars, built only when the overview changes. Which of them are active is
 * not part of this drawing: the waveform marks them itself as the marker moves
 * (see `usePositionDrawing`).
 */
const WaveformBars = memo(function WaveformBars({ values }: { values: readonly number[] }) {
  const bars = useMemo(() => waveformBars(values), [values]);
  return (
    <>
      {bars.map((b, i) => (
        <rect key={i} class="waveform-bar" x={b.x} y={b.y} width={b.width} height={b.height} rx={2} />
      ))}
    </>
  );
});

interface Props {
  trackId: number;
  values: readonly number[];
  onSeek(fraction: number): void;
  /** Writes the sections' names over their lines (the first strip's waveform). */
  sectionNames?: boolean;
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

/**
 * Draws the position into the waveform: the marker's x and the active bars.
 * While playing, the position moves twenty times a second and most moves
 * change nothing on screen, so this runs outside the page's rendering: each
 * change of the position costs a comparison, and a move of the drawn marker
 * touches the marker and the bars it passed, not the 256 bars of the track.
 * Returns the marker's drawn x, read when the keyboard seeks from it.
 */
function usePositionDrawing(values: readonly number[], devicePixels: number) {
  const source = useContext(TrackProgress);
  const marker = useRef<SVGLineElement>(null);
  const bars = useRef<SVGGElement>(null);
  const shown = useRef({ x: 0, active: 0 });
  const barCount = Math.max(1, values.length);

  useLayoutEffect(() => {
    const line = marker.current;
    const group = bars.current;
    if (!line || !group) return;
    const draw = (from: number) => {
      // Drawn to the nearest of its steps of device pixels: a poll moves a
      // long track's marker by a fraction of a pixel, and then nothing here
      // changes. The bars light up as the drawn marker reaches them, so they
      // change in the same redraw as the marker and never add one of their
      // own (each redraw of the window costs a few milliseconds, whatever it
      // changes).
      const x = drawnMarkerX(markerX(source.get()), devicePixels);
      if (from >= 0 && x === shown.current.x) return;
      const active = activeBarCount(barCount, x / WAVE_WIDTH);
      line.setAttribute("x1", String(x));
      line.setAttribute("x2", String(x));
      const rects = group.children;
      const first = from < 0 ? 0 : Math.min(from, active);
      const last = from < 0 ? rects.length : Math.min(rects.length, Math.max(from, active));
      for (let i = first; i < last; i++) rects[i].classList.toggle("active", i < active);
      shown.current = { x, active };
    };
    // Freshly built bars carry no marks, so a change of the overview or of the
    // width draws everything once.
    draw(-1);
    // The markers of all strips move in one turn at the screen (see paintTurns);
    // a move of less than a step asks for none.
    const move = () => draw(shown.current.active);
    const stepped = () => drawnMarkerX(markerX(source.get()), devicePixels) !== shown.current.x;
    const unsubscribe = source.subscribe(() => {
      if (stepped()) pageTurns.request("markers", line, move);
    });
    return () => {
      unsubscribe();
      pageTurns.cancel(line);
    };
  }, [source, values, barCount, devicePixels]);

  return { marker, bars, shown };
}

/**
 * The position in words ("1:23 of 3:45"), the waveform's accessible
 * description; it changes once a second while playing.
 */
function usePositionWords() {
  const source = useContext(TrackProgress);
  const { frames, sampleRate } = useContext(SongLength);
  const words = () => positionOfLength(Math.round(source.get() * frames), frames, sampleRate);
  return useProgressText<HTMLSpanElement>(source, words, [frames, sampleRate]);
}

/** The track's overview, which shows the position and seeks where it is pressed. */
export function Waveform({ trackId, values, onSeek, sectionNames = false }: Props) {
  const { drawing, width } = useDevicePixelWidth();
  const { marker, bars, shown } = usePositionDrawing(values, width);
  const words = usePositionWords();
  const loop = useContext(TrackLoop);
  // A Shift+drag under way: where it began and where the pointer is, as fractions.
  const [selecting, setSelecting] = useState<{ from: number; to: number } | null>(null);

  const onPointerDown = (e: TargetedPointerEvent<HTMLButtonElement>) => {
    const fraction = seekFraction(e.clientX, e.currentTarget.getBoundingClientRect());
    if (fraction === null) return;
    if (e.shiftKey) {
      // Shift+drag marks the loop instead of seeking.
      e.preventDefault();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      setSelecting({ from: fraction, to: fraction });
      return;
    }
    onSeek(fraction);
  };
  const onPointerMove = (e: TargetedPointerEvent<HTMLButtonElement>) => {
    if (!selecting) return;
    const fraction = seekFraction(e.clientX, e.currentTarget.getBoundingClientRect());
    if (fraction !== null) setSelecting({ from: selecting.from, to: fraction });
  };
  const onPointerUp = (e: TargetedPointerEvent<HTMLButtonElement>) => {
    if (!selecting) return;
    const fraction = seekFraction(e.clientX, e.currentTarget.getBoundingClientRect());
    setSelecting(null);
    loop.select(selecting.from, fraction ?? selecting.to);
  };
  const shownLoop = selecting
    ? { start: Math.min(selecting.from, selecting.to), end: Math.max(selecting.from, selecting.to), looping: false }
    : loop.view;

  // Keyboard users seek in steps from where the marker stands.
  const onKeyDown = (e: TargetedKeyboardEvent<HTMLButtonElement>) => {
    const here = shown.current.x / WAVE_WIDTH;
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
      data-seek-bar
      aria-label="Seek within track"
      aria-describedby={`${trackNameId(trackId)} ${trackPositionId(trackId)}`}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={onPointerUp}
      onPointerCancel={() => setSelecting(null)}
      onKeyDown={onKeyDown}
    >
      <svg ref={drawing} class="waveform" viewBox={`0 0 ${WAVE_WIDTH} ${WAVE_HEIGHT}`} preserveAspectRatio="none" aria-hidden="true">
        <rect class="waveform-bg" x={0} y={0} width={WAVE_WIDTH} height={WAVE_HEIGHT} rx={18} />
        {shownLoop && shownLoop.end !== null && (
          <rect
            class={shownLoop.looping ? "waveform-loop looping" : "waveform-loop"}
            x={shownLoop.start * WAVE_WIDTH}
            y={0}
            width={Math.max(1, (shownLoop.end - shownLoop.start) * WAVE_WIDTH)}
            height={WAVE_HEIGHT}
          />
        )}
        {/* A start set before its end: the edge where the loop will begin. */}
        {shownLoop && shownLoop.end === null && (
          <line
            class="waveform-loop-start"
            x1={shownLoop.start * WAVE_WIDTH}
            x2={shownLoop.start * WAVE_WIDTH}
            y1={0}
            y2={WAVE_HEIGHT}
          />
        )}
        <line ref={marker} class="waveform-marker" y1={6} y2={94} />
        <g ref={bars}>
          <WaveformBars values={values} />
        </g>
      </svg>
      <SectionMarks names={sectionNames} />
      <span ref={words.element} id={trackPositionId(trackId)} hidden>
        {words.initial}
      </span>
    </button>
  );
}
