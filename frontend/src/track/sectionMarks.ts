import { createContext } from "preact";
import { sectionEnd, type Section } from "../client/sections";

/** A section as the waveforms draw it: its name and its ends as fractions of the track. */
export interface SectionMark {
  name: string;
  start: number;
  end: number;
}

/**
 * The sections shared by every waveform, through a context as the loop is. The
 * window builds the list only when the sections (or the song) change, so a poll
 * that moves the position leaves every drawing of them as it is.
 */
export const TrackSections = createContext<readonly SectionMark[]>([]);

/** The sections' marks in a song of `frames` frames; none without a song. */
export function sectionMarks(sections: readonly Section[], frames: number): SectionMark[] {
  if (!(frames > 0)) return [];
  return sections.map((section, i) => ({
    name: section.name,
    start: section.start / frames,
    end: sectionEnd(sections, i, frames) / frames,
  }));
}

/** A share of the drawing's width as a CSS length. */
export const percent = (fraction: number) => `${fraction * 100}%`;
