import { useContext, useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent, TargetedPointerEvent } from "preact";
import { seekFraction } from "./seekFraction";
import { SongLength, TrackProgress } from "./progress";
import { useProgressText } from "./progressText";
import { trackNameId, trackPositionId } from "./trackIds";
import { positionOfLength } from "../timeText";
import { TrackLoop, type LoopView } from "./loopRange";
import { PageClock } from "./frameClock";
import { SectionMarks } from "./SectionMarks";
import { WAVE_WIDTH, activeBarCount, drawnMarkerX, markerX, waveformBars } from "./waveformGeometry";
import { markerColumns, paintWaveform, type CanvasSize } from "./waveformPicture";

/** Arrow keys move the position by this share of the track. */
const KEY_STEP = 0.05;

interface Props {
  trackId: number;
  values: readonly number[];
  onSeek(fraction: number): void;
  /** Writes the sections' names over their lines (the first strip's waveform). */
  sectionNames?: boolean;
}

/**
 * The canvas's size in device pixels, followed as the window resizes; 0 until
 * it is known (or where nothing reports it).
 */
function useCanvasSize() {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [size, setSize] = useState<CanvasSize>({ width: 0, height: 0, ratio: 1 });
  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1].contentRect;
      const ratio = window.devicePixelRatio || 1;
      setSize({ width: Math.round(box.width * ratio), height: Math.round(box.height * ratio), ratio });
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);
  return { canvas, size };
}

/**
 * Paints the waveform, and the position into it: the marker and the lit bars.
 * While playing, the position moves twenty times a second and most moves
 * change nothing on screen, so this runs outside the page's rendering: each
 * change of the position costs a comparison, and a move of the drawn marker
 * repaints the columns it crossed, in a frame of the page's clock.
 *
 * The picture is painted on a canvas out of the page and copied onto the one
 * shown, the changed columns only: WebKit repaints the whole bounds of every
 * shape drawn on a shown canvas (the background's, the loop's), whatever clips
 * it, and a copy's bounds are the columns.
 * Returns the marker's drawn x, read when the keyboard seeks from it.
 */
function useWaveformPainting(values: readonly number[], loop: LoopView | null) {
  const source = useContext(TrackProgress);
  const clock = useContext(PageClock);
  const { canvas, size } = useCanvasSize();
  const shown = useRef({ x: 0, active: 0 });
  const bars = useMemo(() => waveformBars(values), [values]);
  const offscreen = useMemo(() => document.createElement("canvas"), []);

  useLayoutEffect(() => {
    const element = canvas.current;
    if (!element) return;
    // Drawn to the nearest of its steps of device pixels: a poll moves a long
    // track's marker by a fraction of a pixel, and then nothing here changes.
    const target = () => drawnMarkerX(markerX(source.get()), size.width);
    const paint = (x: number, columns: { x: number; width: number } | null) => {
      const active = activeBarCount(bars.length, x / WAVE_WIDTH);
      shown.current = { x, active };
      const picture = offscreen.getContext("2d");
      const screen = element.getContext("2d");
      if (!picture || !screen || !(size.width > 0 && size.height > 0)) return;
      paintWaveform(picture, { bars, active, markerX: x, loop }, size, columns);
      const { x: left, width } = columns ?? { x: 0, width: size.width };
      screen.clearRect(left, 0, width, size.height);
      screen.drawImage(offscreen, left, 0, width, size.height, left, 0, width, size.height);
    };
    // A new overview, size or loop paints everything once (a new size clears the canvas).
    for (const c of [element, offscreen]) {
      if (c.width !== size.width) c.width = size.width;
      if (c.height !== size.height) c.height = size.height;
    }
    paint(target(), null);
    // The markers move in the frames of the page's clock, with the other moving
    // parts (see frameClock); a move of less than a step asks for none.
    const move = () => {
      const from = shown.current.x;
      const to = target();
      if (to !== from) paint(to, markerColumns(from, to, bars, size));
    };
    const unsubscribe = source.subscribe(() => {
      if (target() !== shown.current.x) clock.request(element, move);
    });
    return () => {
      unsubscribe();
      clock.cancel(element);
    };
  }, [source, clock, bars, size, loop, offscreen]);

  return { canvas, shown };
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
  const shownLoop = useMemo(
    () =>
      selecting
        ? { start: Math.min(selecting.from, selecting.to), end: Math.max(selecting.from, selecting.to), looping: false }
        : loop.view,
    [selecting, loop.view],
  );
  const { canvas, shown } = useWaveformPainting(values, shownLoop);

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
      <canvas ref={canvas} class="waveform" aria-hidden="true" />
      <SectionMarks names={sectionNames} />
      <span ref={words.element} id={trackPositionId(trackId)} hidden>
        {words.initial}
      </span>
    </button>
  );
}
