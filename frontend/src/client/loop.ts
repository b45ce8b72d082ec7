// The A-B loop and the mix files through the mixer service: the loop's
// methods answer the loop as it stands after the call, normalised here.

import { call } from "./bridge";
import { normalizeMixerState, type MixerState } from "./mixer";

/** The loop's ends in frames (end exclusive), null while not set. */
export interface LoopState {
  start: number | null;
  end: number | null;
  looping: boolean;
}

export const noLoop: LoopState = Object.freeze({ start: null, end: null, looping: false });

function frameOrNull(value: unknown): number | null {
  return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : null;
}

/** The page form of a loop answer; accepts anything and never throws. */
export function normalizeLoop(value: unknown): LoopState {
  const v = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  return { start: frameOrNull(v.start), end: frameOrNull(v.end), looping: v.looping === true };
}

/** Both ends are set: the loop can play and be exported. */
export function loopIsSet(loop: LoopState): boolean {
  return loop.start !== null && loop.end !== null && loop.end > loop.start;
}

/** The ends that the window shows, in frames; `end` is null while only the start is set. */
export interface LoopBounds {
  start: number;
  end: number | null;
}

/**
 * What there is to show of the loop: both ends once it is set, the start alone
 * while the end is unset (a start marked on its own, or one that passed the
 * old end and unset it), and nothing otherwise.
 */
export function loopBounds(loop: LoopState): LoopBounds | null {
  if (loop.start === null) return null;
  if (loop.end === null) return { start: loop.start, end: null };
  return loopIsSet(loop) ? { start: loop.start, end: loop.end } : null;
}

const service = "main.MixerService.";

async function loop(method: string, args: unknown[] = []): Promise<LoopState> {
  return normalizeLoop(await call(service + method, args));
}

export const GetLoop = () => loop("GetLoop");
export const SetLoopStart = () => loop("SetLoopStart");
export const SetLoopEnd = () => loop("SetLoopEnd");
export const SetLoop = (start: number, end: number) => loop("SetLoop", [start, end]);
export const SetLooping = (on: boolean) => loop("SetLooping", [on]);
/** The saved file's path, or "" when the user cancelled the dialog. */
export const ExportLoop = () => call(service + "ExportLoop", []);

/** A band of an opened mix as the service sends it; null for one never set. */
export interface OpenedBand {
  freq: number;
  gainDB: number;
  q: number;
}
export type OpenedBands = Record<"low" | "mid" | "high", OpenedBand | null>;

/** What Open Mix answers: the new state, its loop and each track's bands. */
export interface OpenedMix {
  state: MixerState;
  loop: LoopState;
  bands: OpenedBands[];
}

function openedBand(value: unknown): OpenedBand | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const numbers = [v.freq, v.gainDB, v.q];
  if (!numbers.every((n) => typeof n === "number" && Number.isFinite(n))) return null;
  return { freq: v.freq as number, gainDB: v.gainDB as number, q: v.q as number };
}

/** The page form of an Open Mix answer; null when the user cancelled. */
export function normalizeOpenedMix(value: unknown): OpenedMix | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  const bands = Array.isArray(v.bands) ? v.bands : [];
  return {
    state: normalizeMixerState(v.state),
    loop: normalizeLoop(v.loop),
    bands: bands.map((entry) => {
      const e = typeof entry === "object" && entry !== null ? (entry as Record<string, unknown>) : {};
      return { low: openedBand(e.low), mid: openedBand(e.mid), high: openedBand(e.high) };
    }),
  };
}

/** The saved file's path, or "" when the user cancelled the dialog. */
export const SaveMix = () => call(service + "SaveMix", []);
export const OpenMix = async () => normalizeOpenedMix(await call(service + "OpenMix", []));
