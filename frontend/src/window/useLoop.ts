// The window's copy of the A-B loop: the calls that change it, its keys
// ([ and ] mark the ends at the position, L turns looping on and off), and
// the view that the waveforms draw.

import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as loopClient from "../client/loop";
import { loopIsSet, noLoop, type LoopState } from "../client/loop";
import { errorText } from "../client/errorText";
import { loopView, type TrackLoopSource } from "../track/loopRange";
import { seekFrame } from "./windowState";

export const LOOP_KEYS: Record<string, "start" | "end" | "toggle"> = { "[": "start", "]": "end", l: "toggle", L: "toggle" };

/** Whether a key pressed on `target` belongs to it rather than to the window. */
function typedIntoControl(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target.closest('[role="dialog"]')) return true;
  const tag = target.tagName;
  return tag === "TEXTAREA" || tag === "SELECT" || (tag === "INPUT" && (target as HTMLInputElement).type !== "range");
}

export interface Loop {
  loop: LoopState;
  isSet: boolean;
  markStart(): void;
  markEnd(): void;
  toggle(): void;
  /** Asks the service for the loop again (after a load, which clears it). */
  refresh(): Promise<void>;
  /** Takes a loop that another answer carried (an opened mix). */
  show(loop: LoopState): void;
  source: TrackLoopSource;
}

export function useLoop(ready: boolean, frames: number, setError: (text: string | null) => void): Loop {
  const [loop, setLoop] = useState<LoopState>(noLoop);
  const latest = useRef({ loop, frames, ready, setError });
  latest.current = { loop, frames, ready, setError };

  const actions = useMemo(() => {
    const run = async (call: () => Promise<LoopState>) => {
      latest.current.setError(null);
      try {
        setLoop(await call());
      } catch (reason) {
        latest.current.setError(errorText(reason));
      }
    };
    return {
      markStart: () => void run(loopClient.SetLoopStart),
      markEnd: () => void run(loopClient.SetLoopEnd),
      toggle: () => void run(() => loopClient.SetLooping(!latest.current.loop.looping)),
      select: (from: number, to: number) => {
        const a = seekFrame(Math.min(from, to), latest.current.frames);
        const b = seekFrame(Math.max(from, to), latest.current.frames);
        if (a !== null && b !== null) void run(() => loopClient.SetLoop(a, b));
      },
      // A failed read keeps what is shown; the next action answers afresh.
      refresh: () => loopClient.GetLoop().then(setLoop, () => {}),
    };
  }, []);

  useEffect(() => {
    void actions.refresh();
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.ctrlKey || e.metaKey || e.altKey) return;
      const which = LOOP_KEYS[e.key];
      if (!which || !latest.current.ready || typedIntoControl(e.target)) return;
      e.preventDefault();
      if (which === "start") actions.markStart();
      else if (which === "end") actions.markEnd();
      else actions.toggle();
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [actions]);

  const view = useMemo(() => loopView(loop, frames), [loop, frames]);
  const source = useMemo(() => ({ view, select: actions.select }), [view, actions]);
  const show = useCallback((next: LoopState) => setLoop(next), []);

  return {
    loop,
    isSet: loopIsSet(loop),
    markStart: actions.markStart,
    markEnd: actions.markEnd,
    toggle: actions.toggle,
    refresh: actions.refresh,
    show,
    source,
  };
}
