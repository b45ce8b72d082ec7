// The window's copy of the song's tempo, the count-in and the speed trainer,
// and the calls that change them (their controls and the keys C and T).

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as client from "../client/practice";
import { defaultPractice, type CountIn, type PracticeState, type Trainer } from "../client/practice";
import { errorText } from "../client/errorText";
import { useOneCallAtATime } from "../track/oneCallAtATime";
import { noTaps, tap, type Taps } from "./tapTempo";

export interface Practice {
  /** What the controls show: the value asked for while its call is out, else the service's. */
  shown: PracticeState;
  setTempo(bpm: number): void;
  /** One tap of the beat at `at` milliseconds; from the second tap on it sets the tempo. */
  tapTempo(at: number): void;
  setCountIn(change: Partial<CountIn>): void;
  /** The count-in on or off, from the state last asked for (the key C, pressed quickly). */
  toggleCountIn(): void;
  setTrainer(change: Partial<Trainer>): void;
  /** Asks the service again: an opened mix sets them. */
  refresh(): Promise<void>;
}

type Part = "tempo" | "countIn" | "trainer";

/**
 * One part of the settings: its calls go one at a time (a change made while a
 * call is out waits, in place of any before it), each carrying the whole part
 * as last asked for, so that two quick changes of one part never undo each
 * other; while one is out the part asked for is the one shown.
 */
function usePart<P extends Part>(
  part: P,
  call: (value: PracticeState[P]) => Promise<PracticeState>,
  took: (part: P, value: PracticeState[P]) => void,
  setError: (text: string | null) => void,
) {
  const [asked, setAsked] = useState<PracticeState[P] | null>(null);
  // Read by changes that come faster than the window redraws.
  const latestAsked = useRef<PracticeState[P] | null>(null);
  const { send } = useOneCallAtATime(call, {
    // Each answer carries every part, but only this one is sure to be current.
    answered: (answer, _, last) => {
      if (last) took(part, answer[part]);
    },
    failed: (reason) => setError(errorText(reason)),
    idle: () => {
      latestAsked.current = null;
      setAsked(null);
    },
  });
  const ask = (value: PracticeState[P]) => {
    latestAsked.current = value;
    setAsked(value);
    send(value);
  };
  return { asked, latestAsked, ask };
}

export function usePractice(setError: (text: string | null) => void): Practice {
  const [answered, setAnswered] = useState<PracticeState>(defaultPractice);
  // Bumped by every change sent: a read made before one is stale when it returns.
  const changes = useRef(0);
  const took = <P extends Part>(part: P, value: PracticeState[P]) =>
    setAnswered((prev) => ({ ...prev, [part]: value }));
  const tempo = usePart("tempo", client.SetSongTempo, took, setError);
  const countIn = usePart("countIn", client.SetCountIn, took, setError);
  const trainer = usePart("trainer", client.SetTrainer, took, setError);
  const latest = useRef({ tempo, countIn, trainer, answered, setError });
  latest.current = { tempo, countIn, trainer, answered, setError };
  const taps = useRef<Taps>(noTaps);

  const actions = useMemo(() => {
    const begin = () => {
      changes.current++;
      latest.current.setError(null);
    };
    // The part as last asked for, or as answered.
    const current = <P extends Part>(part: P): PracticeState[P] =>
      (latest.current[part].latestAsked.current as PracticeState[P] | null) ?? latest.current.answered[part];
    const setTempo = (bpm: number) => {
      begin();
      latest.current.tempo.ask(bpm);
    };
    const setCountIn = (change: Partial<CountIn>) => {
      begin();
      latest.current.countIn.ask({ ...current("countIn"), ...change });
    };
    return {
      setTempo,
      tapTempo: (at: number) => {
        taps.current = tap(taps.current, at);
        const { bpm } = taps.current;
        if (bpm !== null && bpm !== current("tempo")) setTempo(bpm);
      },
      setCountIn,
      toggleCountIn: () => setCountIn({ on: !current("countIn").on }),
      setTrainer: (change: Partial<Trainer>) => {
        begin();
        latest.current.trainer.ask({ ...current("trainer"), ...change });
      },
      // A failed read keeps what is shown; the next change answers afresh.
      refresh: () => {
        const before = changes.current;
        return client.GetPractice().then(
          (now) => {
            if (changes.current === before) setAnswered(now);
          },
          () => {},
        );
      },
    };
  }, []);

  useEffect(() => {
    void actions.refresh();
  }, [actions]);

  const shown = useMemo(
    () => ({
      tempo: tempo.asked ?? answered.tempo,
      countIn: countIn.asked ?? answered.countIn,
      trainer: trainer.asked ?? answered.trainer,
    }),
    [tempo.asked, countIn.asked, trainer.asked, answered],
  );
  return { shown, ...actions };
}
