import type { TrackStripProps } from "./trackStrip";

// Stand-in row used only while the real track strip is not part of the build.
export function TrackPlaceholder({ track }: TrackStripProps) {
  return (
    <article class="track-card">
      <h3 class="track-side-name" title={track.path}>
        {track.name}
      </h3>
    </article>
  );
}
