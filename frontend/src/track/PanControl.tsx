import { useContext, useRef, useState } from "preact/hooks";
import type { TargetedKeyboardEvent } from "preact";
import { SetTrackPan } from "../client/mixer";
import { errorText } from "../client/errorText";
import { TrackLevels, trackLevel, useLevelsValue } from "./levels";
import { formatPan } from "./valueDisplay";
import { useOneCallAtATime } from "./oneCallAtATime";

interface Props {
  id: number;
  name: string;
  setError(text: string | null): void;
}

/**
 * The strip's pan slider, full left (-1) to full right (+1). A double click or
 * Delete puts it back in the centre. The engine hears every move, but never
 * more than one call at a time: moves made while a call is out are sent as
 * one, the last, when it returns. Meanwhile, and while the pointer holds it,
 * readings do not move the slider.
 */
export function PanControl({ id, name, setError }: Props) {
  const store = useContext(TrackLevels);
  const enginePan = useLevelsValue((levels) => trackLevel(levels, id)?.pan ?? 0);
  const [draft, setDraft] = useState<number | null>(null);
  const held = useRef(false);

  const { send, busy } = useOneCallAtATime(
    (pan: number) => {
      setError(null);
      return SetTrackPan(id, pan);
    },
    {
      answered: (levels, _, last) => {
        if (last) store.set(levels);
      },
      failed: (err) => setError(errorText(err)),
      idle: () => {
        if (!held.current) setDraft(null);
      },
    },
  );

  const move = (pan: number) => {
    setDraft(pan);
    send(pan);
  };

  const release = () => {
    held.current = false;
    window.removeEventListener("pointerup", release);
    window.removeEventListener("pointercancel", release);
    if (!busy()) setDraft(null);
  };
  const onPointerDown = () => {
    held.current = true;
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
  };

  const onKeyDown = (e: TargetedKeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Delete") return;
    e.preventDefault();
    move(0);
  };

  const value = draft ?? enginePan;
  return (
    <div class="pan-control">
      <span class="pan-label" aria-hidden="true">
        Pan
      </span>
      <input
        type="range"
        class="pan-slider"
        aria-label={`Pan ${name}`}
        min={-1}
        max={1}
        step={0.01}
        value={value}
        aria-valuetext={formatPan(value)}
        title="Double-click or Delete to centre"
        onPointerDown={onPointerDown}
        onInput={(e) => move(Number(e.currentTarget.value))}
        onDblClick={() => move(0)}
        onKeyDown={onKeyDown}
      />
      <span class="pan-value">{formatPan(value)}</span>
    </div>
  );
}
