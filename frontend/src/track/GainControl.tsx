import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { SetTrackGain } from "../client/mixer";
import { errorText } from "../client/errorText";
import type { Track } from "../client/mixer";
import { formatGainFactor } from "./valueDisplay";

interface Props {
  id: number;
  gain: number;
  pending: boolean;
  onPatchTrack(id: number, fields: Partial<Track>): void;
  setError(text: string | null): void;
}

/**
 * The strip's gain slider. Moving it only redraws; the engine hears the value
 * when the pointer lets go or the slider loses the focus, so a drag is one
 * call. While the user holds it, polled states do not move it.
 */
export function GainControl({ id, gain, pending, onPatchTrack, setError }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const [interacting, setInteracting] = useState(false);
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  // Until the user takes hold of the slider the draft is simply the track's
  // gain, so holding it starts from what is on screen.
  const draft = useRef(gain);
  if (!interacting) draft.current = gain;
  const holding = useRef(false);
  const lastSent = useRef<number | null>(null);
  const releaseListener = useRef<(() => void) | null>(null);
  const latest = useRef({ id, onPatchTrack, setError });
  latest.current = { id, onPatchTrack, setError };

  const hold = () => {
    holding.current = true;
    setInteracting(true);
  };

  const commit = () => {
    const el = input.current;
    if (!el) return;
    const value = Number(el.value);
    const { id: trackId, onPatchTrack: patch, setError: report } = latest.current;
    lastSent.current = value;
    report(null);
    patch(trackId, { gain: value });
    SetTrackGain(trackId, value).catch((err: unknown) => report(errorText(err)));
  };

  const release = () => {
    stopWatchingRelease();
    holding.current = false;
    setInteracting(false);
    commit();
  };

  const stopWatchingRelease = () => {
    if (!releaseListener.current) return;
    window.removeEventListener("pointerup", releaseListener.current);
    window.removeEventListener("pointercancel", releaseListener.current);
    releaseListener.current = null;
  };

  // The pointer may leave the slider while dragging; its release counts
  // wherever it happens.
  const onPointerDown = () => {
    hold();
    stopWatchingRelease();
    releaseListener.current = release;
    window.addEventListener("pointerup", release);
    window.addEventListener("pointercancel", release);
  };

  useEffect(() => stopWatchingRelease, []);

  const onInput = (e: Event) => {
    const value = Number((e.currentTarget as HTMLInputElement).value);
    draft.current = value;
    redraw();
    latest.current.onPatchTrack(id, { gain: value });
  };

  // A value set from outside (assistive technology) arrives without focus or
  // pointer; nothing else would ever send it.
  const onChange = (e: Event) => {
    const el = e.currentTarget as HTMLInputElement;
    if (holding.current || document.activeElement === el || Number(el.value) === lastSent.current) return;
    commit();
  };

  const value = draft.current;
  return (
    <div class="gain-control">
      <div class="gain-header">
        <label for={`gain-${id}`}>Gain</label> <span class="gain-value">{formatGainFactor(value)}</span>
      </div>
      <div class="gain-row">
        <input
          ref={input}
          id={`gain-${id}`}
          type="range"
          aria-label="Gain"
          min={0}
          max={2}
          step={0.01}
          value={value}
          aria-valuetext={formatGainFactor(value)}
          disabled={pending}
          onFocus={hold}
          onPointerDown={onPointerDown}
          onInput={onInput}
          onChange={onChange}
          onBlur={release}
        />
      </div>
    </div>
  );
}
