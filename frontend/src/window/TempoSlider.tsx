import { useEffect, useMemo, useReducer, useRef } from "preact/hooks";

interface Props {
  /** The accessible name, and the label shown. */
  label: string;
  min: number;
  max: number;
  /** In the slider's whole units. */
  value: number;
  /** The value as assistive technology reads it ("75 %"). */
  valueText(value: number): string;
  /** The value as shown beside the slider, shorter where it can be. */
  shownText(value: number): string;
  /** What the slider does: its tooltip, and its description for assistive technology. */
  description: string;
  onCommit(value: number): void;
}

/**
 * A slider of the speed and key. As with a strip's gain, a drag only redraws
 * and is sent when the pointer lets go, wherever it is then; each step of the
 * keys is sent at once, and so is a value that assistive technology sets.
 */
export function TempoSlider({ label, min, max, value, valueText, shownText, description, onCommit }: Props) {
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  const latest = useRef({ value, onCommit });
  latest.current = { value, onCommit };

  const slider = useMemo(() => {
    let held = false;
    // Where a drag stands while the pointer holds the slider.
    let draft: number | null = null;
    // The value last sent, until the next drawing shows it: a value set from
    // outside fires both input and change, and is sent once.
    let sent: number | null = null;
    const commit = (next: number) => {
      if (next === (sent ?? latest.current.value)) return;
      sent = next;
      latest.current.onCommit(next);
    };
    const release = () => {
      window.removeEventListener("pointerup", release);
      window.removeEventListener("pointercancel", release);
      held = false;
      const dragged = draft;
      draft = null;
      if (dragged !== null) commit(dragged);
      redraw();
    };
    return {
      draft: () => draft,
      drawn: () => {
        sent = null;
      },
      release,
      onPointerDown: () => {
        held = true;
        window.addEventListener("pointerup", release);
        window.addEventListener("pointercancel", release);
      },
      onInput: (e: Event) => {
        const next = Number((e.currentTarget as HTMLInputElement).value);
        if (held) draft = next;
        else commit(next);
        // The element may hold a value that is not to be kept (a fine tune
        // past the key's end): drawing again puts back the one to show.
        redraw();
      },
      onChange: (e: Event) => {
        if (!held) commit(Number((e.currentTarget as HTMLInputElement).value));
      },
    };
  }, []);
  useEffect(() => slider.drawn());
  useEffect(
    () => () => {
      window.removeEventListener("pointerup", slider.release);
      window.removeEventListener("pointercancel", slider.release);
    },
    [slider],
  );

  const shown = slider.draft() ?? value;
  return (
    <div class="tempo-slider">
      <span class="tempo-label" aria-hidden="true">
        {label}
      </span>
      <span class="tempo-value" aria-hidden="true">
        {shownText(shown)}
      </span>
      <input
        type="range"
        aria-label={label}
        title={description}
        min={min}
        max={max}
        step={1}
        value={shown}
        aria-valuetext={valueText(shown)}
        onPointerDown={slider.onPointerDown}
        onInput={slider.onInput}
        onChange={slider.onChange}
      />
    </div>
  );
}
