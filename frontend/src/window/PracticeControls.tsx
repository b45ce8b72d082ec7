import "./practice.css";
import type { ComponentChildren } from "preact";
import type { Practice } from "./usePractice";
import {
  BEATS_MAX,
  BEATS_MIN,
  TEMPO_MAX,
  TEMPO_MIN,
  TRAINER_EVERY_MAX,
  TRAINER_EVERY_MIN,
  TRAINER_PERCENT_MAX,
  TRAINER_PERCENT_MIN,
  TRAINER_STEP_MAX,
  TRAINER_STEP_MIN,
} from "../client/practice";

interface SwitchProps {
  /** The accessible name; `text` is shown in its place when shorter. */
  label: string;
  text?: string;
  on: boolean;
  description: string;
  keys?: string;
  onToggle(): void;
}

function Switch({ label, text, on, description, keys, onToggle }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      class={on ? "secondary practice-switch on" : "secondary practice-switch"}
      aria-checked={on}
      aria-label={text === undefined ? undefined : label}
      aria-keyshortcuts={keys}
      title={description}
      onClick={onToggle}
    >
      {text ?? label}
    </button>
  );
}

interface FieldProps {
  /** The accessible name, and the label shown. */
  label: string;
  min: number;
  max: number;
  value: number;
  /** Shown after the field: "%", "bpm". */
  unit?: string;
  description: string;
  onCommit(value: number): void;
}

/**
 * A number typed, or stepped with the arrow keys, and sent when it is done
 * (Enter, leaving the field, a step): typing "120" never sends 1 and 12. A
 * value the service refuses shows its message and the field goes back to
 * the value it had.
 */
function NumberField({ label, min, max, value, unit, description, onCommit }: FieldProps) {
  const commit = (input: HTMLInputElement) => {
    const next = input.valueAsNumber;
    if (next !== value) onCommit(next);
  };
  return (
    <span class="practice-field" title={description}>
      <span class="practice-label" aria-hidden="true">
        {label}
      </span>
      <input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        step="any"
        value={String(value)}
        onChange={(e) => commit(e.currentTarget)}
        onKeyDown={(e) => {
          if (e.key === "Enter") commit(e.currentTarget);
        }}
      />
      {unit !== undefined && (
        <span class="practice-unit" aria-hidden="true">
          {unit}
        </span>
      )}
    </span>
  );
}

function Group({ label, children }: { label: string; children: ComponentChildren }) {
  return (
    <div class="practice-group" role="group" aria-label={label}>
      {children}
    </div>
  );
}

// The count-in's two options, shown shorter than their names.
const countInOptions: { field: "everyPass" | "inExport"; label: string; text: string; description: string }[] = [
  {
    field: "everyPass",
    label: "Count-in on every pass",
    text: "Every pass",
    description: "Count in before every pass of the loop too",
  },
  {
    field: "inExport",
    label: "Count-in in export",
    text: "In export",
    description: "Exports begin with the count-in's clicks",
  },
];

const percents = `${TRAINER_PERCENT_MIN} to ${TRAINER_PERCENT_MAX} %`;

// The trainer's four fields, drawn from one table.
const trainerFields: {
  field: "from" | "to" | "step" | "every";
  label: string;
  min: number;
  max: number;
  unit: string;
  description: string;
}[] = [
  {
    field: "from",
    label: "From",
    min: TRAINER_PERCENT_MIN,
    max: TRAINER_PERCENT_MAX,
    unit: "%",
    description: `The loop's speed as the trainer starts, ${percents}`,
  },
  {
    field: "to",
    label: "To",
    min: TRAINER_PERCENT_MIN,
    max: TRAINER_PERCENT_MAX,
    unit: "%",
    description: `The speed the trainer stops at, ${percents}`,
  },
  {
    field: "step",
    label: "Step",
    min: TRAINER_STEP_MIN,
    max: TRAINER_STEP_MAX,
    unit: "%",
    description: `How far each move takes the speed, ${TRAINER_STEP_MIN} to ${TRAINER_STEP_MAX} %`,
  },
  {
    field: "every",
    label: "Every",
    min: TRAINER_EVERY_MIN,
    max: TRAINER_EVERY_MAX,
    unit: "passes",
    description: `Passes of the loop before each move, ${TRAINER_EVERY_MIN} to ${TRAINER_EVERY_MAX}`,
  },
];

/**
 * The count-in, the song's tempo and the speed trainer, in a row under the
 * loop's: a switch and its settings per group, each field with its unit.
 */
export function PracticeControls({ practice }: { practice: Practice }) {
  const { countIn, trainer, tempo } = practice.shown;
  return (
    <div class="practice">
      <Group label="Count-in settings">
        <Switch
          label="Count-in"
          on={countIn.on}
          keys="C"
          description="Clicks at the song's tempo before playing starts (C)"
          onToggle={practice.toggleCountIn}
        />
        <NumberField
          label="Beats"
          min={BEATS_MIN}
          max={BEATS_MAX}
          value={countIn.beats}
          description={`Clicks before playing starts, ${BEATS_MIN} to ${BEATS_MAX}`}
          onCommit={(beats) => practice.setCountIn({ beats })}
        />
        {countInOptions.map((o) => (
          <Switch
            key={o.field}
            label={o.label}
            text={o.text}
            on={countIn[o.field]}
            description={o.description}
            onToggle={() => practice.setCountIn({ [o.field]: !countIn[o.field] })}
          />
        ))}
        <NumberField
          label="Tempo"
          min={TEMPO_MIN}
          max={TEMPO_MAX}
          value={tempo}
          unit="bpm"
          description={`The song's tempo, ${TEMPO_MIN} to ${TEMPO_MAX} beats per minute: a click lasts a beat of it at the speed played`}
          onCommit={practice.setTempo}
        />
        <button
          type="button"
          class="secondary practice-tap"
          aria-label="Tap tempo"
          aria-keyshortcuts="T"
          title="Tap the beat: the tempo is the average of the last four taps (T)"
          onClick={() => practice.tapTempo(performance.now())}
        >
          Tap
        </button>
      </Group>
      <Group label="Speed trainer settings">
        <Switch
          label="Speed trainer"
          on={trainer.on}
          description="While looping: the loop starts at From and its speed moves by Step after every Every passes until To"
          onToggle={() => practice.setTrainer({ on: !trainer.on })}
        />
        {trainerFields.map((f) => (
          <NumberField
            key={f.field}
            label={f.label}
            min={f.min}
            max={f.max}
            value={trainer[f.field]}
            unit={f.unit}
            description={f.description}
            onCommit={(value) => practice.setTrainer({ [f.field]: value })}
          />
        ))}
      </Group>
    </div>
  );
}
