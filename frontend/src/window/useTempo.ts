// The window's copy of the mix's speed and key, and the calls that change it
// (the sliders, the reset button and the keys - + = 0 all go through here).

import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import * as tempoClient from "../client/tempo";
import { normalTempo, type TempoState } from "../client/tempo";
import { readUnlessChanged, useAskedSetting } from "./askedSetting";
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

export function useTempo(setError: (text: string | null) => void): Tempo {
  const [answered, setAnswered] = useState<TempoState>(normalTempo);
  // Bumped by every change sent: a read made before one is stale when it returns.
  const changes = useRef(0);
  const took = (field: Field, value: number) => setAnswered((prev) => ({ ...prev, [field]: value }));
  const speed = useAskedSetting("speed", tempoClient.SetSpeed, took, setError);
  const key = useAskedSetting("key", tempoClient.SetKey, took, setError);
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
      refresh: () => readUnlessChanged(changes, tempoClient.GetTempo, setAnswered),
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
