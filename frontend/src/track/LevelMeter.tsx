import { useContext, useLayoutEffect, useRef } from "preact/hooks";
import type { MixLevels } from "../client/mixer";
import { TrackLevels } from "./levels";
import { METER_FLOOR_DB, meterFraction, meterText, nextMeter, restingMeter } from "./meterScale";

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
    let then = performance.now();
    const draw = () => {
      const now = performance.now();
      meter = nextMeter(meter, latestPick.current(store.get()), now, then);
      then = now;
      if (meter.shown !== drawn.shown) {
        cover.current?.style.setProperty("transform", `scaleX(${1 - meterFraction(meter.shown)})`);
        box.current?.setAttribute("aria-valuenow", String(meter.shown));
        box.current?.setAttribute("aria-valuetext", meterText(meter.shown));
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
    >
      <div ref={cover} class="level-meter-cover" />
      <div ref={peak} class="level-meter-peak" />
    </div>
  );
}
