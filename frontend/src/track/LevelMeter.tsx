import { useContext, useLayoutEffect, useRef } from "preact/hooks";
import type { MixLevels } from "../client/mixer";
import { TrackLevels } from "./levels";
import { METER_FLOOR_DB, meterFraction, meterText, nextMeter, restingMeter } from "./meterScale";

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
 * It draws each reading itself, outside the page's rendering: a reading moves
 * the bar and the mark by transforms inside a box that contains its own layout
 * and paint, in whole device pixels, so a change repaints the meter alone and a
 * reading that moves nothing by a pixel writes nothing.
 */
export function LevelMeter({ label, pick }: Props) {
  const store = useContext(TrackLevels);
  const box = useRef<HTMLDivElement>(null);
  const cover = useRef<HTMLDivElement>(null);
  const peak = useRef<HTMLDivElement>(null);
  const latestPick = useRef(pick);
  latestPick.current = pick;

  useLayoutEffect(() => {
    let meter = restingMeter();
    let drawn = { cover: NaN, peak: NaN };
    let announced = METER_FLOOR_DB; // as first rendered
    let announcedAt = -Infinity;
    let then = performance.now();
    // The bar's length in device pixels: the drawing moves in whole pixels, so a
    // reading that moves nothing by a pixel repaints nothing.
    let pixels = 0;
    const measure = () => {
      pixels = Math.round((box.current?.clientHeight ?? 0) * (window.devicePixelRatio || 1));
    };
    const onPixels = (fraction: number) => (pixels > 0 ? Math.round(fraction * pixels) / pixels : fraction);
    const draw = () => {
      const now = performance.now();
      meter = nextMeter(meter, latestPick.current(store.get()), now, then);
      then = now;
      // The bars move on every other reading, ten times a second, all meters on the
      // same one: each repaint costs the web view's software path a fixed price,
      // and the peak mark still shows the highest reading of those skipped. The
      // value for assistive technology follows every reading; silence shows at once.
      const skipped = store.version() % 2 === 0 && meter.shown > METER_FLOOR_DB && !Number.isNaN(drawn.cover);
      const level = skipped ? drawn.cover : onPixels(meterFraction(meter.shown));
      const top = skipped ? drawn.peak : onPixels(meterFraction(meter.peak));
      if (level !== drawn.cover) {
        cover.current?.style.setProperty("transform", `scaleY(${1 - level})`);
      }
      // Assistive technology hears of the value a few times a second, not at every
      // reading, and at once when it falls to silence.
      const silent = meter.shown <= METER_FLOOR_DB;
      if (meter.shown !== announced && (silent || now - announcedAt >= ANNOUNCE_MS)) {
        box.current?.setAttribute("aria-valuenow", String(meter.shown));
        box.current?.setAttribute("aria-valuetext", meterText(meter.shown));
        announced = meter.shown;
        announcedAt = now;
      }
      if (top !== drawn.peak) {
        peak.current?.style.setProperty("transform", `translateY(${(1 - top) * 100}%)`);
        peak.current?.classList.toggle("held", meter.peak > METER_FLOOR_DB);
      }
      drawn = { cover: level, peak: top };
    };
    measure();
    draw();
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(measure) : null;
    if (box.current) resized?.observe(box.current);
    const unsubscribe = store.subscribe(draw);
    return () => {
      resized?.disconnect();
      unsubscribe();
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
      <div ref={cover} class="level-meter-cover" />
      <div ref={peak} class="level-meter-peak" />
    </div>
  );
}
