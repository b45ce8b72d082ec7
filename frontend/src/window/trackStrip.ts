import type { ComponentType } from "preact";
import type { Track } from "../client/mixer";
import { TrackPlaceholder } from "./TrackPlaceholder";

/** What the window hands every track strip. */
export interface TrackStripProps {
  track: Track;
  progress: number;
  pending: boolean;
  onSeek(fraction: number): void;
  onPatchTrack(id: number, fields: Partial<Track>): void;
  setError(text: string | null): void;
}

// The strip is built alongside the window; until its module is in the tree the
// window shows a plain row per track instead.
const found = import.meta.glob<{ TrackStrip: ComponentType<TrackStripProps> }>("../track/TrackStrip.tsx", {
  eager: true,
});

export const TrackStrip: ComponentType<TrackStripProps> =
  Object.values(found)[0]?.TrackStrip ?? TrackPlaceholder;
