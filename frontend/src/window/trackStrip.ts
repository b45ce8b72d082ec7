// The window's one door to the track strip, so tests can stand in for it.
export { TrackStrip } from "../track/TrackStrip";
export type { TrackStripProps } from "../track/TrackStrip";
