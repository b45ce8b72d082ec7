// The speed and key of the whole mix through the mixer service: each method
// answers both as they stand after the call, normalised here.

import { call } from "./bridge";

/** The speed as a factor (1 is the song's own) and the key in semitones (fractions are cents). */
export interface TempoState {
  speed: number;
  key: number;
}

export const SPEED_MIN = 0.25;
export const SPEED_MAX = 2;
export const KEY_LIMIT = 12;

export const normalTempo: TempoState = Object.freeze({ speed: 1, key: 0 });

function within(value: unknown, min: number, max: number, fallback: number): number {
  if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
  return Math.min(max, Math.max(min, value));
}

/** The page form of a tempo answer; accepts anything and never throws. */
export function normalizeTempo(value: unknown): TempoState {
  const v = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  return {
    speed: within(v.speed, SPEED_MIN, SPEED_MAX, normalTempo.speed),
    key: within(v.key, -KEY_LIMIT, KEY_LIMIT, normalTempo.key),
  };
}

const service = "main.MixerService.";

async function tempo(method: string, args: unknown[] = []): Promise<TempoState> {
  return normalizeTempo(await call(service + method, args));
}

export const GetTempo = () => tempo("GetTempo");
export const SetSpeed = (factor: number) => tempo("SetSpeed", [factor]);
export const SetKey = (semitones: number) => tempo("SetKey", [semitones]);
