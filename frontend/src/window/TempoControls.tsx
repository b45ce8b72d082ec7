import "./tempo.css";
import type { Tempo } from "./useTempo";
import { TempoSlider } from "./TempoSlider";
import {
  FINE_SPEED_STEP,
  FINE_TUNE_LIMIT,
  SPEED_PERCENT_MAX,
  SPEED_PERCENT_MIN,
  SPEED_STEP,
  centsText,
  joinKey,
  semitonesText,
  shortCentsText,
  shortSemitonesText,
  speedPercent,
  speedText,
  splitKey,
} from "./tempoUnits";
import { KEY_LIMIT } from "../client/tempo";

/**
 * The speed and key of the whole mix, as heard and as exported: the speed in
 * percent, the key in semitones and cents, and a button back to the song as
 * it is.
 */
export function TempoControls({ tempo }: { tempo: Tempo }) {
  const speed = speedPercent(tempo.shown.speed);
  const { semitones, cents } = splitKey(tempo.shown.key);
  const sliders = [
    {
      label: "Speed",
      min: SPEED_PERCENT_MIN,
      max: SPEED_PERCENT_MAX,
      value: speed,
      valueText: speedText,
      shownText: speedText,
      description: `Speed of playback and export, the pitch kept (- and + by ${SPEED_STEP} %, with Shift by ${FINE_SPEED_STEP} %)`,
      onCommit: (percent: number) => tempo.setSpeed(percent / 100),
    },
    {
      label: "Key",
      min: -KEY_LIMIT,
      max: KEY_LIMIT,
      value: semitones,
      valueText: semitonesText,
      shownText: shortSemitonesText,
      description: "Key in semitones, the speed kept",
      onCommit: (next: number) => tempo.setKey(joinKey(next, cents)),
    },
    {
      label: "Fine tune",
      min: -FINE_TUNE_LIMIT,
      max: FINE_TUNE_LIMIT,
      value: cents,
      valueText: centsText,
      shownText: shortCentsText,
      description: "Key in cents, added to the semitones",
      onCommit: (next: number) => tempo.setKey(joinKey(semitones, next)),
    },
  ];
  return (
    <div class="tempo" role="group" aria-label="Speed and key">
      {sliders.map((slider) => (
        <TempoSlider key={slider.label} {...slider} />
      ))}
      <button
        type="button"
        class="secondary tempo-reset"
        aria-label="Reset speed and key"
        title="Back to 100 % and the song's own key (0)"
        aria-keyshortcuts="0"
        onClick={tempo.reset}
      >
        Reset
      </button>
    </div>
  );
}
