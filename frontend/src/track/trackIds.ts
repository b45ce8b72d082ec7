// Element ids within a track's strip, by which its controls point at the
// track's name (their accessible description) and at each other.

/** The strip's heading, which holds the track's name. */
export const trackNameId = (trackId: number) => `track-${trackId}-name`;

/** The waveform's position in words, kept out of sight. */
export const trackPositionId = (trackId: number) => `track-${trackId}-position`;
