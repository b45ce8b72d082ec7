/** A track as the mixer state carries it, named and placed after its id. */
export const stemTrack = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  name: `Stem ${id}`,
  path: `/s/${id}.wav`,
  muted: false,
  gain: 1,
  frames: 3,
  waveform: [0.2, 0.4],
  ...extra,
});
