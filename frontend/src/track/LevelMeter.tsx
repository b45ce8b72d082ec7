import { useContext, useLayoutEffect, useRef } from "preact/hooks";
import type { MixLevels } from "../client/mixer";
import { TrackLevels } from "./levels";
import { METER_FLOOR_DB, PEAK_HOLD_MS, meterFraction, meterText, nextMeter, restingMeter, sameMeter } from "./meterScale";
import { meterPicture, paintMeter, samePicture, type MeterPicture } from "./meterPicture";
import { PageClock } from "./frameClock";

/** The shortest time between two announcements of a changed value. */
const ANNOUNCE_MS = 250;

interface Props {
  /** The accessible name: "Level Drums", "Master level". */
  label: string;
  /** The peak this meter shows, in full-scale units, from a reading. */
  pick(levels: MixLevels): number;
}

/**
 * A vertical level meter (role "meter", its value in dBFS) with a peak mark.
 * It paints on its own canvas, outside the page's rendering: a reading changes
 * no style and no layout, so WebKit repaints the canvas's few pixels and
 * nothing around it (a style change in the strip made it repaint the whole
 * strip), and a frame that moves nothing by a pixel paints nothing.
 *
 * The meter moves in the frames of the page's clock (see frameClock), ten a
 * second, with the readout and the markers. Each frame shows the highest
 * reading since the frame before (the peak mark holds it), or silence at once;
 * when no reading came, the last one still stands, and the bar goes on falling
 * towards it and the peak mark on dropping: readings come only when what they
 * show changes.
 */
export function LevelMeter({ label, pick }: Props) {
  const store = useContext(TrackLevels);
  const clock = useContext(PageClock);
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const latestPick = useRef(pick);
  latestPick.current = pick;

  useLayoutEffect(() => {
    let meter = restingMeter();
    let drawn: MeterPicture | null = null;
    let announced = METER_FLOOR_DB; // as first rendered
    let announcedAt = -Infinity;
    let then = performance.now();
    let ratio = 1;
    // The last reading, and the highest since the last frame (null: none came).
    let standing = latestPick.current(store.get());
    let highest: number | null = null;
    const context = () => canvas.current?.getContext("2d") ?? null;
    // The canvas holds one pixel per device pixel; a new size clears it.
    const measure = () => {
      const element = canvas.current;
      if (!element) return;
      ratio = window.devicePixelRatio || 1;
      element.width = Math.round(element.clientWidth * ratio);
      element.height = Math.round(element.clientHeight * ratio);
      drawn = null;
    };
    const paint = () => {
      const picture = meterPicture(
        meterFraction(meter.shown),
        meter.peak > METER_FLOOR_DB ? meterFraction(meter.peak) : null,
        canvas.current?.height ?? 0,
        ratio,
      );
      if (drawn !== null && samePicture(picture, drawn)) return;
      const drawing = context();
      if (drawing) paintMeter(drawing, picture, ratio);
      drawn = picture;
    };
    // Assistive technology hears of the value a few times a second, not at every
    // frame, and at once when it falls to silence.
    const announce = (now: number) => {
      const silent = meter.shown <= METER_FLOOR_DB;
      if (meter.shown === announced || (!silent && now - announcedAt < ANNOUNCE_MS)) return;
      box.current?.setAttribute("aria-valuenow", String(meter.shown));
      box.current?.setAttribute("aria-valuetext", meterText(meter.shown));
      announced = meter.shown;
      announcedAt = now;
    };
    const drawer = {};
    const frame = () => {
      const now = performance.now();
      meter = nextMeter(meter, highest ?? standing, now, then);
      then = now;
      highest = null;
      paint();
      announce(now);
      // Falling towards the standing reading, or holding a peak mark that will
      // drop: the next frame moves it on without a reading.
      if (!sameMeter(meter, nextMeter(meter, standing, now + PEAK_HOLD_MS, now))) {
        clock.request(drawer, frame);
      }
    };
    const take = () => {
      standing = latestPick.current(store.get());
      // Silence wins at once; otherwise the frame shows the highest reading.
      highest = standing > 0 && highest !== null ? Math.max(highest, standing) : standing;
      clock.request(drawer, frame);
    };
    measure();
    paint();
    const resized =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            measure();
            paint();
          })
        : null;
    if (canvas.current) resized?.observe(canvas.current);
    const unsubscribe = store.subscribe(take);
    return () => {
      resized?.disconnect();
      unsubscribe();
      clock.cancel(drawer);
    };
  }, [store, clock]);

  return (
    <div
      ref={box}
      class="level-meter"
      role="meter"
      aria-label={label}
      aria-valuemin={METER_FLOOR_DB}
      aria-valuemax={0}
      aria-valuenow={METER_FLOOR_DB}
      aria-valuetext={meterText(METER_FLOOR_DB)}
    >
      <canvas ref={canvas} class="level-meter-canvas" aria-hidden="true" />
    </div>
  );
}
