import { useEffect, useReducer, useRef, useState } from "preact/hooks";
import { SetTrackGain } from "../client/mixer";
import { errorText } from "../client/errorText";
import type { Track } from "../client/mixer";
import { formatGainFactor } from "./valueDisplay";
import { trackNameId } from "./trackIds";
import { ShownInCapitals } from "../ShownInCapitals";
import { useOneCallAtATime } from "./oneCallAtATime";

interface Props {
  id: number;
  gain: number;
  pending: boolean;
  onPatchTrack(id: number, fields: Partial<Track>): void;
  setError(text: string | null): void;
}

/**
 * The strip's gain slider. A drag only redraws; the engine hears the value
 * when the pointer lets go or the slider loses the focus, so a drag is one
 * call. A step of the keys is heard at once (each is a deliberate step, and
 * one listens while stepping), never more than one call at a time: steps made
 * while a call is out are sent as one, the last, when it returns. While the
 * user holds it, polled states do not move it.
 */
export function GainControl({ id, gain, pending, onPatchTrack, setError }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const [interacting, setInteracting] = useState(false);
  // A gain call not yet answered, or one waiting for it. A poll sent before
  // such a call still carries the engine's previous gain; shown, it would
  // throw the slider back to where the user moved it from, so the slider keeps
  // what it sent until the engine has taken it.
  const [sending, setSending] = useState(false);
  const [, redraw] = useReducer((n: number, _: void) => n + 1, 0);
  // Until the user takes hold of the slider the draft is simply the track's
  // gain, so holding it starts from what is on screen.
  const draft = useRef(gain);
  if (!interacting && !sending) draft.current = gain;
  // The pointer's hold is tracked apart from the focus: WebKit moves the focus
  // onto the slider in the middle of a press, and a focus change during a drag
  // must neither end it early nor outlive it.
  const pointerHeld = useRef(false);
  const lastSent = useRef<number | null>(null);
  const releaseListener = useRef<(() => void) | null>(null);
  const latest = useRef({ id, onPatchTrack, setError });
  latest.current = { id, onPatchTrack, setError };

  const { send } = useOneCallAtATime((value: number) => SetTrackGain(latest.current.id, value), {
    // A poll answered meanwhile may have put the old gain back into the
    // window's state; the engine now holds this one, unless a later value is
    // already on its way.
    answered: (_, value, last) => {
      if (last) latest.current.onPatchTrack(latest.current.id, { gain: value });
    },
    failed: (err) => latest.current.setError(errorText(err)),
    idle: () => setSending(false),
  });

  // Sends what the slider shows: its element is ahead of the last redraw.
  const commit = () => {
    const el = input.current;
    if (!el) return;
    const value = Number(el.value);
    draft.current = value;
    latest.current.setError(null);
    latest.current.onPatchTrack(latest.current.id, { gain: value });
    lastSent.current = value;
    setSending(true);
    send(value);
  };

  const stopWatchingRelease = () => {
    if (!releaseListener.current) return;
    window.removeEventListener("pointerup", releaseListener.current);
    window.removeEventListener("pointercancel", releaseListener.current);
    releaseListener.current = null;
  };

  // The pointer may leave the slider while dragging; its release counts
  // wherever it happens.
  const onPointerRelease = () => {
    stopWatchingRelease();
    pointerHeld.current = false;
    setInteracting(false);
    commit();
  };

  const onPointerDown = () => {
    stopWatchingRelease();
    pointerHeld.current = true;
    setInteracting(true);
    releaseListener.current = onPointerRelease;
    window.addEventListener("pointerup", onPointerRelease);
    window.addEventListener("pointercancel", onPointerRelease);
  };

  useEffect(() => stopWatchingRelease, []);

  const onFocus = () => setInteracting(true);

  // Losing the focus while the pointer still holds the slider ends nothing:
  // the release sends the value the drag ends on.
  const onBlur = () => {
    if (pointerHeld.current) return;
    setInteracting(false);
    commit();
  };

  const onInput = (e: Event) => {
    // A drag is sent when the pointer lets go; any other change (a key) now.
    if (!pointerHeld.current) {
      // Keys pressed on a slider that still has the focus after a drag hold it again.
      if (document.activeElement === e.currentTarget) setInteracting(true);
      commit();
      redraw();
      return;
    }
    const value = Number((e.currentTarget as HTMLInputElement).value);
    draft.current = value;
    redraw();
    latest.current.onPatchTrack(id, { gain: value });
  };

  // A value set from outside (assistive technology) arrives without focus or
  // pointer; nothing else would ever send it.
  const onChange = (e: Event) => {
    const el = e.currentTarget as HTMLInputElement;
    if (pointerHeld.current || document.activeElement === el || Number(el.value) === lastSent.current) return;
    commit();
  };

  const value = draft.current;
  return (
    <div class="gain-control">
      <div class="gain-header">
        <label for={`gain-${id}`}>
          <ShownInCapitals text="Gain" />
        </label> <span class="gain-value">{formatGainFactor(value)}</span>
      </div>
      <div class="gain-row">
        <input
          ref={input}
          id={`gain-${id}`}
          type="range"
          aria-label="Gain"
          aria-describedby={trackNameId(id)}
          min={0}
          max={2}
          step={0.01}
          value={value}
          aria-valuetext={formatGainFactor(value)}
          disabled={pending}
          onFocus={onFocus}
          onPointerDown={onPointerDown}
          onInput={onInput}
          onChange={onChange}
          onBlur={onBlur}
        />
      </div>
    </div>
  );
}
