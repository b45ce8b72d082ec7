import { memo } from "./memo";
import { ShownInCapitals } from "../ShownInCapitals";
import type { Band, BandControl, BandKey, SliderRange } from "./eqBands";
import { formatFrequency, formatGainDB, formatQ } from "./valueDisplay";

interface RowProps {
  id: string;
  label: string;
  range: SliderRange;
  value: number;
  display: string;
  onValue(value: number): void;
}

function SliderRow({ id, label, range, value, display, onValue }: RowProps) {
  return (
    <div class="eq-slider">
      <label for={id}>
        <ShownInCapitals text={label} />
      </label>
      <input
        id={id}
        type="range"
        aria-label={label}
        min={range.min}
        max={range.max}
        step={range.step}
        value={value}
        aria-valuetext={display}
        onInput={(e) => onValue(Number(e.currentTarget.value))}
      />
      <output for={id}>{display}</output>
    </div>
  );
}

interface Props {
  idPrefix: string;
  control: BandControl;
  band: Band;
  onField(key: BandKey, field: keyof Band, value: number): void;
}

/** One band's sliders; the values shown are the ones chosen, before any engine limit. */
export const BandPanel = memo(function BandPanel({ idPrefix, control, band, onField }: Props) {
  const { key } = control;
  const id = `${idPrefix}-${key}`;
  return (
    <div class={`eq-band ${key}`} role="group" aria-labelledby={`${id}-title`}>
      <h3 class="eq-band-header" id={`${id}-title`}>
        {control.title}
      </h3>
      <SliderRow
        id={`${id}-freq`}
        label="Freq"
        range={control.freq}
        value={band.freq}
        display={formatFrequency(band.freq)}
        onValue={(v) => onField(key, "freq", v)}
      />
      <SliderRow
        id={`${id}-gain`}
        label="Gain"
        range={control.gainDB}
        value={band.gainDB}
        display={formatGainDB(band.gainDB)}
        onValue={(v) => onField(key, "gainDB", v)}
      />
      <SliderRow
        id={`${id}-q`}
        label="Q"
        range={control.q}
        value={band.q}
        display={formatQ(band.q)}
        onValue={(v) => onField(key, "q", v)}
      />
    </div>
  );
});
