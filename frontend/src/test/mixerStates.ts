// Mixer states as the service answers them, for the window's tests.

const FRAMES = 48000;

/** Two stems of one second, loaded and standing at the start. */
export const loaded = {
  ready: true,
  playing: false,
  sampleRate: 48000,
  frames: FRAMES,
  position: 0,
  tracks: [0, 1].map((id) => ({ id, name: `Stem ${id}`, path: `/s/${id}.wav`, muted: false, gain: 1, frames: FRAMES, waveform: [0.2, 0.4] })),
};

/** Nothing loaded. */
export const empty = { ready: false, playing: false, sampleRate: 0, frames: 0, position: 0, tracks: [] };
