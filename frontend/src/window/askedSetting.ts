// One setting of several that a service answers together (the speed and the
// key; the song's tempo, the count-in and the trainer): what is shown while
// its calls are out, and a read that a change made meanwhile makes stale.

import { useRef, useState } from "preact/hooks";
import { errorText } from "../client/errorText";
import { useOneCallAtATime } from "../track/oneCallAtATime";

/**
 * The setting `key` of the answers `A`: its calls go one at a time (a change
 * made while a call is out waits, in place of any before it, so a slider's
 * key steps are sent as one, the last), and while one is out the value asked
 * for is the one shown, so an answer still on its way never throws the
 * control back. `latestAsked` is for changes that come faster than the
 * window redraws.
 */
export function useAskedSetting<A, K extends keyof A>(
  key: K,
  call: (value: A[K]) => Promise<A>,
  took: (key: K, value: A[K]) => void,
  setError: (text: string | null) => void,
) {
  const [asked, setAsked] = useState<A[K] | null>(null);
  const latestAsked = useRef<A[K] | null>(null);
  const { send } = useOneCallAtATime(call, {
    // Each answer carries every setting, but only this one is sure to be
    // current: a call for another may have been answered after it was made.
    answered: (answer, _, last) => {
      if (last) took(key, answer[key]);
    },
    failed: (reason) => setError(errorText(reason)),
    idle: () => {
      latestAsked.current = null;
      setAsked(null);
    },
  });
  const ask = (value: A[K]) => {
    latestAsked.current = value;
    setAsked(value);
    send(value);
  };
  return { asked, latestAsked, ask };
}

/**
 * Reads the settings again and shows them, unless a change was sent while the
 * read was out (`changes` counts them): its answer is newer. A failed read
 * keeps what is shown; the next change answers afresh.
 */
export function readUnlessChanged<A>(
  changes: { current: number },
  read: () => Promise<A>,
  show: (answer: A) => void,
): Promise<void> {
  const before = changes.current;
  return read().then(
    (now) => {
      if (changes.current === before) show(now);
    },
    () => {},
  );
}
