// What the window says of the sections: each one's place as its description,
// and the notice line's words as the list changes.

import { clockText } from "../timeText";
import type { Section } from "../client/sections";

/** A section's start and length in the readout's style: "0:10.0, 0:20.0 long". */
export function sectionSpanText(start: number, end: number, sampleRate: number): string {
  return `${clockText(start, sampleRate)}, ${clockText(end - start, sampleRate)} long`;
}

/** The list as the notice line reads it out: "Sections: Intro 0:00.0, Verse 0:10.0". */
export function sectionListText(sections: readonly Section[], sampleRate: number): string {
  if (sections.length === 0) return "No sections";
  return `Sections: ${sections.map((s) => `${s.name} ${clockText(s.start, sampleRate)}`).join(", ")}`;
}

/** The notice after `next` took the place of `before`, for the change `change` made. */
export function sectionChangeText(
  change: "add" | "rename" | "remove",
  before: readonly Section[],
  next: readonly Section[],
  sampleRate: number,
): string | null {
  switch (change) {
    case "add": {
      const old = new Set(before.map((s) => s.start));
      const added = next.find((s) => !old.has(s.start));
      return added ? `Added ${added.name} at ${clockText(added.start, sampleRate)}` : null;
    }
    case "rename": {
      const named = new Map(before.map((s) => [s.start, s.name]));
      const renamed = next.find((s) => named.has(s.start) && named.get(s.start) !== s.name);
      return renamed ? `Renamed ${named.get(renamed.start)} to ${renamed.name}` : null;
    }
    case "remove": {
      const starts = new Set(next.map((s) => s.start));
      const removed = before.find((s) => !starts.has(s.start));
      return removed ? `Removed ${removed.name}` : null;
    }
  }
}
