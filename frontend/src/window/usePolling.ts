import { useLayoutEffect, useRef } from "preact/hooks";
import { GetState, type MixerState } from "../client/mixer";

export const playingPollMs = 50;
export const idlePollMs = 250;

/**
 * Polls the mixer state (or what `ask` asks for, such as the levels) while
 * `ready`: fast while playing so the marker and the meters move smoothly,
 * slowly otherwise. A change of `ready` or `playing` restarts
 * the timer with the new period and drops the answer of the stopped polling.
 * Only one poll is ever out, across restarts too, so a slow answer never
 * piles up requests behind it. Failures are silent: the next tick retries.
 */
export function usePolling<T = MixerState>(
  ready: boolean,
  playing: boolean,
  onAnswer: (answer: T) => void,
  ask: () => Promise<T> = GetState as unknown as () => Promise<T>,
) {
  const answer = useRef(onAnswer);
  answer.current = onAnswer;
  const asker = useRef(ask);
  asker.current = ask;
  const inFlight = useRef(false);

  // A layout effect, so the old timer is gone in the same commit that shows
  // the change and no tick of the old period can slip in after it.
  useLayoutEffect(() => {
    if (!ready) return;
    let stopped = false;
    const timer = setInterval(
      () => {
        if (inFlight.current) return;
        inFlight.current = true;
        asker.current()
          .then(
            (state) => {
              if (!stopped) answer.current(state);
            },
            () => {},
          )
          .finally(() => {
            inFlight.current = false;
          });
      },
      playing ? playingPollMs : idlePollMs,
    );
    return () => {
      stopped = true;
      clearInterval(timer);
    };
  }, [ready, playing]);
}
