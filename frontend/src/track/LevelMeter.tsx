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
 * A level meter (role "meter", its value in dBFS) with a peak mark. It draws
 * each reading itself, outside the page's rendering: a reading moves the bar
 * and the mark by transforms inside a box that contains its own layout and
 * paint, so a change repaints the meter alone, and a reading that changes no
 * drawing step writes nothing.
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
    let drawn = { shown: NaN, peak: NaN };
    let announced = METER_FLOOR_DB; // as first rendered
    let announcedAt = -Infinity;
    let then = performance.now();
    const draw = () => {
      const now = performance.now();
      meter = nextMeter(meter, latestPick.current(store.get()), now, then);
      then = now;
      if (meter.shown !== drawn.shown) {
        cover.current?.style.setProperty("transform", `scaleX(${1 - meterFraction(meter.shown)})`);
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
      if (meter.peak !== drawn.peak) {
        peak.current?.style.setProperty("transform", `translateX(${(meterFraction(meter.peak) - 1) * 100}%)`);
        peak.current?.classList.toggle("held", meter.peak > METER_FLOOR_DB);
      }
      drawn = { shown: meter.shown, peak: meter.peak };
    };
    draw();
    return store.subscribe(draw);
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
