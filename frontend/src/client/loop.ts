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
