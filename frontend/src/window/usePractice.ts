// The window's copy of the song's tempo, the count-in and the speed trainer,
// and the calls that change them (their controls and the keys C and T).

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as client from "../client/practice";
import { defaultPractice, type CountIn, type PracticeState, type Trainer } from "../client/practice";
import { readUnlessChanged, useAskedSetting } from "./askedSetting";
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

type Part = keyof PracticeState;

export function usePractice(setError: (text: string | null) => void): Practice {
  const [answered, setAnswered] = useState<PracticeState>(defaultPractice);
  // Bumped by every change sent: a read made before one is stale when it returns.
  const changes = useRef(0);
  const took = <P extends Part>(part: P, value: PracticeState[P]) =>
    setAnswered((prev) => ({ ...prev, [part]: value }));
  // Each part goes whole in its calls, as last asked for, so that two quick
  // changes of one part never undo each other.
  const tempo = useAskedSetting("tempo", client.SetSongTempo, took, setError);
  const countIn = useAskedSetting("countIn", client.SetCountIn, took, setError);
  const trainer = useAskedSetting("trainer", client.SetTrainer, took, setError);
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
      refresh: () => readUnlessChanged(changes, client.GetPractice, setAnswered),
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
