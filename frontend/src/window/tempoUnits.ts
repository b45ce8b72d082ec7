// The speed and key in the units of their sliders, and how they read. The
// service speaks a speed factor and a key in semitones with cents as the
// fraction; the sliders move in whole percent, whole semitones and whole
// cents.

import { KEY_LIMIT, SPEED_MAX, SPEED_MIN } from "../client/tempo";

export const SPEED_PERCENT_MIN = Math.round(SPEED_MIN * 100);
export const SPEED_PERCENT_MAX = Math.round(SPEED_MAX * 100);
export const FINE_TUNE_LIMIT = 50;
/** The speed keys' steps, in percent. */
export const SPEED_STEP = 5;
export const FINE_SPEED_STEP = 1;

const clamp = (value: number, min: number, max: number) => Math.min(max, Math.max(min, value));

export function speedPercent(factor: number): number {
  return clamp(Math.round(factor * 100), SPEED_PERCENT_MIN, SPEED_PERCENT_MAX);
}

/** The factor `step` percent away from `factor`, held within the speed's range. */
export function steppedSpeed(factor: number, step: number): number {
  return clamp(speedPercent(factor) + step, SPEED_PERCENT_MIN, SPEED_PERCENT_MAX) / 100;
}

/**
 * A key as the two sliders show it: the nearest whole semitone and the cents
 * from there (-50 to +50).
 */
export function splitKey(key: number): { semitones: number; cents: number } {
  const total = Math.round(key * 100);
  const semitones = Math.round(total / 100);
  // Math.round gives -0 for small negatives; the sliders show 0.
  return { semitones: semitones + 0, cents: total - semitones * 100 + 0 };
}

/** The key of the two sliders' values, held within the key's range. */
export function joinKey(semitones: number, cents: number): number {
  return clamp(semitones * 100 + cents, -KEY_LIMIT * 100, KEY_LIMIT * 100) / 100;
}

const signed = (n: number) => (n > 0 ? `+${n}` : `${n}`);
const counted = (n: number, one: string, many: string) => `${signed(n)} ${Math.abs(n) === 1 ? one : many}`;

/** "75 %" */
export const speedText = (percent: number) => `${percent} %`;
/** "-2 semitones", "+1 semitone", "0 semitones" */
export const semitonesText = (semitones: number) => counted(semitones, "semitone", "semitones");
/** "+10 cents", "-1 cent", "0 cents" */
export const centsText = (cents: number) => counted(cents, "cent", "cents");
/** The key's parts as shown beside their sliders: "-2 st", "+10 ct". */
export const shortSemitonesText = (semitones: number) => `${signed(semitones)} st`;
export const shortCentsText = (cents: number) => `${signed(cents)} ct`;
