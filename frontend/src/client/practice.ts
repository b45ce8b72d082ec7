// The song's tempo, the count-in and the speed trainer through the mixer
// service: each method answers all three as they stand after the call,
// normalised here; the speed the trainer moves to comes as the event "tempo".

import { call, on } from "./bridge";
import { normalizeTempo, type TempoState } from "./tempo";

export interface CountIn {
  on: boolean;
  /** Clicks before playing, 1 to 8. */
  beats: number;
  /** Before every pass of the loop too. */
  everyPass: boolean;
  /** Exports begin with the clicks. */
  inExport: boolean;
}

/** Percent of the song's speed, and passes; see the README's "Count-in and speed trainer". */
export interface Trainer {
  on: boolean;
  from: number;
  to: number;
  step: number;
  every: number;
}

export interface PracticeState {
  /** The song's tempo in beats per minute, 30 to 300. */
  tempo: number;
  countIn: CountIn;
  trainer: Trainer;
}

export const TEMPO_MIN = 30;
export const TEMPO_MAX = 300;
export const BEATS_MIN = 1;
export const BEATS_MAX = 8;
export const TRAINER_PERCENT_MIN = 25;
export const TRAINER_PERCENT_MAX = 200;
export const TRAINER_STEP_MIN = 1;
export const TRAINER_STEP_MAX = 25;
export const TRAINER_EVERY_MIN = 1;
export const TRAINER_EVERY_MAX = 16;

export const defaultPractice: PracticeState = Object.freeze({
  tempo: 120,
  countIn: Object.freeze({ on: false, beats: 4, everyPass: false, inExport: false }),
  trainer: Object.freeze({ on: false, from: 80, to: 100, step: 10, every: 1 }),
});

function record(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
}

function within(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

const flag = (value: unknown, fallback: boolean) => (typeof value === "boolean" ? value : fallback);

/** The page form of a practice answer; accepts anything and never throws. */
export function normalizePractice(value: unknown): PracticeState {
  const v = record(value);
  const c = record(v.countIn);
  const t = record(v.trainer);
  const d = defaultPractice;
  return {
    tempo: within(v.tempo, TEMPO_MIN, TEMPO_MAX, d.tempo),
    countIn: {
      on: flag(c.on, d.countIn.on),
      beats: Math.round(within(c.beats, BEATS_MIN, BEATS_MAX, d.countIn.beats)),
      everyPass: flag(c.everyPass, d.countIn.everyPass),
      inExport: flag(c.inExport, d.countIn.inExport),
    },
    trainer: {
      on: flag(t.on, d.trainer.on),
      from: within(t.from, TRAINER_PERCENT_MIN, TRAINER_PERCENT_MAX, d.trainer.from),
      to: within(t.to, TRAINER_PERCENT_MIN, TRAINER_PERCENT_MAX, d.trainer.to),
      step: within(t.step, TRAINER_STEP_MIN, TRAINER_STEP_MAX, d.trainer.step),
      every: Math.round(within(t.every, TRAINER_EVERY_MIN, TRAINER_EVERY_MAX, d.trainer.every)),
    },
  };
}

const service = "main.MixerService.";

async function practice(method: string, args: unknown[] = []): Promise<PracticeState> {
  return normalizePractice(await call(service + method, args));
}

export const GetPractice = () => practice("GetPractice");
export const SetSongTempo = (bpm: number) => practice("SetSongTempo", [bpm]);
export const SetCountIn = (c: CountIn) => practice("SetCountIn", [c.on, c.beats, c.everyPass, c.inExport]);
export const SetTrainer = (t: Trainer) => practice("SetTrainer", [t.on, t.from, t.to, t.step, t.every]);

/**
 * Subscribes to the speed and key the engine moved to by itself (the speed
 * trainer, as the loop's seam is heard): the native event "tempo", in
 * GetTempo's form.
 */
export function onTrainedTempo(handler: (tempo: TempoState) => void): () => void {
  return on("tempo", (payload) => handler(normalizeTempo(payload)));
}
