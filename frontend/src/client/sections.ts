// The song's named sections through the mixer service: each method answers the
// sections as the call left them (Loop Section answers the loop), normalised here.

import { call } from "./bridge";
import { normalizeLoop, type LoopState } from "./loop";

/** A section runs from its start to the next section's start or the song's end. */
export interface Section {
  name: string;
  /** The marker's frame. */
  start: number;
}

/** The page form of a sections answer, in start order; accepts anything and never throws. */
export function normalizeSections(value: unknown): Section[] {
  const v = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
  const list = Array.isArray(v.sections) ? v.sections : [];
  return list
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null)
    .filter((entry) => typeof entry.name === "string" && Number.isInteger(entry.start) && (entry.start as number) >= 0)
    .map((entry) => ({ name: entry.name as string, start: entry.start as number }))
    .sort((a, b) => a.start - b.start);
}

/** Where the section at `index` ends: the next one's start, or the song's end. */
export function sectionEnd(sections: readonly Section[], index: number, frames: number): number {
  return index + 1 < sections.length ? sections[index + 1].start : frames;
}

/** The index of the section that `frame` lies in; null before the first one. */
export function sectionAt(sections: readonly Section[], frame: number): number | null {
  let found: number | null = null;
  for (let i = 0; i < sections.length && sections[i].start <= frame; i++) found = i;
  return found;
}

const service = "main.MixerService.";

async function sections(method: string, args: unknown[] = []): Promise<Section[]> {
  return normalizeSections(await call(service + method, args));
}

export const GetSections = () => sections("GetSections");
export const AddSection = () => sections("AddSection");
export const RenameSection = (index: number, name: string) => sections("RenameSection", [index, name]);
export const RemoveSection = (index: number) => sections("RemoveSection", [index]);
export const LoopSection = async (index: number): Promise<LoopState> =>
  normalizeLoop(await call(service + "LoopSection", [index]));
