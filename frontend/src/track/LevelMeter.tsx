import { useContext, useLayoutEffect, useRef } from "preact/hooks";
import type { MixLevels } from "../client/mixer";
import { TrackLevels } from "./levels";
import { METER_FLOOR_DB, meterFraction, meterText, nextMeter, restingMeter } from "./meterScale";
import { meterPicture, paintMeter, samePicture, type MeterPicture } from "./meterPicture";
import { pageTurns } from "./paintTurns";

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
 * It paints each reading on its own canvas, outside the page's rendering: a
 * reading changes no style and no layout, so WebKit repaints the canvas's few
 * pixels and nothing around it (a style change in the strip made it repaint
 * the whole strip), and a reading that moves nothing by a pixel paints nothing.
 * All meters paint in the same turn, apart from the readout and the markers.
 */
export function LevelMeter({ label, pick }: Props) {
  const store = useContext(TrackLevels);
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
    const context = () => canvas.current?.getContext("2d") ?? null;
    // The canvas holds one pixel per device pixel; a new size clears it.
    const measure = () => {
      const element = canvas.current;
      if (!element) return;
      ratio = window.devicePixelRatio || 1;
      element.width = Math.round(element.clientWidth * ratio);
      element.height = Math.round(element.clientHeight * ratio);
      drawn = null;
      wanted = null;
    };
    // The meters paint in their own turn (see paintTurns): all of them in one.
    const turn = {};
    let wanted: MeterPicture | null = null;
    const paint = () => {
      const drawing = context();
      if (wanted === null || (drawn !== null && samePicture(wanted, drawn))) return;
      if (drawing) paintMeter(drawing, wanted, ratio);
      drawn = wanted;
    };
    // A reading paints in the meters' turn; a new or resized canvas at once.
    const draw = (reading = true) => {
      const now = performance.now();
      meter = nextMeter(meter, latestPick.current(store.get()), now, then);
      then = now;
      // The bar moves on every other reading, ten times a second, all meters on the
      // same one: each repaint costs the web view's software path a fixed price,
      // and the peak mark still shows the highest reading of those skipped. The
      // value for assistive technology follows every reading; silence shows at once.
      const silent = meter.shown <= METER_FLOOR_DB;
      const skipped = store.version() % 2 === 0 && !silent && drawn !== null;
      const height = canvas.current?.height ?? 0;
      const picture = meterPicture(
        meterFraction(meter.shown),
        meter.peak > METER_FLOOR_DB ? meterFraction(meter.peak) : null,
        height,
        ratio,
      );
      if (!skipped && (drawn === null || !samePicture(picture, drawn))) {
        wanted = picture;
        if (reading) pageTurns.request("meters", turn, paint);
        else paint();
      }
      // Assistive technology hears of the value a few times a second, not at every
      // reading, and at once when it falls to silence.
      if (meter.shown !== announced && (silent || now - announcedAt >= ANNOUNCE_MS)) {
        box.current?.setAttribute("aria-valuenow", String(meter.shown));
        box.current?.setAttribute("aria-valuetext", meterText(meter.shown));
        announced = meter.shown;
        announcedAt = now;
      }
    };
    measure();
    draw(false);
    const resized =
      typeof ResizeObserver === "function"
        ? new ResizeObserver(() => {
            measure();
            draw(false);
          })
        : null;
    if (canvas.current) resized?.observe(canvas.current);
    const unsubscribe = store.subscribe(() => draw());
    return () => {
      resized?.disconnect();
      unsubscribe();
      pageTurns.cancel(turn);
    };
  }, [store]);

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
