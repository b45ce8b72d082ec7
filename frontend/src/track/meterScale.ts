/** The meters' scale: from this level (dBFS) up to 0 dBFS. */
export const METER_FLOOR_DB = -60;
/** How fast a meter falls towards a lower reading, in dB per second. */
export const FALL_DB_PER_SECOND = 30;
/** How long the peak mark holds the highest level before it drops. */
export const PEAK_HOLD_MS = 1500;
/** Drawn and announced in steps of this many dB. */
export const METER_STEP_DB = 0.5;

/** A peak magnitude (1 is full scale) in dBFS; silence is -Infinity. */
export function toDBFS(peak: number): number {
  return peak > 0 ? 20 * Math.log10(peak) : -Infinity;
}

/** A level in dBFS to the meter's scale, floor to 0 dBFS, in drawing steps. */
export function meterLevel(db: number): number {
  if (!(db > METER_FLOOR_DB)) return METER_FLOOR_DB;
  return Math.min(0, Math.round(db / METER_STEP_DB) * METER_STEP_DB);
}

/** How much of the meter a level fills, 0 to 1. */
export function meterFraction(level: number): number {
  return (meterLevel(level) - METER_FLOOR_DB) / -METER_FLOOR_DB;
}

export function meterText(level: number): string {
  return level <= METER_FLOOR_DB ? "silence" : `${level.toFixed(1)} dBFS`;
}

export interface MeterBallistics {
  shown: number;
  peak: number;
  peakAt: number;
}

export const restingMeter = (): MeterBallistics => ({ shown: METER_FLOOR_DB, peak: METER_FLOOR_DB, peakAt: 0 });

/**
 * The meter after a reading of `peak` (full-scale units) at time `now` (ms):
 * it rises at once, falls at FALL_DB_PER_SECOND, and its peak mark holds the
 * highest level for PEAK_HOLD_MS. A silent reading (nothing plays) empties it.
 */
export function nextMeter(prev: MeterBallistics, peak: number, now: number, then: number): MeterBallistics {
  const reading = meterLevel(toDBFS(peak));
  if (reading <= METER_FLOOR_DB) return restingMeter();
  const fallen = prev.shown - (FALL_DB_PER_SECOND * Math.max(0, now - then)) / 1000;
  const shown = meterLevel(Math.max(reading, fallen));
  const held = now - prev.peakAt < PEAK_HOLD_MS && prev.peak >= shown;
  return held ? { shown, peak: prev.peak, peakAt: prev.peakAt } : { shown, peak: shown, peakAt: now };
}

/** Whether two meters show the same: the bar and the peak mark at the same levels. */
export const sameMeter = (a: MeterBallistics, b: MeterBallistics) => a.shown === b.shown && a.peak === b.peak;
