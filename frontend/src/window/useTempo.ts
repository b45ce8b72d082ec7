// The window's copy of the mix's speed and key, and the calls that change it
// (the sliders, the reset button and the keys - + = 0 all go through here).

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as tempoClient from "../client/tempo";
import { normalTempo, type TempoState } from "../client/tempo";
import { errorText } from "../client/errorText";
import { useOneCallAtATime } from "../track/oneCallAtATime";
import { steppedSpeed } from "./tempoUnits";

export interface Tempo {
  /** What the controls show: the value asked for while its call is out, else the service's. */
  shown: TempoState;
  setSpeed(factor: number): void;
  /** Moves the speed by `percent` from the one shown (or last asked for), within its range. */
  stepSpeed(percent: number): void;
  setKey(semitones: number): void;
  /** Speed 1 and key 0. */
  reset(): void;
  /** Asks the service again: a load keeps them, an opened mix sets them. */
  refresh(): Promise<void>;
  /** Takes the speed and key the engine moved to by itself (the speed trainer). */
  show(now: TempoState): void;
}

type Field = keyof TempoState;

/**
 * One of the two settings: its calls go one at a time (a slider's key steps
 * made while a call is out are sent as one, the last), and while one is out
 * the value asked for is the one shown, so an answer still on its way never
 * throws the slider back.
 */
function useSetting(
  field: Field,
  call: (value: number) => Promise<TempoState>,
  took: (field: Field, value: number) => void,
  setError: (text: string | null) => void,
) {
  const [asked, setAsked] = useState<number | null>(null);
  // Read by steps that come faster than the window redraws.
  const latestAsked = useRef<number | null>(null);
  const { send } = useOneCallAtATime(call, {
    // Each answer carries both settings, but only this one is sure to be
    // current: a call for the other may have been answered after it was made.
    answered: (answer, _, last) => {
      if (last) took(field, answer[field]);
    },
    failed: (reason) => setError(errorText(reason)),
    idle: () => {
      latestAsked.current = null;
      setAsked(null);
    },
  });
  const ask = (value: number) => {
    latestAsked.current = value;
    setAsked(value);
    send(value);
  };
  return { asked, latestAsked, ask };
}

export function useTempo(setError: (text: string | null) => void): Tempo {
  const [answered, setAnswered] = useState<TempoState>(normalTempo);
  // Bumped by every change sent: a read made before one is stale when it returns.
  const changes = useRef(0);
  const took = (field: Field, value: number) => setAnswered((prev) => ({ ...prev, [field]: value }));
  const speed = useSetting("speed", tempoClient.SetSpeed, took, setError);
  const key = useSetting("key", tempoClient.SetKey, took, setError);
  const latest = useRef({ speed, key, answered, setError });
  latest.current = { speed, key, answered, setError };

  const actions = useMemo(() => {
    const change = (setting: "speed" | "key", value: number) => {
      changes.current++;
      latest.current.setError(null);
      latest.current[setting].ask(value);
    };
    return {
      setSpeed: (factor: number) => change("speed", factor),
      setKey: (semitones: number) => change("key", semitones),
      stepSpeed: (percent: number) => {
        const { speed: s, answered: a } = latest.current;
        const from = s.latestAsked.current ?? a.speed;
        const to = steppedSpeed(from, percent);
        // At either end a key held down asks nothing more.
        if (to !== from) change("speed", to);
      },
      reset: () => {
        change("speed", normalTempo.speed);
        change("key", normalTempo.key);
      },
      show: (now: TempoState) => setAnswered(now),
      // A failed read keeps what is shown; the next change answers afresh.
      refresh: () => {
        const before = changes.current;
        return tempoClient.GetTempo().then(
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
    () => ({ speed: speed.asked ?? answered.speed, key: key.asked ?? answered.key }),
    [speed.asked, key.asked, answered],
  );
  return { shown, ...actions };
}
