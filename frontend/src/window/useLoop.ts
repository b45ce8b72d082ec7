// The window's copy of the A-B loop: the calls that change it (the window's
// shortcuts [, ] and L call them too) and the view that the waveforms draw.

import { useCallback, useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as loopClient from "../client/loop";
import { loopIsSet, noLoop, type LoopState } from "../client/loop";
import { errorText } from "../client/errorText";
import { loopView, type TrackLoopSource } from "../track/loopRange";
import { seekFrame } from "./windowState";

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

export function useLoop(frames: number, setError: (text: string | null) => void): Loop {
  const [loop, setLoop] = useState<LoopState>(noLoop);
  const latest = useRef({ loop, frames, setError });
  latest.current = { loop, frames, setError };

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
