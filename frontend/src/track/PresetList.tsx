import { memo } from "./memo";
import { PRESETS, isPresetActive } from "./eqBands";
import type { Bands, Preset } from "./eqBands";

interface Props {
  idPrefix: string;
  bands: Bands;
  onApply(preset: Preset): void;
}

/** The preset cards; a card is pressed while the bands match its preset. */
export const PresetList = memo(function PresetList({ idPrefix, bands, onApply }: Props) {
  const labelId = `${idPrefix}-presets`;
  return (
    <div class="eq-presets">
      <span class="eq-presets-label" id={labelId}>
        Presets
      </span>
      <div class="eq-preset-list" role="group" aria-labelledby={labelId}>
        {PRESETS.map((preset) => {
          const active = isPresetActive(preset, bands);
          return (
            <button
              key={preset.id}
              type="button"
              class={active ? "eq-preset active" : "eq-preset"}
              aria-pressed={active}
              aria-label={preset.label}
              title={preset.description}
              onClick={() => onApply(preset)}
            >
              <strong>{preset.label}</strong>
              <span>{preset.description}</span>
            </button>
          );
        })}
      </div>
    </div>
  );
});
